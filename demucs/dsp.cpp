#include "demucs/dsp.hpp"

#include "demucs/fft.hpp"
#include "demucs/parallel.hpp"

#include <algorithm>
#include <cmath>

namespace rerevurid {
namespace {

constexpr float forward_scale = 0.015625f;       // 1/64 = 1/sqrt(4096)
// The inverse scales by sqrt(4096) = 64 and divides by 4096 (the FFT leaves that out): one factor
// of 1/64 on the output, a power of two, so the same bits as scaling the 2049 bins by 64 first.
constexpr float inverse_norm = 0.015625f;
constexpr float window_floor = 1e-8f;

// Each thread keeps its transform for the window size: building one computes its twiddle tables
// (thousands of complex exponentials), and the frame loops below run in dozens of blocks a call.
real_fft& window_fft()
{
    thread_local real_fft fft(stft_window);
    return fft;
}

// The per-channel frame loop of the inverse transform: frame_spectra → overlap_add. The frames'
// transforms are independent and run on all cores; each output sample then adds its frames'
// windowed samples in frame order, as a single frame-by-frame pass would.
void istft_inner(stft_buffers& b, const frame_spectrum_fn& spectrum)
{
    for_each_block(b.nb_frames, 1, [&](long f0, long f1) {
        real_fft& fft = window_fft();
        for (long f = f0; f < f1; ++f) {
            spectrum(f, b.frame_spectra[f].data());
            fft.inverse(b.frame_spectra[f].data(), b.frame_signals.data() + stft_window * f);
        }
    });
    const long total = long(b.overlap_add.size());
    for_each_block(total, grain_for(4), [&](long j0, long j1) {
        std::fill(b.overlap_add.begin() + j0, b.overlap_add.begin() + j1, 0.0f);
        const long last = std::min<long>(b.nb_frames - 1, (j1 - 1) / stft_hop);
        for (long f = std::max(0L, (j0 - stft_window) / stft_hop); f <= last; ++f) {
            const long start = f * stft_hop;
            const long k0 = std::max(0L, j0 - start), k1 = std::min<long>(stft_window, j1 - start);
            const float* frame = b.frame_signals.data() + stft_window * f;
            float* acc = b.overlap_add.data() + start;
            const float* norm = b.window_square_sum.data() + start;
            for (long k = k0; k < k1; ++k)
                acc[k] += ((frame[k] * b.window[k]) * inverse_norm) / (norm[k] + window_floor);
        }
    });
}

} // namespace

stft_buffers::stft_buffers(int signal_length)
    : nb_frames(signal_length / stft_hop + 1),
      waveform(2, signal_length),
      window(stft_window),
      window_square_sum(size_t(nb_frames) * stft_hop + (stft_window - stft_hop), 0.0f),
      pad_start_scratch(stft_window / 2, 0.0f),
      pad_end_scratch(stft_window / 2, 0.0f),
      padded_signal(size_t(signal_length) + stft_window, 0.0f),
      overlap_add(size_t(signal_length) + stft_window, 0.0f),
      frame_signals(std::size_t(nb_frames) * stft_window, 0.0f),
      frame_spectra(nb_frames, std::vector<std::complex<float>>(stft_bins)),
      spec(2, stft_bins, nb_frames)
{
    for (int i = 0; i < stft_window; ++i) {
        const float t = (float(i) * 6.2831855f) * 0.00024414063f;
        window[i] = 0.5f * (1.0f - std::cos(t));
    }
    const long total = long(window_square_sum.size());
    for (long f = 0; f < nb_frames; ++f) {
        const long start = f * stft_hop;
        const long end = std::min(start + stft_window, total);
        for (long j = start; j < end; ++j)
            window_square_sum[j] += window[j - start] * window[j - start];
    }
}

void pad_signal(stft_buffers& b)
{
    const long half = stft_window / 2;
    const long length = long(b.padded_signal.size()) - stft_window;
    std::copy_n(b.padded_signal.begin() + half, half, b.pad_start_scratch.begin());
    std::copy_n(b.padded_signal.begin() + length, half, b.pad_end_scratch.begin());
    std::reverse(b.pad_start_scratch.begin(), b.pad_start_scratch.end());
    std::reverse(b.pad_end_scratch.begin(), b.pad_end_scratch.end());
    std::copy(b.pad_start_scratch.begin(), b.pad_start_scratch.end(), b.padded_signal.begin());
    std::copy(b.pad_end_scratch.begin(), b.pad_end_scratch.end(), b.padded_signal.begin() + half + length);
}

void stft_channel(stft_buffers& b, int channel)
{
    const long length = b.waveform.cols();
    for_each_block(length, grain_for(2), [&](long n0, long n1) {
        for (long n = n0; n < n1; ++n)
            b.padded_signal[b.pad + n] = b.waveform(channel, n);
    });
    pad_signal(b);
    for_each_block(b.nb_frames, 1, [&](long f0, long f1) {
        real_fft& fft = window_fft();
        for (long f = f0; f < f1; ++f) {
            // The 1/64 is a power of two: applied to the windowed samples it gives the same bins
            // as applied to the spectrum, without a pass over it.
            const float* frame = b.padded_signal.data() + f * stft_hop;
            float* windowed = b.frame_signals.data() + stft_window * f;
            for (int k = 0; k < stft_window; ++k)
                windowed[k] = (frame[k] * b.window[k]) * forward_scale;
            fft.forward(windowed, b.frame_spectra[f].data());
        }
    });
}

void stft(stft_buffers& b)
{
    for (int c = 0; c < 2; ++c) {
        stft_channel(b, c);
        for (int f = 0; f < b.nb_frames; ++f)
            for (int k = 0; k < stft_bins; ++k)
                b.spec(c, k, f) = b.frame_spectra[f][k];
    }
}

void istft_channel(stft_buffers& b, int channel, const frame_spectrum_fn& spectrum)
{
    istft_inner(b, spectrum);
    const long length = b.waveform.cols();
    for_each_block(length, grain_for(2), [&](long n0, long n1) {
        for (long n = n0; n < n1; ++n)
            b.waveform(channel, n) = b.overlap_add[b.pad + n];
    });
}

void istft(stft_buffers& b)
{
    for (int c = 0; c < 2; ++c)
        istft_channel(b, c, [&](long f, std::complex<float>* bins) {
            for (int k = 0; k < stft_bins; ++k)
                bins[k] = b.spec(c, k, f);
        });
}

} // namespace rerevurid
