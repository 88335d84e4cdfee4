/*
 * Sizes the work arrays of one segment, for the spectrogram and the waveform side with their skip
 * arrays, in a single constructor. It then requests huge pages for the big ones before a segment
 * fills them.
 */
#include "demucs/segment_buffers.hpp"

#include "demucs/huge_pages.hpp"

#include <cmath>

namespace rerevurid {

// Members initialise in the order the header declares them, so nb_stft_frames must stand there
// before pad_end and padded_segment_samples, and the sizes before the arrays built from them. The
// padded length leaves 1536 samples ahead of the segment and pad_end after it. The time-side
// lengths are constants that fit 343980 samples: dividing by 4 and rounding up gives 85995, 21499,
// 5375, 1344.
demucs_segment_buffers::demucs_segment_buffers(int channels, int samples, int sources)
    : segment_samples(samples),
      nb_stft_frames(int32_t(std::ceil(float(samples) * 0.0009765625f))),
      pad_end(nb_stft_frames * stft_hop - samples + 1536),
      padded_segment_samples(nb_stft_frames * stft_hop + 3072),
      nb_kept_frames(samples / stft_hop + 1),
      mix(channels, samples),
      targets(sources, channels, samples),
      padded_mix(channels, padded_segment_samples),
      z(channels, stft_bins, nb_kept_frames),
      x(2 * channels, stft_bins - 1, nb_kept_frames),
      freq_out(2 * channels * sources, 2048, segment_frames),
      freq_enc_0(48, 512, segment_frames),
      freq_enc_1(96, 128, segment_frames),
      freq_enc_2(192, 32, segment_frames),
      freq_enc_3(384, 8, segment_frames),
      freq_wide(512, 8, segment_frames),
      time_in(1, channels, samples),
      time_out(1, channels * sources, samples),
      time_enc_0(1, 48, 85995),
      time_enc_1(1, 96, 21499),
      time_enc_2(1, 192, 5375),
      time_enc_3(1, 384, 1344),
      time_wide(1, 512, 1344),
      freq_skip_0(48, 512, segment_frames),
      freq_skip_1(96, 128, segment_frames),
      freq_skip_2(192, 32, segment_frames),
      freq_skip_3(384, 8, segment_frames),
      time_skip_0(1, 48, 85995),
      time_skip_1(1, 96, 21499),
      time_skip_2(1, 192, 5375),
      time_skip_3(1, 384, 1344)
{
    // Every array of a few megabytes or more that a segment writes: each of them faults 1000 and
    // more fresh 4 KB pages otherwise.
    for (tensor3d* t : {&targets, &x, &freq_out, &freq_enc_0, &freq_enc_1, &freq_enc_2, &freq_enc_3, &freq_wide,
                        &time_in, &time_out, &time_enc_0, &time_enc_1, &time_enc_2, &time_wide, &freq_skip_0,
                        &freq_skip_1, &freq_skip_2, &freq_skip_3, &time_skip_0, &time_skip_1, &time_skip_2})
        advise_huge_pages(t->data(), sizeof(float) * std::size_t(t->size()));
    // Complex elements take two floats each, so z needs its own byte count.
    advise_huge_pages(z.data(), sizeof(std::complex<float>) * std::size_t(z.size()));
    // Built with two extents, not as a tensor3d, so it cannot join the list above.
    advise_huge_pages(padded_mix.data(), sizeof(float) * std::size_t(padded_mix.size()));
}

} // namespace rerevurid
