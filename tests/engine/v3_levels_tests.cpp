// The v3 network's residual branches, encoders, decoders and pooled group norm: the fused levels
// against the plain chains of the convolution family that define them, at reduced lengths with
// the real channel counts, and their shapes, crops and limits.
#include "demucs/conv.hpp"
#include "demucs/layers.hpp"
#include "demucs/v3_attention.hpp"
#include "demucs/v3_dconv.hpp"
#include "demucs/v3_encdec.hpp"
#include "demucs/v3_lstm.hpp"
#include "demucs/v3_model.hpp"
#include "demucs/v3_segment_buffers.hpp"
#include "tests/engine/support/blas_threads.h"
#include "tests/engine/v3_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace rerevurid_v3;
using rerevurid::matrix_f;
using rerevurid::tensor1d;
using rerevurid::tensor3d;
using rerevurid::tensor4d;
using namespace rimshade::testing;

// Every member seeded once (about 80 M values): values scaled to keep activations near 1.
demucs_v3_model& model()
{
    // Built on the first call and shared by the tests of this program, so a test that changes a
    // weight has to put it back before it ends, or later tests compare against altered values.
    static const std::unique_ptr<demucs_v3_model> m = [] {
        auto model = std::make_unique<demucs_v3_model>();
        // The seed goes up by one for each slot, so members get different values and what a member
        // receives depends on its place in the slot list.
        unsigned seed = 1;
        for (const rerevurid::weight_slot& slot : demucs_v3_weight_slots(*model))
            std::visit(
                [&](auto* member) {
                    // Normalisation weights are told from convolution weights by name alone. In
                    // the residual branches they sit at layers 1 and 4 of the outer chain and at
                    // layers 1 and 6 of the deep one.
                    const bool norm = slot.name.find("norm") != std::string::npos ||
                                      slot.name.ends_with(".1.weight") || slot.name.ends_with(".4.weight") ||
                                      slot.name.ends_with(".6.weight");
                    const bool bias = slot.name.ends_with("bias");
                    // The fan-in is the product of the dimensions after the first. A tensor of
                    // (96, 48, 8) gives 48 * 8 = 384 and a scale of about 0.051, while a
                    // one-dimensional member never enters the loop and keeps 1.
                    long fanIn = 1;
                    if constexpr (requires { member->dimensions(); }) {
                        for (std::size_t k = 1; k < member->dimensions().size(); ++k)
                            fanIn *= member->dimension(long(k));
                    } else {
                        // A member without dimensions() is a matrix, whose row length is its
                        // fan-in.
                        fanIn = member->cols();
                    }
                    fillUniform(*member, seed++, bias ? 0.1f : 1.0f / std::sqrt(float(fanIn)));
                    // Normalisation weights are moved up by one, so that they scale a channel by
                    // something around 1 instead of around 0.
                    if (norm && !bias)
                        for (long i = 0; i < long(member->size()); ++i)
                            member->data()[i] += 1.0f;
                },
                slot.member);
        return model;
    }();
    return *m;
}

// One set of buffers serves the deep level tests. The LSTM matrices in it carry over from one call
// to the next, so whoever runs the LSTM has to leave them cleared.
demucs_v3_segment_buffers& buffers()
{
    static const std::unique_ptr<demucs_v3_segment_buffers> b = std::make_unique<demucs_v3_segment_buffers>(2, 343980, 4);
    return *b;
}

// Callers choose the seed, and tensors that meet in one case, such as a decoder's input and its
// skip, are given different ones so that swapping or dropping either would show.
tensor3d seeded(long a, long b, long c, unsigned seed)
{
    tensor3d t(a, b, c);
    fillUniform(t, seed, 1.0f);
    return t;
}

// The largest difference is measured against the largest magnitude in b, which is the reference. A
// difference of 1e-4 where b peaks at 4 gives 2.5e-5 and passes a limit of 5e-5. The floor of
// 1e-30 keeps an all-zero reference from dividing by zero.
double relativeDifference(const tensor3d& a, const tensor3d& b)
{
    // EXPECT rather than ASSERT, because the fatal form returns without a value and so compiles
    // only in a void function.
    EXPECT_EQ(a.dimensions(), b.dimensions());
    double scale = 0.0;
    for (long i = 0; i < b.size(); ++i)
        scale = std::max(scale, std::abs(double(b.data()[i])));
    return maxDifference(a, b) / std::max(scale, 1e-30);
}

// The LSTM of levels 4 and 5 joins the team at every step, which a loaded machine makes slow:
// these cases run on one thread (the forward pass's tests compare one thread with four).
class V3Dconv : public ::testing::Test {
    // GoogleTest constructs the fixture anew for each test, so this guard lives exactly as long as
    // one test.
    ScopedBlasThreads oneThread_{1};
};
using V3Levels = V3Dconv;

// ---------------------------------------------------------------------------------------------
// Residual branches of levels 0..3, written as the chain of the convolution family.

template <int C>
tensor3d literalDconv(const tensor3d& input, int branch, int level, int len)
{
    // The channel counts are template arguments of the convolutions, hence the template here. With
    // C = 48 the channels go 48 to 12 in the first convolution, 12 to 96 in the second, and back
    // to 48 in the GLU.
    constexpr int H = C / 4;
    const demucs_v3_model& m = model();
    tensor3d x = input;
    for (int j = 0; j < 2; ++j) {
        // A copy, because x is replaced at the end of the round while its old values are still
        // being added.
        const tensor3d residual = x;
        // Both rounds keep the length: three taps with dilation d lose 2d positions and the
        // padding of d on each side gives them back. For 40 positions that is 40 + 2 - 2 in the
        // first round and 40 + 4 - 4 in the second.
        tensor3d y = j == 0 ? rerevurid::conv1d<C, H, 3, 1, 1, 1>(x, m.dconv_0_weight[branch][level][j], m.dconv_0_bias[branch][level][j])
                            : rerevurid::conv1d<C, H, 3, 1, 2, 2>(x, m.dconv_0_weight[branch][level][j], m.dconv_0_bias[branch][level][j]);
        // The cut comes after the second convolution and before its norm. The convolution still
        // reads past len (with len 297, position 296 reads position 298), while the norm takes its
        // statistics from the kept positions.
        if (j == 1) {
            // The slice is evaluated into a tensor of its own first, since assigning it straight
            // to y would resize the storage it is still reading.
            const tensor3d cut = y.slice(std::array<long, 3>{0, 0, 0}, std::array<long, 3>{y.dimension(0), H, len});
            y = cut;
        }
        y = rerevurid::group_norm_fused_gelu(y, m.dconv_1_weight[branch][level][j], m.dconv_1_bias[branch][level][j], 1e-5f);
        y = rerevurid::conv1d<H, 2 * C, 1, 1, 0, 1>(y, m.dconv_3_weight[branch][level][j], m.dconv_3_bias[branch][level][j]);
        y = rerevurid::group_norm(y, m.dconv_4_weight[branch][level][j], m.dconv_4_bias[branch][level][j], 1, 1e-5f);
        y = rerevurid::glu(y, 1);
        // After a cut, y is shorter than the residual. Sizing x and the loops by y therefore adds
        // just the first len positions of the residual and drops its tail.
        x = tensor3d(y.dimension(0), C, y.dimension(2));
        for (long b = 0; b < y.dimension(0); ++b)
            for (long c = 0; c < C; ++c)
                for (long t = 0; t < y.dimension(2); ++t)
                    x(b, c, t) = y(b, c, t) * m.dconv_6_scale[branch][level][j](c) + residual(b, c, t);
    }
    return x;
}

