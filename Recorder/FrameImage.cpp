/*
 * Turns a mapped video frame into a small RGB32 image by reading its bytes directly. RGB formats
 * go through QImage; for the YUV ones a layout table tells where each pixel's Y, U and V lie, so
 * one loop serves them all. Both paths shrink by the same whole-number step, and an unknown format
 * leaves the image null.
 */
#include "Recorder/FrameImage.h"

#include <QVideoFrameFormat>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// Where one of Y, U and V of pixel (x, y) lies: in `plane`, row y >> yShift, byte
// (x >> xShift) * stride + offset of that row.
struct Channel {
    int plane;
    int xShift;
    int yShift;
    int stride;
    int offset;
};
using Layout = std::array<Channel, 3>;  // Y, U, V

// In NV12, pixel (5, 3) has Y in plane 0, row 3, byte 5, and U and V in plane 1, row 1, bytes 4
// and 5: (5 >> 1) * 2 plus offset 0 or 1.
std::optional<Layout> layoutOf(QVideoFrameFormat::PixelFormat format)
{
    using F = QVideoFrameFormat;
    switch (format) {
    case F::Format_YUYV:
        return Layout{{{0, 0, 0, 2, 0}, {0, 1, 0, 4, 1}, {0, 1, 0, 4, 3}}};
    case F::Format_UYVY:
        return Layout{{{0, 0, 0, 2, 1}, {0, 1, 0, 4, 0}, {0, 1, 0, 4, 2}}};
    case F::Format_NV12:
        return Layout{{{0, 0, 0, 1, 0}, {1, 1, 1, 2, 0}, {1, 1, 1, 2, 1}}};
    case F::Format_NV21:
        return Layout{{{0, 0, 0, 1, 0}, {1, 1, 1, 2, 1}, {1, 1, 1, 2, 0}}};
    case F::Format_YUV420P:
        return Layout{{{0, 0, 0, 1, 0}, {1, 1, 1, 1, 0}, {2, 1, 1, 1, 0}}};
    case F::Format_YV12:
        // V's plane comes before U's here, so U reads plane 2 and V plane 1.
        return Layout{{{0, 0, 0, 1, 0}, {2, 1, 1, 1, 0}, {1, 1, 1, 1, 0}}};
    case F::Format_YUV422P:
        return Layout{{{0, 0, 0, 1, 0}, {1, 1, 0, 1, 0}, {2, 1, 0, 1, 0}}};
    default:
        return std::nullopt;
    }
}

// Needed since inputs may exceed the nominal range: limited-range Y 255 without colour comes to
// 278.
uchar clamped(int value) { return uchar(std::clamp(value, 0, 255)); }

// BT.601, in 8.8 fixed point.
QRgb rgbOf(int y, int u, int v, bool fullRange)
{
    const int d = u - 128;
    const int e = v - 128;
    if (fullRange) {
        const int c = y << 8;
        return qRgb(clamped((c + 359 * e + 128) >> 8), clamped((c - 88 * d - 183 * e + 128) >> 8),
                    clamped((c + 454 * d + 128) >> 8));
    }
    // Y 16 becomes 0 and Y 235 becomes 255; adding 128 before the shift rounds to nearest.
    const int c = 298 * (y - 16);
    return qRgb(clamped((c + 409 * e + 128) >> 8), clamped((c - 100 * d - 208 * e + 128) >> 8),
                clamped((c + 516 * d + 128) >> 8));
}

}  // namespace

QImage FrameImage::fromFrame(const QVideoFrame& source, int maxWidth)
{
    // Mapping needs a non-const frame; this copy shares the source's buffer.
    QVideoFrame frame = source;
    if (!frame.isValid() || frame.width() <= 0 || frame.height() <= 0 || !frame.map(QVideoFrame::ReadOnly))
        return {};
    const int width = frame.width();
    const int height = frame.height();
    // Rounded up so the result never exceeds maxWidth: 1920 at 640 gives step 3, and 1000 gives 2,
    // so 500 pixels. A maxWidth below 1 counts as 1.
    const int step = std::max(1, (width + std::max(maxWidth, 1) - 1) / std::max(maxWidth, 1));
    QImage image;
    const QImage::Format rgbFormat = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
    if (rgbFormat != QImage::Format_Invalid) {
        const QImage whole(frame.bits(0), width, height, frame.bytesPerLine(0), rgbFormat);
        // Copied before the frame is unmapped: `whole` only borrows its memory.
        const QImage picture = step == 1 ? whole.copy() : whole.scaled(width / step, height / step);
        image = picture.convertToFormat(QImage::Format_RGB32);
    } else if (const std::optional<Layout> layout = layoutOf(frame.pixelFormat())) {
        // A frame that doesn't state its range is read as limited.
        const bool fullRange = frame.surfaceFormat().colorRange() == QVideoFrameFormat::ColorRange_Full;
        // Rounding down keeps column * step and row * step inside the frame.
        image = QImage(width / step, height / step, QImage::Format_RGB32);
        for (int row = 0; row < image.height(); ++row) {
            const int y = row * step;
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
            const uchar* lines[3];
            for (int c = 0; c < 3; ++c) {
                const Channel& ch = (*layout)[size_t(c)];
                // The row shift and offset are settled once per row, leaving only the column to
                // work out per pixel.
                lines[c] = frame.bits(ch.plane) + (y >> ch.yShift) * frame.bytesPerLine(ch.plane) + ch.offset;
            }
            for (int column = 0; column < image.width(); ++column) {
                const int x = column * step;
                int value[3];
                for (int c = 0; c < 3; ++c) {
                    const Channel& ch = (*layout)[size_t(c)];
                    value[c] = lines[c][(x >> ch.xShift) * ch.stride];
                }
                out[column] = rgbOf(value[0], value[1], value[2], fullRange);
            }
        }
    }
    frame.unmap();
    return image;
}
