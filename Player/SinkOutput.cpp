#include "Player/SinkOutput.h"

#include "Audio/AudioIO.h"
#include "Player/FeedPriority.h"
#include "Player/PlayerClock.h"
#include "Player/StemMixer.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {

constexpr double rate = AudioIO::sampleRateHz;
constexpr int bytesPerFrame = 4;
// The stream's buffer: Qt asks the server to keep three quarters of it queued (140 ms here). A
// feed may wait that long on a busy machine before the stream runs dry; pause, seek and the drums
// switch are heard that much later, and the drums switch must be heard within 150 ms.
constexpr qsizetype sinkBufferBytes = 8232 * bytesPerFrame;
constexpr int feedMilliseconds = 5;
constexpr int64_t maxFeedFrames = 44100;  // one second: more than any stream's free space

enum CommandKind { stemsCommand, playCommand, holdCommand, seekCommand, drumsCommand, reopenCommand };

struct Command {
    int kind = holdCommand;
    int64_t a = 0;
    int64_t b = 0;
    const StemPair* stems = nullptr;
    uint64_t number = 0;
};

// What the audio thread publishes after every feed.
struct Snapshot {
    int64_t heardStreamFrame = 0;
    int64_t writtenFrames = 0;
    int64_t heardStemFrame = 0;
    int kind = int(StemMixer::Kind::held);
    int64_t stampNanoseconds = 0;
    uint64_t commandsDone = 0;
    uint64_t jumpCommand = 0;       // the last start or seek applied
    int64_t jumpStreamFrame = 0;    // the stream frame where it takes effect
    bool failed = false;
    bool open = false;
};

}  // namespace

struct SinkOutput::Shared {
    // Single producer (main thread), single consumer (audio thread).
    static constexpr uint64_t capacity = 256;
    std::array<Command, capacity> commands;
    std::atomic<uint64_t> head{0};  // next slot the main thread writes
    std::atomic<uint64_t> tail{0};  // next slot the audio thread reads

    bool push(const Command& command)
    {
        const uint64_t h = head.load(std::memory_order_relaxed);
        if (h - tail.load(std::memory_order_acquire) >= capacity)
            return false;  // the audio thread is stuck; dropping beats waiting for it
        commands[h % capacity] = command;
        head.store(h + 1, std::memory_order_release);
        return true;
    }
    bool pop(Command& command)
    {
        const uint64_t t = tail.load(std::memory_order_relaxed);
        if (t == head.load(std::memory_order_acquire))
            return false;
        command = commands[t % capacity];
        tail.store(t + 1, std::memory_order_release);
        return true;
    }

    // A sequence lock: the audio thread writes, the main thread retries a torn read.
    std::atomic<uint64_t> sequence{0};
    std::atomic<int64_t> fields[10]{};
    std::atomic<int64_t> underruns{0};

    // Main thread only, when the output goes: the stems the audio thread may still read, kept
    // until the feeder (the last owner of this state) is gone.
    std::vector<std::shared_ptr<const StemPair>> stemsUntilFeederEnds;

    void publish(const Snapshot& s)
    {
        const uint64_t odd = sequence.load(std::memory_order_relaxed) + 1;
        sequence.store(odd, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        const int64_t values[10] = {s.heardStreamFrame, s.writtenFrames, s.heardStemFrame, s.kind,
                                    s.stampNanoseconds, int64_t(s.commandsDone), int64_t(s.jumpCommand),
                                    s.jumpStreamFrame, s.failed, s.open};
        for (int i = 0; i < 10; ++i)
            fields[i].store(values[i], std::memory_order_relaxed);
        sequence.store(odd + 1, std::memory_order_release);
    }
    Snapshot read() const
    {
        int64_t v[10];
        for (;;) {
            const uint64_t before = sequence.load(std::memory_order_acquire);
            if (before & 1)
                continue;
            for (int i = 0; i < 10; ++i)
                v[i] = fields[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) == before)
                break;
        }
        return {v[0], v[1], v[2], int(v[3]), v[4], uint64_t(v[5]), uint64_t(v[6]), v[7], v[8] != 0, v[9] != 0};
    }
};

