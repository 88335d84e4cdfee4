#include "Design/TextStyle.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>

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

QString TextStyle::elided(const QString& text, qreal width) const
{
    // Measured in the reference font, so the cut falls where the scaled glyphs really end.
    return QFontMetricsF(referenceFont()).elidedText(text, Qt::ElideRight, std::max<qreal>(0, width) / scale());
}

void TextStyle::drawElided(QPainter& painter, const QRectF& box, Qt::Alignment alignment, const QString& text,
                           const QColor& colour) const
{
    draw(painter, box, alignment, elided(text, box.width()), colour);
}

QStringList TextStyle::wrapped(const QString& text, qreal width) const
{
    QStringList lines;
    const qreal referenceWidth = std::max<qreal>(1, width / scale());
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, referenceFont());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(referenceWidth);
            // The break's trailing blank belongs to no line: it would shift centred and right text.
            QString part = paragraph.mid(line.textStart(), line.textLength());
            while (!part.isEmpty() && part.back().isSpace())
                part.chop(1);
            lines << part;
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines << QString();
    }
    return lines;
}

qreal TextStyle::wrappedHeight(const QString& text, qreal width) const
{
    return wrapped(text, width).size() * lineHeight();
}

void TextStyle::drawWrapped(QPainter& painter, const QRectF& box, Qt::Alignment alignment, const QString& text,
                            const QColor& colour) const
{
    QRectF line(box.left(), box.top(), box.width(), lineHeight());
    for (const QString& part : wrapped(text, box.width())) {
        draw(painter, line, (alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop, part, colour);
        line.translate(0, lineHeight());
    }
}
