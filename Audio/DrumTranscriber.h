#pragma once
// Drum transcription: a song becomes drum hits, a tempo and downbeat-aligned beat times.
//
// The hits come from the "DrumHits" model (five activation curves at 100 frames a second over
// a magnitude spectrogram of the song) and an adaptive peak picker; the beats from the "Beats"
// model (beat and downbeat activations at 50 frames a second over the half-rate song).
//
// Stateless: every call decodes, loads its own models and shares nothing, so transcriptions may
// run on any background threads, even two at once (the processing worker and a
// re-transcription). transcribe finds the hits on the calling thread and the beats on one
// thread of its own, and returns when both are done. Never call it on the main thread: a song
// takes seconds. A stop flag set from another thread ends it at its next step (after the decoding,
// before each window of a model) with Cancelled, so a quitting program need not wait for the song.
#include "Audio/Inference/InferenceModel.h"
#include "Audio/NoteEvent.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace DrumTranscriber {

struct Result {
    std::vector<NoteEvent> notes;  // sorted by time
    int bpm = 120;                 // whole beats per minute
    std::vector<double> beats;     // seconds, ascending, downbeat-aligned (Timeline::downbeatAligned)

    bool operator==(const Result&) const = default;
};

// A drum model file is not among the application's resources. what() is the user-facing
// description that a failed processing run leaves on the track.
class MissingModel : public std::runtime_error {
public:
    explicit MissingModel(std::string name)
        : std::runtime_error("The " + name + " model is missing from the app."), name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    // The plain form printed to the log: MissingModel(name: "DrumHits").
    std::string textForm() const { return "MissingModel(name: \"" + name_ + "\")"; }

private:
    std::string name_;
};

// Set by another thread to stop a transcription; none: it runs to the end.
using StopFlag = const std::atomic<bool>*;

// A transcription stopped by its flag; it returns no result.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Transcription cancelled.") {}
};

// Decodes the song (AudioIO::decodeMono, within the free memory) and transcribes it with the
// packaged models. Throws the decoder's errors (SeparationError::notEnoughMemory for a song longer
// than the memory takes), MissingModel, the model runtime's errors, unchanged, and Cancelled.
Result transcribe(const std::filesystem::path& audioURL, StopFlag stop = nullptr);

// ---- The pieces of transcription, public so tests can drive them one by one. ----

// Loads a drum model by resource name. The application's loader reads models/<name>.rsnn
// through Resources and the inference runtime; tests pass in-memory probe models instead.
// transcribe calls it from two threads at once (once per model).
using ModelLoader = std::function<std::unique_ptr<inference::InferenceModel>(const std::string& resourceName)>;

// The packaged model `resourceName`; throws MissingModel when its file is absent and
// inference::ModelFileError when it can't be read.
std::unique_ptr<inference::InferenceModel> loadPackagedModel(const std::string& resourceName);

// Mono 44.1 kHz samples to a Result, with the models `loadModel` gives.
Result transcribe(const std::vector<float>& mono44k, const ModelLoader& loadModel, StopFlag stop = nullptr);

// Magnitude spectrogram: `frames` rows of `bins` values, row-major by frame.
struct Spectrogram {
    int64_t frames = 0;
    int bins = 0;
    std::vector<float> mags;
};

// Magnitude short-time Fourier transform. The signal is centred by nFFT / 2 samples of padding
// on each side (mirrored without repeating the edge sample when `reflect` is set and the signal
// is long enough, else zeros); frame f starts at f * hop in the padded signal and there are
// n / hop + 1 frames. Bins are |X_0| ... |X_(nFFT/2 - 1)|, plus |X_(nFFT/2)| with `keepNyquist`.
// An nFFT that is not a power of two of at least 2, a hop below 1 or a window of another length
// gives no frames.
Spectrogram stft(const std::vector<float>& samples, int nFFT, int hop, const std::vector<float>& window,
                 bool reflect, bool keepNyquist);

// Runs a whole spectrogram (`frames` rows of `featDim`) through model `model` in windows of
// `chunk` rows that overlap by `border` rows at each end; only each window's central rows are
// kept, so every frame is answered by a window that saw `border` rows of context around it.
// Reads the output named `output`, values [0, t, k]; without one, reads "beat" and "downbeat"
// as outputs 0 and 1 (values [0, t]). Returns frames x outDim activations, row-major by frame.
// The model is loaded even for 0 frames, so a missing model is reported for any song.
// Requires chunk > 2 * border. Throws what the loader and the model throw,
// inference::ModelFileError when the model lacks an output or gives too few values, and Cancelled
// when `stop` is set before a window.
std::vector<float> runChunked(const ModelLoader& loadModel, const std::string& model,
                              const std::optional<std::string>& output, const std::vector<float>& input,
                              int64_t frames, int featDim, int chunk, int border, int outDim,
                              StopFlag stop = nullptr);

// Per-class onset thresholds and General MIDI pitches of the "DrumHits" outputs, in output
// order: kick, snare, tom, closed hi-hat, crash.
inline constexpr std::array<float, 5> thresholds = {0.22f, 0.24f, 0.32f, 0.22f, 0.30f};
inline constexpr std::array<int64_t, 5> pitches = {36, 38, 47, 42, 49};

// Frame indices of the onsets of one activation curve, ascending: the curve's excess over its
// recent mean must reach `threshold` and be a local maximum; candidates at most two frames
// apart count as one onset, its strongest (earliest on a tie).
std::vector<int64_t> pickPeaks(const std::vector<float>& curve, float threshold);

// The drum hits of mono 44.1 kHz samples, sorted by time (stable: equal times in class order).
std::vector<NoteEvent> findHits(const std::vector<float>& mono44k, const ModelLoader& loadModel,
                                StopFlag stop = nullptr);

// 44.1 kHz to 22.05 kHz: a 63-tap Hamming-windowed sinc low-pass, keeping every second
// output; output m is centred on input sample 2m. n / 2 samples out.
std::vector<float> halfRate(const std::vector<float>& mono44k);

// Peak times in seconds of one beat-model curve at `framesPerSecond`: local maxima over
// +-3 frames above 0, a plateau of adjacent maxima counting once at its middle.
std::vector<double> activationPeakTimes(const std::vector<float>& curve, double framesPerSecond);

// Each downbeat moved onto its nearest beat (the earlier of two equally near), duplicates
// removed, ascending. No beats: no downbeats.
std::vector<double> snapToBeats(const std::vector<double>& downbeats, const std::vector<double>& beats);

struct BeatTimes {
    std::vector<double> beats;      // seconds
    std::vector<double> downbeats;  // seconds, each one also a beat
};

// Beats and downbeats of half-rate (22.05 kHz) samples.
BeatTimes findBeats(const std::vector<float>& mono22k, const ModelLoader& loadModel, StopFlag stop = nullptr);

// Tempo from the median beat interval (the upper middle one for an even count), rounded to
// whole beats per minute. Fewer than two beats, or beats that are not finite and strictly
// increasing (the median could be 0), give 120.
int tempo(const std::vector<double>& beats);

}  // namespace DrumTranscriber
