// The convolution family against naive reference loops, for every layer geometry of the network
// at its real channel counts on small spatial sizes; plus the length rules of the layer table.
#include "demucs/conv.hpp"
#include "demucs/layers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace {

using namespace rerevurid;

// Works for tensors of whatever rank, because it fills the flat storage through data() instead of
// indexing. The generator is seeded on each call, so one seed gives the same values again, and
// callers pass a different seed for input, weight and bias so that the three are unrelated.
template <class T>
T randomTensor(const std::array<long, T::NumDimensions>& dims, unsigned seed)
{
    T t(dims);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (long i = 0; i < t.size(); ++i)
        t.data()[i] = uniform(rng);
    return t;
}

// The exact GELU with the error function, in double, so its own rounding does not count against
// the float kernels compared with it.
double geluReference(double v)
{
    return 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
}

// Reference sums in double, with the sum of |terms| to bound float rounding.
struct Reference {
    // Both vectors are flat and share one layout. magnitude holds |bias| plus the sum of |weight *
    // input| for the same output element.
    std::vector<double> value, magnitude;
    std::array<long, 3> dims;
    // First index fastest: with dims {16, 4, 3}, element (2, 3, 1) sits at 2 + 16 * (3 + 4 * 1) =
    // 114. dims must be set before the first call, since the offset is computed from it.
    double& at(std::vector<double>& v, long a, long b, long c) { return v[a + dims[0] * (b + dims[1] * c)]; }
};

// The kind decides three things together: the shape of the input, the order of the weight's first
// two extents and which reference loop runs.
enum class Kind { forward2d, transposed2d, forward1d, transposed1d };

// One layer under test. The kernels take their geometry as template arguments, so run hides a
// fixed instantiation behind a common signature, while g repeats the same numbers at run time for
// the reference loops. The two must agree, which is why the builders below fill both from one set
// of template parameters.
struct ConvCase {
    // Also the source of the test's name, so it must stay unique after every non-alphanumeric
    // character has become an underscore.
    std::string layer;
    Kind kind;
    conv_geometry g;
    // Tells the test to pass the reference sum through geluReference before comparing; the
    // reference loops themselves never apply it.
    bool gelu;
    std::function<tensor3d(const tensor3d&, const tensor4d&, const tensor1d&)> run;
};

// Lets GoogleTest print a failing parameter as its layer name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const ConvCase& c)
{
    return os << c.layer;
}

// The weight a case needs, always held as rank 4; 1-D cases drop the trailing extent of 1.
tensor3d asRank3(const tensor4d& w)
{
    // The reshape needs an equal element count, which holds because the 1-D builders set the
    // kernel width to 1; w(a, b, k, 0) is then read as (a, b, k).
    return w.reshape(Eigen::array<long, 3>{w.dimension(0), w.dimension(1), w.dimension(2)});
}

// The geometry lists each height value before its width value: kernel, stride, padding, dilation.
// A 1-D layer uses the height for its length and gets the neutral width values 1, 1, 0 and 1, so
// the general loops in referenceFor need no special case for it.
template <int Cin, int Cout, int K, int S, int P, int D, bool Gelu>
ConvCase forward1d(std::string layer)
{
    return {layer, Kind::forward1d, {Cin, Cout, K, 1, S, 1, P, 0, D, 1}, Gelu,
            [](const tensor3d& x, const tensor4d& w, const tensor1d& b) {
                // The branch not taken is discarded when the builder is instantiated, so a case
                // instantiates only the kernel it runs.
                if constexpr (Gelu)
                    return conv1d_fused_gelu<Cin, Cout, K, S, P, D>(x, asRank3(w), b);
                else
                    return conv1d<Cin, Cout, K, S, P, D>(x, asRank3(w), b);
            }};
}

