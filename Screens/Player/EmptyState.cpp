/*
 * Paints a fixed title and a changeable reason as one centred block, measuring the wrapped reason
 * at each paint so that a resize needs no stored layout.
 */
#include "Screens/Player/EmptyState.h"

#include "Design/Fonts.h"
#include "Design/TextStyle.h"
#include "Design/Theme.h"

#include <QPainter>

namespace {

TextStyle titleStyle() { return {Fonts::antonFamily, 25}; }
TextStyle reasonStyle() { return {Fonts::monoFamily, 13.75}; }
constexpr qreal spacing = 10;

}  // namespace

const QString EmptyState::title = QStringLiteral("No tab yet");

EmptyState::EmptyState(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void EmptyState::setReason(const QString& reason)
{
    if (reason == reason_)
        return;
    reason_ = reason;
    update();
}

void EmptyState::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const TextStyle big = titleStyle();
    const TextStyle small = reasonStyle();
    const qreal reasonHeight = small.wrappedHeight(reason_, width());
    // Half the free height goes above the block: height 400 less title 40, gap 10 and reason 20
    // leaves 330, so it starts at 165. If the text is too tall, this turns negative and the block
    // overflows both edges equally.
    const qreal top = (height() - big.lineHeight() - spacing - reasonHeight) / 2;
    big.draw(painter, QRectF(0, top, width(), big.lineHeight()), Qt::AlignHCenter | Qt::AlignTop, title, Theme::ink());
    small.drawWrapped(painter, QRectF(0, top + big.lineHeight() + spacing, width(), reasonHeight), Qt::AlignHCenter,
                      reason_, Theme::withOpacity(Theme::ink(), 0.62));
}
