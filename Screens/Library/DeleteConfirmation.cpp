/*
 * Builds the dialog that asks before a track is deleted. It only reports the answer, as accepted
 * or rejected, and removes nothing itself; the caller acts on the result. The title goes into both
 * the window title and the heading through titleFor().
 */
#include "Screens/Library/DeleteConfirmation.h"

#include "Design/Fonts.h"
#include "Design/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

const QString DeleteConfirmation::message =
    QStringLiteral("This removes the track and its stems + tab from this machine. It can't be undone.");

QString DeleteConfirmation::titleFor(const QString& trackTitle)
{
    return QStringLiteral("Delete “") + trackTitle + QStringLiteral("”?");
}

DeleteConfirmation::DeleteConfirmation(const QString& trackTitle, QWidget* parent)
    : QDialog(parent), delete_(new QPushButton(QStringLiteral("Delete"), this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(titleFor(trackTitle));
    // Both labels wrap, so a long title makes the dialog taller instead of wider.
    setMinimumWidth(420);

    // Plain text throughout: a title is the user's text, never markup.
    auto* heading = new QLabel(titleFor(trackTitle), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setFont(Fonts::archivo(16.25, QFont::Bold));
    auto* body = new QLabel(message, this);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setFont(Fonts::archivo(13.75));

    QPalette danger = delete_->palette();
    danger.setColor(QPalette::ButtonText, Theme::tertiary());
    delete_->setPalette(danger);
    // Push buttons in a dialog start with autoDefault on, and a focused one would then take over
    // Return. Switching it off on both leaves Cancel as the default wherever the focus is.
    delete_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    // The destructive button is never the Return key's: a stray Return keeps the track.
    cancel_->setDefault(true);
    connect(delete_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(delete_);
    buttons->addWidget(cancel_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(heading);
    column->addWidget(body);
    column->addSpacing(8);
    column->addLayout(buttons);
}