// Same geometry layout as forward1d, but Kind::transposed1d makes weightFor put the input channels
// first and sends the reference to its spreading rule.
template <int Cin, int Cout, int K, int S, int P, int D, bool Gelu>
ConvCase transposed1d(std::string layer)
{
    return {layer, Kind::transposed1d, {Cin, Cout, K, 1, S, 1, P, 0, D, 1}, Gelu,
            [](const tensor3d& x, const tensor4d& w, const tensor1d& b) {
                if constexpr (Gelu)
                    return conv1d_tr_fused_gelu<Cin, Cout, K, S, P, D>(x, asRank3(w), b);
                else
                    return conv1d_tr<Cin, Cout, K, S, P, D>(x, asRank3(w), b);
            }};
}

// A 3 × 3 kernel with stride and padding 1 keeps both extents: 5 rows give (5 + 2 - 2 - 1) / 1 + 1
// = 5. It is the one builder with a kernel wider than 1, so the width taps and the width padding
// are exercised through it.
template <int Cin, int Cout>
ConvCase decoderRewrite(std::string layer)
{
    return {layer, Kind::forward2d, {Cin, Cout, 3, 3, 1, 1, 1, 1, 1, 1}, false,
            [](const tensor3d& x, const tensor4d& w, const tensor1d& b) {
                return conv2d<Cin, Cout, 3, 3, 1, 1, 1, 1, 1, 1>(x, w, b);
            }};
}

// Kernel 8 and stride 4 act on the height only; the width passes through. The 5 rows of the small
// input become (5 - 1) * 4 + 8 = 24.
template <int Cin, int Cout, bool Gelu>
ConvCase decoderTransposed(std::string layer)
{
    return {layer, Kind::transposed2d, {Cin, Cout, 8, 1, 4, 1, 0, 0, 1, 1}, Gelu,
            [](const tensor3d& x, const tensor4d& w, const tensor1d& b) {
                if constexpr (Gelu)
                    return conv2d_tr_fused_gelu<Cin, Cout, 8, 1, 4, 1, 0, 0, 1, 1>(x, w, b);
                else
                    return conv2d_tr<Cin, Cout, 8, 1, 4, 1, 0, 0, 1, 1>(x, w, b);
            }};
}

// C must be a multiple of 8, because the residual branch narrows to C / 8 channels: 48 gives 6 and
// 384 gives 48. The dilated layer pairs padding 2 with dilation 2, so a length of 13 stays 13 + 4
// - 4 - 1 + 1 = 13.
template <int C>
std::vector<ConvCase> levelCases()
{
    // The channel count in the name keeps the four levels apart; without it their test names would
    // collide.
    const std::string at = " at " + std::to_string(C) + " channels";
    return {
        forward1d<C, 2 * C, 1, 1, 0, 1, false>("encoder rewrite" + at),
        forward1d<C, 2 * C, 3, 1, 1, 1, false>("time decoder rewrite" + at),
        forward1d<C, C / 8, 3, 1, 1, 1, false>("dconv layer 0 convolution" + at),
        forward1d<C, C / 8, 3, 1, 2, 2, false>("dconv layer 1 dilated convolution" + at),
        forward1d<C / 8, 2 * C, 1, 1, 0, 1, false>("dconv 1x1 expansion" + at),
        decoderRewrite<C, 2 * C>("frequency decoder rewrite" + at),
    };
}

