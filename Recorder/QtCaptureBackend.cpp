// GLib first: Qt's `signals` keyword must not reach its headers.
#include <glib-object.h>
#include <gst/gst.h>

#include "Recorder/QtCaptureBackend.h"

#include "Audio/PathText.h"
#include "Recorder/EncoderInputWatch.h"
#include "Recorder/HostClock.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QUrl>

#include <cstring>

namespace {

template <typename DeviceList>
auto deviceOrDefault(const DeviceList& devices, const QString& id, const typename DeviceList::value_type& fallback)
{
    for (const auto& device : devices)
        if (QString::fromLatin1(device.id()) == id)
            return device;
    return fallback;
}

template <typename DeviceList>
QList<CaptureDevice> listed(const DeviceList& devices)
{
    QList<CaptureDevice> list;
    for (const auto& device : devices)
        list.append({QString::fromLatin1(device.id()), device.description()});
    return list;
}

// PipeWire's camera source (gstreamer1.0-pipewire, which Debian 12 desktops have) hands on frames
// that point into PipeWire's own buffers; when Qt adds the recording output it rebuilds the
// stream, PipeWire takes those buffers back, and GStreamer itself then copied from freed memory
// in about one take in six (a crash). Qt offers no hold on the source it makes, so every
// PipeWire source any bin receives is told to copy its frames.
void copyPipeWireFrames(GstElement* element)
{
    if (std::strcmp(G_OBJECT_TYPE_NAME(element), "GstPipeWireSrc") == 0)
        g_object_set(element, "always-copy", TRUE, nullptr);
}

// Qt 6.4 rebuilds the links of a running source while it records: it links the source's tee to
// a new recording's first element before that element runs, and unlinks and relinks the
// microphone's bin as the recording joins. A buffer pushed meanwhile is refused ("flushing",
// "not-linked"), and a source takes that as its end: its streaming stops for good without an
// error (GStreamer's log: "pausing after gst_pad_push() = flushing"), and the recording never gets
// its media. A buffer whose way out is not open is dropped here instead, so the source lives on;
// the recording then begins with a later buffer (a gap the mixdown keeps, see record()).
// The one output of an element with one input and one output that passes buffers on as it gets
// them; none for any other (a tee, a queue, a muxer).
GstPad* passedOnTo(GstElement* element)
{
    const char* type = G_OBJECT_TYPE_NAME(element);
    if (std::strncmp(type, "GstQueue", 8) == 0 || std::strcmp(type, "GstMultiQueue") == 0)
        return nullptr;
    GstPad* out = nullptr;
    GST_OBJECT_LOCK(element);
    if (element->numsinkpads == 1 && element->numsrcpads == 1)
        out = GST_PAD(gst_object_ref(element->srcpads->data));
    GST_OBJECT_UNLOCK(element);
    return out;
}

// Whether a buffer pushed from `pad` gets through: across the ghost pads of bins and the plain
// elements in between, up to a tee or a queue (a queue also needs its output running).
bool wayOutOpen(GstPad* from)
{
    GstPad* pad = GST_PAD(gst_object_ref(from));
    for (int hop = 0; hop < 32; ++hop) {
        GstPad* next = gst_pad_get_peer(pad);
        gst_object_unref(pad);
        // Into a bin: on to the pad its ghost stands for.
        while (next && GST_IS_GHOST_PAD(next) && GST_PAD_IS_SINK(next) && !GST_PAD_IS_FLUSHING(next)) {
            GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(next));
            gst_object_unref(next);
            next = target;
        }
        if (!next || GST_PAD_IS_FLUSHING(next)) {
            if (next)
                gst_object_unref(next);
            return false;
        }
        if (GST_IS_PROXY_PAD(next) && !GST_IS_GHOST_PAD(next)) {
            // Out of a bin: on from its ghost.
            pad = GST_PAD(gst_proxy_pad_get_internal(GST_PROXY_PAD(next)));
            gst_object_unref(next);
            if (!pad)
                return true;
            if (GST_PAD_IS_FLUSHING(pad)) {
                gst_object_unref(pad);
                return false;
            }
            continue;
        }
        GstElement* element = gst_pad_get_parent_element(next);
        gst_object_unref(next);
        if (!element)
            return true;
        pad = passedOnTo(element);
        bool open = true;
        if (!pad && std::strcmp(G_OBJECT_TYPE_NAME(element), "GstQueue") == 0) {
            GstPad* queueOut = gst_element_get_static_pad(element, "src");
            open = queueOut && !GST_PAD_IS_FLUSHING(queueOut);
            if (queueOut)
                gst_object_unref(queueOut);
        }
        gst_object_unref(element);
        if (!pad)
            return open;
    }
    return true;
}

