#include "Design/TextStyle.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <map>
#include <tuple>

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

namespace {

// The reference font's metrics, made once per family, weight and letter spacing: a screen of a
// thousand rows measures tens of thousands of texts, and resolving a QFont for each one cost more
// than shaping the text. Main thread only, like every TextStyle use.
const QFontMetricsF& referenceMetrics(const TextStyle& style)
{
    static std::map<std::tuple<QString, int, qreal>, QFontMetricsF> cache;
    // Everything referenceFont() takes from the style: the size enters only through the spacing.
    const auto key = std::make_tuple(style.family, int(style.weight),
                                     style.tracking == 0 ? 0.0 : style.tracking / style.scale());
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, QFontMetricsF(style.referenceFont())).first;
    return found->second;
}

}  // namespace

qreal TextStyle::width(const QString& text) const { return referenceMetrics(*this).horizontalAdvance(text) * scale(); }

qreal TextStyle::ascent() const { return referenceMetrics(*this).ascent() * scale(); }
qreal TextStyle::descent() const { return referenceMetrics(*this).descent() * scale(); }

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
    return referenceMetrics(*this).elidedText(text, Qt::ElideRight, std::max<qreal>(0, width) / scale());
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