// Turns the run-time level into the template's channel count, which is 48 << level.
tensor3d literalDconvAt(const tensor3d& x, int branch, int level, int len)
{
    switch (level) {
    case 0: return literalDconv<48>(x, branch, level, len);
    case 1: return literalDconv<96>(x, branch, level, len);
    case 2: return literalDconv<192>(x, branch, level, len);
    default: return literalDconv<384>(x, branch, level, len);
    }
}

TEST_F(V3Dconv, EveryLevelMatchesItsChainWithAndWithoutACut)
{
    // Each level appears once per branch, once with a cut and once without. Branch 0 has several
    // rows, as the frequency encoder passes its frequency rows in the first dimension, and branch
    // 1 has one.
    const struct {
        int branch, level;
        long rows, T, len;
    } cases[] = {
        {0, 0, 5, 40, 40}, {1, 0, 1, 300, 297}, {0, 1, 3, 36, 30}, {1, 1, 1, 120, 120},
        {0, 2, 4, 30, 30}, {1, 2, 1, 90, 61},   {0, 3, 2, 25, 20}, {1, 3, 1, 80, 80},
    };
    for (const auto& c : cases) {
        const tensor3d x = seeded(c.rows, 48L << c.level, c.T, unsigned(10 + c.level));
        // The residual branch works in place, so it gets a copy and x stays as the input of the
        // chain.
        tensor3d fused = x;
        apply_dconv_v3(model(), fused, c.branch, c.level, int(c.len));
        // Fatal, so that tensors of different lengths are not compared element by element.
        ASSERT_EQ(fused.dimension(2), c.len);
        EXPECT_LT(relativeDifference(fused, literalDconvAt(x, c.branch, c.level, int(c.len))), 2e-5)
            << "branch " << c.branch << " level " << c.level << " len " << c.len;
    }
}

// The outer branches normalise each row on its own. If statistics were pooled over the first
// dimension, row 4 would come out differently with its five neighbours than it does alone.
TEST_F(V3Dconv, OneRowAloneEqualsThatRowOfTheWholeTensor)
{
    const tensor3d x = seeded(6, 96, 33, 20);
    tensor3d whole = x;
    apply_dconv_v3(model(), whole, 0, 1, 33);
    // Row 4 of six is neither the first nor the last, so an offset error between rows would not be
    // hidden by an edge.
    tensor3d row = x.slice(std::array<long, 3>{4, 0, 0}, std::array<long, 3>{1, 96, 33});
    apply_dconv_v3(model(), row, 0, 1, 33);
    for (long c = 0; c < 96; ++c)
        for (long t = 0; t < 33; ++t)
            ASSERT_NEAR(row(0, c, t), whole(4, c, t), 1e-5) << c << " " << t;
}

// With a scale of zero each round computes y * 0 + residual, which gives back the residual's own
// bits as long as y is finite. This shows that the scale is applied to the branch and not to the
// input.
TEST_F(V3Dconv, ZeroLayerScalesMakeEveryBranchTheIdentity)
{
    demucs_v3_model& m = model();
    // Copies of the scales, because the model is shared with the other tests.
    const auto outer = m.dconv_6_scale;
    const auto deep = m.deep_dconv_8_scale;
    for (auto& branch : m.dconv_6_scale)
        for (auto& level : branch)
            for (auto& scale : level)
                scale.setZero();
    for (auto& index : m.deep_dconv_8_scale)
        for (auto& scale : index)
            scale.setZero();
    for (int level = 0; level < 4; ++level) {
        const tensor3d x = seeded(2, 48L << level, 17, 30);
        tensor3d y = x;
        // level % 2 alternates the branches, 0 for levels 0 and 2 and 1 for levels 1 and 3. The
        // full length of 17 is asked for, since a cut output could not equal its input.
        apply_dconv_v3(m, y, level % 2, level, 17);
        EXPECT_TRUE(sameBits(x, y)) << level;
    }
    for (int index = 0; index < 2; ++index) {
        // The deep branch takes one row of 768 or 1536 channels and runs over the step count that
        // the buffers are made for.
        const tensor3d x = seeded(1, 768L << index, deep_steps(index), 31);
        tensor3d y = x;
        apply_dconv_v3_encoder_4_5(m, y, index, deep_steps(index), buffers());
        EXPECT_TRUE(sameBits(x, y)) << index;
    }
    // The comparisons above are non-fatal, so a failing one still reaches these two lines and the
    // scales are restored.
    m.dconv_6_scale = outer;
    m.deep_dconv_8_scale = deep;
}

// State left over from the first run would enter the second and change its bits, which is what the
// comparison catches.
TEST_F(V3Dconv, DeepLevelsGiveTheSameResultTwiceOnTheSameBuffers)
{
    for (int index = 0; index < 2; ++index) {
        const tensor3d x = seeded(1, 768L << index, deep_steps(index), 40);
        tensor3d first = x, second = x;
        apply_dconv_v3_encoder_4_5(model(), first, index, deep_steps(index), buffers());
        apply_dconv_v3_encoder_4_5(model(), second, index, deep_steps(index), buffers());
        EXPECT_TRUE(sameBits(first, second)) << index;
        // Guards against an empty success: a function that left its argument untouched would pass
        // the comparison of the two runs.
        EXPECT_FALSE(sameBits(first, x)) << index;
        // Tolerance zero asks for exact zeros in the matrices that the LSTM's output is read from,
        // in both rounds of the branch.
        for (int j = 0; j < 2; ++j)
            EXPECT_TRUE(buffers().lstm_out[index][j][1].isZero(0.0f));
    }
}

