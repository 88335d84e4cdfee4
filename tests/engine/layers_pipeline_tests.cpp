// Pieces of the forward pass that can be checked on small tensors: the residual dconv branch,
// the transformer layer (against its definition in double precision, and its closing norm) and
// the positional embeddings.
#include "demucs/crosstransformer.hpp"
#include "demucs/conv.hpp"
#include "demucs/encdec.hpp"
#include "demucs/layers.hpp"
#include "tests/engine/support/blas_threads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace rerevurid;

// Eigen draws the floats from -1 to 1. No seed is set here, so the values depend on the draws made
// before, and a test has to keep a copy of what it needs later.
tensor3d random_tensor(long a, long b, long c)
{
    tensor3d t(a, b, c);
    t.setRandom();
    return t;
}

TEST(Dconv, ZeroLayerScalesLeaveTheInputUnchanged)
{
    demucs_model model;  // only the level-0 encoder dconv weights are filled
    // Each level has two residual layers, and both must be filled: a zero scale cancels only
    // finite values, since 0 times NaN or infinity is NaN and would reach the output.
    for (int j = 0; j < 2; ++j) {
        model.dconv_layers_0_weight[dconv_encoder][0][j].setRandom();
        model.dconv_layers_0_bias[dconv_encoder][0][j].setRandom();
        // Weight 1 and bias 0 make the norm a plain normalisation.
        model.dconv_layers_1_weight[dconv_encoder][0][j].setConstant(1.0f);
        model.dconv_layers_1_bias[dconv_encoder][0][j].setZero();
        model.dconv_layers_3_weight[dconv_encoder][0][j].setRandom();
        model.dconv_layers_3_bias[dconv_encoder][0][j].setRandom();
        model.dconv_layers_4_weight[dconv_encoder][0][j].setConstant(1.0f);
        model.dconv_layers_4_bias[dconv_encoder][0][j].setZero();
        // The scale multiplies the branch just before it is added to the input, so at zero each
        // layer adds exactly nothing.
        model.dconv_layers_6_scale[dconv_encoder][0][j].setZero();
    }
    // 48 channels belong to level 0, and the length 40 is handed to apply_dconv again as its last
    // argument.
    const tensor3d input = random_tensor(3, 48, 40);
    // apply_dconv works in place, so the untouched input is kept for the comparison.
    tensor3d x = input;
    apply_dconv(model, x, freq_branch, encoder_side, 0, 40);
    for (long i = 0; i < x.size(); ++i)
        ASSERT_EQ(x.data()[i], input.data()[i]) << i;

    // x still equals the input here. Only the second layer gets a scale, so any change comes from
    // that layer alone. This guards the first half of the test, which a function that did nothing
    // would also pass.
    model.dconv_layers_6_scale[dconv_encoder][0][1].setConstant(0.5f);
    apply_dconv(model, x, freq_branch, encoder_side, 0, 40);
    EXPECT_EQ(x.dimensions(), input.dimensions());
    // The largest absolute change over all elements; it shows that the branch contributes but says
    // nothing about its values.
    float change = 0.0f;
    for (long i = 0; i < x.size(); ++i)
        change = std::max(change, std::abs(x.data()[i] - input.data()[i]));
    EXPECT_GT(change, 0.0f);
}

