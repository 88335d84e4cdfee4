/*
 * Takes one song segment through a spectrogram branch and a waveform branch and adds their results
 * per source. Both inputs are made from the same mix, normalised, encoded over four levels, put
 * through the transformer together, and decoded with the saved encoder outputs. The statistics
 * taken at normalisation are held until the end, where they undo the scaling just before the
 * branches are summed. Intermediate results live in the caller's segment buffers and in the
 * transform's work area, which the steps overwrite as they go, so their order matters.
 */
#include "demucs/model_inference.hpp"

#include "demucs/crosstransformer.hpp"
#include "demucs/encdec.hpp"
#include "demucs/gemm.hpp"
#include "demucs/parallel.hpp"

#include <cmath>
#include <sstream>

namespace rerevurid {
namespace {

// Network frame f is transform frame f + 2. spectrogram_input and reconstruct_sources both rely on
// this offset, so it must stay the same for the way in and the way out.
constexpr int dropped_frames = 2;  // spectrogram frames cut at each end of the segment

} // namespace

// The deviation divides by count − 1, so count must be at least 2. The values 1 and 3 give mean 2
// and deviation 1.414, and become about −0.707 and 0.707.
branch_statistics normalise(float* data, long count)
{
    // The map is a view of the caller's memory, so the assignment below changes the data itself.
    Eigen::Map<Eigen::ArrayXf> v(data, count);
    const float mean = v.sum() / float(count);
    const float std = std::sqrt((v - mean).square().sum() / float(count - 1));
    // The small constant keeps a constant input from dividing by zero. The returned deviation
    // doesn't include it, and reconstruct_sources multiplies by that plain value.
    v = (v - mean) / (1e-5f + std);
    return {mean, std};
}

namespace {

// Leaves any closing bracket to the caller: the prefix "mix: " with 2 and 343980 gives "mix: 2,
// 343980".
std::string sizes_text(const char* prefix, long a, long b)
{
    std::ostringstream s;
    s << prefix << a << ", " << b;
    return s.str();
}

std::string sizes_text(const char* prefix, long a, long b, long c)
{
    std::ostringstream s;
    s << prefix << a << ", " << b << ", " << c;
    return s.str();
}

// The 4-source bottleneck's 1 × 1 resamplers: out (dims) = w (cout × cin) · x (cin × positions) + bias,
// on the channels × positions memory order of both branches.
void resample_channels(const tensor3d& x, const tensor3d& w, const tensor1d& bias, tensor3d& out,
                       const std::array<long, 3>& dims)
{
    // Everything that isn't a channel counts as a position, which lets one function serve both
    // branches: 384 × 8 × 336 gives 2688 positions, 1 × 384 × 1344 gives 1344.
    const long cout = w.dimension(0), cin = w.dimension(1), positions = x.size() / cin;
    // x and out must be different tensors, because out is resized before x is read.
    out.resize(dims);
    gemm_into(false, false, cout, positions, cin, w.data(), cout, x.data(), cin, out.data(), cout);
    // The bias is added after the product. Channel c of position p sits at c + cout · p, so with
    // 512 output channels, channel 3 of position 2 is element 1027.
    for_each_block(positions, grain_for(cout), [&](long p0, long p1) {
        for (long p = p0; p < p1; ++p)
            for (long c = 0; c < cout; ++c)
                out.data()[c + cout * p] += bias(c);
    });
}

// Gives t new dimensions of the same element count, keeping its memory order.
void reshape_in_place(tensor3d& t, long d0, long d1, long d2)
{
    // Evaluated into a tensor of its own and then moved into t, so the expression doesn't read t
    // while t is being changed.
    tensor3d reshaped = t.reshape(std::array<long, 3>{d0, d1, d2});
    t = std::move(reshaped);
}

} // namespace

// With left 2 and right 1, the columns a b c become b a a b c c. Neither padding may exceed the
// input's column count, since the mirrored columns are taken from the input alone.
void reflect_padding(Eigen::MatrixXf& output, const Eigen::MatrixXf& input, int left, int right)
{
    const long n = input.cols();
    output.middleCols(left, n) = input;
    for (int i = 0; i < left; ++i)
        output.col(left - 1 - i) = input.col(i);
    for (int j = 0; j < right; ++j)
        output.col(left + n + j) = input.col(n - 1 - j);
}

void model_inference(const demucs_model& model, demucs_segment_buffers& b, stft_buffers& stft_work,
                     progress_fn progress, float current, float increment)
{
    // Step k of 26 within this segment's share: with current 0.5 and increment 0.26, step 13
    // reports 0.63. It captures current by reference, so it's valid only until current is advanced
    // near the end.
    const auto fraction = [&](int k) { return (float(k) * increment) / 26.0f + current; };
    // Must agree with the decoders' output channels, four spectral and two waveform per source: 16
    // and 8 for four sources, 24 and 12 for six.
    const int sources = model.is_4sources ? 4 : 6;

    progress(fraction(0), sizes_text("3., apply_model mix shape: (", b.mix.rows(), b.mix.cols()) + ")");

    spectrogram_input(b.mix, b.padded_mix, b.pad, b.pad_end, stft_work, b.z, b.x);
    progress(fraction(0), sizes_text("buffers.z: ", b.z.dimension(0), b.z.dimension(1), b.z.dimension(2)));
    progress(fraction(0), sizes_text("buffers.x: ", b.x.dimension(0), b.x.dimension(1), b.x.dimension(2)));

    const branch_statistics freq_stats = normalise(b.x.data(), b.x.size());
    // The waveform branch gets its own copy, so normalising it in place leaves b.mix as the caller
    // filled it.
    time_input(b.mix, b.time_in);
    progress(fraction(0), "Freq branch: normalized");
    const branch_statistics time_stats = normalise(b.time_in.data(), b.time_in.size());
    progress(fraction(0), "Time branch: normalized");

    // Encoders, each writing straight into the skip tensor its decoder adds back. Shapes: freq
    // channels × rows × frames (4 × 2048 → 48 × 512 → … → 384 × 8); time 1 × channels × samples
    // (2 × 343980 → 48 × 85995 → … → 384 × 1344).
    apply_time_encoder(model, 0, b.time_in, b.time_skip_0, b.levels);
    progress(fraction(1), "Time encoder 0");
    apply_freq_encoder(model, 0, b.x, b.freq_skip_0, b.levels);
    progress(fraction(2), "Freq encoder 0");

    // Has to come between encoder levels 0 and 1. It changes the skip tensor in place, so the last
    // frequency decoder receives the embedding as well.
    add_frequency_embedding(model.freq_emb_embedding_weight, b.freq_skip_0);
    progress(fraction(2), "Freq branch: applied frequency embedding");

    apply_time_encoder(model, 1, b.time_skip_0, b.time_skip_1, b.levels);
    progress(fraction(3), "Time encoder 1");
    apply_freq_encoder(model, 1, b.freq_skip_0, b.freq_skip_1, b.levels);
    progress(fraction(4), "Freq encoder 1");

    apply_time_encoder(model, 2, b.time_skip_1, b.time_skip_2, b.levels);
    progress(fraction(5), "Time encoder 2");
    apply_freq_encoder(model, 2, b.freq_skip_1, b.freq_skip_2, b.levels);
    progress(fraction(6), "Freq encoder 2");

    apply_time_encoder(model, 3, b.time_skip_2, b.time_skip_3, b.levels);
    progress(fraction(7), "Time encoder 3");
    apply_freq_encoder(model, 3, b.freq_skip_2, b.freq_skip_3, b.levels);
    progress(fraction(8), "Freq encoder 3");

    // Bottleneck: freq 384 × 8 × 336 (2688 tokens), time 1 × 384 × 1344; the transformer's
    // result lands in freq_enc_3 and time_enc_3.
    if (model.is_4sources) {
        // The cast is unchecked and relies on is_4sources matching the transformer's real type;
        // load_demucs_model sets the two together.
        const auto& ct = static_cast<const demucs_crosstransformer_4s&>(*model.crosstransformer);
        // Widens 384 channels to 512 in a separate tensor, because freq_skip_3 is still needed by
        // the first decoder.
        resample_channels(b.freq_skip_3, ct.channel_upsampler_weight, ct.channel_upsampler_bias, b.freq_wide,
                          {512, 8, segment_frames});
        progress(fraction(8), "Freq channels upsampled");
        resample_channels(b.time_skip_3, ct.channel_upsampler_t_weight, ct.channel_upsampler_t_bias, b.time_wide,
                          {1, 512, b.time_skip_3.dimension(2)});
        progress(fraction(8), "Time channels upsampled");
        // Steps 8 to 18 are left to the transformer, which gets the progress function and the
        // segment's share for that purpose.
        apply_crosstransformer(model, b.freq_wide, b.time_wide, progress, current, increment, b.levels);
        progress(fraction(18), "Crosstransformer finished");
        // The target shape is given in full and only the element count of freq_wide is used, so
        // the shape the transformer leaves there doesn't matter.
        resample_channels(b.freq_wide, ct.channel_downsampler_weight, ct.channel_downsampler_bias, b.freq_enc_3,
                          {384, 8, segment_frames});
        progress(fraction(18), "Freq channels downsampled");
        resample_channels(b.time_wide, ct.channel_downsampler_t_weight, ct.channel_downsampler_t_bias, b.time_enc_3,
                          {1, 384, b.time_wide.dimension(2)});
        progress(fraction(18), "Time channels downsampled");
    } else {
        // Copies, because the transformer overwrites its inputs while the first decoders still
        // need the skip tensors.
        b.freq_enc_3 = b.freq_skip_3;
        b.time_enc_3 = b.time_skip_3;
        apply_crosstransformer(model, b.freq_enc_3, b.time_enc_3, progress, current, increment, b.levels);
        // The decoder expects channels × rows × frames, so that shape is set again whatever layout
        // the transformer left; the count stays 384 · 8 · 336 = 1032192.
        reshape_in_place(b.freq_enc_3, 384, 8, segment_frames);
        progress(fraction(18), "Crosstransformer finished");
    }

    // Decoders write back into the encoder members.
    apply_freq_decoder(model, 0, b.freq_enc_3, b.freq_enc_2, b.freq_skip_3, b.levels);
    progress(fraction(19), "Freq: decoder 0");
    apply_time_decoder(model, 0, b.time_enc_3, b.time_enc_2, b.time_skip_3, b.levels);
    progress(fraction(20), "Time: decoder 0");
    // Decoder number and skip level add up to 3: decoder 1 takes the skip of level 2, decoder 3
    // that of level 0.
    apply_freq_decoder(model, 1, b.freq_enc_2, b.freq_enc_1, b.freq_skip_2, b.levels);
    progress(fraction(21), "Freq: decoder 1");
    apply_time_decoder(model, 1, b.time_enc_2, b.time_enc_1, b.time_skip_2, b.levels);
    progress(fraction(22), "Time: decoder 1");
    apply_freq_decoder(model, 2, b.freq_enc_1, b.freq_enc_0, b.freq_skip_1, b.levels);
    progress(fraction(23), "Freq: decoder 2");
    apply_time_decoder(model, 2, b.time_enc_1, b.time_enc_0, b.time_skip_1, b.levels);
    progress(fraction(24), "Time: decoder 2");
    apply_freq_decoder(model, 3, b.freq_enc_0, b.freq_out, b.freq_skip_0, b.levels);
    progress(fraction(25), "Freq: decoder 3");
    apply_time_decoder(model, 3, b.time_enc_0, b.time_out, b.time_skip_0, b.levels);
    progress(fraction(26), "Time: decoder 3");

    // Changes only the local copy. The report function passed below captures it, so the remaining
    // messages carry the fraction at the end of the segment.
    current = current + increment;
    progress(current, "Mask + istft");

    reconstruct_sources(b.freq_out, b.time_out, freq_stats, time_stats, b.mix, b.pad, sources, stft_work, b.targets,
                        [&](const std::string& text) { progress(current, text); });
}

void spectrogram_input(const Eigen::MatrixXf& mix, Eigen::MatrixXf& padded_mix, int pad, int pad_end,
                       stft_buffers& stft_work, complex_tensor3& z, tensor3d& x)
{
    // The frame count comes from x, so x and z must already have their sizes.
    const long frames = x.dimension(2);
    // Spectrogram of the reflect-padded segment; two frames are dropped at each end.
    reflect_padding(padded_mix, mix, pad, pad_end);
    // Each channel's frames go straight from the transform into z and into x, the network's input:
    // real and imaginary parts as channels, without the last bin, which the network never sees.
    stft_work.waveform = padded_mix;
    // The channels go one after the other: frame_spectra has no channel index, so one channel's
    // frames must be copied out before the next transform.
    for (int c = 0; c < 2; ++c) {
        stft_channel(stft_work, c);
        for_each_block(frames, 1, [&](long f0, long f1) {
            for (long f = f0; f < f1; ++f) {
                const std::complex<float>* bins = stft_work.frame_spectra[f + dropped_frames].data();
                // z keeps the full set of bins, one more per frame than x takes below.
                for (int k = 0; k < stft_bins; ++k)
                    z(c, k, f) = bins[k];
                for (int k = 0; k < stft_bins - 1; ++k) {
                    x(2 * c, k, f) = bins[k].real();
                    x(2 * c + 1, k, f) = bins[k].imag();
                }
            }
        });
    }
}

void time_input(const Eigen::MatrixXf& mix, tensor3d& xt)
{
    for (long n = 0; n < mix.cols(); ++n)
        for (int c = 0; c < 2; ++c)
            xt(0, c, n) = mix(c, n);
}

void add_frequency_embedding(const matrix_f& weight, tensor3d& x0)
{
    // Every frame gets the same 48 channels × 512 rows block: twice the embedding (512 rows × 48
    // channels), transposed once into the frame's memory order.
    const matrix_f embedding = 2.0f * weight.transpose();
    for_each_block(x0.dimension(2), 1, [&](long t0, long t1) {
        for (long t = t0; t < t1; ++t) {
            // A frame is 48 · 512 = 24576 values, so frame 3 starts at 73728. The first two
            // dimensions of x0 must match the embedding for this step to hold.
            float* frame = x0.data() + embedding.size() * t;
            for (long i = 0; i < embedding.size(); ++i)
                frame[i] += embedding.data()[i];
        }
    });
}

void reconstruct_sources(const tensor3d& freq_out, const tensor3d& time_out, branch_statistics freq_stats,
                         branch_statistics time_stats, const Eigen::MatrixXf& mix, int pad, int sources,
                         stft_buffers& stft_work, tensor3d& targets, const std::function<void(const std::string&)>& report)
{
    // mix supplies only its dimensions here; its samples aren't added to the result.
    const long frames = freq_out.dimension(2), segment_samples = mix.cols();
    // Per source: the de-normalised spectrogram back to a waveform, plus the time branch.
    const std::string mix_text = sizes_text("mix: ", mix.rows(), mix.cols());
    // The spectra go straight into the inverse transform's frames: zero for the dropped frames and
    // the last bin, the network's real and imaginary channels elsewhere.
    const long channels_out = freq_out.dimension(0), rows_out = freq_out.dimension(1);
    // Sources are handled in turn because they share the waveform in stft_work. Both channels of a
    // source must be transformed back before its sum is formed.
    for (int s = 0; s < sources; ++s) {
        for (int c = 0; c < 2; ++c)
            istft_channel(stft_work, c, [&](long f, std::complex<float>* bins) {
                // With 336 network frames, transform frames 0, 1 and those from 338 on become
                // zero. Both paths write the whole frame, so nothing of an earlier source remains
                // in it.
                if (f < dropped_frames || f >= dropped_frames + frames) {
                    std::fill_n(bins, stft_bins, std::complex<float>{});
                    return;
                }
                bins[stft_bins - 1] = {};
                // Start of one channel's rows in one frame. For source 1, channel 1, transform
                // frame 5 and 16 × 2048 values per frame, that is 6 + 32768 · 3 = 98310.
                const float* column =
                    freq_out.data() + (4 * s + 2 * c) + channels_out * rows_out * (f - dropped_frames);
                for (int k = 0; k < stft_bins - 1; ++k) {
                    // The same mean goes back onto real and imaginary parts, because normalise
                    // took one mean over all the spectrogram channels together.
                    const float re = column[channels_out * k] * freq_stats.std + freq_stats.mean;
                    const float im = column[channels_out * k + 1] * freq_stats.std + freq_stats.mean;
                    bins[k] = {re, im};
                }
            });
        // Starting at pad skips the mirrored samples on the left, so sample n lines up in both
        // branches. Source 3, channel 1 reads time channel 7.
        for_each_block(segment_samples, grain_for(8), [&](long n0, long n1) {
            for (long n = n0; n < n1; ++n)
                for (int c = 0; c < 2; ++c)
                    targets(s, c, n) = stft_work.waveform(c, pad + n)
                                         + (time_out(0, 2 * s + c, n) * time_stats.std + time_stats.mean);
        });
        report(mix_text);
    }
}

} // namespace rerevurid
