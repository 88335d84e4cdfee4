#pragma once
// What reaches a recording's encoders, watched on their inputs (GStreamer's streaming threads).
//
// A fresh microphone or camera in place of one that stopped (QtCaptureBackend) starts its stream
// again: a second segment, the same as the first, reaches an encoder that is already running.
// GStreamer's audio encoders take a segment as the start of new input and forget the samples they
// were given, while FLAC's encoder still holds part of a frame of them; its next frame then
// returns more samples than the base class thinks it handed out, and GStreamer aborts the program
// ("received more encoded samples … than provided … as inputs"). An equal segment changes no
// timestamp, so it is not passed on.
#include <gst/gst.h>

#include <atomic>
#include <memory>

// GStreamer's audio and video encoders.
bool isEncoder(GstElement* element);

// Watches `encoder`'s input from now on: `mediaArrived` (if any) is set by its first buffer, and a
// segment equal to the one it runs in is dropped (one after a flush passes).
void watchEncoderInput(GstElement* encoder, std::shared_ptr<std::atomic<bool>> mediaArrived);
