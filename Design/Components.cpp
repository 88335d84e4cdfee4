#include "Design/Components.h"

#include "Design/Fonts.h"
#include "Design/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

QSize ceilSize(const QSizeF& size) { return {int(std::ceil(size.width())), int(std::ceil(size.height()))}; }

}  // namespace

void strokeRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour, qreal width)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the line so the whole line stays inside the widget that clips it.
    const QRectF outline = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outline, radius, radius);
    painter.restore();
}

// --- Chip

Chip::Chip(QString text, bool filled, QWidget* parent) : QWidget(parent), text_(std::move(text)), filled_(filled)
{
    setFixedSize(sizeHint());
}

TextStyle Chip::textStyle() { return {Fonts::monoFamily, 12.5, QFont::Medium}; }

QSizeF Chip::sizeFor(const QString& text)
{
    const TextStyle style = textStyle();
    return {style.width(text) + 2 * 10, style.lineHeight() + 2 * 6};
}

QColor Chip::textColour() const { return filled_ ? Theme::accentInk() : Theme::ink(); }
QColor Chip::fillColour() const { return filled_ ? Theme::ink() : QColor(Qt::transparent); }
QColor Chip::outlineColour() const { return Theme::withOpacity(Theme::ink(), filled_ ? 0.0 : 0.3); }
QSize Chip::sizeHint() const { return ceilSize(sizeFor(text_)); }

void Chip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    if (filled_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fillColour());
        painter.drawRoundedRect(box, 4, 4);
    } else {
        strokeRoundedRect(painter, box, 4, outlineColour());
    }
    textStyle().draw(painter, box.adjusted(10, 6, -10, -6), Qt::AlignCenter, text_, textColour());
}

// --- OutlineButton

OutlineButton::OutlineButton(QString title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action))
{
    setText(std::move(title));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_)
            action_();
    });
}

TextStyle OutlineButton::textStyle() { return {Fonts::archivoFamily, 13.75, QFont::Bold, 1.5}; }

QSizeF OutlineButton::sizeFor(const QString& title)
{
    const TextStyle style = textStyle();
    return {style.width(title) + 2 * 18, std::max<qreal>(44, style.lineHeight())};
}

QSize OutlineButton::sizeHint() const { return ceilSize(sizeFor(text())); }

void OutlineButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF box = rect();
    textStyle().draw(painter, box.adjusted(18, 0, -18, 0), Qt::AlignCenter, text(),
                     isEnabled() ? Theme::ink() : Theme::withOpacity(Theme::ink(), 0.4));
    strokeRoundedRect(painter, box, 6, Theme::withOpacity(Theme::ink(), 0.25));
}

// --- DifficultyDots

DifficultyDots::DifficultyDots(int level, QWidget* parent) : QWidget(parent), level_(level)
{
    setFixedSize(sizeHint());
}

QSize DifficultyDots::sizeHint() const { return ceilSize(viewSize); }

QColor DifficultyDots::dotColour(int index) const
{
    return isLit(index, level_) ? Theme::accent() : Theme::withOpacity(Theme::ink(), 0.2);
}

void DifficultyDots::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        painter.setBrush(dotColour(i));
        painter.drawEllipse(dotRect(i));
    }
}

// --- Swatch

Swatch::Swatch(QColor colour, QString initial, qreal size, QWidget* parent)
    : QWidget(parent), colour_(std::move(colour)), initial_(std::move(initial)), size_(size)
{
    setFixedSize(ceilSize({size, size}));
}

TextStyle Swatch::letterStyle() const { return {Fonts::antonFamily, size_ * 0.5}; }

void Swatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, size_, size_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawRoundedRect(frame, cornerRadius, cornerRadius);
    letterStyle().draw(painter, frame, Qt::AlignCenter, initial_, Theme::accentInk());
}