// ---------------------------------------------------------------------------------------------
// Encoders and decoders of levels 0..3 against their chains.

tensor3d literalFreqEncoder(int level, const tensor3d& in)
{
    // The input is (channels, rows, frames). The shuffle makes it (frames, channels, rows), so
    // that a one-dimensional convolution runs along frequency and treats each frame as a separate
    // row.
    const demucs_v3_model& m = model();
    tensor3d y = in.shuffle(std::array<int, 3>{2, 0, 1});
    // The lambdas hold the arguments that the four levels share, so each case of the switches
    // names just the instance with its channel counts.
    auto conv = [&](auto instance) { y = instance(y, m.encoder_conv_weight[level], m.encoder_conv_bias[level]); };
    auto rewrite = [&](auto instance) { y = instance(y, m.encoder_rewrite_weight[level], m.encoder_rewrite_bias[level]); };
    switch (level) {
    case 0: conv(rerevurid::conv1d_fused_gelu<4, 48, 8, 4, 2, 1>); break;
    case 1: conv(rerevurid::conv1d_fused_gelu<48, 96, 8, 4, 2, 1>); break;
    case 2: conv(rerevurid::conv1d_fused_gelu<96, 192, 8, 4, 2, 1>); break;
    default: conv(rerevurid::conv1d_fused_gelu<192, 384, 8, 4, 2, 1>); break;
    }
    // Now (rows, channels, frames): the residual branch runs along time, separately for each
    // frequency row. The explicit tensor3d evaluates the shuffle before the assignment, because y
    // would otherwise be overwritten while it is read.
    y = tensor3d(y.shuffle(std::array<int, 3>{2, 1, 0}));
    y = literalDconvAt(y, 0, level, int(y.dimension(2)));
    // Back to frames first. The rewrite has a single tap, so it mixes channels at one point and
    // needs no particular order of rows and frames.
    y = tensor3d(y.shuffle(std::array<int, 3>{2, 1, 0}));
    switch (level) {
    case 0: rewrite(rerevurid::conv1d<48, 96, 1, 1, 0, 1>); break;
    case 1: rewrite(rerevurid::conv1d<96, 192, 1, 1, 0, 1>); break;
    case 2: rewrite(rerevurid::conv1d<192, 384, 1, 1, 0, 1>); break;
    default: rewrite(rerevurid::conv1d<384, 768, 1, 1, 0, 1>); break;
    }
    // From (frames, channels, rows) to the network's (channels, rows, frames), which puts the
    // channels that the GLU halves in dimension 0.
    y = tensor3d(y.shuffle(std::array<int, 3>{1, 2, 0}));
    return rerevurid::glu(y, 0);
}

tensor3d literalTimeEncoder(int level, const tensor3d& in)
{
    // The time branch is already (1, channels, positions), the layout of the convolutions, so this
    // chain needs no shuffles and its GLU works on dimension 1.
    const demucs_v3_model& m = model();
    tensor3d y;
    auto conv = [&](auto instance) { y = instance(in, m.tencoder_conv_weight[level], m.tencoder_conv_bias[level]); };
    auto rewrite = [&](auto instance) { y = instance(y, m.tencoder_rewrite_weight[level], m.tencoder_rewrite_bias[level]); };
    switch (level) {
    case 0: conv(rerevurid::conv1d_fused_gelu<2, 48, 8, 4, 2, 1>); break;
    case 1: conv(rerevurid::conv1d_fused_gelu<48, 96, 8, 4, 2, 1>); break;
    case 2: conv(rerevurid::conv1d_fused_gelu<96, 192, 8, 4, 2, 1>); break;
    default: conv(rerevurid::conv1d_fused_gelu<192, 384, 8, 4, 2, 1>); break;
    }
    y = literalDconvAt(y, 1, level, int(y.dimension(2)));
    switch (level) {
    case 0: rewrite(rerevurid::conv1d<48, 96, 1, 1, 0, 1>); break;
    case 1: rewrite(rerevurid::conv1d<96, 192, 1, 1, 0, 1>); break;
    case 2: rewrite(rerevurid::conv1d<192, 384, 1, 1, 0, 1>); break;
    default: rewrite(rerevurid::conv1d<384, 768, 1, 1, 0, 1>); break;
    }
    return rerevurid::glu(y, 1);
}

TEST_F(V3Levels, OuterEncodersMatchTheirChains)
{
    // From level 1 on, the input channels are the output channels of the level before, 48 <<
    // (level - 1). Only level 0 differs between the branches.
    const long freqIn[4] = {4, 48, 96, 192}, timeIn[4] = {2, 48, 96, 192};
    rerevurid::level_workspace ws(1L << 12);  // small tiles: the kernels cross tile seams
    for (int level = 0; level < 4; ++level) {
        const tensor3d freq = seeded(freqIn[level], 64, 12, unsigned(50 + level));
        tensor3d out;
        apply_freq_encoder_v3(model(), level, freq, out, ws);
        // Stride 4 along frequency takes 64 rows to (64 + 4 - 8) / 4 + 1 = 16, and the 12 frames
        // are untouched.
        EXPECT_EQ(out.dimensions(), (std::array<long, 3>{48L << level, 16, 12}));
        EXPECT_LT(relativeDifference(out, literalFreqEncoder(level, freq)), 5e-5) << "freq " << level;

        // 203 is chosen because it is no multiple of the stride. The expected length of 51 is 203
        // / 4 rounded up, where rounding down in (203 + 4 - 8) / 4 + 1 would give 50 and lose the
        // tail.
        const tensor3d time = seeded(1, timeIn[level], 203, unsigned(60 + level));
        // out still has the shape of the frequency result here, so this call also shows that the
        // encoder gives it a new one.
        apply_time_encoder_v3(model(), level, time, out, ws);
        EXPECT_EQ(out.dimensions(), (std::array<long, 3>{1, 48L << level, 51}));
        EXPECT_LT(relativeDifference(out, literalTimeEncoder(level, time)), 5e-5) << "time " << level;
    }
}