// Gives 41 cases: 17 listed singly, then six for each of four channel counts. A dilation of 0 is
// usable only with a one-tap kernel, where the dilation is multiplied by kernel - 1 = 0.
std::vector<ConvCase> everyInstance()
{
    std::vector<ConvCase> cases = {
        forward1d<4, 48, 8, 4, 2, 1, true>("frequency encoder 0"),
        forward1d<2, 48, 8, 4, 2, 1, true>("time encoder 0"),
        forward1d<48, 96, 8, 4, 2, 1, true>("encoder 1"),
        forward1d<96, 192, 8, 4, 2, 1, true>("encoder 2"),
        forward1d<192, 384, 8, 4, 2, 1, true>("encoder 3"),
        forward1d<384, 512, 1, 1, 0, 1, false>("channel upsampler"),
        forward1d<512, 384, 1, 1, 0, 0, false>("channel downsampler (dilation 0)"),
        decoderTransposed<384, 192, true>("frequency decoder 0 transposed"),
        decoderTransposed<192, 96, true>("frequency decoder 1 transposed"),
        decoderTransposed<96, 48, true>("frequency decoder 2 transposed"),
        decoderTransposed<48, 16, false>("frequency decoder 3 transposed, 4 sources"),
        decoderTransposed<48, 24, false>("frequency decoder 3 transposed, 6 sources"),
        transposed1d<384, 192, 8, 4, 0, 1, true>("time decoder 0 transposed"),
        transposed1d<192, 96, 8, 4, 0, 1, true>("time decoder 1 transposed"),
        transposed1d<96, 48, 8, 4, 0, 1, true>("time decoder 2 transposed"),
        transposed1d<48, 8, 8, 4, 0, 1, false>("time decoder 3 transposed, 4 sources"),
        transposed1d<48, 12, 8, 4, 0, 1, false>("time decoder 3 transposed, 6 sources"),
    };
    for (auto level : {levelCases<48>(), levelCases<96>(), levelCases<192>(), levelCases<384>()})
        cases.insert(cases.end(), level.begin(), level.end());
    return cases;
}

// Small inputs: odd lengths so the strided forward rule rounds up, and two sequences or columns
// so that the width is carried through.
std::array<long, 3> inputDims(const ConvCase& c)
{
    // Length 13 through kernel 8, stride 4, padding 2 leaves 9 / 4 = 2.25, which rounds up to 3
    // and gives 4 outputs; rounding down would give 3, so a wrong rule shows as a wrong shape.
    switch (c.kind) {
    case Kind::forward2d:
    case Kind::transposed2d:
        // Channels, height, width.
        return {c.g.cin, 5, 3};
    case Kind::forward1d:
    case Kind::transposed1d:
        // Batch, channels, length.
        return {2, c.g.cin, 13};
    }
    // Not reached for the four kinds above; it only gives the function a value on every path.
    return {};
}

// Forward weights are (cout, cin, kh, kw) and transposed ones (cin, cout, kh, kw). referenceFor
// indexes them in the same order, so the two must change together.
tensor4d weightFor(const ConvCase& c, unsigned seed)
{
    const bool transposed = c.kind == Kind::transposed1d || c.kind == Kind::transposed2d;
    return randomTensor<tensor4d>({long{transposed ? c.g.cin : c.g.cout}, long{transposed ? c.g.cout : c.g.cin}, long{c.g.kh}, long{c.g.kw}},
                                  seed);
}