// The dconv branch runs in a channels-first layout for speed; it must match the branch as
// defined on batch × channels × length, built here from the one-dimensional kernels.
TEST(Dconv, MatchesTheBranchOnBatchChannelsLength)
{
    demucs_model model;
    const int group = dconv_tdecoder, level = 1;  // C = 96, hidden 12
    // Norm weights and scales are random as well, so a mix-up between channels, layers or
    // parameters changes the result instead of hiding behind ones and zeros.
    for (int j = 0; j < 2; ++j) {
        model.dconv_layers_0_weight[group][level][j].setRandom();
        model.dconv_layers_0_bias[group][level][j].setRandom();
        model.dconv_layers_1_weight[group][level][j].setRandom();
        model.dconv_layers_1_bias[group][level][j].setRandom();
        model.dconv_layers_3_weight[group][level][j].setRandom();
        model.dconv_layers_3_bias[group][level][j].setRandom();
        model.dconv_layers_4_weight[group][level][j].setRandom();
        model.dconv_layers_4_bias[group][level][j].setRandom();
        model.dconv_layers_6_scale[group][level][j].setRandom();
    }
    // A batch of 1 cannot reveal an exchange of sequences or a norm taken over the whole batch; 5
    // sequences can.
    for (long batch : {1L, 5L}) {
        const tensor3d input = random_tensor(batch, 96, 30);
        tensor3d expected = input;
        // One pass per residual layer: narrow from 96 to 12 channels, normalise with GELU, expand
        // to 192, normalise, gate, scale, add. The second layer reads what the first has added to,
        // so the order matters.
        for (int j = 0; j < 2; ++j) {
            const auto& w0 = model.dconv_layers_0_weight[group][level][j];
            const auto& b0 = model.dconv_layers_0_bias[group][level][j];
            // The template arguments must be constants, hence the two calls. Padding equals
            // dilation in both (1 and 2), which keeps the length at 30, as the addition below
            // needs.
            tensor3d y = j == 0 ? conv1d<96, 12, 3, 1, 1, 1>(expected, w0, b0) : conv1d<96, 12, 3, 1, 2, 2>(expected, w0, b0);
            y = group_norm_fused_gelu(y, model.dconv_layers_1_weight[group][level][j],
                                      model.dconv_layers_1_bias[group][level][j], 1e-5f);
            y = conv1d<12, 192, 1, 1, 0, 1>(y, model.dconv_layers_3_weight[group][level][j],
                                            model.dconv_layers_3_bias[group][level][j]);
            y = group_norm(y, model.dconv_layers_4_weight[group][level][j], model.dconv_layers_4_bias[group][level][j],
                           1, 1e-5f);
            // Gating along the channels halves 192 to 96, the width of the residual.
            y = glu(y, 1);
            // y is complete before expected changes, so the update cannot feed back into its own
            // layer. The scale has one entry per channel, shared by all sequences and positions.
            for (long b = 0; b < batch; ++b)
                for (long c = 0; c < 96; ++c)
                    for (long l = 0; l < 30; ++l)
                        expected(b, c, l) += y(b, c, l) * model.dconv_layers_6_scale[group][level][j](c);
        }
        tensor3d x = input;
        apply_dconv(model, x, time_branch, decoder_side, level, 30);
        // Checked before the flat loop, which would pair the wrong elements if the extents
        // differed.
        ASSERT_EQ(x.dimensions(), expected.dimensions());
        // The two layouts may add their terms in a different order, so equality to the bit is not
        // expected; 1e-4 leaves room for the rounding.
        for (long i = 0; i < x.size(); ++i)
            ASSERT_NEAR(x.data()[i], expected.data()[i], 1e-4f) << "batch " << batch << " element " << i;
    }
}

// With both residual scales at zero a layer's tokens reach its closing norm unchanged, which
// takes one mean and one deviation over every channel of every token.
TEST(TransformerLayer, ClosingNormCoversTheWholeTensor)
{
    const int d = 16, tokens = 6;
    tensor3d x(1, tokens, d);
    // Token means rise by 1 from token to token, for instance x(0, 3, 7) = 3 + 0.1 * 2 = 3.2. That
    // rise is what a norm per token would remove.
    for (int t = 0; t < tokens; ++t)
        for (int c = 0; c < d; ++c)
            x(0, t, c) = float(t) + 0.1f * float(c % 5);
    const tensor3d input = x;

    // Ones and zeros switch off the learned scale and shift of the norms, so the closing norm
    // returns the bare normalised values.
    tensor1d ones(d), zeros(d);
    ones.setConstant(1.0f);
    zeros.setZero();
    // The projections are random on purpose: with both residual scales at zero they must have no
    // influence on the result.
    matrix_f in_proj = matrix_f::Random(3 * d, d), out_proj = matrix_f::Random(d, d);
    matrix_f linear1 = matrix_f::Random(32, d), linear2 = matrix_f::Random(d, 32);
    vector_f in_bias = vector_f::Random(3 * d), out_bias = vector_f::Random(d);
    vector_f bias1 = vector_f::Random(32), bias2 = vector_f::Random(d), no_scale = vector_f::Zero(d);
    const encoder_layer_weights w{ones,    zeros,   ones,     zeros,   in_proj, in_bias, out_proj,
                                  out_bias, no_scale, ones,   zeros,   linear1, bias1,   linear2,
                                  bias2,   no_scale, ones,    zeros};
    // x is both the queries and the memory, and it is overwritten with the result; the expected
    // values are therefore computed from the saved input.
    common_encoder_layer(x, x, w, 8, 1e-5f, true);

    const long n = long(d) * tokens;
    double mean = 0.0;
    for (long i = 0; i < n; ++i)
        mean += input.data()[i];
    mean /= double(n);
    double ss = 0.0;
    for (long i = 0; i < n; ++i)
        ss += (input.data()[i] - mean) * (input.data()[i] - mean);
    // n is 16 * 6 = 96, and the squared deviations are divided by 95, the sample variance. The
    // 1e-5 is added inside the root, as in the layer's own norm.
    const double sd = std::sqrt(ss / double(n - 1) + 1e-5);
    for (int t = 0; t < tokens; ++t)
        for (int c = 0; c < d; ++c)
            EXPECT_NEAR(x(0, t, c), (input(0, t, c) - mean) / sd, 1e-5) << t << " " << c;
    // A per-token norm would centre every token; the whole-tensor norm keeps their order.
    EXPECT_LT(x(0, 0, 0), x(0, tokens - 1, 0));
}

