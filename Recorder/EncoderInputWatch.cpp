/*
 * Sets a flag when an encoder's first buffer arrives and drops repeated segments, through one pad
 * probe on its sink. Each watched encoder has its own remembered segment, while the flag is shared
 * with whoever passed it in.
 */
#include "Recorder/EncoderInputWatch.h"

#include <optional>

namespace {

// One encoder's input, touched only from its streaming thread.
struct EncoderInput {
    std::shared_ptr<std::atomic<bool>> mediaArrived;
    std::optional<GstSegment> segment;  // the last one passed on since the start or a flush
};

GstPadProbeReturn watchInput(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& input = *static_cast<EncoderInput*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        // Relaxed order is enough: the flag publishes no other data.
        if (input.mediaArrived)
            input.mediaArrived->store(true, std::memory_order_relaxed);
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event)
        return GST_PAD_PROBE_OK;
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
        // A flush discards the segment downstream too, so the next one must pass even if it is
        // equal.
        input.segment.reset();
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (input.segment && gst_segment_is_equal(&*input.segment, segment))
            return GST_PAD_PROBE_DROP;
        input.segment = *segment;
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

bool isEncoder(GstElement* element)
{
    for (const char* base : {"GstAudioEncoder", "GstVideoEncoder"}) {
        // An unregistered name gives 0, and no element can derive from a type not registered yet.
        const GType type = g_type_from_name(base);
        if (type && g_type_is_a(G_OBJECT_TYPE(element), type))
            return true;
    }
    return false;
}

void watchEncoderInput(GstElement* encoder, std::shared_ptr<std::atomic<bool>> mediaArrived)
{
    GstPad* in = gst_element_get_static_pad(encoder, "sink");
    if (!in)
        return;
    // Flush events need their own mask bit; the downstream one leaves them out. The probe owns the
    // EncoderInput, and its deleter runs when the probe goes.
    gst_pad_add_probe(
        in, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        watchInput, new EncoderInput{std::move(mediaArrived), std::nullopt},
        [](gpointer data) { delete static_cast<EncoderInput*>(data); });
    gst_object_unref(in);
}
