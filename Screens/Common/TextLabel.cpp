/*
 * Measures and paints a single text through its TextStyle. The wrapped height is cached for the
 * last width asked, and setText() drops that cache before requesting a new layout and a repaint. A
 * one-line label skips the cache, as its height is the same at every width.
 */
#include "Screens/Common/TextLabel.h"

#include <QPainter>

#include <cmath>

TextLabel::TextLabel(TextStyle style, QColor colour, Qt::Alignment alignment, Lines lines, QWidget* parent)
    : QWidget(parent), style_(std::move(style)), colour_(std::move(colour)), alignment_(alignment), lines_(lines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(lines_ == Lines::wrap);
    setSizePolicy(policy);
}

void TextLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    cachedWidth_ = -1;
    updateGeometry();
    update();
}

int TextLabel::heightForWidth(int width) const
{
    if (lines_ == Lines::one)
        return int(std::ceil(style_.lineHeight()));
    if (width != cachedWidth_) {
        cachedWidth_ = width;
        cachedHeight_ = int(std::ceil(style_.wrappedHeight(text_, width)));
    }
    return cachedHeight_;
}

QSize TextLabel::sizeHint() const
{
    // Rounded up, so a text 100.2 wide gets 101 pixels and not 100, which would be too narrow for
    // it.
    return {int(std::ceil(style_.width(text_))), int(std::ceil(style_.lineHeight()))};
}

QSize TextLabel::minimumSizeHint() const { return {0, int(std::ceil(style_.lineHeight()))}; }

void TextLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF box = rect();
    if (lines_ == Lines::one)
        style_.drawElided(painter, box, alignment_ | Qt::AlignTop, text_, colour_);
    else
        style_.drawWrapped(painter, box, alignment_, text_, colour_);
}