// The layer as defined, token by token in double precision: the fast layer regroups the work
// (token-major blocks, the softmax's division applied after the product) and must agree.
using matrix_d = Eigen::MatrixXd;

// One mean and one deviation per token, each over its d channels, with d - 1 as divisor: 23 for
// the 24 channels used below. The weight and bias are then applied per channel.
matrix_d reference_layer_norm(const matrix_d& x, const tensor1d& weight, const tensor1d& bias)  // tokens × d rows
{
    matrix_d y(x.rows(), x.cols());
    for (long t = 0; t < x.rows(); ++t) {
        const double mean = x.row(t).mean();
        const double sd = std::sqrt((x.row(t).array() - mean).square().sum() / double(x.cols() - 1) + 1e-5);
        for (long c = 0; c < x.cols(); ++c)
            y(t, c) = (x(t, c) - mean) / sd * weight(c) + bias(c);
    }
    return y;
}

// The definition in order: normalise, attend, add the scaled result, normalise again, feed
// forward, add, and normalise the whole tensor once. For self-attention the memory argument and
// its norm are not used.
matrix_d reference_encoder_layer(const matrix_d& x0, const matrix_d& memory, const encoder_layer_weights& w,
                                 int heads, bool self_attention)
{
    // heads must divide d; 24 channels in 8 heads give a width of 3.
    const long d = x0.cols(), width = d / heads;
    const matrix_d in_proj = w.in_proj_weight.cast<double>(), in_bias = w.in_proj_bias.cast<double>();
    const matrix_d a = reference_layer_norm(x0, w.norm1_weight, w.norm1_bias);
    // In self-attention keys and values come from the same normalised tokens as the queries.
    const matrix_d b = self_attention ? a : reference_layer_norm(memory, w.memory_norm_weight, w.memory_norm_bias);
    // in_proj stacks three d × d blocks: rows from 0 make the queries, from d the keys, from 2 * d
    // the values. The conversion to matrix_d evaluates the product inside the lambda; returning
    // the bare Eigen expression would leave it referring to temporaries that are gone.
    const auto project = [&](const matrix_d& in, long first) {
        return matrix_d((in * in_proj.middleRows(first, d).transpose()).rowwise()
                        + in_bias.middleRows(first, d).col(0).transpose());
    };
    const matrix_d q = project(a, 0), k = project(b, d), v = project(b, 2 * d);
    matrix_d o(x0.rows(), d);
    // Each head works on its own columns of q, k and v; head 2 of width 3 uses columns 6 to 8. s
    // holds one row per query and one column per key.
    for (int h = 0; h < heads; ++h) {
        matrix_d s = q.middleCols(h * width, width) * k.middleCols(h * width, width).transpose() / std::sqrt(double(width));
        for (long i = 0; i < s.rows(); ++i) {
            // Subtracting the row's largest score makes the largest exponential exactly 1, so
            // nothing overflows. The common factor cancels in the division that follows, leaving
            // the softmax unchanged.
            s.row(i) = (s.row(i).array() - s.row(i).maxCoeff()).exp().matrix();
            s.row(i) /= s.row(i).sum();
        }
        // The heads fill separate columns of o, which together make up the d channels that the
        // output projection mixes.
        o.middleCols(h * width, width) = s * v.middleCols(h * width, width);
    }
    // The bias is added before the scaling, so gamma multiplies it too, and a gamma of zero
    // removes the whole branch.
    const auto residual = [](const matrix_d& y, const vector_f& bias, const vector_f& gamma) {
        return matrix_d(((y.rowwise() + bias.cast<double>().transpose()).array().rowwise()
                         * gamma.cast<double>().transpose().array())
                            .matrix());
    };
    matrix_d x = x0 + residual(o * w.out_proj_weight.cast<double>().transpose(), w.out_proj_bias, w.gamma_1);
    // The feed-forward half reads x after the attention result has been added, not x0.
    matrix_d hidden = (reference_layer_norm(x, w.ffn_norm_weight, w.ffn_norm_bias)
                       * w.linear1_weight.cast<double>().transpose())
                          .rowwise()
                      + w.linear1_bias.cast<double>().transpose();
    hidden = hidden.unaryExpr([](double e) { return 0.5 * e * (1.0 + std::erf(e / std::sqrt(2.0))); });
    x += residual(hidden * w.linear2_weight.cast<double>().transpose(), w.linear2_bias, w.gamma_2);
    // One mean and one deviation for all tokens together, unlike the two norms before. Both are
    // taken before the loop below, which overwrites x column by column.
    const double mean = x.mean();
    const double sd = std::sqrt((x.array() - mean).square().sum() / double(x.size() - 1) + 1e-5);
    for (long c = 0; c < d; ++c)
        x.col(c) = ((x.col(c).array() - mean) / sd * w.norm_out_weight(c) + w.norm_out_bias(c)).matrix();
    return x;
}

