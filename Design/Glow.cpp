/*
 * Turns a shape into a soft shadow in two cached stages. A paint function asks tintedCached for a
 * coloured image; on a miss that takes the white shape from blurred, which draws it and softens
 * its alpha with boxBlurAlpha, and tinted colours a copy. One white image can so serve several
 * colours. Both caches are static hashes that hand out references, good only until the next
 * insertion or clear in the same cache, so the paint functions draw at once and keep nothing.
 */
#include "Design/Glow.h"

#include <QHash>
#include <QImage>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Three box blurs of the alpha channel approximate a Gaussian of sigma radius / 2.
void boxBlurAlpha(QImage& image, int box)
{
    // A half-width of 0 leaves the shape sharp; blurred gets there with radius 1 at ratio 1, where
    // 0.45 rounds to 0.
    if (box < 1)
        return;
    const int w = image.width(), h = image.height();
    std::vector<int> line(size_t(std::max(w, h)));
    // One pass averages each pixel with `box` neighbours on both sides along a row or a column. It
    // keeps a running sum, so the cost per pixel does not grow with the radius.
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> uchar& {
                // The fourth byte of a 32-bit ARGB pixel is its alpha on a little-endian machine.
                return horizontal ? image.scanLine(o)[i * 4 + 3] : image.scanLine(i)[o * 4 + 3];
            };
            // The line is copied first because the results overwrite the pixels that later windows
            // still have to read.
            for (int i = 0; i < inner; ++i)
                line[size_t(i)] = at(i);
            int sum = 0;
            const int span = 2 * box + 1;
            // The window around pixel 0. Positions outside the image count as 0, so the blur fades
            // out at the borders.
            for (int i = -box; i <= box; ++i)
                sum += (i >= 0 && i < inner) ? line[size_t(i)] : 0;
            for (int i = 0; i < inner; ++i) {
                at(i) = uchar(sum / span);
                const int add = i + box + 1, drop = i - box;
                sum += (add < inner ? line[size_t(add)] : 0) - (drop >= 0 ? line[size_t(drop)] : 0);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

// Identifies a white image. The lengths and the ratio are held in quarters, and colour is absent
// because it is applied later.
struct Key {
    int w, h, corner, radius, dpr;
    bool circle;
    bool operator==(const Key&) const = default;
};
// Must hash no field that operator== ignores, or equal keys could land in different buckets.
size_t qHash(const Key& k, size_t seed = 0) { return qHashMulti(seed, k.w, k.h, k.corner, k.radius, k.dpr, k.circle); }

// The blurred white shape (alpha only), its image reaching `reach` beyond the shape on each side.
const QImage& blurred(QSizeF size, qreal cornerRadius, qreal radius, bool circle, qreal dpr)
{
    static QHash<Key, QImage> cache;
    // Rounding to quarters lets nearly equal sizes share an image: widths 10 and 10.1 both give
    // 40, and the first one asked for decides the pixels.
    const Key key{int(std::lround(size.width() * 4)), int(std::lround(size.height() * 4)),
                  int(std::lround(cornerRadius * 4)), int(std::lround(radius * 4)), int(std::lround(dpr * 4)), circle};
    auto found = cache.find(key);
    if (found != cache.end())
        return *found;
    // Checked before inserting, so the cache holds at most 257 images. Clearing ends every
    // reference handed out earlier.
    if (cache.size() > 256)
        cache.clear();  // sizes come and go with window resizes; keep the cache bounded
    const qreal margin = Glow::reach(radius);
    // A 20 point square with radius 10 at ratio 2 has a margin of 16 and needs (20 + 32) * 2 = 104
    // pixels a side.
    const QSize pixels(int(std::ceil((size.width() + 2 * margin) * dpr)), int(std::ceil((size.height() + 2 * margin) * dpr)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the blur writes to the pixels directly.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        const QRectF shape(margin, margin, size.width(), size.height());
        if (circle)
            p.drawEllipse(shape);
        else
            p.drawRoundedRect(shape, cornerRadius, cornerRadius);
    }
    // Radius 10 at ratio 2 gives box 9. Three passes spread at most 3 * 9 = 27 pixels, inside the
    // margin of 32, so the blur is not cut at the image's border.
    boxBlurAlpha(image, int(std::lround(radius / 2 * dpr * 0.9)));
    // Colour channels follow alpha (premultiplied white), so tinting is a composition later.
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = row[x * 4 + 3];
    }
    // Set only after drawing: a painter on an image that already has a ratio scales by it, and the
    // scale above would then count twice.
    image.setDevicePixelRatio(dpr);
    return *cache.insert(key, image);
}

// The blurred shape tinted with `colour` (alpha included), cached beside the white one.
QImage tinted(const QImage& white, const QColor& colour)
{
    // A separate copy, so the cached white image stays white for other colours.
    QImage image = white.copy();
    image.setDevicePixelRatio(white.devicePixelRatio());
    QPainter p(&image);
    // SourceIn keeps the colour only as far as the mask is opaque: a colour at half opacity over a
    // half opaque pixel ends at a quarter.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in points here because the image carries its ratio, hence the division.
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(image.size()) / image.devicePixelRatio()), colour);
    return image;
}

