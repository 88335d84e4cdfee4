// The v3 segment buffers, the bidirectional LSTM and the local attention, against closed forms
// and plain double-precision loops written from their definitions.
#include "demucs/v3_attention.hpp"
#include "demucs/v3_lstm.hpp"
#include "demucs/v3_model.hpp"
#include "demucs/v3_segment_buffers.hpp"
#include "tests/engine/support/blas_threads.h"
#include "tests/engine/v3_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace rerevurid_v3;
using rerevurid::matrix_f;
using rerevurid::tensor1d;
using rerevurid::tensor3d;
using namespace rimshade::testing;

// Built once: the model's members are allocated but only those a test fills are read.
demucs_v3_model& model()
{
    static const std::unique_ptr<demucs_v3_model> m = std::make_unique<demucs_v3_model>();
    return *m;
}

// One instance serves the LSTM and the attention tests, so state left in it would feed the next
// run of the same v and j. A test that runs the LSTM therefore ends with lstm_reset_zero, directly
// or through runLstm.
demucs_v3_segment_buffers& buffers()
{
    static const std::unique_ptr<demucs_v3_segment_buffers> b = std::make_unique<demucs_v3_segment_buffers>(2, 343980, 4);
    return *b;
}

// ---------------------------------------------------------------------------------------------
// Segment buffers

TEST(V3SegmentBuffers, StandardSegmentHasTheNetworksSizesAndTables)
{
    // A buffer of its own, not the shared one: the zero checks below hold for state that no
    // forward pass has touched.
    const demucs_v3_segment_buffers b(2, 343980, 4);
    // The sizes follow from 343980 samples: 336 steps of 1024 are 344064, which is 84 more than
    // the segment. The 84 go to the end, so pad_end is 1536 + 84 = 1620 and padded_length is
    // 343980 + 1536 + 1620 = 347136.
    EXPECT_EQ(b.hop_count, 336);
    EXPECT_EQ(b.pad, 1536);
    EXPECT_EQ(b.pad_end, 1620);
    EXPECT_EQ(b.padded_length, 347136);
    EXPECT_EQ(b.stft_frames, 336);
    EXPECT_EQ(b.stft_bins, 2049);
    // One row fewer than the 2049 bins of z. The output sizes are multiples of the four targets:
    // x_out has 4 x 4 = 16 channels and xt_out has 4 x 2 = 8.
    EXPECT_EQ(b.x.dimensions(), (std::array<long, 3>{4, 2048, 336}));
    EXPECT_EQ(b.x_out.dimensions(), (std::array<long, 3>{16, 2048, 336}));
    EXPECT_EQ(b.targets_out.dimensions(), (std::array<long, 3>{4, 2, 343980}));
    EXPECT_EQ(b.xt_out.dimensions(), (std::array<long, 3>{1, 8, 343980}));
    EXPECT_EQ(b.z.dimensions(), (std::array<long, 3>{2, 2049, 336}));
    EXPECT_EQ(b.x_4.dimensions(), (std::array<long, 3>{768, 1, 336}));
    EXPECT_EQ(b.saved_t_3.dimensions(), (std::array<long, 3>{1, 384, 1344}));
    EXPECT_EQ(b.x_shared_5.dimensions(), (std::array<long, 3>{1, 1536, 168}));

    // Row f at distance d holds -(f + 1) * d / 2, so at d = 10 row 0 gives -5 and row 3 gives -20.
    // Multiples of one half this small are exact in float, which is why plain equality works.
    for (int d = 0; d < 336; ++d) {
        EXPECT_EQ(b.decay_kernel(0, d), -0.5f * float(d)) << d;
        EXPECT_EQ(b.decay_kernel(3, d), -2.0f * float(d)) << d;
    }
    // The distance is row minus column and keeps its sign; these three entries fix the
    // orientation, which a symmetric table would hide.
    EXPECT_EQ(b.attn_distance(5, 5), 0);
    EXPECT_EQ(b.attn_distance(2, 7), -5);  // above the diagonal
    EXPECT_EQ(b.attn_distance(7, 2), 5);   // below it
    EXPECT_EQ(b.attn_index(335), 335);

    for (int v = 0; v < 2; ++v)
        for (int j = 0; j < 2; ++j)
            for (int l = 0; l < 2; ++l) {
                // Index v selects the level: 336 steps of 192 units, or half the steps with twice
                // the units. The output is twice as wide as the hidden state because the two
                // directions sit side by side.
                const long steps = v == 0 ? 336 : 168, hidden = v == 0 ? 192 : 384;
                EXPECT_TRUE(b.lstm_out[v][j][l].isZero(0.0f));
                EXPECT_EQ(b.lstm_out[v][j][l].rows(), steps);
                EXPECT_EQ(b.lstm_out[v][j][l].cols(), 2 * hidden);
                for (int d = 0; d < 2; ++d) {
                    EXPECT_TRUE(b.lstm_dir_out[v][j][l][d].isZero(0.0f));
                    EXPECT_TRUE(b.lstm_hidden[v][j][l][d].isZero(0.0f));
                    EXPECT_TRUE(b.lstm_cell[v][j][l][d].isZero(0.0f));
                    EXPECT_EQ(b.lstm_hidden[v][j][l][d].rows(), hidden);
                }
            }
}