// For self-attention keys must equal queries: the memory is then a copy of x, and the test reads
// it as a matrix with keys rows.
struct layer_case {
    const char* name;
    long queries, keys;
    bool self_attention;
};

// GoogleTest picks this up to show a failing case by its name.
void PrintTo(const layer_case& c, std::ostream* os) { *os << c.name; }

class TransformerLayerShapes : public ::testing::TestWithParam<layer_case> {};

// Two comparisons: the one-thread result against the double-precision definition within a
// tolerance, then the results on more threads against the one-thread result exactly.
TEST_P(TransformerLayerShapes, MatchesTheLayerComputedTokenByTokenInDouble)
{
    const layer_case& c = GetParam();
    const int d = 24, ffn = 40, heads = 8;  // head width 3; 24 channels leave a tail after 16 lanes
    // Eigen's random values lie between -1 and 1; the offset moves that range, so offset 1 gives 0
    // to 2.
    const auto random_vector = [](long n, float offset) {
        vector_f v = vector_f::Random(n);
        v.array() += offset;
        return v;
    };
    // Four pairs of weight and bias. The map only views v, which ends with each pass, so the
    // values have to be copied into the tensor1d that the vector stores.
    std::vector<tensor1d> norms;
    for (int i = 0; i < 8; ++i) {
        const vector_f v = random_vector(d, i % 2 == 0 ? 1.0f : 0.0f);  // weights near 1, biases near 0
        norms.push_back(Eigen::TensorMap<const tensor1d>(v.data(), d));
    }
    const matrix_f in_proj = 0.5f * matrix_f::Random(3 * d, d), out_proj = 0.3f * matrix_f::Random(d, d);
    const matrix_f linear1 = 0.3f * matrix_f::Random(ffn, d), linear2 = 0.3f * matrix_f::Random(d, ffn);
    const vector_f in_bias = random_vector(3 * d, 0.0f), out_bias = random_vector(d, 0.0f);
    const vector_f bias1 = random_vector(ffn, 0.0f), bias2 = random_vector(d, 0.0f);
    const vector_f gamma1 = random_vector(d, 0.0f), gamma2 = random_vector(d, 0.0f);
    const encoder_layer_weights w{norms[0], norms[1], norms[2], norms[3], in_proj, in_bias, out_proj,
                                  out_bias, gamma1,   norms[4], norms[5], linear1, bias1,   linear2,
                                  bias2,    gamma2,   norms[6], norms[7]};

    tensor3d x = random_tensor(1, c.queries, d);
    // A separate copy even for self-attention, because the layer overwrites the tensor it is given
    // as x while the later runs still need the original memory.
    const tensor3d memory = c.self_attention ? x : random_tensor(1, c.keys, d);
    // With a batch extent of 1 the tensor's buffer can be viewed as a tokens × d matrix, so
    // element (0, t, ch) is read as (t, ch).
    const matrix_d expected = reference_encoder_layer(
        Eigen::Map<const matrix_f>(x.data(), c.queries, d).cast<double>(),
        Eigen::Map<const matrix_f>(memory.data(), c.keys, d).cast<double>(), w, heads, c.self_attention);
    // On one thread, on four and on eight: the blocks of attention, norms and activations spread
    // over the cores must give the same bits as one thread computing them in order.
    tensor3d on_one = x;
    {
        const ScopedBlasThreads threads(1);
        common_encoder_layer(on_one, memory, w, heads, 1e-5f, c.self_attention);
    }
    // The float layer sums in another order than the reference, so it is held to 2e-4 and not to
    // equality.
    for (long t = 0; t < c.queries; ++t)
        for (long ch = 0; ch < d; ++ch)
            ASSERT_NEAR(on_one(0, t, ch), expected(t, ch), 2e-4) << "token " << t << " channel " << ch;
    // Each count starts from a fresh copy of x, since the layer works in place; reusing a tensor
    // would feed one run's result into the next.
    for (const int count : {4, 8}) {
        tensor3d on_many = x;
        const ScopedBlasThreads threads(count);
        common_encoder_layer(on_many, memory, w, heads, 1e-5f, c.self_attention);
        for (long t = 0; t < c.queries; ++t)
            for (long ch = 0; ch < d; ++ch)
                ASSERT_EQ(on_many(0, t, ch), on_one(0, t, ch)) << "token " << t << " channel " << ch << " on " << count;
    }
}