GstPadProbeReturn dropUnlessWayOutOpen(GstPad* pad, GstPadProbeInfo*, gpointer)
{
    return wayOutOpen(pad) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

void watchTeeOutput(GstElement*, GstPad* pad, gpointer)
{
    if (GST_PAD_IS_SRC(pad))
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, dropUnlessWayOutOpen, nullptr, nullptr);
}

// Every capture source's output and every tee's outputs, as Qt adds them.
void keepSourceAlive(GstElement* element)
{
    if (g_object_get_data(G_OBJECT(element), "rimshade-watched"))
        return;
    if (std::strcmp(G_OBJECT_TYPE_NAME(element), "GstTee") == 0) {
        g_object_set_data(G_OBJECT(element), "rimshade-watched", element);
        g_signal_connect(element, "pad-added", G_CALLBACK(watchTeeOutput), nullptr);
    } else if (GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SOURCE) && !GST_IS_BIN(element)) {
        if (GstPad* out = gst_element_get_static_pad(element, "src")) {
            g_object_set_data(G_OBJECT(element), "rimshade-watched", element);
            gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, dropUnlessWayOutOpen, nullptr, nullptr);
            gst_object_unref(out);
        }
    }
}

// Where the recording that Qt builds inside record() is watched from (Qt offers no hold on it):
// the pipeline its elements are added to is caught into `pipeline`, and its encoders set
// `mediaArrived` when media reaches them. Set by record() on its own thread for that call.
struct RecordingBeingBuilt {
    GstElement** pipeline;
    std::shared_ptr<std::atomic<bool>> mediaArrived;
};
thread_local const RecordingBeingBuilt* recordingBeingBuilt = nullptr;

void catchRecordingPipeline(GstElement* bin)
{
    if (!recordingBeingBuilt || *recordingBeingBuilt->pipeline)
        return;
    GstElement* top = bin;
    while (top && GST_ELEMENT_PARENT(top))
        top = GST_ELEMENT_PARENT(top);
    if (top && GST_IS_PIPELINE(top))
        *recordingBeingBuilt->pipeline = GST_ELEMENT(gst_object_ref(top));
}

// Every element any bin receives, for the watches above; stays for every later element.
gboolean watchAddedElement(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 2 || !G_VALUE_HOLDS_OBJECT(&values[0]) || !G_VALUE_HOLDS_OBJECT(&values[1]))
        return TRUE;
    GstElement* bin = GST_ELEMENT(g_value_get_object(&values[0]));
    GstElement* element = GST_ELEMENT(g_value_get_object(&values[1]));
    if (element) {
        copyPipeWireFrames(element);
        keepSourceAlive(element);
        if (isEncoder(element))
            watchEncoderInput(element, recordingBeingBuilt ? recordingBeingBuilt->mediaArrived : nullptr);
    }
    if (bin)
        catchRecordingPipeline(bin);
    return TRUE;
}

// Once GStreamer is loaded (Qt loads it with the first capture session), before any camera.
void watchAddedElementsFromNowOn()
{
    static const bool installed = [] {
        const GType bin = g_type_from_name("GstBin");
        const guint added = bin ? g_signal_lookup("element-added", bin) : 0;
        if (added)
            g_signal_add_emission_hook(added, 0, watchAddedElement, nullptr, nullptr);
        return added != 0;
    }();
    (void)installed;
}

// The host time of running time 0 of `pipeline`: its clock and the host clock read together.
// GStreamer's system clock is the monotonic clock, as the host clock is, but a pipeline may run
// on another (an audio device's), so nothing here assumes they are one.
std::optional<double> runningTimeZeroOnHost(GstElement* pipeline)
{
    GstClock* clock = pipeline ? gst_element_get_clock(pipeline) : nullptr;
    if (!clock)
        return std::nullopt;
    const GstClockTime base = gst_element_get_base_time(pipeline);
    const GstClockTime now = gst_clock_get_time(clock);
    const double host = HostClock::nowSeconds();
    gst_object_unref(clock);
    if (!GST_CLOCK_TIME_IS_VALID(base) || !GST_CLOCK_TIME_IS_VALID(now) || now < base)
        return std::nullopt;
    return host - double(now - base) / GST_SECOND;
}

}  // namespace