// ---------------------------------------------------------------------------------------------
// LSTM

void seedLstm(int v, int j, unsigned seed)
{
    // With inputs uniform in [-1, 1], a sum of H products with weights of this amplitude has a
    // standard deviation of about 1/3 whatever H is. The gates so stay in the curved part of the
    // sigmoid, where an error shows, instead of saturating.
    const float amplitude = 1.0f / std::sqrt(float(deep_hidden(v)));
    demucs_v3_model& m = model();
    for (int l = 0; l < 2; ++l)
        for (int d = 0; d < 2; ++d) {
            // The term 4 * (2 * l + d) gives the four arrays of a layer and direction their own
            // block of seeds: offsets 1 to 4 for l = 0, d = 0 and 13 to 16 for l = 1, d = 1. No
            // two arrays share values, so mixing them up changes the result.
            fillUniform(m.lstm_weight_ih[v][j][l][d], seed + 1 + 4 * (2 * l + d), amplitude);
            fillUniform(m.lstm_weight_hh[v][j][l][d], seed + 2 + 4 * (2 * l + d), amplitude);
            fillUniform(m.lstm_bias_ih[v][j][l][d], seed + 3 + 4 * (2 * l + d), amplitude);
            fillUniform(m.lstm_bias_hh[v][j][l][d], seed + 4 + 4 * (2 * l + d), amplitude);
        }
}

matrix_f lstmInput(int v, unsigned seed)
{
    matrix_f x(deep_steps(v), deep_hidden(v));
    fillUniform(x, seed, 1.0f);
    return x;
}

// input: one row per time step; the LSTM reads one column per step.
void forwardLstm(const demucs_v3_model& m, int v, int j, const matrix_f& input)
{
    // The transposed copy is a named local because lstm_forward gets only a raw pointer, which
    // must stay valid during the call. Its column count is the number of time steps.
    const matrix_f columns = input.transpose();
    lstm_forward(m, v, j, columns.data(), columns.cols(), buffers(), deep_hidden(v));
}

// Returns the output of the second layer, with both directions side by side. With reset = false
// the hidden and cell states stay in the shared buffers, and the next run of the same v and j
// continues from them.
matrix_f runLstm(int v, int j, const matrix_f& input, bool reset = true)
{
    forwardLstm(model(), v, j, input);
    // This has to be a copy taken before the reset, since lstm_reset_zero clears lstm_out as well
    // as the states.
    matrix_f out = buffers().lstm_out[v][j][1];
    if (reset)
        lstm_reset_zero(v, j, buffers());
    return out;
}

