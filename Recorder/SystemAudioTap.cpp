#include "Recorder/SystemAudioTap.h"

#include "Recorder/HostClock.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr int tapChannels = 2;
constexpr pa_usec_t fragmentMicroseconds = 10000;  // small reads keep the first stamp close
// At the end the file is filled up to the stop when it lags by more than this: more than the
// server's own latency, so a take that got its sound is not lengthened.
constexpr double lateSeconds = 0.1;

QString describe(const QString& step, int status)
{
    return QStringLiteral("Couldn't record the computer's audio (%1, %2).").arg(step).arg(status);
}

// Holds the threaded main loop's lock for one scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace

SystemAudioTap::TapError::TapError(QString step_, int status_)
    : std::runtime_error(describe(step_, status_).toStdString()), step(std::move(step_)), status(status_)
{
}

QString SystemAudioTap::TapError::description() const { return describe(step, status); }

SystemAudioTap::FileError::FileError(QString reason_)
    : std::runtime_error(reason_.toStdString()), reason(std::move(reason_))
{
}

// The sound-server objects of one recording. Callbacks only signal the waiting main thread, hand
// data to the tap or note that the server dropped the recording; they run on the loop's thread
// with its lock held.
struct SystemAudioTap::Server {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* deadline = nullptr;  // wakes start()'s waits once startTimeoutMs has passed

    std::string defaultSink;
    std::string monitor;
    uint32_t rateHz = 0;
    bool timedOut = false;
    bool recording = false;  // start() succeeded

    ~Server() { close(); }

    // Disconnects and stops the loop's thread: no callback runs after this. The callbacks reach
    // this object through the tap's pointer to it, which therefore stays set until here.
    void close()
    {
        if (loop) {
            {
                LoopLock lock(loop);
                recording = false;
                clearDeadline();
                // A disconnect reports its own end through the state callbacks: not a failure.
                if (stream) {
                    pa_stream_set_read_callback(stream, nullptr, nullptr);
                    pa_stream_set_state_callback(stream, nullptr, nullptr);
                    pa_stream_disconnect(stream);
                    pa_stream_unref(stream);
                }
                if (context) {
                    pa_context_set_state_callback(context, nullptr, nullptr);
                    pa_context_disconnect(context);
                    pa_context_unref(context);
                }
            }
            pa_threaded_mainloop_stop(loop);
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
            stream = nullptr;
            context = nullptr;
        }
    }

    int error() const { return context ? pa_context_errno(context) : PA_ERR_INTERNAL; }

    // From now on, with the lock held: start()'s waits end at the latest startTimeoutMs from now.
    void armDeadline()
    {
        deadline = pa_context_rttime_new(
            context, pa_rtclock_now() + pa_usec_t(startTimeoutMs) * PA_USEC_PER_MSEC,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* server = static_cast<Server*>(data);
                server->timedOut = true;
                pa_threaded_mainloop_signal(server->loop, 0);
            },
            this);
    }

    void clearDeadline()
    {
        if (deadline)
            pa_threaded_mainloop_get_api(loop)->time_free(deadline);
        deadline = nullptr;
    }

    // Waits, with the lock held, until `done` holds; the callbacks signal the loop. Throws TapError
    // for `step` when the deadline passes first.
    template <typename Done>
    void waitUntil(Done done, const QString& step)
    {
        while (!done()) {
            if (timedOut)
                throw TapError(step, PA_ERR_TIMEOUT);
            pa_threaded_mainloop_wait(loop);
        }
    }

    void waitFor(pa_operation* operation, const QString& step)
    {
        if (!operation)
            return;
        try {
            waitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, step);
        } catch (...) {
            pa_operation_cancel(operation);  // its callback must not run on a Server that is gone
            pa_operation_unref(operation);
            throw;
        }
        pa_operation_unref(operation);
    }
};

SystemAudioTap::SystemAudioTap() = default;

SystemAudioTap::~SystemAudioTap() { stop(); }