namespace {

QAudioFormat streamFormat()
{
    QAudioFormat format;
    format.setSampleRate(int(rate));
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// Qt connects to the sound server twice, for the list of devices at their first use and for the
// streams at the first stream started, each on the thread that got there first, and after the
// server restarted it reconnects only through that thread's event loop. Made on an audio thread,
// which ends with its player, the connections would never come back and every later player
// would stay silent. So a thread that lives as long as the process makes both, once, with a
// stream opened and closed at once; the audio threads wait for that, never the main thread (a
// hung server would freeze the window).
void connectToSoundServerOnce()
{
    static std::once_flag once;
    static QThread* thread = nullptr;  // never ends, never deleted
    static QObject* owner = nullptr;
    std::call_once(once, [] {
        thread = new QThread;
        thread->setObjectName(QStringLiteral("rimshade-audio-connection"));
        thread->start();
        owner = new QObject;
        owner->moveToThread(thread);
        QMetaObject::invokeMethod(
            owner,
            [] {
                QAudioSink first(QMediaDevices::defaultAudioOutput(), streamFormat());
                first.start();
                first.stop();
            },
            Qt::BlockingQueuedConnection);
    });
}

int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Lives on the audio thread: owns the sink, the mixer and the feed timer; touches the shared
// state only through the queue and the sequence lock.
class SinkOutput::Feeder : public QObject {
public:
    explicit Feeder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)), buffer_(2 * maxFeedFrames) {}

    void begin()
    {
        connectToSoundServerOnce();
        FeedPriority::raiseCallingThread();
        timer_ = new QTimer(this);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(feedMilliseconds);
        connect(timer_, &QTimer::timeout, this, [this] { feed(); });
        timer_->start();
    }

