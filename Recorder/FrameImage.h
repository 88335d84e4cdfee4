#pragma once
// A camera picture as an image for the demo-cam preview, converted on the CPU.
//
// Why not QVideoFrame::toImage(): in Qt 6.4 it converts on the GPU wherever OpenGL is available
// (any X or Wayland desktop, Xvfb too), and with the GStreamer camera that stalls the camera's
// stream after the first picture: the preview freezes and a take never receives media. Reading
// the mapped frame ourselves keeps the stream flowing.
//
// Any thread; a pure function of the frame.
#include <QImage>
#include <QVideoFrame>

namespace FrameImage {

// The picture at most `maxWidth` pixels wide (every n-th pixel of a wider one: the preview is
// small), as RGB32. Packed and planar YUV (YUYV, UYVY, NV12, NV21, I420, YV12, 4:2:2 planar,
// BT.601 in limited or full range) and the RGB formats QImage knows; a null image for anything
// else or a frame that cannot be mapped.
QImage fromFrame(const QVideoFrame& frame, int maxWidth = 640);

}  // namespace FrameImage
