// The whole-song apply loop: normalise the song, shift it by a random offset inside a
// zero-padded copy, cut it into 7.8 s segments overlapping by a quarter, run each through the
// forward pass, cross-fade the results with triangular weights and undo shift and normalisation.
//
// Runs synchronously on the caller's (separation) thread, which reports all progress; the forward
// pass computes on BLAS's OpenMP team and has finished when it returns. Takes no locks.
#pragma once

#include <Eigen/Dense>
#include <unsupported/Eigen/CXX11/Tensor>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace rerevurid {

struct demucs_model;
struct demucs_segment_buffers;
struct stft_buffers;

// (fraction of the whole job, short step text); must not be empty.
using progress_fn = std::function<void(float, const std::string&)>;

constexpr int shift_range_samples = 22050;       // random offset 0 … 22049
constexpr int song_padding_samples = 44100;      // 22050 zeros on each side
constexpr int segment_stride_samples = 257985;   // segment − a quarter of it

// Longest song the loop can take: it holds the padded length in a 32-bit signed integer.
constexpr int64_t max_song_frames = INT32_MAX - song_padding_samples;

// Asked on the separation thread before each segment; true ends the separation by throwing
// separation_cancelled. Empty: never cancelled.
using cancel_fn = std::function<bool()>;

struct separation_cancelled : std::exception {
    const char* what() const noexcept override { return "separation cancelled"; }
};

// Separates a 2 × N song (N ≥ 1) into S × 2 × N, S = 4 or 6 by the model.
Eigen::Tensor<float, 3, 0, long> demucs_inference(const demucs_model& model, const Eigen::MatrixXf& mix,
                                                  progress_fn progress);

// The drums source alone, with the same values as demucs_inference's source 0, written into
// `drums` (2 × N floats, interleaved like `song`); `song` holds 2 × N interleaved floats and is
// only read. Nothing as long as the song is allocated on the way, so a long song costs no more
// than its samples and its drums.
void separate_drums_into(const demucs_model& model, const float* song, long frames, float* drums,
                         progress_fn progress, const cancel_fn& cancelled = {});

// One segment's forward pass as the loop sees it: reads buffers.mix, writes buffers.targets.
using segment_forward_fn = std::function<void(demucs_segment_buffers&, stft_buffers&, const progress_fn&,
                                              float current, float increment)>;

// The loop itself with its two outside inputs made explicit (the forward pass and the shift),
// so it can be checked on its own.
Eigen::Tensor<float, 3, 0, long> apply_split_model(const Eigen::MatrixXf& mix, int sources, int offset,
                                                   const segment_forward_fn& forward, progress_fn progress);

// What the loop needs of a network's segment work area: the segment it fills (2 × 343980), the
// per-source result it reads back (S × 2 × 343980), and the pass between the two, given the
// progress function and the segment's share of the job.
struct segment_seam {
    Eigen::MatrixXf& mix;
    const Eigen::Tensor<float, 3, 0, long>& targets;
    std::function<void(const progress_fn&, float current, float increment)> pass;
};

// The loop over any network's segments: both networks' apply loops build their work areas and
// run this, so they cut, cross-fade, shift and normalise alike.
Eigen::Tensor<float, 3, 0, long> apply_segments(const Eigen::MatrixXf& mix, int sources, int offset,
                                                const segment_seam& seam, progress_fn progress);

// The loop's whole work, reading the song from `song` (2 × N interleaved floats) and writing only
// the first `kept` of the `sources` estimates into `out` (kept × 2 × N floats, column-major as the
// result tensor; kept = 1 is interleaved stereo). `cancelled` is asked before each segment.
void apply_segments_into(const float* song, long frames, int kept, int offset, const segment_seam& seam,
                         progress_fn progress, const cancel_fn& cancelled, float* out);

// The same over this network's segment work area and forward pass.
void apply_split_model_into(const float* song, long frames, int sources, int kept, int offset,
                            const segment_forward_fn& forward, progress_fn progress, const cancel_fn& cancelled,
                            float* out);

// output (2 × (n + p), already sized) = left zeros, input, right zeros; left = floor(p / 2).
// Returns {left, right}.
std::pair<int, int> symmetric_zero_padding(Eigen::MatrixXf& output, const Eigen::MatrixXf& input, int p);

// Mean and N − 1 deviation of the channel mean. A deviation that cannot divide (a song of one
// frame, silence, a constant or exactly anti-phase signal, an overflow) is reported as 1, so
// such songs pass through the network unscaled instead of turning into NaN.
struct song_statistics {
    float mean;
    float std;
};
song_statistics channel_mean_statistics(const Eigen::Ref<const Eigen::MatrixXf>& mix);

} // namespace rerevurid