    // Closes the stream, then ends the thread; the feeder goes with it.
    void end()
    {
        if (timer_)
            timer_->stop();
        close();
        deleteLater();
        thread()->quit();
    }

private:
    void open()
    {
        close();
        sink_ = new QAudioSink(QMediaDevices::defaultAudioOutput(), streamFormat(), this);
        sink_->setBufferSize(sinkBufferBytes);
        connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
            if (state == QAudio::IdleState && sink_ && sink_->error() == QAudio::UnderrunError)
                shared_->underruns.fetch_add(1, std::memory_order_relaxed);
        });
        device_ = sink_->start();
        FeedPriority::raiseSoundServerThreads();  // a new connection to the server has a new one
        mixer_.restartStream();
        heardStreamFrame_ = 0;  // a start on the new stream is not heard before it plays
        pendingFrom_ = pendingTo_ = 0;
        failed_ = device_ == nullptr || sink_->error() != QAudio::NoError;
    }

    void close()
    {
        if (sink_) {
            sink_->stop();
            delete sink_;
        }
        sink_ = nullptr;
        device_ = nullptr;
    }

    void apply(const Command& c)
    {
        switch (c.kind) {
        case stemsCommand:
            if (!sink_)
                open();
            mixer_.setStems(c.stems);
            break;
        case playCommand:
            if (failed_ || !sink_)
                open();
            mixer_.play(c.a, c.b);
            jumpCommand_ = c.number;
            jumpStreamFrame_ = mixer_.jumpSoundsAt();
            break;
        case holdCommand: mixer_.hold(); break;
        case seekCommand:
            // b: the listener is playing, and the main thread waits until the new place is heard.
            // The mixer may have rendered the song's end already while its last frames still
            // sound: a seek then plays on from the new place, as any seek while playing does.
            if (c.b != 0 && !mixer_.isPlaying() && !mixer_.isStarting())
                mixer_.play(c.a, mixer_.written());
            else
                mixer_.seek(c.a);
            if (c.b != 0) {
                jumpCommand_ = c.number;
                jumpStreamFrame_ = mixer_.jumpSoundsAt();
            }
            break;
        case drumsCommand: mixer_.setDrumsOn(c.a != 0); break;
        case reopenCommand: open(); break;
        }
        done_ = c.number;
    }

    void feed()
    {
        Command command;
        while (shared_->pop(command))
            apply(command);
        if (sink_ && !failed_ && sink_->state() == QAudio::StoppedState && sink_->error() != QAudio::NoError)
            failed_ = true;
        if (sink_ && !failed_)
            write();
        publish();
    }

    void write()
    {
        // What the stream did not take last time goes first: those frames are handed over already.
        if (pendingFrom_ < pendingTo_) {
            const qint64 taken = device_->write(reinterpret_cast<const char*>(buffer_.data()) + pendingFrom_,
                                                pendingTo_ - pendingFrom_);
            if (taken < 0) {
                failed_ = true;
                return;
            }
            pendingFrom_ += taken;
            if (pendingFrom_ < pendingTo_)
                return;
        }
        const int64_t frames = std::min<int64_t>(sink_->bytesFree() / bytesPerFrame, maxFeedFrames);
        if (frames <= 0)
            return;
        mixer_.render(buffer_.data(), frames);
        const qint64 bytes = frames * bytesPerFrame;
        const qint64 taken = device_->write(reinterpret_cast<const char*>(buffer_.data()), bytes);
        if (taken < 0) {
            failed_ = true;
            return;
        }
        pendingFrom_ = taken;
        pendingTo_ = bytes;
    }

    void publish()
    {
        Snapshot s;
        s.failed = failed_;
        s.open = sink_ != nullptr;
        s.commandsDone = done_;
        s.jumpCommand = jumpCommand_;
        s.jumpStreamFrame = jumpStreamFrame_;
        s.writtenFrames = mixer_.written();
        // After a failure the stream's clock reads 0: keep the last position heard.
        if (sink_ && !failed_)
            heardStreamFrame_ = std::llround(double(sink_->processedUSecs()) * rate / 1e6);
        s.heardStreamFrame = heardStreamFrame_;
        const StemMixer::Mark mark = mixer_.at(heardStreamFrame_);
        if (!failed_)
            lastMark_ = mark;
        s.heardStemFrame = lastMark_.stemFrame;
        s.kind = int(lastMark_.kind);
        s.stampNanoseconds = steadyNanoseconds();
        shared_->publish(s);
    }

    std::shared_ptr<Shared> shared_;
    std::vector<int16_t> buffer_;
    qint64 pendingFrom_ = 0;
    qint64 pendingTo_ = 0;
    QTimer* timer_ = nullptr;
    QAudioSink* sink_ = nullptr;
    QIODevice* device_ = nullptr;
    StemMixer mixer_;
    StemMixer::Mark lastMark_;
    int64_t heardStreamFrame_ = 0;
    bool failed_ = false;
    uint64_t done_ = 0;
    uint64_t jumpCommand_ = 0;
    int64_t jumpStreamFrame_ = 0;
};

SinkOutput::SinkOutput() : shared_(std::make_shared<Shared>())
{
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("rimshade-audio"));
    feeder_ = new Feeder(shared_);
    feeder_->moveToThread(thread_);
    thread_->start(QThread::TimeCriticalPriority);
    QMetaObject::invokeMethod(feeder_, [f = feeder_] { f->begin(); }, Qt::QueuedConnection);
}

SinkOutput::~SinkOutput()
{
    shared_->stemsUntilFeederEnds.push_back(std::move(stems_));
    for (auto& [command, stems] : retired_)
        shared_->stemsUntilFeederEnds.push_back(std::move(stems));
    QMetaObject::invokeMethod(feeder_, [f = feeder_] { f->end(); }, Qt::QueuedConnection);
    if (thread_->wait(QDeadlineTimer(closeWaitMilliseconds))) {
        delete thread_;
        return;
    }
    // The server hangs: the thread is left to end on its own (deleteLater twice is harmless).
    QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
    if (thread_->isFinished())
        thread_->deleteLater();
}

uint64_t SinkOutput::post(int kind, int64_t a, int64_t b, const StemPair* stems)
{
    static_assert(std::atomic<uint64_t>::is_always_lock_free);
    const uint64_t number = posted_ + 1;
    if (!shared_->push({kind, a, b, stems, number}))
        return 0;
    posted_ = number;
    releaseRetiredStems();
    return number;
}

