#include "Design/TextStyle.h"

#include <QFontMetricsF>

QFont TextStyle::referenceFont() const
{
    QFont font(family);
    font.setPixelSize(referencePixels);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);  // hinted advances would not scale linearly
    font.setStyleStrategy(QFont::PreferAntialias);
    if (tracking != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking / scale());
    return font;
}

qreal TextStyle::width(const QString& text) const
{
    return QFontMetricsF(referenceFont()).horizontalAdvance(text) * scale();
}

qreal TextStyle::ascent() const { return QFontMetricsF(referenceFont()).ascent() * scale(); }
qreal TextStyle::descent() const { return QFontMetricsF(referenceFont()).descent() * scale(); }

void TextStyle::draw(QPainter& painter, const QRectF& box, Qt::Alignment alignment, const QString& text,
                     const QColor& colour) const
{
    const qreal textWidth = width(text);
    qreal x = box.left();
    if (alignment & Qt::AlignHCenter)
        x = box.center().x() - textWidth / 2;
    else if (alignment & Qt::AlignRight)
        x = box.right() - textWidth;
    qreal baseline = box.top() + ascent();
    if (alignment & Qt::AlignVCenter)
        baseline = box.center().y() - lineHeight() / 2 + ascent();
    else if (alignment & Qt::AlignBottom)
        baseline = box.bottom() - descent();

    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(x, baseline);
    painter.scale(scale(), scale());
    painter.setFont(referenceFont());
    painter.setPen(colour);
    painter.drawText(QPointF(0, 0), text);
    painter.restore();
}