tensor3d literalCommonDecoder(int branch, int level, const tensor3d& in, const tensor3d& skip, long keep)
{
    // Decoder levels count the other way from encoder levels: level 0 is the widest, with 384 >>
    // level input channels. The skip is added before the rewrite.
    const demucs_v3_model& m = model();
    const tensor3d s = in + skip;
    tensor3d y, u;
    const tensor4d& fw = m.decoder_rewrite_weight[level];
    const tensor3d& tw = m.tdecoder_rewrite_weight[level];
    const tensor1d& rb = m.outer_rewrite_bias[branch][level];
    const tensor1d& cb = m.outer_conv_tr_bias[branch][level];
    if (branch == 0) {
        switch (level) {
        // Three taps with a padding of 1 in both directions keep the rows and the frames as they
        // are.
        case 0: y = rerevurid::conv2d<384, 768, 3, 3, 1, 1, 1, 1, 1, 1>(s, fw, rb); break;
        case 1: y = rerevurid::conv2d<192, 384, 3, 3, 1, 1, 1, 1, 1, 1>(s, fw, rb); break;
        case 2: y = rerevurid::conv2d<96, 192, 3, 3, 1, 1, 1, 1, 1, 1>(s, fw, rb); break;
        default: y = rerevurid::conv2d<48, 96, 3, 3, 1, 1, 1, 1, 1, 1>(s, fw, rb); break;
        }
        y = rerevurid::glu(y, 0);
        const tensor4d& w = m.decoder_conv_tr_weight[level];
        switch (level) {
        // Without padding, R rows become 4R + 4, so 6 rows give 28. The last level has no GELU, as
        // its result leaves the network's decoders, and gives 16 channels instead of half its
        // input.
        case 0: u = rerevurid::conv2d_tr_fused_gelu<384, 192, 8, 1, 4, 1, 0, 0, 1, 1>(y, w, cb); break;
        case 1: u = rerevurid::conv2d_tr_fused_gelu<192, 96, 8, 1, 4, 1, 0, 0, 1, 1>(y, w, cb); break;
        case 2: u = rerevurid::conv2d_tr_fused_gelu<96, 48, 8, 1, 4, 1, 0, 0, 1, 1>(y, w, cb); break;
        default: u = rerevurid::conv2d_tr<48, 16, 8, 1, 4, 1, 0, 0, 1, 1>(y, w, cb); break;
        }
        // The crop starts at row 2 and takes what the caller keeps: with 28 rows and keep 24 these
        // are rows 2 to 25.
        return u.slice(std::array<long, 3>{0, 2, 0}, std::array<long, 3>{u.dimension(0), keep, u.dimension(2)});
    }
    switch (level) {
    case 0: y = rerevurid::conv1d<384, 768, 3, 1, 1, 1>(s, tw, rb); break;
    case 1: y = rerevurid::conv1d<192, 384, 3, 1, 1, 1>(s, tw, rb); break;
    case 2: y = rerevurid::conv1d<96, 192, 3, 1, 1, 1>(s, tw, rb); break;
    default: y = rerevurid::conv1d<48, 96, 3, 1, 1, 1>(s, tw, rb); break;
    }
    y = rerevurid::glu(y, 1);
    const tensor3d& w = m.tdecoder_conv_tr_weight[level];
    switch (level) {
    case 0: u = rerevurid::conv1d_tr_fused_gelu<384, 192, 8, 4, 0, 1>(y, w, cb); break;
    case 1: u = rerevurid::conv1d_tr_fused_gelu<192, 96, 8, 4, 0, 1>(y, w, cb); break;
    case 2: u = rerevurid::conv1d_tr_fused_gelu<96, 48, 8, 4, 0, 1>(y, w, cb); break;
    default: u = rerevurid::conv1d_tr<48, 8, 8, 4, 0, 1>(y, w, cb); break;
    }
    // The same crop along time. 50 positions become 204, and keeping 199 from position 2 takes 2
    // to 200.
    return u.slice(std::array<long, 3>{0, 0, 2}, std::array<long, 3>{1, u.dimension(1), keep});
}

TEST_F(V3Levels, CommonDecodersMatchTheirChainsAndCropFromTwo)
{
    rerevurid::level_workspace ws(1L << 12);
    for (int level = 0; level < 4; ++level) {
        const long c = 384L >> level, cout = level < 3 ? c / 2 : 16;
        const tensor3d in = seeded(c, 6, 9, unsigned(70 + level)), skip = seeded(c, 6, 9, unsigned(80 + level));
        // The caller sizes the output and the decoder fills that shape, so the length of the crop
        // is set here. The chain gets the same length as its last argument.
        tensor3d out(cout, 24, 9);
        apply_common_decoder(model(), 0, level, in, out, skip, ws);
        EXPECT_EQ(out.dimensions(), (std::array<long, 3>{cout, 24, 9}));
        EXPECT_LT(relativeDifference(out, literalCommonDecoder(0, level, in, skip, 24)), 5e-5) << "freq " << level;

        const long tout = level < 3 ? c / 2 : 8;
        // The time branch has its own last width, 8 channels where the frequency branch has 16.
        const tensor3d tin = seeded(1, c, 50, unsigned(90 + level)), tskip = seeded(1, c, 50, unsigned(95 + level));
        tensor3d tout_tensor(1, tout, 199);  // at most 4 * 50 + 2, as an encoder's input length is
        apply_common_decoder(model(), 1, level, tin, tout_tensor, tskip, ws);
        EXPECT_EQ(tout_tensor.dimensions(), (std::array<long, 3>{1, tout, 199}));
        EXPECT_LT(relativeDifference(tout_tensor, literalCommonDecoder(1, level, tin, tskip, 199)), 5e-5)
            << "time " << level;
    }
}

// ---------------------------------------------------------------------------------------------
// Deep levels against the chains of their Parts: the convolution family (the full 3 x 3 kernel
// of decoder.1's rewrite), the pooled group norms, and the residual branch of levels 4 and 5 as
// its layer sequence over the LSTM and the local attention (each checked on its own against
// plain loops). The branch runs over the buffers' whole step count; the rest at reduced lengths.