// The definition in double: both layers, both directions, one step at a time.
matrix_f naiveLstm(int v, int j, const matrix_f& input)
{
    const demucs_v3_model& m = model();
    const long H = deep_hidden(v), T = input.rows();
    // x is the input of the current layer: H columns for layer 0, then the 2 * H columns of the
    // joined directions for layer 1. Doubles keep the reference's own rounding far below the
    // tolerances used against it.
    Eigen::MatrixXd x = input.cast<double>();
    for (int l = 0; l < 2; ++l) {
        Eigen::MatrixXd out(T, 2 * H);
        for (int d = 0; d < 2; ++d) {
            const Eigen::MatrixXd wih = m.lstm_weight_ih[v][j][l][d].cast<double>();
            const Eigen::MatrixXd whh = m.lstm_weight_hh[v][j][l][d].cast<double>();
            const Eigen::VectorXd bias = (m.lstm_bias_ih[v][j][l][d] + m.lstm_bias_hh[v][j][l][d]).cast<double>();
            // Both states start from zero for each layer and direction, so the result compares
            // only with a run that starts after a reset.
            Eigen::VectorXd h = Eigen::VectorXd::Zero(H), c = Eigen::VectorXd::Zero(H);
            for (long k = 0; k < T; ++k) {
                // The reverse direction visits the rows from T - 1 down to 0 but still stores its
                // state at row t. Row t of the output thus describes the same time step in both
                // halves.
                const long t = d == 0 ? k : T - 1 - k;
                // g holds four blocks of H rows: input gate, forget gate, cell candidate and
                // output gate, at offsets 0, H, 2 * H and 3 * H. It is complete before the loop
                // below overwrites h, so no unit sees the new state of another.
                const Eigen::VectorXd g = wih * x.row(t).transpose() + whh * h + bias;
                auto sigmoid = [](double y) { return 1.0 / (1.0 + std::exp(-y)); };
                for (long u = 0; u < H; ++u) {
                    c(u) = sigmoid(g(u)) * std::tanh(g(2 * H + u)) + sigmoid(g(H + u)) * c(u);
                    h(u) = sigmoid(g(3 * H + u)) * std::tanh(c(u));
                }
                out.block(t, d * H, 1, H) = h.transpose();
            }
        }
        x = out;
    }
    return x.cast<float>();
}

// The recurrence's threads wait for each other at every step, which a loaded machine makes slow:
// the cases whose point is not the team run on one thread.
class V3Lstm : public ::testing::Test {
    // As a member it is built before the test body and destroyed after it, so it covers the whole
    // case. A test that needs another team opens its own ScopedBlasThreads inside.
    ScopedBlasThreads oneThread_{1};
};

// With all weights zero the gates are sigmoid(0) = 0.5 and the cell follows c = 0.5 * c + 0.5 *
// tanh(b), which is tanh(b) * (1 - 0.5^n) after n steps. For b = 0.7 the first step gives c =
// 0.302 and an output of 0.5 * tanh(0.302) = 0.147; later steps approach 0.270.
TEST_F(V3Lstm, CellCandidateBiasAloneGivesTheClosedForm)
{
    const int v = 1, j = 0;
    const float b = 0.7f;
    demucs_v3_model& m = model();
    for (int l = 0; l < 2; ++l)
        for (int d = 0; d < 2; ++d) {
            fillConstant(m.lstm_weight_ih[v][j][l][d], 0.0f);
            fillConstant(m.lstm_weight_hh[v][j][l][d], 0.0f);
            fillConstant(m.lstm_bias_hh[v][j][l][d], 0.0f);
            fillConstant(m.lstm_bias_ih[v][j][l][d], 0.0f);
            // Rows 768 to 1151 are the cell candidate's block of the four. The zero fill comes
            // first because it covers the whole vector and would wipe this value.
            m.lstm_bias_ih[v][j][l][d].middleRows(2 * 384, 384).setConstant(b);
        }
    // The input is random on purpose: zero weights must cancel it. They also cut layer 1 off from
    // layer 0, which is why the same formula is expected of both layers.
    forwardLstm(m, v, j, lstmInput(v, 3));
    const long T = 168, H = 384;
    for (int l = 0; l < 2; ++l) {
        const matrix_f& out = buffers().lstm_out[v][j][l];
        for (long t = 0; t < T; ++t) {
            const double forward = std::tanh(b) * (1.0 - std::pow(0.5, double(t + 1)));
            // At row t the reverse direction has made T - t steps: one at the last row and 168 at
            // row 0. The forward direction has made t + 1.
            const double reverse = std::tanh(b) * (1.0 - std::pow(0.5, double(T - t)));
            EXPECT_NEAR(out(t, 5), 0.5 * std::tanh(forward), 1e-6) << l << " " << t;
            EXPECT_NEAR(out(t, H + 5), 0.5 * std::tanh(reverse), 1e-6) << l << " " << t;
        }
        EXPECT_LT(out(0, 0), out(T - 1, 0));      // the forward half rises
        EXPECT_GT(out(0, H), out(T - 1, H));      // the reverse half falls
    }
    lstm_reset_zero(v, j, buffers());
}