void SinkOutput::releaseRetiredStems()
{
    const uint64_t done = shared_->read().commandsDone;
    std::erase_if(retired_, [done](const auto& entry) { return entry.first <= done; });
}

void SinkOutput::setStems(std::shared_ptr<const StemPair> stems)
{
    const uint64_t number = post(stemsCommand, 0, 0, stems.get());
    // Not posted (the audio thread is stuck): it goes on with the pair it has, which stays here.
    if (number != 0) {
        if (stems_)
            retired_.emplace_back(number, std::move(stems_));
        stems_ = std::move(stems);
    }
    lastJump_ = 0;
    furthestHeard_ = -1;
    opened_ = true;
}

std::optional<double> SinkOutput::start(int64_t stemFrame)
{
    if (!opened_)
        return std::nullopt;
    const Snapshot s = shared_->read();
    const double now = SteadyPlayerClock::hostSeconds();
    // The frame heard now, from the last feed's reading and the time since.
    const double since = std::clamp(now - double(s.stampNanoseconds) / 1e9, 0.0, 0.05);
    const double heardNow = s.open && !s.failed ? double(s.heardStreamFrame) + since * rate : 0;
    const int64_t at = std::max<int64_t>(s.open && !s.failed ? s.writtenFrames : 0,
                                         std::llround(std::ceil(heardNow + startLeadSeconds * rate)));
    lastJump_ = post(playCommand, stemFrame, at);
    lastJumpFrame_ = stemFrame;
    furthestHeard_ = -1;
    if (lastJump_ == 0)
        return std::nullopt;
    return now + (double(at) - heardNow) / rate;
}

void SinkOutput::pause()
{
    post(holdCommand);
    lastJump_ = 0;
    furthestHeard_ = -1;
}

void SinkOutput::seek(int64_t stemFrame)
{
    const bool playing = lastJump_ != 0;
    const uint64_t number = post(seekCommand, stemFrame, playing ? 1 : 0);
    if (playing && number != 0) {
        lastJump_ = number;
        lastJumpFrame_ = stemFrame;
    }
    furthestHeard_ = -1;
}

void SinkOutput::setDrumsOn(bool on) { post(drumsCommand, on ? 1 : 0); }

PlayerOutput::Heard SinkOutput::heard() const
{
    Heard heard = readHeard();
    heard.stemFrame = furthestHeard_ = std::max(furthestHeard_, heard.stemFrame);
    // The listener heard the end: a later seek only moves the place the next start begins from.
    if (heard.state == State::ended)
        lastJump_ = 0;
    return heard;
}

PlayerOutput::Heard SinkOutput::readHeard() const
{
    const Snapshot s = shared_->read();
    // A start or seek that is not heard yet: the listener is about to hear its frame, or, when
    // the stream broke or would not reopen first, stands there (not where the stream last played).
    const bool jumpUnheard = lastJump_ != 0 && (s.jumpCommand < lastJump_ || s.heardStreamFrame < s.jumpStreamFrame);
    if (s.failed)
        return {jumpUnheard ? lastJumpFrame_ : s.heardStemFrame, State::failed};
    if (jumpUnheard)
        return {lastJumpFrame_, State::playing};
    switch (StemMixer::Kind(s.kind)) {
    case StemMixer::Kind::playing: {
        const double since = std::clamp(SteadyPlayerClock::hostSeconds() - double(s.stampNanoseconds) / 1e9, 0.0, 0.05);
        const int64_t end = stems_ && stems_->drumless ? stems_->drumless->frames : 0;
        return {std::min<int64_t>(end, s.heardStemFrame + std::llround(since * rate)), State::playing};
    }
    case StemMixer::Kind::ended: return {s.heardStemFrame, State::ended};
    case StemMixer::Kind::held: break;
    }
    return {s.heardStemFrame, State::idle};
}

int64_t SinkOutput::underruns() const { return shared_->underruns.load(std::memory_order_relaxed); }