// y(co, ho, wo) in the kernels' own (C, H, W) terms; 1-D cases map (B, C, L) onto (C, L, B).
Reference referenceFor(const ConvCase& c, const tensor3d& x, const tensor4d& w, const tensor1d& b)
{
    // From here on a 1-D case is treated as an image whose rows are the length and whose columns
    // are the sequences of the batch. With a kernel width of 1 the columns never mix, so each
    // sequence is summed on its own.
    const bool oneD = c.kind == Kind::forward1d || c.kind == Kind::transposed1d;
    const long C = oneD ? x.dimension(1) : x.dimension(0);
    const long H = oneD ? x.dimension(2) : x.dimension(1);
    const long W = oneD ? x.dimension(0) : x.dimension(2);
    // The one place that knows both input layouts; the loops below ask for (channel, row, column)
    // only.
    auto xin = [&](long ci, long h, long wi) { return double(oneD ? x(wi, ci, h) : x(ci, h, wi)); };
    const conv_geometry& g = c.g;
    Reference r;
    if (c.kind == Kind::forward1d || c.kind == Kind::forward2d) {
        // The division is done in double so that ceil sees the fraction; an integer division would
        // already have dropped it.
        const long hout = (long)std::ceil(double(H + 2 * g.ph - g.dh * (g.kh - 1) - 1) / g.sh) + 1;
        const long wout = (long)std::ceil(double(W + 2 * g.pw - g.dw * (g.kw - 1) - 1) / g.sw) + 1;
        // Set before the first call to at, which computes its offsets from dims.
        r.dims = {g.cout, hout, wout};
        r.value.assign(g.cout * hout * wout, 0.0);
        r.magnitude.assign(r.value.size(), 0.0);
        for (long co = 0; co < g.cout; ++co)
            for (long ho = 0; ho < hout; ++ho)
                for (long wo = 0; wo < wout; ++wo) {
                    // The bias enters the magnitude too, since adding it can round like any other
                    // term.
                    double sum = b(co), mag = std::abs(b(co));
                    for (long ci = 0; ci < C; ++ci)
                        for (long kh = 0; kh < g.kh; ++kh)
                            for (long kw = 0; kw < g.kw; ++kw) {
                                // Maps an output position and a tap to an input position. With
                                // padding 2, output row 0 and tap 0 give row -2, which lies in the
                                // padding.
                                const long h = ho * g.sh - g.ph + kh * g.dh, wi = wo * g.sw - g.pw + kw * g.dw;
                                // Skipping a term equals reading a zero. It covers the padding in
                                // front and also the overhang that rounding up causes at the end:
                                // for length 13, output row 3 of the 8-tap kernel reads rows 10 to
                                // 17, and only 10, 11 and 12 exist.
                                if (h < 0 || h >= H || wi < 0 || wi >= W)
                                    continue;
                                const double term = double(w(co, ci, kh, kw)) * xin(ci, h, wi);
                                sum += term;
                                mag += std::abs(term);
                            }
                    r.at(r.value, co, ho, wo) = sum;
                    r.at(r.magnitude, co, ho, wo) = mag;
                }
    } else {
        // Input row h adds to kh consecutive output rows starting at h * sh, so the last row ends
        // at (H - 1) * sh + kh: 13 becomes 56. This branch does not read padding, dilation or
        // kernel width and holds for the values 0, 1 and 1 that the transposed builders set.
        const long hout = (H - 1) * g.sh + g.kh;
        r.dims = {g.cout, hout, W};
        r.value.assign(g.cout * hout * W, 0.0);
        r.magnitude.assign(r.value.size(), 0.0);
        for (long co = 0; co < g.cout; ++co)
            for (long ho = 0; ho < hout; ++ho)
                for (long wo = 0; wo < W; ++wo) {
                    double sum = b(co), mag = std::abs(b(co));
                    for (long ci = 0; ci < C; ++ci)
                        for (long h = 0; h < H; ++h) {
                            // Written from the output's side: which tap of input row h lands on
                            // row ho. With stride 4 and 8 taps, row 12 takes tap 4 of input row 2
                            // and tap 0 of row 3; row 1 would need tap 8 and is skipped. No output
                            // row has more than two contributors.
                            const long kh = ho - h * g.sh;
                            if (kh < 0 || kh >= g.kh)
                                continue;
                            const double term = xin(ci, h, wo) * double(w(ci, co, kh, 0));
                            sum += term;
                            mag += std::abs(term);
                        }
                    r.at(r.value, co, ho, wo) = sum;
                    r.at(r.magnitude, co, ho, wo) = mag;
                }
    }
    return r;
}

class EveryConvolutionInstance : public ::testing::TestWithParam<ConvCase> {};

