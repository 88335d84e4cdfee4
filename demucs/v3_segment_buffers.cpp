#include "demucs/v3_segment_buffers.hpp"

#include "demucs/huge_pages.hpp"
#include "demucs/v3_lstm.hpp"

#include <cmath>
#include <cstdlib>

namespace rerevurid_v3 {

demucs_v3_segment_buffers::demucs_v3_segment_buffers(int channels, int samples, int sources)
    : segment_samples(samples),
      hop_count(int32_t(std::ceil(float(samples) / 1024.0f))),
      pad_end(hop_count * 1024 - samples + 1536),
      padded_length(hop_count * 1024 + 3072),
      stft_frames(samples / 1024 + 1),
      mix(channels, samples),
      targets_out(sources, channels, samples),
      padded_mix(channels, padded_length),
      z(channels, stft_bins, stft_frames),
      x(2 * channels, stft_bins - 1, stft_frames),
      x_out(2 * channels * sources, stft_bins - 1, stft_frames),
      x_0(48, 512, 336),
      x_1(96, 128, 336),
      x_2(192, 32, 336),
      x_3(384, 8, 336),
      x_4(768, 1, 336),
      x_shared_5(1, 1536, 168),
      xt(1, channels, samples),
      xt_out(1, channels * sources, samples),
      xt_0(1, 48, 85995),
      xt_1(1, 96, 21499),
      xt_2(1, 192, 5375),
      xt_3(1, 384, 1344),
      xt_4(1, 768, 336),
      saved_0(48, 512, 336),
      saved_1(96, 128, 336),
      saved_2(192, 32, 336),
      saved_3(384, 8, 336),
      saved_4(768, 1, 336),
      saved_t_0(1, 48, 85995),
      saved_t_1(1, 96, 21499),
      saved_t_2(1, 192, 5375),
      saved_t_3(1, 384, 1344),
      attn_index(336),
      attn_distance(336, 336),
      attn_decay_rates(4),
      decay_kernel(4, 336)
{
    // Every array a segment writes, as the 4/6-source buffers do: those of a few megabytes
    // (levels 2 and 3) fault 1000-2000 fresh 4 KB pages each otherwise.
    for (tensor3d* t : {&targets_out, &x, &x_out, &x_0, &x_1, &x_2, &x_3, &xt, &xt_out, &xt_0, &xt_1, &xt_2,
                        &saved_0, &saved_1, &saved_2, &saved_3, &saved_t_0, &saved_t_1, &saved_t_2})
        rerevurid::advise_huge_pages(t->data(), sizeof(float) * std::size_t(t->size()));
    rerevurid::advise_huge_pages(z.data(), sizeof(std::complex<float>) * std::size_t(z.size()));
    rerevurid::advise_huge_pages(padded_mix.data(), sizeof(float) * std::size_t(padded_mix.size()));
    // The LSTM's packed weights grow from level 4's layers to level 5's second (its input is both
    // directions of the first): held at that size from the start, they are not moved and faulted
    // in afresh as they grow.
    for (std::vector<float>& packed : lstm_packed) {
        packed.reserve(lstm_packed_floats(384, 2 * 384));
        rerevurid::advise_huge_pages(packed.data(), sizeof(float) * packed.capacity());
    }

    for (int v = 0; v < 2; ++v) {
        const long steps = deep_steps(v), hidden = v == 0 ? 192 : 384;
        for (int j = 0; j < 2; ++j)
            for (int l = 0; l < 2; ++l) {
                lstm_out[v][j][l] = matrix_f::Zero(steps, 2 * hidden);
                for (int d = 0; d < 2; ++d) {
                    lstm_dir_out[v][j][l][d] = matrix_f::Zero(steps, hidden);
                    lstm_hidden[v][j][l][d] = matrix_f::Zero(hidden, 1);
                    lstm_cell[v][j][l][d] = matrix_f::Zero(hidden, 1);
                }
            }
    }

    for (int i = 0; i < 336; ++i) {
        attn_index(i) = i;
        for (int j = 0; j < 336; ++j)
            attn_distance(i, j) = i - j;
    }
    for (int f = 0; f < 4; ++f) {
        attn_decay_rates(f) = float(f + 1);
        for (int d = 0; d < 336; ++d)
            decay_kernel(f, d) = -0.5f * attn_decay_rates(f) * float(std::abs(attn_distance(0, d)));
    }
}

} // namespace rerevurid_v3
