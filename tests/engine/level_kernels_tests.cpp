// The fused level kernels against the chains of convolution-family kernels, norms and
// activations they replace (each of those checked against naive loops elsewhere). Sizes are
// small but span several product tiles, odd lengths and single frames, so the padded views,
// the dropped grid columns and the tile seams are all crossed.
#include "demucs/conv.hpp"
#include "demucs/layers.hpp"
#include "demucs/level_kernels.hpp"
#include "tests/engine/support/blas_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>

namespace {

using namespace rerevurid;

// Inputs depend on the shape and seed alone. Within a case each input has its own seed, so mixing
// up two inputs of equal shape changes the result.
tensor3d randomTensor(long a, long b, long c, unsigned seed)
{
    tensor3d t(a, b, c);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (long i = 0; i < t.size(); ++i)
        t.data()[i] = uniform(rng);
    return t;
}

tensor1d randomVector(long n, unsigned seed)
{
    const tensor3d t = randomTensor(n, 1, 1, seed);
    return t.reshape(Eigen::array<long, 1>{n});
}

// Appends a dimension of size 1, which turns a kernel with taps along the rows into the
// four-dimensional form conv2d expects. The element order stays the same, so the fused kernels can
// read the original three-dimensional tensor.
tensor4d widen(const tensor3d& w)
{
    return w.reshape(Eigen::array<long, 4>{w.dimension(0), w.dimension(1), w.dimension(2), 1});
}

// Both results come from the same inputs within one run: expected from the chain of separate
// kernels, actual from the fused one.
struct Outputs {
    tensor3d expected, actual;
};

// Every call of run rebuilds its inputs from fixed seeds, so results of separate calls can be
// compared with each other. The workspace comes from the test, which decides whether scratch
// memory is shared between calls.
struct KernelCase {
    std::string name;
    std::function<Outputs(level_workspace&)> run;
};

// GoogleTest prints a parameter through this operator in its messages; without it the case would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const KernelCase& c)
{
    return os << c.name;
}

// Encoder convolution: 8 taps, stride 4, padding 2 along the rows, then GELU.
template <int Cin, int Cout>
KernelCase stridedCase(long rows, long frames)
{
    // The name becomes part of the test's name, so it must be unique within the suite and hold
    // letters, digits and underscores only.
    return {"strided_" + std::to_string(Cin) + "_" + std::to_string(rows) + "x" + std::to_string(frames),
            [=](level_workspace& ws) {
                const tensor3d x = randomTensor(Cin, rows, frames, 1);
                const tensor3d w = randomTensor(Cout, Cin, 8, 2);
                const tensor1d b = randomVector(Cout, 3);
                Outputs o{conv2d_fused_gelu<Cin, Cout, 8, 1, 4, 1, 2, 0, 1, 1>(x, widen(w), b), {}};
                // The fused kernel writes through a bare pointer and cannot allocate, so its
                // output is sized first, from the chain's result. The row count is (rows + 2 * 2 -
                // 8) / 4 + 1 rounded down: 64 rows give 16, and 4001 give 1000 with one input row
                // left over.
                o.actual = tensor3d(o.expected.dimensions());
                strided_conv_gelu(x.data(), Cin, rows, frames, w.data(), b.data(), Cout, o.actual.data(), ws);
                return o;
            }};
}

// One dconv residual layer along the frames of each row (rows are the slices).
template <int C>
KernelCase dconvCase(long rows, long frames, int dilation)
{
    return {"dconv_" + std::to_string(C) + "_" + std::to_string(rows) + "x" + std::to_string(frames) + "_dilation_"
                + std::to_string(dilation),
            [=](level_workspace& ws) {
                // The hidden width is an eighth of the channels: 6 for 48 and 48 for 384.
                constexpr int H = C / 8;
                const tensor3d x = randomTensor(C, rows, frames, 4);
                const tensor3d w0 = randomTensor(H, C, 3, 5), w3 = randomTensor(2 * C, H, 1, 6);
                const tensor1d b0 = randomVector(H, 7), n1w = randomVector(H, 8), n1b = randomVector(H, 9);
                const tensor1d b3 = randomVector(2 * C, 10), n2w = randomVector(2 * C, 11);
                const tensor1d n2b = randomVector(2 * C, 12), scale = randomVector(C, 13);
                // The chain on (rows, C, frames): every row a sequence along the frames.
                const tensor3d byRow = x.shuffle(Eigen::array<int, 3>{1, 0, 2});
                // Padding equal to the dilation keeps the length with 3 taps: 80 frames at
                // dilation 2 become 80 + 4 - 4 = 80, so the residual sum below lines up. Dilation
                // is a template argument of conv1d, so the runtime value picks one of two
                // instantiations, and any value other than 1 runs the chain at dilation 2.
                tensor3d y = dilation == 1 ? conv1d<C, H, 3, 1, 1, 1>(byRow, w0, b0)
                                           : conv1d<C, H, 3, 1, 2, 2>(byRow, w0, b0);
                y = group_norm_fused_gelu(y, n1w, n1b, 1e-5f);
                // The 1-tap convolution widens the H hidden channels to 2C, so that the GLU after
                // the second norm halves them back to C, matching the input it is added to.
                y = conv1d<H, 2 * C, 1, 1, 0, 1>(y, w3, b3);
                y = glu(group_norm(y, n2w, n2b, 1, 1e-5f), 1);
                // The residual sum is the input plus the branch scaled per channel.
                tensor3d sum = byRow;
                for (long r = 0; r < rows; ++r)
                    for (long c = 0; c < C; ++c)
                        for (long f = 0; f < frames; ++f)
                            sum(r, c, f) += y(r, c, f) * scale(c);
                // Swapping the first two axes a second time restores the (C, rows, frames) layout.
                // The actual side starts as a copy of x because dconv_layer updates its data in
                // place.
                Outputs o{sum.shuffle(Eigen::array<int, 3>{1, 0, 2}), x};
                // The struct is filled by position with bare pointers, so the order must follow
                // its fields, and the tensors must live until dconv_layer returns.
                const dconv_layer_weights weights{w0.data(), b0.data(), n1w.data(), n1b.data(), w3.data(),
                                                  b3.data(), n2w.data(), n2b.data(), scale.data()};
                dconv_layer(o.actual.data(), C, rows, rows * frames, frames, dilation, weights, ws);
                return o;
            }};
}

// Encoder rewrite: 1 x 1 convolution to 2C channels, then GLU over the channels.
template <int Cin, int C>
KernelCase pointwiseCase(long positions)
{
    return {"pointwise_" + std::to_string(Cin) + "_" + std::to_string(positions), [=](level_workspace& ws) {
                // A 1 x 1 convolution looks at no neighbours, so rows and frames need not be told
                // apart and all positions go on one axis.
                const tensor3d x = randomTensor(Cin, positions, 1, 14);
                const tensor3d w = randomTensor(2 * C, Cin, 1, 15);
                const tensor1d b = randomVector(2 * C, 16);
                Outputs o{glu(conv2d<Cin, 2 * C, 1, 1, 1, 1, 0, 0, 1, 1>(x, widen(w), b), 0), {}};
                o.actual = tensor3d(o.expected.dimensions());
                pointwise_conv_glu(x.data(), Cin, positions, w.data(), b.data(), C, o.actual.data(), ws);
                return o;
            }};
}

// Decoder rewrite of (in + skip): 3 x 3 (frequency) or 3 x 1 (time) convolution, then GLU.
template <int C>
KernelCase rewriteCase(long rows, long frames, int width)
{
    return {"rewrite_" + std::to_string(C) + "_" + std::to_string(rows) + "x" + std::to_string(frames) + "_width_"
                + std::to_string(width),
            [=](level_workspace& ws) {
                // The two inputs stay separate for the fused kernel, which does the addition
                // itself; the chain receives the finished sum.
                const tensor3d a = randomTensor(C, rows, frames, 17), b = randomTensor(C, rows, frames, 18);
                // Nine taps are drawn on one axis and reshaped to 3 x 3, which keeps their storage
                // order, so the fused kernel reads the same data in either case. Width 1 needs
                // three taps along the rows alone.
                const tensor4d w = width == 3 ? tensor4d(widen(randomTensor(2 * C, C, 9, 19))
                                                             .reshape(Eigen::array<long, 4>{2 * C, C, 3, 3}))
                                              : widen(randomTensor(2 * C, C, 3, 19));
                const tensor1d bias = randomVector(2 * C, 20);
                const tensor3d sum = a + b;
                // Padding is 1 along every axis that has 3 taps, so rows and frames keep their
                // size; for width 1 the frames need none.
                const tensor3d conv = width == 3 ? conv2d<C, 2 * C, 3, 3, 1, 1, 1, 1, 1, 1>(sum, w, bias)
                                                 : conv2d<C, 2 * C, 3, 1, 1, 1, 1, 0, 1, 1>(sum, w, bias);
                Outputs o{glu(conv, 0), {}};
                o.actual = tensor3d(o.expected.dimensions());
                rewrite_conv_glu(a.data(), b.data(), C, rows, frames, width, w.data(), bias.data(), o.actual.data(),
                                 ws);
                return o;
            }};
}

// Decoder transposed convolution (8 taps, stride 4), cropped to rows [2, 2 + keep).
template <int Cin, int Cout, bool Gelu>
KernelCase transposedCase(long rows, long frames, long keep)
{
    return {"transposed_" + std::to_string(Cin) + "_" + std::to_string(Cout) + "_" + std::to_string(rows) + "x"
                + std::to_string(frames) + "_keep_" + std::to_string(keep) + (Gelu ? "_gelu" : ""),
            [=](level_workspace& ws) {
                const tensor3d x = randomTensor(Cin, rows, frames, 21);
                const tensor4d w = widen(randomTensor(Cin, Cout, 8, 22));
                const tensor1d b = randomVector(Cout, 23);
                // The uncropped output has (rows - 1) * 4 + 8 rows, and 2 + keep must not exceed
                // that. 33 rows give 136, of which 132 are kept and 2 dropped at each end; 2500
                // give 10004, where keeping 10001 drops 2 in front and 1 behind.
                const tensor3d full = Gelu ? conv2d_tr_fused_gelu<Cin, Cout, 8, 1, 4, 1, 0, 0, 1, 1>(x, w, b)
                                           : conv2d_tr<Cin, Cout, 8, 1, 4, 1, 0, 0, 1, 1>(x, w, b);
                // Cropping after the GELU gives the same values as cropping before it, since the
                // activation works on each element alone.
                Outputs o{full.slice(Eigen::array<long, 3>{0, 2, 0}, Eigen::array<long, 3>{Cout, keep, frames}), {}};
                o.actual = tensor3d(o.expected.dimensions());
                transposed_conv_crop(x.data(), Cin, rows, frames, w.data(), b.data(), Cout, keep, Gelu,
                                     o.actual.data(), ws);
                return o;
            }};
}

class LevelKernel : public ::testing::TestWithParam<KernelCase> {};

TEST_P(LevelKernel, AgreesWithTheKernelChainItReplaces)
{
    level_workspace ws(1L << 14);  // tiles of 512 columns or more: most cases cross tile seams
    // Twice on one workspace: the second run reuses scratch left dirty by the first.
    for (int run = 0; run < 2; ++run) {
        const Outputs o = GetParam().run(ws);
        ASSERT_EQ(o.actual.dimensions(), o.expected.dimensions());
        // The tolerance is absolute up to a magnitude of 1 and relative above it: an expected 0.01
        // may be off by 1e-4, an expected 20 by 2e-3. Both sides share one flat index, which is
        // why the dimensions are checked first.
        for (long i = 0; i < o.actual.size(); ++i)
            ASSERT_NEAR(o.actual.data()[i], o.expected.data()[i], 1e-4f * std::max(1.0f, std::abs(o.expected.data()[i])))
                << "run " << run << ", element " << i;
    }
}

// Tiles, frames and hidden planes are spread over the cores; the sums of the norm statistics
// must still be taken in one order, whatever the thread count.
TEST_P(LevelKernel, GivesTheSameBitsOnOneThreadAsOnFourAndEight)
{
    level_workspace ws(1L << 14);
    tensor3d on_one;
    {
        // The inner scope ends this guard before the loop below creates guards with other thread
        // counts.
        const ScopedBlasThreads threads(1);
        on_one = GetParam().run(ws).actual;
    }
    for (const int count : {4, 8}) {
        const ScopedBlasThreads threads(count);
        const tensor3d on_many = GetParam().run(ws).actual;
        // Float addition is not associative, so a sum grouped differently for another thread count
        // could differ in its last bits. Exact equality catches that where a tolerance would hide
        // it.
        for (long i = 0; i < on_one.size(); ++i)
            ASSERT_EQ(on_many.data()[i], on_one.data()[i]) << "element " << i << " on " << count << " threads";
    }
}

// The shapes run from a single position (rewrite 1 x 1) to long single-frame inputs such as 2500
// rows, with one long slice (dconv 1 x 3000) and a wide, short one (384 channels, 2 x 12) as
// opposite extremes.
INSTANTIATE_TEST_SUITE_P(
    Engine, LevelKernel,
    ::testing::Values(stridedCase<4, 48>(64, 5), stridedCase<4, 48>(64, 40), stridedCase<2, 48>(4001, 1), stridedCase<48, 96>(37, 3),
                      dconvCase<48>(9, 40, 1), dconvCase<48>(9, 80, 2), dconvCase<96>(3, 30, 2), dconvCase<48>(1, 3000, 2),
                      dconvCase<384>(2, 12, 1), pointwiseCase<48, 48>(6000), pointwiseCase<96, 96>(50),
                      rewriteCase<48>(40, 70, 3), rewriteCase<48>(70, 40, 3), rewriteCase<96>(5, 4, 3), rewriteCase<48>(3000, 1, 1),
                      rewriteCase<96>(2999, 1, 1), rewriteCase<48>(1, 1, 1), rewriteCase<48>(40, 3, 1),
                      transposedCase<96, 48, true>(33, 40, 132), transposedCase<48, 16, false>(17, 3, 68),
                      transposedCase<48, 8, false>(2500, 1, 10001), transposedCase<48, 8, true>(7, 1, 29)),
    [](const ::testing::TestParamInfo<KernelCase>& info) { return info.param.name; });

} // namespace