// Run over reversed rows, the forward direction sees the same sequence as the reverse direction
// did on the original. With equal weights it computes the same states and stores them in the
// opposite row order.
TEST_F(V3Lstm, ReversedRowsSwapTheHalvesWhenBothDirectionsShareWeights)
{
    const int v = 0, j = 1;
    seedLstm(v, j, 40);
    demucs_v3_model& m = model();
    // Only layer 0 gets shared weights, and only its output is compared. Layer 1 reads the two
    // halves through different weight columns, so swapping them would not give a simple swap in
    // its output.
    m.lstm_weight_ih[v][j][0][1] = m.lstm_weight_ih[v][j][0][0];
    m.lstm_weight_hh[v][j][0][1] = m.lstm_weight_hh[v][j][0][0];
    m.lstm_bias_ih[v][j][0][1] = m.lstm_bias_ih[v][j][0][0];
    m.lstm_bias_hh[v][j][0][1] = m.lstm_bias_hh[v][j][0][0];
    const matrix_f input = lstmInput(v, 41);
    const matrix_f reversed = input.colwise().reverse();
    forwardLstm(m, v, j, input);
    const matrix_f first = buffers().lstm_out[v][j][0];
    // Without this reset the second run would start from the final states of the first, and the
    // symmetry would not hold.
    lstm_reset_zero(v, j, buffers());
    forwardLstm(m, v, j, reversed);
    const matrix_f second = buffers().lstm_out[v][j][0];
    lstm_reset_zero(v, j, buffers());
    const matrix_f forwardBack = first.leftCols(192).colwise().reverse();
    const matrix_f reverseBack = first.rightCols(192).colwise().reverse();
    // The halves are copied into matrix_f because maxDifference walks data() as one contiguous
    // array.
    EXPECT_LT(maxDifference(matrix_f(second.rightCols(192)), forwardBack), 1e-6);
    EXPECT_LT(maxDifference(matrix_f(second.leftCols(192)), reverseBack), 1e-6);
}

TEST_F(V3Lstm, StateCarriesOverUntilResetAndTheResultRepeatsAfterIt)
{
    const int v = 1, j = 1;
    seedLstm(v, j, 50);
    const matrix_f input = lstmInput(v, 51);
    // No reset here, so the next run starts from this run's final hidden and cell states and has
    // to differ although the input is the same.
    const matrix_f first = runLstm(v, j, input, false);
    const matrix_f continued = runLstm(v, j, input, true);
    EXPECT_GT(maxDifference(first, continued), 1e-4);
    const matrix_f again = runLstm(v, j, input);
    // The run before it ended with a reset, so this one starts from zeros like the first and must
    // agree exactly, with no tolerance.
    EXPECT_TRUE(sameBits(first, again));
    EXPECT_TRUE(buffers().lstm_out[v][j][1].isZero(0.0f));
    EXPECT_TRUE(buffers().lstm_cell[v][j][0][1].isZero(0.0f));
}