const QImage& tintedCached(QSizeF size, qreal cornerRadius, qreal radius, bool circle, qreal dpr, const QColor& colour)
{
    static QHash<QString, QImage> cache;
    // The sizes go in without the quarter rounding of Key, so two close sizes may have entries of
    // their own here and still share one white image. The hexadecimal colour includes its alpha.
    const QString key = QStringLiteral("%1x%2/%3/%4/%5/%6/%7")
                            .arg(size.width()).arg(size.height()).arg(cornerRadius).arg(radius).arg(dpr)
                            .arg(circle).arg(colour.rgba(), 0, 16);
    auto found = cache.find(key);
    if (found != cache.end())
        return *found;
    if (cache.size() > 256)
        cache.clear();
    return *cache.insert(key, tinted(blurred(size, cornerRadius, radius, circle, dpr), colour));
}

qreal deviceRatio(QPainter& painter) { return painter.device() ? painter.device()->devicePixelRatioF() : 1.0; }

}  // namespace

namespace Glow {

// Radius 10 gives 16. The drawing code and the code that places the image both use this value; if
// they differed, the shadow would shift against its shape.
qreal reach(qreal radius) { return std::ceil(radius * 1.5) + 1; }

void paintRoundedRect(QPainter& painter, const QRectF& shape, qreal cornerRadius, const QColor& colour, qreal radius,
                      QPointF offset)
{
    // Nothing would show, so no image is made and no cache entry spent.
    if (colour.alpha() == 0 || shape.isEmpty())
        return;
    const QImage& image = tintedCached(shape.size(), cornerRadius, radius, false, deviceRatio(painter), colour);
    const qreal margin = reach(radius);
    // The shape starts one margin inside the image, so the image moves back by that much: with
    // radius 10 and no offset, a shape at (50, 50) has its image drawn at (34, 34).
    painter.drawImage(shape.topLeft() + offset - QPointF(margin, margin), image);
}

void paintCircle(QPainter& painter, const QRectF& box, const QColor& colour, qreal radius)
{
    if (colour.alpha() == 0 || box.isEmpty())
        return;
    // The corner radius plays no part for a circle; a constant 0 keeps it from splitting the
    // cache.
    const QImage& image = tintedCached(box.size(), 0, radius, true, deviceRatio(painter), colour);
    const qreal margin = reach(radius);
    painter.drawImage(box.topLeft() - QPointF(margin, margin), image);
}

void paintNineSliceShadow(QPainter& painter, const QRectF& shape, qreal cornerRadius, const QColor& colour,
                          qreal radius, QPointF offset)
{
    const qreal margin = reach(radius);
    // A square with room for the corners and the blur on both sides of its middle.
    const qreal corner = margin + cornerRadius + radius;
    // With radius 10 and corner radius 12, margin is 16, corner 38 and side 78. The image is then
    // 110 points wide and its corner slices 54, which leaves a strip of 2 points to stretch.
    const qreal side = 2 * corner + 2;
    // Below this size the corner slices could overlap, so the shape gets a blurred image of its
    // own size.
    if (shape.width() < side || shape.height() < side) {
        paintRoundedRect(painter, shape, cornerRadius, colour, radius, offset);
        return;
    }
    const qreal dpr = deviceRatio(painter);
    const QImage& image = tintedCached(QSizeF(side, side), cornerRadius, radius, false, dpr, colour);
    const QRectF out = shape.translated(offset).adjusted(-margin, -margin, margin, margin);
    const qreal full = side + 2 * margin;
    const qreal edge = corner + margin;  // the slice that holds a corner, in points of the image
    const qreal xs[4] = {out.left(), out.left() + edge, out.right() - edge, out.right()};
    const qreal ys[4] = {out.top(), out.top() + edge, out.bottom() - edge, out.bottom()};
    // The image is square, so these cuts serve for columns and rows alike.
    const qreal sx[4] = {0, edge, full - edge, full};
    // Only the part of each slice inside the clip is drawn: a page dozens of screens tall would
    // otherwise stretch its side slices over all of it at every paint.
    const QRectF clip = painter.hasClipping() ? painter.clipBoundingRect() : out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            if (r == 1 && c == 1)
                continue;  // under the shape, which the caller paints opaque over its shadow
            const QRectF target(QPointF(xs[c], ys[r]), QPointF(xs[c + 1], ys[r + 1]));
            const QRectF shown = target.intersected(clip);
            if (shown.isEmpty() || target.width() <= 0 || target.height() <= 0)
                continue;
            // drawImage takes its source rectangle in image pixels, while the cuts are in points.
            const QRectF source(QPointF(sx[c] * dpr, sx[r] * dpr), QPointF(sx[c + 1] * dpr, sx[r + 1] * dpr));
            // Image pixels per painted point. At ratio 2 a corner gives 2; the middle strip of an
            // 800 point page in the example above spreads 4 pixels over 724 points. The visible
            // part is mapped back through this factor, so clipping does not alter the stretch.
            const qreal kx = source.width() / target.width(), ky = source.height() / target.height();
            const QRectF part(source.left() + (shown.left() - target.left()) * kx,
                              source.top() + (shown.top() - target.top()) * ky, shown.width() * kx, shown.height() * ky);
            painter.drawImage(shown, image, part);
        }
}

}  // namespace Glow