template <int C>
tensor3d literalDeepDconv(const tensor3d& input, int index)
{
    // One row only: the loops below read and write index 0 of the first dimension.
    constexpr int H = C / 4;
    const demucs_v3_model& m = model();
    demucs_v3_segment_buffers& b = buffers();
    tensor3d x = input;
    for (int j = 0; j < 2; ++j) {
        const tensor3d residual = x;
        tensor3d y = j == 0 ? rerevurid::conv1d<C, H, 3, 1, 1, 1>(x, m.deep_dconv_0_weight[index][j], m.deep_dconv_0_bias[index][j])
                            : rerevurid::conv1d<C, H, 3, 1, 2, 2>(x, m.deep_dconv_0_weight[index][j], m.deep_dconv_0_bias[index][j]);
        y = rerevurid::group_norm_fused_gelu(y, m.deep_dconv_1_weight[index][j], m.deep_dconv_1_bias[index][j], 1e-5f);
        const long T = y.dimension(2);
        // The LSTM's input is kept with one line per step, because it is added again after the
        // linear layer.
        matrix_f X(T, H);
        for (long t = 0; t < T; ++t)
            for (long c = 0; c < H; ++c)
                X(t, c) = y(0, c, t);
        // One column per step. It is a named matrix because lstm_forward gets a bare pointer,
        // which has to stay valid throughout the call.
        const matrix_f columns = X.transpose();
        lstm_forward(m, index, j, columns.data(), T, b, H);
        // The output has to be copied before the next line, which clears the matrix it lives in.
        const matrix_f O = b.lstm_out[index][j][1];
        lstm_reset_zero(index, j, b);
        for (long t = 0; t < T; ++t)
            for (long c = 0; c < H; ++c) {
                // The linear layer brings the 2 * H values of a step back to H, and the LSTM's own
                // input is then added as an inner residual.
                float z = m.linear_bias[index][j](c);
                for (long k = 0; k < 2 * H; ++k)
                    z += O(t, k) * m.linear_weight[index][j](c, k);
                y(0, c, t) = z + X(t, c);
            }
        // Works in place on y and takes the decay kernel from the shared buffers.
        local_attention(y, m.content_weight[index][j], m.content_bias[index][j], m.query_weight[index][j],
                        m.query_bias[index][j], m.key_weight[index][j], m.key_bias[index][j],
                        m.query_decay_weight[index][j], m.query_decay_bias[index][j], b.decay_kernel,
                        m.proj_weight[index][j], m.proj_bias[index][j], H);
        y = rerevurid::conv1d<H, 2 * C, 1, 1, 0, 1>(y, m.deep_dconv_5_weight[index][j], m.deep_dconv_5_bias[index][j]);
        y = rerevurid::group_norm(y, m.deep_dconv_6_weight[index][j], m.deep_dconv_6_bias[index][j], 1, 1e-5f);
        y = rerevurid::glu(y, 1);
        // There is no cut in the deep branch, so x keeps its shape and can be overwritten in place
        // from the saved residual.
        for (long c = 0; c < C; ++c)
            for (long t = 0; t < T; ++t)
                x(0, c, t) = y(0, c, t) * m.deep_dconv_8_scale[index][j](c) + residual(0, c, t);
    }
    return x;
}

tensor3d literalFreqEncoder4(const tensor3d& freq, const tensor3d& time)
{
    const demucs_v3_model& m = model();
    // Eight taps over eight rows without padding fit once, (8 - 8) / 4 + 1 = 1, so the frequency
    // axis shrinks to one row.
    const tensor3d y = rerevurid::conv2d<384, 768, 8, 1, 4, 1, 0, 0, 1, 1>(freq, m.encoder_4_conv_weight, m.deep_conv_bias[0]);
    // With one row left, the result can be laid out as (1, 768, steps) and the time branch added.
    // The two branches join here, before the norm.
    tensor3d s = y.shuffle(std::array<int, 3>{1, 0, 2}) + time;
    s = groupnorm::group_norm_fused_gelu(s, m.deep_norm1_weight[0], m.deep_norm1_bias[0], 4, 1e-5f);
    s = literalDeepDconv<768>(s, 0);
    tensor3d r = rerevurid::conv1d<768, 1536, 1, 1, 0, 1>(s, m.deep_rewrite_weight[0], m.deep_rewrite_bias[0]);
    r = rerevurid::group_norm(r, m.deep_norm2_weight[0], m.deep_norm2_bias[0], 4, 1e-5f);
    // The channels go back to the first dimension, so the GLU halves dimension 0 and leaves (768,
    // 1, steps).
    return rerevurid::glu(tensor3d(r.shuffle(std::array<int, 3>{1, 0, 2})), 0);
}

tensor3d literalSharedEncoder5(const tensor3d& in)
{
    const demucs_v3_model& m = model();
    tensor3d y = in.shuffle(std::array<int, 3>{1, 0, 2});
    // Four taps, stride 2 and padding 1 halve the steps: (336 + 2 - 4) / 2 + 1 = 168.
    y = rerevurid::conv1d<768, 1536, 4, 2, 1, 1>(y, m.encoder_5_conv_weight, m.deep_conv_bias[1]);
    y = groupnorm::group_norm_fused_gelu(y, m.deep_norm1_weight[1], m.deep_norm1_bias[1], 4, 1e-5f);
    y = literalDeepDconv<1536>(y, 1);
    tensor3d r = rerevurid::conv1d<1536, 3072, 1, 1, 0, 1>(y, m.deep_rewrite_weight[1], m.deep_rewrite_bias[1]);
    r = rerevurid::group_norm(r, m.deep_norm2_weight[1], m.deep_norm2_bias[1], 4, 1e-5f);
    return rerevurid::glu(r, 1);
}

tensor3d literalSharedDecoder0(const tensor3d& in)
{
    const demucs_v3_model& m = model();
    tensor3d y = rerevurid::conv1d<1536, 3072, 3, 1, 1, 1>(in, m.decoder_0_rewrite_weight, m.inner_rewrite_bias[0]);
    y = groupnorm::group_norm(y, m.inner_norm1_weight[0], m.inner_norm1_bias[0], 4, 1e-5f);
    y = rerevurid::glu(y, 1);
    // L positions become 2L + 2, so 21 give 44, and dropping one at each end below leaves 42.
    tensor3d u = rerevurid::conv1d_tr<1536, 768, 4, 2, 0, 1>(y, m.decoder_0_conv_tr_weight, m.inner_conv_tr_bias[0]);
    // The norm comes before the crop, so its statistics include the two positions that are then
    // dropped. Cropping first would change the kept values as well.
    u = groupnorm::group_norm_fused_gelu(u, m.inner_norm2_weight[0], m.inner_norm2_bias[0], 4, 1e-5f);
    return u.slice(std::array<long, 3>{0, 0, 1}, std::array<long, 3>{1, 768, u.dimension(2) - 2});
}