void SystemAudioTap::start(const std::filesystem::path& file)
{
    stop();
    server_ = std::make_unique<Server>();
    Server& s = *server_;

    // Connecting to the sound server.
    const QString serverStep = QStringLiteral("sound server");
    s.loop = pa_threaded_mainloop_new();
    if (!s.loop)
        throw TapError(serverStep, PA_ERR_INTERNAL);
    s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), "Rimshade");
    if (!s.context)
        throw TapError(serverStep, PA_ERR_INTERNAL);
    pa_context_set_state_callback(
        s.context, [](pa_context*, void* tap) { static_cast<SystemAudioTap*>(tap)->noteServerState(); }, this);
    // No autospawn: a computer without a running sound server gets a clear error, not a daemon.
    if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw TapError(serverStep, s.error());
    if (pa_threaded_mainloop_start(s.loop) < 0)
        throw TapError(serverStep, PA_ERR_INTERNAL);

    LoopLock lock(s.loop);
    s.armDeadline();
    s.waitUntil([&] { return PA_CONTEXT_IS_GOOD(pa_context_get_state(s.context)) == 0
                             || pa_context_get_state(s.context) == PA_CONTEXT_READY; },
                serverStep);
    if (pa_context_get_state(s.context) != PA_CONTEXT_READY)
        throw TapError(serverStep, s.error());

    // The output device: the server's default sink, its rate and its monitor.
    const QString outputStep = QStringLiteral("output device");
    s.waitFor(pa_context_get_server_info(
                  s.context,
                  [](pa_context*, const pa_server_info* info, void* data) {
                      auto* server = static_cast<Server*>(data);
                      if (info && info->default_sink_name)
                          server->defaultSink = info->default_sink_name;
                      pa_threaded_mainloop_signal(server->loop, 0);
                  },
                  &s),
              outputStep);
    if (s.defaultSink.empty())
        throw TapError(outputStep, -1);
    s.waitFor(pa_context_get_sink_info_by_name(
                  s.context, s.defaultSink.c_str(),
                  [](pa_context*, const pa_sink_info* info, int, void* data) {
                      auto* server = static_cast<Server*>(data);
                      if (info) {
                          server->rateHz = info->sample_spec.rate;
                          if (info->monitor_source_name)
                              server->monitor = info->monitor_source_name;
                      }
                      pa_threaded_mainloop_signal(server->loop, 0);
                  },
                  &s),
              outputStep);
    if (s.monitor.empty())
        throw TapError(outputStep, -1);

    // The tap format: float stereo at the output's own rate, so the monitor is copied unchanged.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, s.rateHz, tapChannels};
    if (!pa_sample_spec_valid(&spec))
        throw TapError(QStringLiteral("tap format"), -1);

    if (std::optional<QString> failed = file_.open(file, spec.rate, tapChannels))
        throw FileError(*failed);
    url_ = file;
    firstHostTime_ = -1;
    failure_.clear();
    failed_ = false;
    startHostTime_ = HostClock::nowSeconds();

    // The monitor stream.
    s.stream = pa_stream_new(s.context, "Rimshade take", &spec, nullptr);
    if (!s.stream)
        throw TapError(QStringLiteral("monitor"), s.error());
    pa_stream_set_state_callback(
        s.stream, [](pa_stream*, void* tap) { static_cast<SystemAudioTap*>(tap)->noteServerState(); }, this);
    pa_stream_set_read_callback(
        s.stream, [](pa_stream*, size_t, void* tap) { static_cast<SystemAudioTap*>(tap)->readAvailable(); }, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = uint32_t(-1);
    attributes.fragsize = uint32_t(pa_usec_to_bytes(fragmentMicroseconds, &spec));
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE
                                         | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(s.stream, s.monitor.c_str(), &attributes, flags) < 0)
        throw TapError(QStringLiteral("monitor"), s.error());
    const QString startStep = QStringLiteral("start");
    s.waitUntil([&] { return pa_stream_get_state(s.stream) != PA_STREAM_CREATING; }, startStep);
    if (pa_stream_get_state(s.stream) != PA_STREAM_READY)
        throw TapError(startStep, s.error());
    s.clearDeadline();
    s.recording = true;
}