// Runs one kernel on random data and compares every output element with referenceFor. The shape is
// checked first, then the values.
TEST_P(EveryConvolutionInstance, AgreesWithTheNaiveSum)
{
    const ConvCase& c = GetParam();
    // The three seeds must differ, or input, weight and bias would start with the same numbers.
    const tensor3d x = randomTensor<tensor3d>(inputDims(c), 1);
    const tensor4d w = weightFor(c, 2);
    const tensor1d b = randomTensor<tensor1d>({long{c.g.cout}}, 3);
    const tensor3d y = c.run(x, w, b);
    const Reference r = referenceFor(c, x, w, b);

    const bool oneD = c.kind == Kind::forward1d || c.kind == Kind::transposed1d;
    // 1-D results are (B, Cout, L): the reference's width is the batch.
    const std::array<long, 3> expectedDims =
        oneD ? std::array<long, 3>{r.dims[2], r.dims[0], r.dims[1]} : r.dims;
    // This must stop the test on failure, because the loops below index y with the reference's
    // extents and would read outside a smaller result.
    ASSERT_EQ(y.dimensions(), expectedDims);
    for (long co = 0; co < r.dims[0]; ++co)
        for (long ho = 0; ho < r.dims[1]; ++ho)
            for (long wo = 0; wo < r.dims[2]; ++wo) {
                // The same offset as in Reference::at, used for both value and magnitude.
                const std::size_t i = co + r.dims[0] * (ho + r.dims[1] * wo);
                // The activation follows the complete sum, bias included.
                const double expected = c.gelu ? geluReference(r.value[i]) : r.value[i];
                const float got = oneD ? y(wo, co, ho) : y(co, ho, wo);
                // The allowance grows with the sum of |terms|, not with the result: terms of total
                // size 100 that cancel to nearly 0 may still be off by 1e-5 * 100 + 1e-6, about
                // 0.001. The constant part covers elements whose terms are all tiny.
                ASSERT_NEAR(got, expected, 1e-5 * r.magnitude[i] + 1e-6)
                    << "at (" << co << ", " << ho << ", " << wo << ")";
            }
}