// The pre-activation (768, 1, L) and the output (384, 8, L).
std::pair<tensor3d, tensor3d> literalFreqDecoder1(const tensor3d& in, const tensor3d& skip)
{
    const demucs_v3_model& m = model();
    const tensor3d s = in.shuffle(std::array<int, 3>{1, 0, 2}) + skip;
    // There is a single frequency row, so the outer two rows of the 3 x 3 kernel meet nothing but
    // padding.
    tensor3d y = rerevurid::conv2d<768, 1536, 3, 3, 1, 1, 1, 1, 1, 1>(s, m.decoder_1_rewrite_weight, m.inner_rewrite_bias[1]);
    // The pooled norms expect (rows, channels, frames), hence a shuffle before and another after.
    y = groupnorm::group_norm_2(tensor3d(y.shuffle(std::array<int, 3>{1, 0, 2})), m.inner_norm1_weight[1],
                                m.inner_norm1_bias[1], 4, 1e-5f);
    y = tensor3d(y.shuffle(std::array<int, 3>{1, 0, 2}));
    // The value before the transposed convolution is returned too, because the time decoder starts
    // from it.
    const tensor3d pre = rerevurid::glu(y, 0);
    // One row becomes exactly eight, (1 - 1) * 4 + 8, so this decoder needs no crop along
    // frequency.
    tensor3d u = rerevurid::conv2d_tr<768, 384, 8, 1, 4, 1, 0, 0, 1, 1>(pre, m.decoder_1_conv_tr_weight, m.inner_conv_tr_bias[1]);
    // Eight rows now stand in the first dimension, and their statistics are pooled. Norms taken
    // row by row would give other values here.
    u = groupnorm::group_norm_fused_gelu_2(tensor3d(u.shuffle(std::array<int, 3>{1, 0, 2})), m.inner_norm2_weight[1],
                                           m.inner_norm2_bias[1], 4, 1e-5f);
    return {pre, u.shuffle(std::array<int, 3>{1, 0, 2})};
}

tensor3d literalTimeDecoder0(const tensor3d& pre, long keep)
{
    const demucs_v3_model& m = model();
    // From (768, 1, steps) to (1, 768, steps), the layout of the one-dimensional convolutions.
    const tensor3d t = pre.shuffle(std::array<int, 3>{1, 0, 2});
    tensor3d u = rerevurid::conv1d_tr<768, 384, 8, 4, 0, 1>(t, m.tdecoder_0_conv_tr_weight, m.tdecoder_0_conv_tr_bias);
    // Here too the norm sees the uncropped length, 4 * 42 + 4 = 172 positions for 42 steps, before
    // 168 or fewer are kept.
    u = groupnorm::group_norm_fused_gelu(u, m.tdecoder_0_norm2_weight, m.tdecoder_0_norm2_bias, 4, 1e-5f);
    return u.slice(std::array<long, 3>{0, 0, 2}, std::array<long, 3>{1, 384, keep});
}

TEST_F(V3Levels, DeepEncodersMatchTheirChainsAndRepeatOnTheSameBuffers)
{
    rerevurid::level_workspace& ws = buffers().levels;
    // The lengths have to fit together: 1344 positions at stride 4 give 336, the number of frames
    // of the frequency input that they are added to.
    const tensor3d time3 = seeded(1, 384, 1344, 110), freq3 = seeded(384, 8, 336, 111);
    tensor3d time4;
    apply_time_encoder_4(model(), time3, time4, ws);
    // The time encoder of this level is the bare convolution, with no GELU, norm or rewrite after
    // it.
    EXPECT_LT(relativeDifference(time4, rerevurid::conv1d<384, 768, 8, 4, 2, 1>(time3, model().tencoder_4_conv_weight,
                                                                                model().tencoder_4_conv_bias)),
              5e-5);

    // Levels 4 and 5 run over the LSTM matrices of the buffers, twice: a second run on the same
    // buffers gives the same bits, since each layer leaves them cleared.
    tensor3d freq4, again;
    apply_freq_encoder_4(model(), freq3, time4, freq4, buffers());
    EXPECT_LT(relativeDifference(freq4, literalFreqEncoder4(freq3, time4)), 5e-5);
    apply_freq_encoder_4(model(), freq3, time4, again, buffers());
    EXPECT_TRUE(sameBits(freq4, again));

    tensor3d shared5;
    apply_shared_encoder_5(model(), freq4, shared5, buffers());
    // The chain gets the fused level's output as its input, so differences of the level before do
    // not add up in this comparison.
    EXPECT_LT(relativeDifference(shared5, literalSharedEncoder5(freq4)), 5e-5);
    apply_shared_encoder_5(model(), freq4, again, buffers());
    EXPECT_TRUE(sameBits(shared5, again));
}

TEST_F(V3Levels, DeepDecodersMatchTheirChainsAtReducedLengths)
{
    const long L = 21;  // shared decoder input; 2L positions on from there
    const tensor3d shared = seeded(1, 1536, L, 120);
    tensor3d decoded;
    apply_shared_decoder_0(model(), decoded, shared, buffers().levels);
    EXPECT_LT(relativeDifference(decoded, literalSharedDecoder0(shared)), 5e-5);

    const tensor3d skip = seeded(768, 1, 2 * L, 121);
    // The starting shape is arbitrary, as the decoder gives this tensor its own. The time output
    // further down must instead arrive with the length to keep.
    tensor3d freq(1, 1, 1);
    const tensor3d pre = apply_freq_decoder_1(model(), decoded, freq, skip, buffers().levels);
    const auto [literalPre, literalFreq] = literalFreqDecoder1(decoded, skip);
    EXPECT_LT(relativeDifference(pre, literalPre), 5e-5);
    EXPECT_LT(relativeDifference(freq, literalFreq), 5e-5);

    // For L = 21 these are 168 and 165 out of 172 positions, so the crop starts at 2 in both and
    // just its end moves.
    for (const long keep : {4 * 2 * L, 4 * 2 * L - 3}) {  // an encoder's length, or shorter
        tensor3d time(1, 384, keep);
        apply_time_decoder_0(model(), pre, time, buffers().levels);
        EXPECT_LT(relativeDifference(time, literalTimeDecoder0(pre, keep)), 5e-5) << keep;
    }
}

// ---------------------------------------------------------------------------------------------
// Deep levels: shapes both ways and the crops, shown with impulses.