struct QtCaptureBackend::Session {
    QMediaCaptureSession capture;
    QMediaRecorder recorder;
    QVideoSink sink;
    GstElement* pipeline = nullptr;  // the GStreamer pipeline the recording runs in, once seen
    // Set by the recording's encoders when its first media reaches them; Qt's duration says so
    // only later (a tenth of a second, or more on a busy machine).
    std::shared_ptr<std::atomic<bool>> mediaArrived = std::make_shared<std::atomic<bool>>(false);

    ~Session()
    {
        if (pipeline)
            gst_object_unref(pipeline);
    }
};

QtCaptureBackend::QtCaptureBackend(QObject* parent) : CaptureBackend(parent)
{
    startTimeout_.setSingleShot(true);
    startTimeout_.setInterval(startTimeoutMs);
    connect(&startTimeout_, &QTimer::timeout, this, [this] { reportStart(false); });
    mediaWatch_.setSingleShot(true);
    connect(&mediaWatch_, &QTimer::timeout, this, &QtCaptureBackend::restartStalledInput);
}

QtCaptureBackend::Session& QtCaptureBackend::session()
{
    if (session_)
        return *session_;
    session_ = std::make_unique<Session>();
    watchAddedElementsFromNowOn();
    QMediaRecorder& recorder = session_->recorder;
    QMediaFormat format(QMediaFormat::Matroska);
    format.setVideoCodec(QMediaFormat::VideoCodec::H264);
    format.setAudioCodec(QMediaFormat::AudioCodec::FLAC);
    recorder.setMediaFormat(format);
    session_->capture.setRecorder(&recorder);
    session_->capture.setVideoSink(&session_->sink);
    connect(&session_->sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        if (!holdFrames_)
            emit frameArrived(frame);
    });
    connect(&recorder, &QMediaRecorder::recorderStateChanged, this, &QtCaptureBackend::onRecorderState);
    connect(&recorder, &QMediaRecorder::durationChanged, this, [this](qint64 milliseconds) {
        if (milliseconds > 0 && !mediaReported_
            && session_->recorder.recorderState() == QMediaRecorder::RecordingState) {
            mediaReported_ = true;
            timestampZeroHost_ = runningTimeZeroOnHost(session_->pipeline);
            mediaWatch_.stop();
            holdFrames_ = false;
            emit mediaStarted();
        }
    });
    connect(&recorder, &QMediaRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, const QString& text) {
                holdFrames_ = false;
                emit recordingError(text);
            });
    return *session_;
}

QtCaptureBackend::~QtCaptureBackend()
{
    pendingStart_ = nullptr;
    if (session_) {
        disconnect(&session_->recorder, nullptr, this, nullptr);
        disconnect(&session_->sink, nullptr, this, nullptr);
    }
    stopSession();
    if (session_) {
        session_->capture.setCamera(nullptr);
        session_->capture.setAudioInput(nullptr);
    }
}

QList<CaptureDevice> QtCaptureBackend::cameras() const { return listed(QMediaDevices::videoInputs()); }
QList<CaptureDevice> QtCaptureBackend::microphones() const { return listed(QMediaDevices::audioInputs()); }

CaptureBackend::Inputs QtCaptureBackend::configure(const std::optional<QString>& cameraId,
                                                   const std::optional<QString>& microphoneId)
{
    Session& s = session();
    s.capture.setCamera(nullptr);
    s.capture.setAudioInput(nullptr);
    camera_.reset();
    microphone_.reset();
    microphoneStarted_ = false;

    if (cameraId) {
        const QCameraDevice device =
            deviceOrDefault(QMediaDevices::videoInputs(), *cameraId, QMediaDevices::defaultVideoInput());
        if (!device.isNull()) {
            camera_ = std::make_unique<QCamera>(device);
            s.capture.setCamera(camera_.get());
        }
    }
    if (microphoneId) {
        const QAudioDevice device =
            deviceOrDefault(QMediaDevices::audioInputs(), *microphoneId, QMediaDevices::defaultAudioInput());
        if (!device.isNull()) {
            microphone_ = std::make_unique<QAudioInput>(device);
            s.capture.setAudioInput(microphone_.get());
        }
    }
    return {camera_ != nullptr, microphone_ != nullptr};
}

