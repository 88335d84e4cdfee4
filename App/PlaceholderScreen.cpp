/*
 * Shows one label whose text is rebuilt from the stored title and track id, at construction and
 * again on each showTrack call.
 */
#include "App/PlaceholderScreen.h"

#include "Design/Fonts.h"
#include "Design/Theme.h"

#include <QVBoxLayout>

PlaceholderScreen::PlaceholderScreen(QString title, std::optional<QUuid> trackID, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), trackID_(std::move(trackID)), label_(new QLabel(this))
{
    // Plain text keeps a title with angle brackets from being read as markup.
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(Fonts::anton(60));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Theme::withOpacity(Theme::ink(), 0.62));
    label_->setPalette(palette);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 40, 48, 40);
    column->addWidget(label_, 0, Qt::AlignLeft | Qt::AlignTop);
    column->addStretch();
    refresh();
}

void PlaceholderScreen::showTrack(const std::optional<QUuid>& trackID)
{
    trackID_ = trackID;
    refresh();
}

void PlaceholderScreen::refresh()
{
    // Without an id the title stands alone, with no separator. QUuid writes lower-case hex, hence
    // the toUpper.
    label_->setText(trackID_ ? title_ + QStringLiteral(" · ") + trackID_->toString(QUuid::WithoutBraces).toUpper()
                             : title_);
}