// Test names may hold only letters, digits and underscores, so "channel downsampler (dilation 0)"
// becomes channel_downsampler__dilation_0_.
INSTANTIATE_TEST_SUITE_P(Engine, EveryConvolutionInstance, ::testing::ValuesIn(everyInstance()),
                         [](const ::testing::TestParamInfo<ConvCase>& info) {
                             std::string name;
                             for (char ch : info.param.layer)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// ---------------------------------------------------------------------------------------------

TEST(ConvolutionFamily, FusedVariantsAreGeluOfThePlainOnesBitForBit)
{
    // Nine rows with kernel 8, stride 4 and padding 2 give 5 / 4 rounded up plus 1, so 3 output
    // rows; the transposed kernel turns the same nine rows into 40.
    const tensor3d x = randomTensor<tensor3d>({48, 9, 4}, 4);
    const tensor4d w = randomTensor<tensor4d>({96, 48, 8, 1}, 5);
    // Input channels come first here, the reverse of w; both kernels produce 96 channels, so they
    // can share one bias.
    const tensor4d wt = randomTensor<tensor4d>({48, 96, 8, 1}, 6);
    const tensor1d b = randomTensor<tensor1d>({96}, 7);
    const tensor3d plain = conv2d<48, 96, 8, 1, 4, 1, 2, 0, 1, 1>(x, w, b);
    const tensor3d fused = conv2d_fused_gelu<48, 96, 8, 1, 4, 1, 2, 0, 1, 1>(x, w, b);
    const tensor3d plainTr = conv2d_tr<48, 96, 8, 1, 4, 1, 0, 0, 1, 1>(x, wt, b);
    const tensor3d fusedTr = conv2d_tr_fused_gelu<48, 96, 8, 1, 4, 1, 0, 0, 1, 1>(x, wt, b);
    // Exact equality is meant: the fused kernel has to reach the same sum, rounded the same way,
    // and put it through the same GELU function as gelu_value. The erf reference would be too
    // strict here, as it is a different computation.
    for (long i = 0; i < plain.size(); ++i)
        ASSERT_EQ(fused.data()[i], gelu_value(plain.data()[i]));
    for (long i = 0; i < plainTr.size(); ++i)
        ASSERT_EQ(fusedTr.data()[i], gelu_value(plainTr.data()[i]));
}

TEST(ConvolutionFamily, TransposedSpreadsOneValueOverItsEightTapsAndAddsOverlaps)
{
    const tensor4d w = randomTensor<tensor4d>({48, 16, 8, 1}, 8);
    tensor1d b(16);
    // A new Eigen tensor is not initialised. With the bias at zero the output consists of weights
    // alone.
    b.setZero();
    tensor3d x(48, 6, 2);
    x.setZero();
    x(5, 2, 1) = 1.0f;  // single value at (ci 5, h 2, column 1)
    tensor3d y = conv2d_tr<48, 16, 8, 1, 4, 1, 0, 0, 1, 1>(x, w, b);
    // Six input rows give (6 - 1) * 4 + 8 = 28 output rows, and input row 2 covers rows 8 to 15.
    // Equality can be exact because one product has the factor 1 and the others are zero. Column 0
    // must stay empty, which shows that columns do not leak into each other.
    for (long co = 0; co < 16; ++co)
        for (long ho = 0; ho < 28; ++ho) {
            const bool tap = ho >= 8 && ho < 16;
            EXPECT_EQ(y(co, ho, 1), tap ? w(5, co, ho - 8, 0) : 0.0f);
            EXPECT_EQ(y(co, ho, 0), 0.0f);
        }
    x(5, 3, 1) = 1.0f;  // its neighbour: taps j and 4 + j meet on rows 12..15
    y = conv2d_tr<48, 16, 8, 1, 4, 1, 0, 0, 1, 1>(x, w, b);
    // Row 13, for example, adds tap 5 of input row 2 to tap 1 of input row 3. The sum may be
    // rounded, so a few units in the last place are allowed.
    for (long co = 0; co < 16; ++co)
        for (long j = 0; j < 4; ++j)
            EXPECT_FLOAT_EQ(y(co, 12 + j, 1), w(5, co, 4 + j, 0) + w(5, co, j, 0));
}

TEST(ConvolutionFamily, EmptyAndZeroInputsGiveTheBias)
{
    const tensor4d wt = randomTensor<tensor4d>({48, 16, 8, 1}, 9);
    const tensor4d w = randomTensor<tensor4d>({96, 48, 3, 3}, 10);
    const tensor1d b16 = randomTensor<tensor1d>({16}, 11);
    const tensor1d b96 = randomTensor<tensor1d>({96}, 12);

    // Height 0: four rows of bias; the width is carried through, and width 0 has no elements.
    const tensor3d fourRows = conv2d_tr<48, 16, 8, 1, 4, 1, 0, 0, 1, 1>(tensor3d(48, 0, 3), wt, b16);
    // The height follows from the length rule: (0 - 1) * 4 + 8 = 4. No input row reaches these
    // rows, so nothing but the bias can be in them.
    ASSERT_EQ(fourRows.dimensions(), (std::array<long, 3>{16, 4, 3}));
    for (long co = 0; co < 16; ++co)
        EXPECT_EQ(fourRows(co, 3, 2), b16(co));
    // The extra parentheses keep the commas between template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((conv2d_tr<48, 16, 8, 1, 4, 1, 0, 0, 1, 1>(tensor3d(48, 5, 0), wt, b16).size()), 0);
    // For the forward kernel height 0 gives 0 + 2 - 2 - 1 + 1 = 0 rows, so unlike the transposed
    // case there is no row to hold a bias.
    EXPECT_EQ((conv2d<48, 96, 3, 3, 1, 1, 1, 1, 1, 1>(tensor3d(48, 0, 4), w, b96).size()), 0);

    // All-zero input: the bias everywhere, padding included.
    tensor3d zeros(48, 4, 3);
    zeros.setZero();
    const tensor3d y = conv2d<48, 96, 3, 3, 1, 1, 1, 1, 1, 1>(zeros, w, b96);
    for (long co = 0; co < 96; ++co)
        for (long h = 0; h < 4; ++h)
            for (long wo = 0; wo < 3; ++wo)
                ASSERT_EQ(y(co, h, wo), b96(co));
}

TEST(ConvolutionFamily, OneTapKernelIgnoresItsDilation)
{
    // Dilation is the distance between taps, and a single tap has no neighbour. Both calls
    // therefore read the same inputs, keep the length at 7 and must agree exactly.
    const tensor3d x = randomTensor<tensor3d>({1, 512, 7}, 13);
    const tensor3d w = randomTensor<tensor3d>({384, 512, 1}, 14);
    const tensor1d b = randomTensor<tensor1d>({384}, 15);
    const tensor3d d0 = conv1d<512, 384, 1, 1, 0, 0>(x, w, b);
    const tensor3d d1 = conv1d<512, 384, 1, 1, 0, 1>(x, w, b);
    for (long i = 0; i < d0.size(); ++i)
        ASSERT_EQ(d0.data()[i], d1.data()[i]);
}

TEST(ConvolutionFamily, EachSequenceOfABatchEqualsItsOwnCall)
{
    // Three sequences with the dilated residual geometry, which keeps the length at 11. A kernel
    // that mixed sequences or mistook the batch for another extent would differ from the single
    // calls.
    const tensor3d x = randomTensor<tensor3d>({3, 96, 11}, 16);
    const tensor3d w = randomTensor<tensor3d>({12, 96, 3}, 17);
    const tensor1d b = randomTensor<tensor1d>({12}, 18);
    const tensor3d batch = conv1d<96, 12, 3, 1, 2, 2>(x, w, b);
    for (long s = 0; s < 3; ++s) {
        // The slice keeps a batch extent of 1, so the single call takes the same rank-3 input; its
        // result is read at sequence 0.
        const tensor3d one = conv1d<96, 12, 3, 1, 2, 2>(
            tensor3d(x.slice(Eigen::array<long, 3>{s, 0, 0}, Eigen::array<long, 3>{1, 96, 11})), w, b);
        // A small tolerance instead of equality leaves room for sums that are rounded in another
        // order when the batch is smaller.
        for (long c = 0; c < 12; ++c)
            for (long l = 0; l < 11; ++l)
                ASSERT_NEAR(batch(s, c, l), one(0, c, l), 1e-5f);
    }
}

TEST(ConvolutionFamily, ColumnMatrixHoldsTheWindowsWithZeroPadding)
{
    tensor3d x(2, 3, 1);  // x(c, h, 0) = 10c + h
    for (long c = 0; c < 2; ++c)
        for (long h = 0; h < 3; ++h)
            x(c, h, 0) = 10.0f * c + h;
    // Kernel 3, stride 1, padding 1: positions 0..2, taps q = c + 2 * kh.
    const matrix_f m = im2col<3, 1, 1, 1, 1, 0, 1, 1>(x);
    // The rows are written in reading order, whatever the storage order. Row 4 is channel 0 at tap
    // 2: positions 0 and 1 read heights 1 and 2, and position 2 falls into the padding. Since x(0,
    // 0, 0) is itself 0, the channel 1 rows are what tell a real value from padding.
    matrix_f expected(6, 3);
    expected << 0, 0, 1,    //
        0, 10, 11,          //
        0, 1, 2,            //
        10, 11, 12,         //
        1, 2, 0,            //
        11, 12, 0;
    EXPECT_EQ(m, expected);
}

// ---------------------------------------------------------------------------------------------
// Lengths through the levels of one 343,980-sample segment (336 frames, 2,048 bins).

TEST(LayerGeometry, ForwardLengthsRoundUpThroughTheEncoders)
{
    // Each length must produce the next one in its list, so one list checks a whole chain of
    // encoder levels.
    struct Case {
        const char* meaning;
        std::vector<long> lengths;
    } cases[] = {
        {"time branch", {343980, 85995, 21499, 5375, 1344}},  // floor division would give 21498
        {"frequency branch", {2048, 512, 128, 32, 8}},
    };
    // Worked for the time branch: 85995 + 4 - 7 - 1 = 85991, and 85991 / 4 = 21497.75 rounds up to
    // 21498, plus 1 is 21499. The frequency lengths divide evenly, for example 2044 / 4 + 1 = 512,
    // so rounding does not matter there.
    for (const Case& c : cases)
        for (std::size_t i = 0; i + 1 < c.lengths.size(); ++i)
            EXPECT_EQ(conv_output_length(c.lengths[i], 8, 4, 2, 1), c.lengths[i + 1]) << c.meaning << " level " << i;
    // 3-tap residual convolutions keep the length, dilated or not; a bare H of 0 gives nothing.
    EXPECT_EQ(conv_output_length(85995, 3, 1, 1, 1), 85995);
    // Padding 2 on both sides adds 4, which the reach of the dilated kernel, 2 * (3 - 1) = 4,
    // takes away again.
    EXPECT_EQ(conv_output_length(85995, 3, 1, 2, 2), 85995);
    EXPECT_LE(conv_output_length(0, 8, 4, 2, 1), 0);
}

TEST(LayerGeometry, TransposedLengthsAreFourTimesPlusFour)
{
    // The rule is (in - 1) * 4 + 8. Results exceed the length the encoder started from: 8 gives 36
    // where the encoder had 32, and 85995 gives 343984 for a segment of 343980.
    const std::pair<long, long> cases[] = {{8, 36},       {32, 132},     {128, 516},      {512, 2052},
                                           {1344, 5380}, {5375, 21504}, {21499, 86000}, {85995, 343984},
                                           {1, 8},       {0, 4}};
    for (auto [in, out] : cases)
        EXPECT_EQ(conv_tr_output_length(in, 8, 4, 0, 1), out) << in;
}

TEST(LayerGeometry, AdaptersGiveTheTableShapesAtFullSize)
{
    // Only shapes are compared in this test, so the random contents do not matter; the values are
    // covered by the small cases.
    const tensor1d b48 = randomTensor<tensor1d>({48}, 19), b384 = randomTensor<tensor1d>({384}, 20),
                   b8 = randomTensor<tensor1d>({8}, 21);
    EXPECT_EQ((conv1d_fused_gelu<2, 48, 8, 4, 2, 1>(randomTensor<tensor3d>({1, 2, 343980}, 22),
                                                     randomTensor<tensor3d>({48, 2, 8}, 23), b48)
                   .dimensions()),
              (std::array<long, 3>{1, 48, 85995}));
    // The frequency branch runs along the bins with the 336 frames as the batch, so 2048 shrinks
    // to 512 while 336 passes through.
    EXPECT_EQ((conv1d_fused_gelu<4, 48, 8, 4, 2, 1>(randomTensor<tensor3d>({336, 4, 2048}, 24),
                                                     randomTensor<tensor3d>({48, 4, 8}, 25), b48)
                   .dimensions()),
              (std::array<long, 3>{336, 48, 512}));
    EXPECT_EQ((conv1d_fused_gelu<192, 384, 8, 4, 2, 1>(randomTensor<tensor3d>({336, 192, 32}, 26),
                                                        randomTensor<tensor3d>({384, 192, 8}, 27), b384)
                   .dimensions()),
              (std::array<long, 3>{336, 384, 8}));
    // The result is 4 samples longer than the 343980 that entered the time encoder.
    EXPECT_EQ((conv1d_tr<48, 8, 8, 4, 0, 1>(randomTensor<tensor3d>({1, 48, 85995}, 28),
                                             randomTensor<tensor3d>({48, 8, 8}, 29), b8)
                   .dimensions()),
              (std::array<long, 3>{1, 8, 343984}));
}

} // namespace