void QtCaptureBackend::startSession(std::function<void(bool)> done)
{
    reportStart(false);  // an earlier start still waiting is overtaken
    pendingStart_ = std::move(done);
    if (!camera_) {
        microphoneStarted_ = microphone_ != nullptr;
        QMetaObject::invokeMethod(this, [this, ok = microphoneStarted_] { reportStart(ok); }, Qt::QueuedConnection);
        return;
    }
    if (camera_->isActive()) {
        QMetaObject::invokeMethod(this, [this] { reportStart(true); }, Qt::QueuedConnection);
        return;
    }
    QCamera* camera = camera_.get();
    connect(camera, &QCamera::activeChanged, this, [this](bool active) {
        if (active)
            reportStart(true);
    });
    connect(camera, &QCamera::errorOccurred, this, [this] { reportStart(false); });
    startTimeout_.start();
    camera->start();
}

void QtCaptureBackend::reportStart(bool running)
{
    startTimeout_.stop();
    if (camera_)
        disconnect(camera_.get(), nullptr, this, nullptr);
    if (auto done = std::exchange(pendingStart_, nullptr))
        done(running);
}

void QtCaptureBackend::stopSession()
{
    if (session_ && session_->recorder.recorderState() != QMediaRecorder::StoppedState)
        session_->recorder.stop();
    if (camera_)
        camera_->stop();
    microphoneStarted_ = false;
}

bool QtCaptureBackend::sessionRunning() const { return camera_ ? camera_->isActive() : microphoneStarted_; }

// The file's timestamps are the pipeline's running time of each sample: Qt 6.4 keeps them as they
// come (only a pause takes time out) and GStreamer's Matroska muxer writes them unchanged, so a
// recording made 3.7 s into the session starts at 3.7 s, and a first sample that was dropped
// leaves the file starting later, not earlier sound. The pipeline's clock says where running
// time 0 lies on the host clock (timestampZeroHost()); the mixdown places the file by it.
// Measured against tones played into the microphone at known host times.
void QtCaptureBackend::record(const std::filesystem::path& file)
{
    mediaReported_ = false;
    timestampZeroHost_.reset();
    holdFrames_ = true;
    Session& s = session();
    s.recorder.setOutputLocation(QUrl::fromLocalFile(PathText::toQString(file)));
    if (s.pipeline)
        gst_object_unref(std::exchange(s.pipeline, nullptr));
    s.mediaArrived->store(false);
    const RecordingBeingBuilt building{&s.pipeline, s.mediaArrived};
    recordingBeingBuilt = &building;
    s.recorder.record();
    recordingBeingBuilt = nullptr;
    if (camera_ || microphone_)
        mediaWatch_.start(camera_ ? stalledCameraMs : stalledMicrophoneMs);
}

// An input whose source stopped all the same (keepSourceAlive() sees only the ways it knows)
// leaves the recording without its media: nothing reaches the file. A fresh input in its place is
// taken up by the running recording; the take's zero moves to it, and the file's timestamps place
// its media from there.
void QtCaptureBackend::restartStalledInput()
{
    if (mediaReported_ || !session_ || session_->recorder.recorderState() != QMediaRecorder::RecordingState)
        return;
    if (session_->mediaArrived->load())
        return;  // late, not lost: Qt reports it shortly
    if (!camera_ && !microphone_)
        return;
    // Which of the two stopped is not known from here; a fresh one of each costs a moment of both.
    if (camera_) {
        auto fresh = std::make_unique<QCamera>(camera_->cameraDevice());
        session_->capture.setCamera(fresh.get());
        fresh->start();
        camera_ = std::move(fresh);
    }
    if (microphone_) {
        auto fresh = std::make_unique<QAudioInput>(microphone_->device());
        session_->capture.setAudioInput(fresh.get());
        microphone_ = std::move(fresh);
    }
    mediaWatch_.start();  // the fresh one may meet the same fate
    emit recordingEntered(HostClock::nowSeconds());
}

void QtCaptureBackend::stopRecording()
{
    QMediaRecorder& recorder = session().recorder;
    if (recorder.recorderState() == QMediaRecorder::StoppedState) {
        // Already stopped by itself (after an error): say so, as a stop would.
        const QUrl where = recorder.actualLocation();
        QMetaObject::invokeMethod(
            this, [this, where] { emit recordingStopped(PathText::fromQString(where.toLocalFile())); },
            Qt::QueuedConnection);
        return;
    }
    recorder.stop();
}

void QtCaptureBackend::onRecorderState(QMediaRecorder::RecorderState state)
{
    if (state == QMediaRecorder::RecordingState) {
        emit recordingEntered(HostClock::nowSeconds());
        return;
    }
    mediaWatch_.stop();
    if (state == QMediaRecorder::StoppedState) {
        holdFrames_ = false;
        emit recordingStopped(PathText::fromQString(session_->recorder.actualLocation().toLocalFile()));
    }
}
