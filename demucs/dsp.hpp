// Spectrogram transforms of the separation engine: a periodic Hann window of 4096 samples,
// hop 1024, 2048 mirrored samples added at each end, a 4096-point real FFT (2049 bins)
// scaled by 1/64 forward and by the matching factor back.
//
// Called on the separation thread only; the frames are transformed on all of BLAS's cores, each
// block of frames with its own FFT object. The work area is built once per song and reused for
// every transform of it.
#pragma once

#include <Eigen/Dense>
#include <unsupported/Eigen/CXX11/Tensor>

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

namespace rerevurid {

using complex_tensor3 = Eigen::Tensor<std::complex<float>, 3, 0, long>;

constexpr int stft_window = 4096;
constexpr int stft_hop = 1024;
constexpr int stft_bins = stft_window / 2 + 1;

// Work area of one signal length L (both rows of `waveform`). Every member is overwritten by
// the transforms; only `window` and `window_square_sum` keep their construction values.
struct stft_buffers {
    explicit stft_buffers(int signal_length);

    int32_t nb_frames;  // L / 1024 + 1
    int32_t nb_bins = stft_bins;
    int32_t pad = stft_window / 2;

    Eigen::MatrixXf waveform;               // 2 × L, not zero-filled
    std::vector<float> window;              // 4096, periodic Hann
    std::vector<float> window_square_sum;   // nb_frames · 1024 + 3072
    std::vector<float> pad_start_scratch;   // 2048
    std::vector<float> pad_end_scratch;     // 2048
    std::vector<float> padded_signal;       // L + 4096
    std::vector<float> overlap_add;         // L + 4096
    std::vector<float> frame_signals;       // nb_frames × 4096: each frame's samples, so frames transform independently
    std::vector<std::vector<std::complex<float>>> frame_spectra;  // nb_frames × 2049
    complex_tensor3 spec;                   // 2 × 2049 × nb_frames, not zero-filled
};

// Mirrors 2048 samples at each end of `padded_signal`, whose middle already holds one channel.
// The edge sample is repeated (x[0] lands at 2047 and 2048). Needs L ≥ 2048.
void pad_signal(stft_buffers& buffers);

// waveform → the complex spectrogram, both channels.
void stft(stft_buffers& buffers);

// Row `channel` of waveform → frame_spectra (nb_frames × 2049): stft is this, then a copy of the
// spectra into the buffers' complex spectrogram. A caller that reads the spectra itself skips that
// spectrogram and its copies.
void stft_channel(stft_buffers& buffers, int channel);

// The complex spectrogram → waveform, both channels; undoes stft within float rounding.
void istft(stft_buffers& buffers);

// The inverse transform of one channel into row `channel` of waveform, its spectra written by
// the caller frame by frame: `spectrum(f, bins)` fills frame f's 2049 bins (frame_spectra[f])
// just before that frame is transformed, on whichever thread takes it, so that the bins are still
// in that core's cache. istft is this with each channel of the buffers' complex spectrogram.
using frame_spectrum_fn = std::function<void(long frame, std::complex<float>* bins)>;
void istft_channel(stft_buffers& buffers, int channel, const frame_spectrum_fn& spectrum);

} // namespace rerevurid
