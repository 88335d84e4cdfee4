// GStreamer's FLAC encoder fed by hand, as a recording's encoder is when its microphone is
// replaced mid-stream: the fresh source's segment, equal to the first, must not reach it while it
// holds part of a frame (GStreamer aborts the program then).
#include "Recorder/EncoderInputWatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Feeds a real flacenc by hand from a loose source pad, so the test decides which event or buffer
// reaches the encoder next. FedEncoder links that pad to the encoder's sink pad, start() sends the
// events a stream must open with, and pushBuffers() sends timed audio whose count carries on
// between calls. The watch goes on the encoder before start(), so it sees the stream from its
// first event and can tell events from media through a shared flag.
constexpr int rate = 44100;
constexpr int framesPerBuffer = 1000;  // under FLAC's 4608-sample frame: the encoder holds some

class FedEncoder {
public:
    FedEncoder()
    {
        gst_init(nullptr, nullptr);
        pipeline_ = gst_pipeline_new(nullptr);
        encoder_ = gst_element_factory_make("flacenc", nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        if (!encoder_ || !sink)
            return;
        gst_bin_add_many(GST_BIN(pipeline_), encoder_, sink, nullptr);
        gst_element_link(encoder_, sink);
        feed_ = gst_pad_new("feed", GST_PAD_SRC);
        // This pad belongs to no element, so no state change activates it. Inactive, it would
        // refuse the events and buffers pushed through it.
        gst_pad_set_active(feed_, TRUE);
        GstPad* in = gst_element_get_static_pad(encoder_, "sink");
        gst_pad_link(feed_, in);
        gst_object_unref(in);
    }
    ~FedEncoder()
    {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        if (feed_)
            gst_object_unref(feed_);
        gst_object_unref(pipeline_);
    }

    GstElement* encoder() const { return encoder_; }

    void start()
    {
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        push(gst_event_new_stream_start("fed"));
        // GStreamer expects stream-start, then caps, then a segment before the first buffer, which
        // is why start() keeps this order.
        push(gst_event_new_caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                                    G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, rate,
                                                    "channels", G_TYPE_INT, 2, "channel-mask", GST_TYPE_BITMASK,
                                                    guint64(0x3), nullptr)));
        pushSegment();
    }
    bool push(GstEvent* event) { return gst_pad_push_event(feed_, event); }
    void pushSegment()
    {
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        push(gst_event_new_segment(&segment));
    }
    GstFlowReturn pushBuffers(int count)
    {
        for (int i = 0; i < count; ++i) {
            std::vector<gint16> samples(framesPerBuffer * 2);
            // Repeatable noise from -10000 to 9999. The sum is unsigned, so subtracting 10000 can
            // wrap and the cast brings the negative back: k = 1 in the first buffer gives 7919 -
            // 10000 = -2081.
            for (size_t k = 0; k < samples.size(); ++k)
                samples[k] = gint16((k * 7919 + pushed_ * 31) % 20000 - 10000);
            GstBuffer* buffer = gst_buffer_new_memdup(samples.data(), samples.size() * sizeof(gint16));
            // Scaled from the running total rather than by adding up rounded durations, so no
            // error builds up: frame 1000 is at 22675736 ns, frame 44100 at exactly one second.
            GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(pushed_, GST_SECOND, rate);
            GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(framesPerBuffer, GST_SECOND, rate);
            pushed_ += framesPerBuffer;
            const GstFlowReturn flow = gst_pad_push(feed_, buffer);
            if (flow != GST_FLOW_OK)
                return flow;
        }
        return GST_FLOW_OK;
    }

private:
    GstElement* pipeline_ = nullptr;
    GstElement* encoder_ = nullptr;
    GstPad* feed_ = nullptr;
    guint64 pushed_ = 0;
};

TEST(EncoderInputWatch, AnEncoderIsToldOfItsFirstMediaAndKeepsItsFrameThroughARepeatedSegment)
{
    FedEncoder fed;
    ASSERT_NE(fed.encoder(), nullptr) << "GStreamer's flacenc (gstreamer1.0-plugins-good)";
    EXPECT_TRUE(isEncoder(fed.encoder()));
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    watchEncoderInput(fed.encoder(), arrived);
    fed.start();
    EXPECT_FALSE(arrived->load()) << "the stream's start is not media";
    ASSERT_EQ(fed.pushBuffers(3), GST_FLOW_OK);
    EXPECT_TRUE(arrived->load());

    // A fresh source in place of the first: its segment is the same.
    fed.pushSegment();
    // The first 3000 samples are less than one 4608-sample frame, so the repeated segment comes
    // mid-frame. With these the total is 13000: two whole frames and 3784 samples left for the end
    // of stream to flush.
    ASSERT_EQ(fed.pushBuffers(10), GST_FLOW_OK);
    EXPECT_TRUE(fed.push(gst_event_new_eos()));
}

TEST(EncoderInputWatch, OnlyEncodersAreWatched)
{
    gst_init(nullptr, nullptr);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    ASSERT_NE(queue, nullptr);
    EXPECT_FALSE(isEncoder(queue));
    gst_object_unref(queue);
}

}  // namespace