TEST_F(V3Levels, DeepLevelsTakeTheNetworksShapesBothWays)
{
    rerevurid::level_workspace& ws = buffers().levels;
    const tensor3d time3 = seeded(1, 384, 1344, 100), freq3 = seeded(384, 8, 336, 101);
    tensor3d time4, freq4, shared5;
    apply_time_encoder_4(model(), time3, time4, ws);
    EXPECT_EQ(time4.dimensions(), (std::array<long, 3>{1, 768, 336}));
    apply_freq_encoder_4(model(), freq3, time4, freq4, buffers());
    EXPECT_EQ(freq4.dimensions(), (std::array<long, 3>{768, 1, 336}));
    apply_shared_encoder_5(model(), freq4, shared5, buffers());
    EXPECT_EQ(shared5.dimensions(), (std::array<long, 3>{1, 1536, 168}));
    // The way back mirrors the way in, 168 to 336 to 1344 positions, and freq4 serves as the skip
    // of the frequency decoder.
    tensor3d decoded0, freqOut(1, 1, 1), timeOut(1, 384, 1344);
    apply_shared_decoder_0(model(), decoded0, shared5, buffers().levels);
    EXPECT_EQ(decoded0.dimensions(), (std::array<long, 3>{1, 768, 336}));
    const tensor3d pre = apply_freq_decoder_1(model(), decoded0, freqOut, freq4, buffers().levels);
    EXPECT_EQ(pre.dimensions(), (std::array<long, 3>{768, 1, 336}));
    EXPECT_EQ(freqOut.dimensions(), (std::array<long, 3>{384, 8, 336}));
    apply_time_decoder_0(model(), pre, timeOut, buffers().levels);
    EXPECT_EQ(timeOut.dimensions(), (std::array<long, 3>{1, 384, 1344}));
    for (const tensor3d* t : {&time4, &freq4, &shared5, &decoded0, &freqOut, &timeOut})
        for (long i = 0; i < t->size(); ++i)
            ASSERT_TRUE(std::isfinite(t->data()[i]));
}

// An impulse at input position p of a transposed convolution lands on positions stride * p ..
// stride * p + taps - 1 before the crop, so the positions it reaches after the crop show where
// the crop starts.
TEST_F(V3Levels, TransposedConvolutionsCropWhereTheNetworkDoes)
{
    demucs_v3_model& m = model();
    const tensor3d weightT = m.tdecoder_conv_tr_weight[3];
    const tensor1d biasT = m.outer_conv_tr_bias[1][3];
    // With unit weights and no bias, each output is the plain sum of the GLU's values under the
    // taps that reach it. The eight output channels are then equal, and looking at channel 0 is
    // enough.
    m.tdecoder_conv_tr_weight[3].setConstant(1.0f);
    m.outer_conv_tr_bias[1][3].setZero();
    {
        // tdecoder.4 (outer level 3, no GELU, no norm): rows 2.. of 8 * impulse; impulse at
        // input 0 covers 0..7, so output 0..5 hold the tap sums and 6.. are zero.
        const tensor3d in(1, 48, 10), zeroSkip(1, 48, 10);
        tensor3d x = in;
        x.setZero();
        tensor3d skip = zeroSkip;
        skip.setZero();
        // The rewrite and GLU turn zeros into a constant; the difference of two impulses shows the crop.
        tensor3d out(1, 8, 38), base(1, 8, 38);
        rerevurid::level_workspace ws;
        // Where the impulse does not reach, both runs do the same arithmetic on the same numbers,
        // so their difference is exactly zero and needs no tolerance.
        apply_common_decoder(m, 1, 3, x, base, skip, ws);
        x(0, 0, 0) = 1.0f;
        apply_common_decoder(m, 1, 3, x, out, skip, ws);
        tensor3d diff = out - base;
        // The count of touched positions gives the start of the crop: starting at 0 would leave
        // twelve of them, starting at 4 only eight, and starting at 2 leaves ten.
        for (long p = 0; p < 38; ++p) {
            const bool touched = std::abs(diff(0, 0, p)) > 0.0f;
            // input 0 reaches rewrite positions 0 and 1 (3 taps, padding 1), which reach
            // transposed-conv positions 0..11, i.e. kept positions 0..9.
            EXPECT_EQ(touched, p < 10) << p;
        }
    }
    m.tdecoder_conv_tr_weight[3] = weightT;
    m.outer_conv_tr_bias[1][3] = biasT;
}

// A transposed convolution of an input constant along its axis gives, with every weight 1 and no
// bias, the same sum at every interior position (two taps meet there, the stride being half the
// taps or a quarter of them) and half of it at the first and last stride positions, which one tap
// reaches. A decoder fed zeros (the rewrite then gives its bias, the norm and GLU a constant per
// channel) therefore shows those edge positions where its crop left them: decoder.0 keeps
// [1, 2L + 1) of 2L + 2, so its first and last outputs are edges; the others keep from 2, so their
// first two and, at the full length, their last two are.
// Sets every weight of a transposed convolution to 1 and its bias to 0; the result puts them back.
template <class Weight>
std::function<void()> unitWeights(Weight& weight, tensor1d& bias)
{
    // The closure refers to the model's members and owns copies of their old values, so it may
    // outlive this call but not the model.
    const Weight keptWeight = weight;
    const tensor1d keptBias = bias;
    weight.setConstant(1.0f);
    bias.setZero();
    return [&weight, &bias, keptWeight, keptBias] {
        weight = keptWeight;
        bias = keptBias;
    };
}

