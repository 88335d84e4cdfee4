// Camera pictures converted for the preview on the CPU: every layout the capture session may
// deliver gives the colours it holds, BT.601 in limited and full range, and a wide picture comes
// out at most the preview's width.
#include "Recorder/FrameImage.h"

#include <gtest/gtest.h>

#include <QVideoFrameFormat>

#include <cstring>
#include <vector>

namespace {

using F = QVideoFrameFormat;

// Builds video frames of one known colour in memory and compares what FrameImage::fromFrame makes
// of them with the expected RGB values and sizes. filledFrame writes the same Y, U and V in the
// byte order of each layout, so one table of colours serves them all and a swapped chroma plane
// shows up as a wrong colour. The second test checks the scaling by a maximum width, and that an
// empty frame or an unread format gives a null image.
struct Yuv {
    int y, u, v;
};

// A frame of `format` filled with one colour; `width` and `height` even.
QVideoFrame filledFrame(F::PixelFormat format, int width, int height, Yuv c, bool fullRange = false)
{
    F surface(QSize(width, height), format);
    // The range has to be set before the frame is made from this format, since the frame takes its
    // description at construction.
    if (fullRange)
        surface.setColorRange(F::ColorRange_Full);
    QVideoFrame frame(surface);
    EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
    const auto fillPlane = [&](int plane, const std::vector<uchar>& pattern) {
        // The row count comes from the mapped size, so the shorter chroma planes and any padding
        // at the end of a line need no special handling. The pattern starts afresh on each row.
        for (int row = 0; row < frame.mappedBytes(plane) / frame.bytesPerLine(plane); ++row)
            for (int i = 0; i < frame.bytesPerLine(plane); ++i)
                frame.bits(plane)[row * frame.bytesPerLine(plane) + i] = pattern[size_t(i) % pattern.size()];
    };
    const auto y = uchar(c.y), u = uchar(c.u), v = uchar(c.v);
    switch (format) {
    // Packed 4:2:2: four bytes hold two pixels, each with its own Y and sharing one U and one V.
    case F::Format_YUYV: fillPlane(0, {y, u, y, v}); break;
    case F::Format_UYVY: fillPlane(0, {u, y, v, y}); break;
    case F::Format_NV12: fillPlane(0, {y}); fillPlane(1, {u, v}); break;
    case F::Format_NV21: fillPlane(0, {y}); fillPlane(1, {v, u}); break;
    case F::Format_YUV420P:
    case F::Format_YUV422P: fillPlane(0, {y}); fillPlane(1, {u}); fillPlane(2, {v}); break;
    case F::Format_YV12: fillPlane(0, {y}); fillPlane(1, {v}); fillPlane(2, {u}); break;
    default: ADD_FAILURE() << "no filler for format " << int(format);
    }
    // A frame still mapped for writing can't be mapped again for reading, so it is released before
    // it is handed on.
    frame.unmap();
    return frame;
}

TEST(FrameImage, EveryYuvLayoutGivesItsColours)
{
    struct Colour {
        const char* name;
        Yuv yuv;
        bool fullRange;
        QRgb expected;
    };
    // BT.601: limited-range red, green, white and black, and full-range mid grey and blue.
    const Colour colours[] = {
        {"red", {81, 90, 240}, false, qRgb(255, 0, 0)},
        {"green", {145, 54, 34}, false, qRgb(0, 255, 0)},
        {"white", {235, 128, 128}, false, qRgb(255, 255, 255)},
        {"black", {16, 128, 128}, false, qRgb(0, 0, 0)},
        {"full-range grey", {128, 128, 128}, true, qRgb(128, 128, 128)},
        {"full-range blue", {29, 255, 107}, true, qRgb(0, 0, 255)},
    };
    const F::PixelFormat formats[] = {F::Format_YUYV, F::Format_UYVY, F::Format_NV12,   F::Format_NV21,
                                      F::Format_YUV420P, F::Format_YV12, F::Format_YUV422P};
    for (F::PixelFormat format : formats)
        for (const Colour& c : colours) {
            SCOPED_TRACE(testing::Message() << "format " << int(format) << ", " << c.name);
            const QImage image = FrameImage::fromFrame(filledFrame(format, 8, 4, c.yuv, c.fullRange));
            ASSERT_EQ(image.size(), QSize(8, 4));
            // The second point has an odd column and lies in the last row, so it reads the second
            // Y of a packed pair and the last chroma row.
            for (QPoint p : {QPoint(0, 0), QPoint(5, 3)}) {
                const QRgb got = image.pixel(p);
                // The 8-bit YUV values are themselves rounded: limited-range red gives 1.164 × 65
                // + 1.596 × 112, about 254.4 rather than 255.
                EXPECT_NEAR(qRed(got), qRed(c.expected), 3);
                EXPECT_NEAR(qGreen(got), qGreen(c.expected), 3);
                EXPECT_NEAR(qBlue(got), qBlue(c.expected), 3);
            }
        }
}

TEST(FrameImage, SizesRgbFramesAndWhatItCannotRead)
{
    struct Case {
        const char* name;
        QVideoFrame frame;
        int maxWidth;
        QSize expected;  // 0 × 0: a null image
    };
    QVideoFrame rgb(F(QSize(1280, 720), F::Format_RGBA8888));
    rgb.map(QVideoFrame::WriteOnly);
    std::memset(rgb.bits(0), 0x80, size_t(rgb.mappedBytes(0)));
    rgb.unmap();
    const Case cases[] = {
        {"RGB as it is", rgb, 1280, {1280, 720}},
        {"RGB wider than the preview: every second pixel", rgb, 640, {640, 360}},
        {"YUV wider than the preview: every third pixel", filledFrame(F::Format_YUYV, 1920, 1080, {81, 90, 240}),
         640, {640, 360}},
        {"no frame", QVideoFrame(), 640, {0, 0}},
        {"a format it does not read", QVideoFrame(F(QSize(64, 64), F::Format_Jpeg)), 640, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = FrameImage::fromFrame(c.frame, c.maxWidth);
        EXPECT_EQ(image.size(), c.expected);
        EXPECT_EQ(image.isNull(), c.expected.isEmpty());
    }
}

}  // namespace