// A state change of the connection or the stream: wakes start(), and once recording, a stream or
// connection that failed or ended (the server restarted, died, or removed the output) ends the
// recording. Nothing more arrives after that; the file keeps what came before.
void SystemAudioTap::noteServerState()
{
    Server& s = *server_;
    pa_threaded_mainloop_signal(s.loop, 0);
    if (!s.recording)
        return;
    const bool contextGood = PA_CONTEXT_IS_GOOD(pa_context_get_state(s.context));
    const bool streamGood = s.stream && PA_STREAM_IS_GOOD(pa_stream_get_state(s.stream));
    if (contextGood && streamGood)
        return;
    s.recording = false;
    noteFailure(QStringLiteral("the sound server dropped the recording (%1)")
                    .arg(QString::fromUtf8(pa_strerror(s.error()))));
}

void SystemAudioTap::readAvailable()
{
    pa_stream* stream = server_ ? server_->stream : nullptr;
    if (!stream || !file_.isOpen())
        return;
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        const int64_t frames = int64_t(bytes / (sizeof(float) * tapChannels));
        bool written = true;
        if (firstHostTime_ < 0) {
            // Everything the server has handed over so far was heard before now, the oldest
            // sample as long ago as all of it lasts. pa_stream_get_latency() is no help here: at
            // the first read its timing is not settled yet and may be hundreds of ms off.
            const size_t buffered = std::max(bytes, pa_stream_readable_size(stream));
            const double heardAt = HostClock::nowSeconds() - double(buffered) / double(tapChannels * sizeof(float))
                                                                 / double(server_->rateHz);
            written = fillSilenceUntil(heardAt, 0.0);
        }
        if (written) {
            // A hole (no data) is time the server lost: silence keeps what follows in place.
            written = data ? file_.write(static_cast<const float*>(data), frames) : file_.writeSilence(frames);
        }
        pa_stream_drop(stream);
        if (!written) {
            noteWriteError();
            return;
        }
    }
}

// A monitor delivers nothing while its output is suspended or idle with nothing to play (module-
// suspend-on-idle, PipeWire's idle sinks) and starts late when it wakes: that time is silence. The
// recording begins when the tap started, and the file is written up to `hostSeconds` with silence
// when it lags by more than `slack`. Only before the first sound and at the end: once the server
// delivers, its data is never lost unnoticed (a lost stretch comes as a hole), and a server that
// runs late under load delivers all of it late, which silence would shift.
bool SystemAudioTap::fillSilenceUntil(double hostSeconds, double slack)
{
    if (firstHostTime_ < 0)
        firstHostTime_ = std::min(startHostTime_, hostSeconds);
    const double reached = firstHostTime_ + double(file_.framesWritten()) / double(server_->rateHz);
    const double missing = hostSeconds - reached;
    if (missing <= slack)
        return true;
    return file_.writeSilence(std::llround(missing * double(server_->rateHz)));
}

void SystemAudioTap::noteWriteError() { noteFailure(file_.writeError().value_or(QString())); }

// Only the first failure of a recording counts; the reason is in place before the flag says so.
void SystemAudioTap::noteFailure(QString reason)
{
    if (failed_)
        return;
    failure_ = std::move(reason);
    failed_ = true;
    if (onFailure_)
        onFailure_();
}

void SystemAudioTap::setOnFailure(std::function<void()> callback)
{
    Q_ASSERT(!server_);
    onFailure_ = std::move(callback);
}

void SystemAudioTap::stop()
{
    if (server_ && server_->loop && server_->stream) {
        LoopLock lock(server_->loop);
        readAvailable();  // what the server already handed over belongs to the take
        // Up to now, even if the server never delivered (the output stayed asleep): a take of the
        // computer's audio while nothing played is silence, not a failed take.
        // A recording the server dropped ends where its sound ended.
        if (server_->recording && file_.isOpen() && !failed_ && !fillSilenceUntil(HostClock::nowSeconds(), lateSeconds))
            noteWriteError();
    }
    if (server_)
        server_->close();  // stops the loop's thread: no callback runs after this
    server_.reset();
    file_.close();
}

std::optional<double> SystemAudioTap::firstHostTime() const
{
    const double first = firstHostTime_;
    return first < 0 ? std::nullopt : std::optional<double>(first);
}

std::optional<QString> SystemAudioTap::failure() const
{
    if (!failed_)
        return std::nullopt;
    return failure_;
}