// In layer 0 a change at step 150 reaches rows 150 and later through the forward half and rows 150
// and earlier through the reverse half. Together they cover the sequence; a missing direction
// would leave rows unchanged.
TEST_F(V3Lstm, OneChangedStepReachesEveryRowOfTheResult)
{
    const int v = 0, j = 0;
    seedLstm(v, j, 60);
    matrix_f input = lstmInput(v, 61);
    const matrix_f before = runLstm(v, j, input);
    input(150, 7) += 0.5f;
    const matrix_f after = runLstm(v, j, input);
    for (long t = 0; t < before.rows(); ++t)
        EXPECT_NE(before.row(t), after.row(t)) << t;
}

TEST_F(V3Lstm, MatchesThePlainRecurrenceAtBothLevelsAndOnAnyTeam)
{
    for (int v = 0; v < 2; ++v) {
        const int j = 1;
        seedLstm(v, j, 70 + unsigned(v));
        const matrix_f input = lstmInput(v, 80 + unsigned(v));
        const matrix_f reference = naiveLstm(v, j, input);
        matrix_f one;
        {
            // The inner scope ends the one-thread setting before the loop below picks its own
            // teams.
            ScopedBlasThreads threads(1);
            one = runLstm(v, j, input);
        }
        // The tolerance covers float rounding carried through the recurrence and two layers. Runs
        // on different teams are held to exact equality instead, because dividing the work must
        // not change any result.
        EXPECT_LT(maxDifference(one, reference), 2e-5) << "level index " << v;
        // Four threads: two slices a direction; three: one a direction and a thread without one.
        for (const int team : {4, 3}) {
            ScopedBlasThreads threads(team);
            EXPECT_TRUE(sameBits(one, runLstm(v, j, input))) << "level index " << v << ", " << team << " threads";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Local attention

struct AttentionWeights {
    // The weights are indexed output, input, 0, as in a convolution of kernel size 1. The 16 rows
    // of decay are four decay queries for each of the four heads.
    tensor3d content, query, key, decay, proj;
    tensor1d contentBias, queryBias, keyBias, decayBias, projBias;

    AttentionWeights(int C, unsigned seed)
        : content(C, C, 1), query(C, C, 1), key(C, C, 1), decay(16, C, 1), proj(C, C, 1), contentBias(C),
          queryBias(C), keyBias(C), decayBias(16), projBias(C)
    {
        const float a = 1.0f / std::sqrt(float(C));
        fillUniform(content, seed + 1, a);
        // Doubling both queries and keys makes their dot products about four times as large, which
        // spreads the scores and keeps the softmax from being nearly uniform.
        fillUniform(query, seed + 2, 2 * a);
        fillUniform(key, seed + 3, 2 * a);
        fillUniform(decay, seed + 4, a);
        fillUniform(proj, seed + 5, a);
        fillUniform(contentBias, seed + 6, 0.1f);
        fillUniform(queryBias, seed + 7, 0.1f);
        fillUniform(keyBias, seed + 8, 0.1f);
        fillUniform(decayBias, seed + 9, 0.5f);
        fillUniform(projBias, seed + 10, 0.1f);
    }

    tensor3d apply(const tensor3d& x) const
    {
        // local_attention works in place and adds its result to the input, so it gets a copy and
        // the caller's x stays available for comparison.
        tensor3d y = x;
        local_attention(y, content, contentBias, query, queryBias, key, keyBias, decay, decayBias,
                        buffers().decay_kernel, proj, projBias, int(x.dimension(1)));
        return y;
    }

    // The definition in double, one row; with ignoreDecay the decay term is left out.
    tensor3d reference(const tensor3d& x, bool ignoreDecay = false) const
    {
        const long C = x.dimension(1), T = x.dimension(2), D = C / 4;
        // Applies a kernel-size-1 convolution: position t of the output depends only on position t
        // of the input. The row count comes from the weight, so the same lambda yields C rows or
        // the 16 decay rows.
        auto project = [&](const tensor3d& w, const tensor1d& b, const Eigen::MatrixXd& in) {
            Eigen::MatrixXd out(w.dimension(0), T);
            for (long o = 0; o < w.dimension(0); ++o)
                for (long t = 0; t < T; ++t) {
                    double s = b(o);
                    for (long i = 0; i < in.rows(); ++i)
                        s += double(w(o, i, 0)) * in(i, t);
                    out(o, t) = s;
                }
            return out;
        };
        Eigen::MatrixXd xin(C, T);
        for (long c = 0; c < C; ++c)
            for (long t = 0; t < T; ++t)
                xin(c, t) = x(0, c, t);
        const Eigen::MatrixXd q = project(query, queryBias, xin), k = project(key, keyBias, xin);
        const Eigen::MatrixXd v = project(content, contentBias, xin);
        Eigen::MatrixXd g = project(decay, decayBias, xin);
        // Half a sigmoid, so the decay queries lie between 0 and 0.5. Row 4 * h + f belongs to
        // head h and decay f.
        g = 0.5 / (1.0 + (-g.array()).exp());
        Eigen::MatrixXd r = Eigen::MatrixXd::Zero(C, T);
        for (long h = 0; h < 4; ++h)
            for (long t = 0; t < T; ++t) {
                std::vector<double> w(T);
                double largest = -INFINITY;
                for (long s = 0; s < T; ++s) {
                    // A position's own score is fixed at -100 and gets neither the dot product nor
                    // the decay. Beside others its share is around e^-100, yet with T = 1 the
                    // softmax still gives it the full weight.
                    double score = -100.0;
                    if (s != t) {
                        // The decay then lowers the score in proportion to distance, scaled by the
                        // query position's own g. For f = 1, a distance of 10 and g = 0.25 it adds
                        // -2 * 10 / 2 * 0.25 = -2.5.
                        score = q.col(t).segment(h * D, D).dot(k.col(s).segment(h * D, D)) / std::sqrt(double(D));
                        if (!ignoreDecay)
                            for (int f = 0; f < 4; ++f)
                                score += -(f + 1) * std::abs(double(s - t)) / 2.0 * g(4 * h + f, t);
                    }
                    w[s] = score;
                    largest = std::max(largest, score);
                }
                // Subtracting the largest score makes the greatest exponential exactly 1, so
                // nothing overflows and total is at least 1. The loop also replaces the scores in
                // w with their exponentials, which the next loop divides by total.
                double total = 0.0;
                for (double& e : w)
                    total += (e = std::exp(e - largest));
                for (long s = 0; s < T; ++s)
                    r.col(t).segment(h * D, D) += w[s] / total * v.col(s).segment(h * D, D);
            }
        const Eigen::MatrixXd p = project(proj, projBias, r);
        tensor3d y = x;
        for (long c = 0; c < C; ++c)
            for (long t = 0; t < T; ++t)
                y(0, c, t) = float(x(0, c, t) + p(c, t));
        return y;
    }
};

tensor3d attentionInput(int C, long T, unsigned seed)
{
    tensor3d x(1, C, T);
    fillUniform(x, seed, 1.0f);
    return x;
}

TEST(V3LocalAttention, OnePositionGainsTheProjectionOfItsOwnContent)
{
    // With a single position the softmax has one entry, so its weight is 1 whatever its score.
    // Queries, keys and decay drop out, leaving proj applied to the content.
    const AttentionWeights w(192, 100);
    const tensor3d x = attentionInput(192, 1, 101);
    const tensor3d y = w.apply(x);
    for (long c = 0; c < 192; ++c) {
        double value = w.projBias(c);
        for (long i = 0; i < 192; ++i) {
            double content = w.contentBias(i);
            for (long m = 0; m < 192; ++m)
                content += double(w.content(i, m, 0)) * x(0, m, 0);
            value += double(w.proj(c, i, 0)) * content;
        }
        EXPECT_NEAR(y(0, c, 0), x(0, c, 0) + value, 1e-5) << c;
    }
}

// Zero queries and keys: scores are the decay term alone. Far below zero the decay queries vanish
// (every other position weighs the same); far above they approach 0.5 and the score -2.5 d.
TEST(V3LocalAttention, DecayLimitsGiveUniformAndDistanceWeights)
{
    const long T = 40;
    for (const float decayBias : {-40.0f, 40.0f}) {
        AttentionWeights w(192, 110);
        fillConstant(w.query, 0.0f);
        fillConstant(w.key, 0.0f);
        fillConstant(w.queryBias, 0.0f);
        fillConstant(w.keyBias, 0.0f);
        // With the weights at zero the bias alone sets the decay queries, equal at all positions.
        // At the upper limit the four decays add up to (1 + 2 + 3 + 4) * d / 2 * 0.5, which is the
        // 2.5 d in the score.
        fillConstant(w.decay, 0.0f);
        fillConstant(w.decayBias, decayBias);
        fillConstant(w.proj, 0.0f);
        for (long c = 0; c < 192; ++c)
            w.proj(c, c, 0) = 1.0f;  // the result itself is added
        fillConstant(w.projBias, 0.0f);
        const tensor3d x = attentionInput(192, T, 111);
        const tensor3d y = w.apply(x);
        // Both ends and an inner position. In the uniform limit the 39 other positions get 1/39
        // each; in the decaying one the single neighbour of t = 0 gets about 0.918 and the two
        // neighbours of t = 17 about 0.459 each.
        for (long t : {0L, 17L, T - 1}) {
            std::vector<double> weights(T);
            double total = 0.0;
            for (long s = 0; s < T; ++s)
                total += (weights[s] = s == t ? std::exp(-100.0) : std::exp(decayBias < 0 ? 0.0 : -2.5 * std::abs(s - t)));
            for (long c : {0L, 100L, 191L}) {
                double expected = 0.0;
                for (long s = 0; s < T; ++s) {
                    double content = w.contentBias(c);
                    for (long m = 0; m < 192; ++m)
                        content += double(w.content(c, m, 0)) * x(0, m, s);
                    expected += weights[s] / total * content;
                }
                EXPECT_NEAR(y(0, c, t) - x(0, c, t), expected, 2e-5) << decayBias << " t " << t << " c " << c;
            }
        }
    }
    // Far below zero with real queries and keys: the dot products alone.
    AttentionWeights w(192, 120);
    // The same lower limit as in the loop, now with random queries and keys, so the reference may
    // leave the decay term out altogether.
    fillConstant(w.decay, 0.0f);
    fillConstant(w.decayBias, -40.0f);
    const tensor3d x = attentionInput(192, T, 121);
    EXPECT_LT(maxDifference(w.apply(x), w.reference(x, true)), 2e-5);
}

TEST(V3LocalAttention, SwappingTwoHeadsLeavesTheOutputUnchanged)
{
    const int C = 192, D = 48;
    const AttentionWeights w(C, 130);
    // The lambdas read from the untouched w and write to this copy, so a swap needs no temporary.
    AttentionWeights swapped = w;
    auto swapRows = [&](tensor3d& t, const tensor3d& from, long rowsPerHead) {
        for (long r = 0; r < rowsPerHead; ++r)
            for (long i = 0; i < from.dimension(1); ++i) {
                t(r, i, 0) = from(rowsPerHead + r, i, 0);
                t(rowsPerHead + r, i, 0) = from(r, i, 0);
            }
    };
    auto swapBias = [&](tensor1d& t, const tensor1d& from, long rowsPerHead) {
        for (long r = 0; r < rowsPerHead; ++r) {
            t(r) = from(rowsPerHead + r);
            t(rowsPerHead + r) = from(r);
        }
    };
    // Heads 0 and 1 trade places: rows 0 to 47 with 48 to 95 in query, key and content, and rows 0
    // to 3 with 4 to 7 in decay.
    swapRows(swapped.query, w.query, D);
    swapRows(swapped.key, w.key, D);
    swapRows(swapped.content, w.content, D);
    swapRows(swapped.decay, w.decay, 4);
    swapBias(swapped.queryBias, w.queryBias, D);
    swapBias(swapped.keyBias, w.keyBias, D);
    swapBias(swapped.contentBias, w.contentBias, D);
    swapBias(swapped.decayBias, w.decayBias, 4);
    for (long o = 0; o < C; ++o)
        for (long r = 0; r < D; ++r) {
            // The projection reads the heads side by side, so its input columns are swapped too,
            // which undoes the exchange. The sums then run in another order, hence a tolerance and
            // not exact equality.
            swapped.proj(o, r, 0) = w.proj(o, D + r, 0);
            swapped.proj(o, D + r, 0) = w.proj(o, r, 0);
        }
    const tensor3d x = attentionInput(C, 60, 131);
    EXPECT_LT(maxDifference(w.apply(x), swapped.apply(x)), 1e-5);
}

// Queries, keys and content read only the first half of the channels, the decay queries only
// the second: changing the second half at one position moves only that position's decay queries.
TEST(V3LocalAttention, DecayQueriesActAtTheirOwnQueryPositionOnly)
{
    const int C = 192;
    const long T = 50, changed = 20;
    AttentionWeights w(C, 140);
    for (long o = 0; o < C; ++o)
        for (long i = C / 2; i < C; ++i)
            w.query(o, i, 0) = w.key(o, i, 0) = w.content(o, i, 0) = 0.0f;
    for (long o = 0; o < 16; ++o)
        for (long i = 0; i < C / 2; ++i)
            w.decay(o, i, 0) = 0.0f;
    const tensor3d x = attentionInput(C, T, 141);
    tensor3d moved = x;
    for (long i = C / 2; i < C; ++i)
        moved(0, i, changed) += 1.0f;
    const tensor3d a = w.apply(x), b = w.apply(moved);
    for (long t = 0; t < T; ++t)
        for (long c = 0; c < C; ++c) {
            // The input is subtracted because the attention result is added to it; what remains is
            // the result alone.
            const float deltaA = a(0, c, t) - x(0, c, t), deltaB = b(0, c, t) - moved(0, c, t);
            if (t != changed)
                ASSERT_EQ(deltaA, deltaB) << t << " " << c;
        }
    // The changed position itself must move by clearly more than float rounding. Otherwise the
    // equality above would also pass if the decay queries had no effect at all.
    float largest = 0.0f;
    for (long c = 0; c < C; ++c)
        largest = std::max(largest, std::abs((a(0, c, changed) - x(0, c, changed)) - (b(0, c, changed) - moved(0, c, changed))));
    EXPECT_GT(largest, 1e-4f);
}

TEST(V3LocalAttention, MatchesThePlainDefinitionAtBothLevelsAndOnAnyTeam)
{
    // The channel and step counts of the two levels. The head size is C / 4, so 48 and 96.
    for (const auto& [C, T] : {std::pair{192, 336L}, std::pair{384, 168L}}) {
        const AttentionWeights w(C, 150 + unsigned(C));
        const tensor3d x = attentionInput(C, T, 151);
        tensor3d one, four;
        {
            ScopedBlasThreads threads(1);
            one = w.apply(x);
        }
        {
            ScopedBlasThreads threads(4);
            four = w.apply(x);
        }
        EXPECT_LT(maxDifference(one, w.reference(x)), 5e-5) << C;
        EXPECT_TRUE(sameBits(one, four)) << C;
    }
}

} // namespace