// Beyond 512 queries the scores are computed block by block, the blocks on several threads.
INSTANTIATE_TEST_SUITE_P(Engine, TransformerLayerShapes,
                         ::testing::Values(layer_case{"self", 37, 37, true}, layer_case{"self_many", 600, 600, true},
                                           layer_case{"cross_few_queries", 23, 600, false},
                                           layer_case{"cross_many_queries", 600, 19, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PositionalEmbedding, FrequencyHalvesEncodeFrameAndRow)
{
    // Channels come first, then 8 rows and 336 frames. Channels 0 to 255 depend on the frame and
    // 256 to 511 on the row.
    const tensor3d e = freq_positional_embedding(512, 8, 336);
    EXPECT_EQ(e(1, 0, 0), 1.0f);  // cos 0
    EXPECT_EQ(e(0, 0, 0), 0.0f);  // sin 0
    // Includes the first and last channel of the lower half, so a boundary shifted by one would
    // show. Row 0 serves as the value the other rows must repeat.
    for (int c : {0, 5, 255})
        for (int t : {0, 17, 335})
            for (int f = 1; f < 8; ++f)
                ASSERT_EQ(e(c, f, t), e(c, 0, t)) << "channel " << c << " follows the frame only";
    // The upper half, again with both end channels. Frames are sampled from 1 to 334 in steps of
    // 37 and compared with frame 0.
    for (int c : {256, 300, 511})
        for (int f : {0, 3, 7})
            for (int t = 1; t < 336; t += 37)
                ASSERT_EQ(e(c, f, t), e(c, f, 0)) << "channel " << c << " follows the row only";
    // Even channels hold the sine. Channel 2 has the rate exp(-0.072), about 0.931, so frame 10
    // gives the sine of about 9.31; this ties down the rate, which the checks above leave open.
    EXPECT_NEAR(e(2, 0, 10), std::sin(std::exp(2.0f * (-9.2103405f / 256.0f)) * 10.0f), 1e-6f);
}

TEST(PositionalEmbedding, TimeTokenZeroIsCosineOneSineZero)
{
    // One row per token and one column per channel, the cosines in the first 192 columns and the
    // matching sines in the last 192.
    const matrix_f p = time_positional_embedding(384, 1344);
    // The angle is the token number divided by the channel's w, so token 0 has angle 0 in every
    // channel and the values can be compared exactly.
    for (int k = 0; k < 192; ++k) {
        EXPECT_EQ(p(0, k), 1.0f);
        EXPECT_EQ(p(0, 192 + k), 0.0f);
    }
    EXPECT_NEAR(p(5, 0), std::cos(5.0f), 1e-6f);       // w_0 = 1
    EXPECT_NEAR(p(5, 191), std::cos(5.0f / 10000.0f), 1e-6f);  // w_last = 10000
}

} // namespace