TEST_F(V3Levels, ConstantInputsShowWhereEachDecoderCrops)
{
    demucs_v3_model& m = model();
    rerevurid::level_workspace ws;
    // Zeros go in, not some other constant, because the rewrite pads with zeros: its result is
    // then the bias at each position. A nonzero constant would give the ends values of their own
    // and blur the edges looked for.
    const auto zeros = [](long a, long b, long c) {
        tensor3d t(a, b, c);
        t.setZero();
        return t;
    };
    struct crop_case {
        const char* name;
        std::function<std::function<void()>()> unitWeights;  // returns what puts the weights back
        std::function<tensor3d()> run;      // (channels, positions, frames) or (1, channels, positions)
        bool positionsLast;                 // the cropped axis is dimension 2 (else 1)
        std::vector<long> edges;
    };
    const crop_case cases[] = {
        {"decoder.0 (shared decoder), [1, 41) of 42",
         [&] { return unitWeights(m.decoder_0_conv_tr_weight, m.inner_conv_tr_bias[0]); },
         [&] {
             tensor3d out;
             apply_shared_decoder_0(m, out, zeros(1, 1536, 20), ws);
             return out;
         },
         true, {0, 39}},
        {"tdecoder.0 (time decoder 1), from 2 of 84",
         [&] { return unitWeights(m.tdecoder_0_conv_tr_weight, m.tdecoder_0_conv_tr_bias); },
         [&] {
             // This decoder has no rewrite whose bias could turn zeros into a signal, so its input
             // is nonzero, constant along the steps and different between channels.
             tensor3d pre(768, 1, 20), out(1, 384, 80);
             for (long c = 0; c < 768; ++c)
                 for (long t = 0; t < 20; ++t)
                     pre(c, 0, t) = 0.001f * float(c % 7 + 1);
             apply_time_decoder_0(m, pre, out, ws);
             return out;
         },
         true, {0, 1, 78, 79}},
        {"decoder.3 (frequency decoder 3), from 2 of 36 rows",
         [&] { return unitWeights(m.decoder_conv_tr_weight[1], m.outer_conv_tr_bias[0][1]); },
         [&] {
             // Eight rows become 36, of which rows 2 to 33 are kept. One tap reaches rows 0 to 3
             // and 32 to 35, which after the crop are 0, 1, 30 and 31.
             tensor3d out(96, 32, 3);
             apply_common_decoder(m, 0, 1, zeros(192, 8, 3), out, zeros(192, 8, 3), ws);
             return out;
         },
         false, {0, 1, 30, 31}},
        {"tdecoder.2 (time decoder 3), from 2 of 44",
         [&] { return unitWeights(m.tdecoder_conv_tr_weight[1], m.outer_conv_tr_bias[1][1]); },
         [&] {
             // Ten positions become 44 and 2 to 41 are kept, so the edges 0 to 3 and 40 to 43
             // appear as 0, 1, 38 and 39.
             tensor3d out(1, 96, 40);
             apply_common_decoder(m, 1, 1, zeros(1, 192, 10), out, zeros(1, 192, 10), ws);
             return out;
         },
         true, {0, 1, 38, 39}},
    };
    for (const crop_case& c : cases) {
        const std::function<void()> restore = c.unitWeights();
        const tensor3d out = c.run();
        // The weights go back before anything is checked, because the fatal assertion below leaves
        // the test at once.
        restore();
        const long channels = c.positionsLast ? out.dimension(1) : out.dimension(0);
        const long positions = c.positionsLast ? out.dimension(2) : out.dimension(1);
        // For the frequency layout frame 0 stands for the others.
        const auto at = [&](long channel, long p) { return c.positionsLast ? out(0, channel, p) : out(channel, p, 0); };
        for (long channel = 0; channel < channels; channel += 13) {
            const float edge = at(channel, c.edges.front());
            // The second entry tells how many edge positions lead: with {0, 1, 78, 79} it is 1 and
            // the interior starts at 2, with {0, 39} it is 39 and the interior starts at 1.
            const long firstInterior = c.edges[1] == 1 ? 2 : 1;
            const float interior = at(channel, firstInterior);
            // If the two values were equal, the loop below could not tell an edge from the
            // interior and would pass with any crop.
            EXPECT_NE(edge, interior) << c.name << " channel " << channel;
            for (long p = 0; p < positions; ++p) {
                const bool isEdge = std::find(c.edges.begin(), c.edges.end(), p) != c.edges.end();
                ASSERT_EQ(at(channel, p), isEdge ? edge : interior) << c.name << " channel " << channel << " at " << p;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The pooled group norm.

TEST(V3GroupNorm, PoolsTheFirstDimensionAndEqualsThePerRowNormForOneRow)
{
    tensor1d w(12), b(12);
    fillUniform(w, 1, 1.0f);
    fillUniform(b, 2, 1.0f);
    const tensor3d one = seeded(1, 12, 40, 3);
    // With one row there is nothing to pool, so both norms take their statistics from the same
    // numbers: 4 groups of 3 channels over 40 positions.
    EXPECT_LT(maxDifference(groupnorm::group_norm(one, w, b, 4, 1e-5f), rerevurid::group_norm(one, w, b, 4, 1e-5f)), 1e-5);

    // Eight rows pooled: the result of the 8-row tensor equals the norm of the rows laid end to
    // end along the positions as one row.
    const tensor3d eight = seeded(8, 12, 5, 4);
    // Row r starts at position r * 5, so row 2, position 3 lands on 13. Each group then holds the
    // same 3 * 40 values in both layouts.
    tensor3d asOneRow(1, 12, 40);
    for (long r = 0; r < 8; ++r)
        for (long c = 0; c < 12; ++c)
            for (long l = 0; l < 5; ++l)
                asOneRow(0, c, r * 5 + l) = eight(r, c, l);
    const tensor3d pooled = groupnorm::group_norm_fused_gelu_2(eight, w, b, 4, 1e-5f);
    const tensor3d byGroups = groupnorm::group_norm_fused_gelu(asOneRow, w, b, 4, 1e-5f);
    for (long r = 0; r < 8; ++r)
        for (long c = 0; c < 12; ++c)
            for (long l = 0; l < 5; ++l)
                ASSERT_NEAR(pooled(r, c, l), byGroups(0, c, r * 5 + l), 1e-5);
}

TEST(V3GroupNorm, LeftOverChannelsAreZeroAndAnEqualGroupGivesItsBias)
{
    // Ten channels in 3 groups of 3 leave channel 9 over, which belongs to no group.
    tensor1d w(10), b(10);
    fillUniform(w, 5, 1.0f);
    fillUniform(b, 6, 1.0f);
    tensor3d x = seeded(2, 10, 7, 7);
    for (long r = 0; r < 2; ++r)
        for (long c = 0; c < 3; ++c)  // group 0 (channels 0..2 of 3 groups of 3) all equal
            for (long l = 0; l < 7; ++l)
                x(r, c, l) = 0.25f;
    // A group of equal values has no spread, and the epsilon keeps the division defined, so zero
    // times the weight plus the bias remains. The 42 values of 0.25 add up to exactly 10.5, which
    // lets the test ask for the bias itself.
    const tensor3d y = groupnorm::group_norm(x, w, b, 3, 1e-5f);
    for (long r = 0; r < 2; ++r)
        for (long l = 0; l < 7; ++l) {
            EXPECT_EQ(y(r, 9, l), 0.0f);
            for (long c = 0; c < 3; ++c)
                EXPECT_EQ(y(r, c, l), b(c));
        }
    // With no groups at all, the ten channels are all left over and come out as zero; the group
    // size must not be found by dividing by this count.
    const tensor3d none = groupnorm::group_norm(x, w, b, 0, 1e-5f);
    for (long i = 0; i < none.size(); ++i)
        ASSERT_EQ(none.data()[i], 0.0f);
}

} // namespace
