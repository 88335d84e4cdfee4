/*
 * Implements the layers a network is chained from. An activation holds one matrix row per time
 * step, with freq * channels values per row and the channel index running fastest; run replaces
 * the data in place and must leave the shape in step with it. outputShape predicts that shape
 * without data and throws on a mismatch, and run leaves most of those checks to it, so a list has
 * to pass checkLayers or the loader's equivalent first. The same two steps are applied recursively
 * to lists held inside other layers.
 */
#include "Audio/Inference/Layers.h"

#include "Audio/Inference/InferenceModel.h"
#include "Audio/Inference/ModelFormat.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace inference {
namespace {

// Throws the loader's own error type, so a layer that does not fit is reported to the caller of
// loadModel like any other defect of the file.
void require(bool ok, const std::string& what)
{
    if (!ok)
        throw ModelFileError("Layer does not fit its input: " + what);
}

// Applies f to the values one by one, ignoring their position, which works because the matrix is
// one contiguous block. The shape stays as it is.
template <typename F>
void forEachValue(Activation& a, F f)
{
    float* p = a.data.data();
    const Eigen::Index n = a.data.size();
    for (Eigen::Index i = 0; i < n; ++i)
        p[i] = f(p[i]);
}

class Filterbank final : public Layer {
public:
    explicit Filterbank(RowMatrix m) : matrix_(std::move(m)) {}
    ActivationShape outputShape(const ActivationShape& in) const override
    {
        // The product mixes whole rows, so it needs plain frequency values with no channels
        // interleaved among them.
        require(in.channels == 1 && in.freq == matrix_.rows(), "filterbank input width");
        return {matrix_.cols(), 1};
    }
    void run(Activation& a) const override
    {
        // 200 rows of 1025 bins times a 1025 x 80 matrix give 200 rows of 80 bands. The width
        // changes, so the result goes into a new matrix and the shape is updated after it.
        RowMatrix out = a.data * matrix_;  // [rows, bins] x [bins, bands]
        a.data = std::move(out);
        a.shape = {matrix_.cols(), 1};
    }

private:
    RowMatrix matrix_;
};

class Log1p final : public Layer {
public:
    explicit Log1p(float scale) : scale_(scale) {}
    ActivationShape outputShape(const ActivationShape& in) const override { return in; }
    void run(Activation& a) const override
    {
        const float s = scale_;
        // Negative inputs are raised to 0 first and therefore give 0. With scale 10, an input of
        // 0.5 gives ln(6), about 1.79.
        forEachValue(a, [s](float x) { return std::log1p(s * std::max(x, 0.0f)); });
    }

private:
    float scale_;
};

class Affine final : public Layer {
public:
    Affine(Eigen::VectorXf scale, Eigen::VectorXf shift) : scale_(std::move(scale)), shift_(std::move(shift)) {}
    ActivationShape outputShape(const ActivationShape& in) const override
    {
        // Accepts the same two counts as the loader: one per channel or one per value of the row.
        require(scale_.size() == in.channels || scale_.size() == in.width(), "affine parameter count");
        return in;
    }
    void run(Activation& a) const override
    {
        // Per-channel parameters repeat along frequency; per-element ones cover the whole row.
        const Eigen::Index width = a.data.cols();
        // The parameters are expanded to full row width once, so that both cases share the
        // row-wise arithmetic below.
        Eigen::RowVectorXf scale(width), shift(width);
        for (Eigen::Index i = 0; i < width; ++i) {
            // Channels run fastest, so column i belongs to channel i % channels: with 3 channels,
            // column 7 is frequency 2, channel 1 and uses entry 1. With full-width parameters the
            // remainder is i itself.
            scale[i] = scale_[i % scale_.size()];
            shift[i] = shift_[i % shift_.size()];
        }
        // The scale is applied before the shift, so the shift is not scaled.
        a.data = (a.data.array().rowwise() * scale.array()).rowwise() + shift.array();
    }

private:
    Eigen::VectorXf scale_, shift_;
};

// Convolution over time and frequency, computed as one matrix product per block of rows. The input
// region under each output position is unrolled into a row of a patch matrix, which is then
// multiplied by the weights, one column per output channel. Time is padded with zeros so the row
// count stays; frequency is padded only with sameFreq.
class Conv final : public Layer {
public:
    Conv(const ConvGeometry& g, const std::vector<float>& w, Eigen::VectorXf bias) : g_(g), bias_(std::move(bias))
    {
        // Reorder to the im2col patch layout [(kt, kf, ic), oc] so one GEMM does the whole block.
        const int64_t k = g.kernelTime * g.kernelFreq * g.inChannels;
        weights_.resize(k, g.outChannels);
        // The source index follows the file's order [oc, ic, kt, kf]. For a 3 x 3 kernel with 2
        // input channels, the weight at ic 1, kt 1, kf 2 moves from position 14 to row 11 of
        // column 0. run must fill its patches in this same order.
        for (int64_t oc = 0; oc < g.outChannels; ++oc)
            for (int64_t ic = 0; ic < g.inChannels; ++ic)
                for (int64_t kt = 0; kt < g.kernelTime; ++kt)
                    for (int64_t kf = 0; kf < g.kernelFreq; ++kf)
                        weights_((kt * g.kernelFreq + kf) * g.inChannels + ic, oc) =
                            w[((oc * g.inChannels + ic) * g.kernelTime + kt) * g.kernelFreq + kf];
    }

    ActivationShape outputShape(const ActivationShape& in) const override
    {
        require(in.channels == g_.inChannels, "convolution input channels");
        return {outFreq(in.freq), g_.outChannels};
    }

    void run(Activation& a) const override
    {
        const int64_t rows = a.data.rows();
        const int64_t inF = a.shape.freq, inC = g_.inChannels, outF = outFreq(inF), outC = g_.outChannels;
        const int64_t patch = weights_.rows();
        RowMatrix out(rows, outF * outC);
        // With a 1 x 1 kernel the patch is just the channels of one frequency, and these already
        // lie side by side. The activation can be viewed as rows * inF patches without copying
        // anything.
        if (g_.kernelTime == 1 && g_.kernelFreq == 1) {
            Eigen::Map<const RowMatrix> in(a.data.data(), rows * inF, inC);
            Eigen::Map<RowMatrix> o(out.data(), rows * outF, outC);
            // noalias skips a temporary and is valid because out has its own storage, apart from
            // the input.
            o.noalias() = in * weights_;
            o.rowwise() += bias_.transpose();
        } else {
            // Half the kernel's reach on each side: length 5 with dilation 2 pads 4 rows, so
            // output row t reads rows t - 4 to t + 4 in steps of 2.
            const int64_t padT = (g_.kernelTime - 1) / 2 * g_.dilationTime;
            const int64_t padF = g_.sameFreq ? (g_.kernelFreq - 1) / 2 * g_.dilationFreq : 0;
            // Blocks of rows keep the patch matrix near a few MB whatever the song length.
            const int64_t block = std::max<int64_t>(1, (int64_t{1} << 20) / std::max<int64_t>(1, outF * patch));
            // Sized for the largest block and reused for the others. At 36 output frequencies and
            // patches of 144 values, a block is 2^20 / 5184 = 202 rows. If a single row exceeds
            // the budget, the block is still one row.
            RowMatrix cols(std::min(block, rows) * outF, patch);
            for (int64_t t0 = 0; t0 < rows; t0 += block) {
                const int64_t n = std::min(block, rows - t0);
                for (int64_t t = t0; t < t0 + n; ++t)
                    for (int64_t fo = 0; fo < outF; ++fo) {
                        // dst walks through one patch in order of kt, kf and channel, matching the
                        // rows of weights_.
                        float* dst = cols.row((t - t0) * outF + fo).data();
                        for (int64_t kt = 0; kt < g_.kernelTime; ++kt) {
                            const int64_t st = t + kt * g_.dilationTime - padT;
                            for (int64_t kf = 0; kf < g_.kernelFreq; ++kf, dst += inC) {
                                const int64_t sf = fo + kf * g_.dilationFreq - padF;
                                // Positions before the first or after the last row read as zeros,
                                // and so do frequencies beyond the edges. Without frequency
                                // padding sf stays in range, as outF already excludes positions
                                // where the kernel would stick out.
                                if (st < 0 || st >= rows || sf < 0 || sf >= inF)
                                    std::fill(dst, dst + inC, 0.0f);
                                else
                                    std::copy_n(a.data.row(st).data() + sf * inC, inC, dst);
                            }
                        }
                    }
                // Views the part of out that belongs to this block, so the product is written
                // straight to its final place.
                Eigen::Map<RowMatrix> o(out.data() + t0 * outF * outC, n * outF, outC);
                // The last block can be shorter than the patch matrix; the rows below n * outF
                // still hold patches of the block before and must be left out.
                o.noalias() = cols.topRows(n * outF) * weights_;
                o.rowwise() += bias_.transpose();
            }
        }
        // Only now may the input go, since every block reads rows around its own, including rows
        // of earlier blocks.
        a.data = std::move(out);
        a.shape = {outF, outC};
    }

private:
    // Shared by outputShape and run so that the checked size and the computed size agree.
    int64_t outFreq(int64_t inF) const
    {
        const int64_t outF = g_.sameFreq ? inF : inF - (g_.kernelFreq - 1) * g_.dilationFreq;
        require(outF >= 1, "convolution wider than its input");
        return outF;
    }

    ConvGeometry g_;
    RowMatrix weights_;
    Eigen::VectorXf bias_;
};

// Keeps the largest value of each group of size_ neighbouring frequencies, separately per channel.
// Groups do not overlap, and an incomplete last group is dropped: 10 frequencies with size 3 give
// 3, and the tenth is ignored.
class MaxPoolFreq final : public Layer {
public:
    explicit MaxPoolFreq(int64_t size) : size_(size) {}
    ActivationShape outputShape(const ActivationShape& in) const override
    {
        require(in.freq / size_ >= 1, "pooling wider than its input");
        return {in.freq / size_, in.channels};
    }
    void run(Activation& a) const override
    {
        const ActivationShape s = outputShape(a.shape);
        const int64_t c = a.shape.channels;
        RowMatrix out(a.data.rows(), s.width());
        for (Eigen::Index t = 0; t < a.data.rows(); ++t) {
            const float* in = a.data.row(t).data();
            float* o = out.row(t).data();
            for (int64_t f = 0; f < s.freq; ++f)
                for (int64_t ch = 0; ch < c; ++ch) {
                    // Starting from the group's first value rather than 0 keeps the result right
                    // when the whole group is negative.
                    float m = in[(f * size_) * c + ch];
                    for (int64_t j = 1; j < size_; ++j)
                        m = std::max(m, in[(f * size_ + j) * c + ch]);
                    o[f * c + ch] = m;
                }
        }
        a.data = std::move(out);
        a.shape = s;
    }

private:
    int64_t size_;
};

// Wraps a function of one value as a layer, for activations that need neither parameters from the
// file nor neighbouring values.
template <typename F>
class Elementwise final : public Layer {
public:
    explicit Elementwise(F f) : f_(f) {}
    ActivationShape outputShape(const ActivationShape& in) const override { return in; }
    void run(Activation& a) const override { forEachValue(a, f_); }

private:
    F f_;
};

template <typename F>
std::unique_ptr<Layer> elementwise(F f)
{
    return std::make_unique<Elementwise<F>>(f);
}

// Only relabels the row; no value moves. Since channels run fastest, frequency 2, channel 3 of an
// 8-channel row becomes channel 2 * 8 + 3 = 19. It gives the single frequency that several later
// layers, and the end of a network, require.
class Flatten final : public Layer {
public:
    ActivationShape outputShape(const ActivationShape& in) const override { return {1, in.width()}; }
    void run(Activation& a) const override { a.shape = {1, a.shape.width()}; }
};

class Residual final : public Layer {
public:
    explicit Residual(LayerList body) : body_(std::move(body)) {}
    ActivationShape outputShape(const ActivationShape& in) const override
    {
        // The whole shape is compared, not just the width, so the sum in run adds values of the
        // same frequency and channel. checkLayers also checks the layers of the body against each
        // other.
        require(checkLayers(body_, in) == in, "residual branch changes the shape");
        return in;
    }
    void run(Activation& a) const override
    {
        // The body overwrites what it is given, so it works on a copy and the original stays
        // available for the sum.
        Activation branch = a;
        runLayers(body_, branch);
        a.data += branch.data;
    }

private:
    LayerList body_;
};

// Sets values below their channel's threshold to 0 and leaves the others unchanged. With threshold
// 0.5, 0.5 stays and 0.49 becomes 0.
class Gate final : public Layer {
public:
    explicit Gate(Eigen::VectorXf thresholds) : thresholds_(std::move(thresholds)) {}
    ActivationShape outputShape(const ActivationShape& in) const override
    {
        require(thresholds_.size() == in.channels, "gate threshold count");
        return in;
    }
    void run(Activation& a) const override
    {
        const int64_t c = a.shape.channels;
        for (Eigen::Index t = 0; t < a.data.rows(); ++t) {
            float* row = a.data.row(t).data();
            // The negated comparison also catches NaN, which fails >= and is therefore zeroed; a
            // plain < would let it through.
            for (Eigen::Index i = 0; i < a.data.cols(); ++i)
                if (!(row[i] >= thresholds_[i % c]))
                    row[i] = 0.0f;
        }
    }

private:
    Eigen::VectorXf thresholds_;
};

class BeatTrack final : public Layer {
public:
    explicit BeatTrack(const BeatTrackingParameters& p) : p_(p) {}
    ActivationShape outputShape(const ActivationShape& in) const override
    {
        require(in == ActivationShape{1, 2}, "beat tracking reads a beat and a downbeat value per row");
        return in;
    }
    // Passes the activation's own buffer, with the two values of row t at 2t and 2t + 1. What is
    // written there is the layer's output, and the shape stays [1, 2].
    void run(Activation& a) const override { trackBeatsInWindow(a.data.data(), a.data.rows(), p_); }

private:
    BeatTrackingParameters p_;
};

class Concat final : public Layer {
public:
    Concat(LayerList a, LayerList b) : a_(std::move(a)), b_(std::move(b)) {}
    ActivationShape outputShape(const ActivationShape& in) const override
    {
        // Both lists are checked from the same input. An empty list returns that input shape
        // unchanged, which makes it a pass-through.
        const ActivationShape a = checkLayers(a_, in), b = checkLayers(b_, in);
        require(a.freq == b.freq, "concatenated branches differ in frequencies");
        // Dividing the limit by the frequency count bounds the full row width, freq * channels,
        // not just the channel count.
        require(a.channels + b.channels <= format::kMaxFeatures / a.freq, "concatenation too wide");
        return {a.freq, a.channels + b.channels};
    }
    void run(Activation& x) const override
    {
        // The copy must be made before the second branch runs, because that branch reuses x as its
        // workspace and destroys the common input.
        Activation a = x;
        runLayers(a_, a);
        runLayers(b_, x);
        const Activation& b = x;
        const int64_t freq = a.shape.freq, ca = a.shape.channels, cb = b.shape.channels;
        RowMatrix out(x.data.rows(), freq * (ca + cb));
        for (Eigen::Index t = 0; t < out.rows(); ++t) {
            float* o = out.row(t).data();
            // Channels are joined within each frequency to keep them fastest in memory. With 2 and
            // 1 channels a row reads a0 a1 b0, then the same for the next frequency. copy_n
            // returns the end of what it wrote, so o moves on by itself.
            for (int64_t f = 0; f < freq; ++f) {
                o = std::copy_n(a.data.row(t).data() + f * ca, ca, o);
                o = std::copy_n(b.data.row(t).data() + f * cb, cb, o);
            }
        }
        // b is another name for x, so x.data can be replaced only after the loop has finished
        // reading.
        x.data = std::move(out);
        x.shape = {freq, ca + cb};
    }

private:
    LayerList a_, b_;
};

// Measures how strongly each channel repeats itself at every lag from the shortest to the longest,
// both included: lags 30 to 200 give 171 values per channel. One result describes the whole
// window.
class Autocorrelation final : public Layer {
public:
    Autocorrelation(int64_t minLag, int64_t maxLag) : minLag_(minLag), lags_(maxLag - minLag + 1) {}
    ActivationShape outputShape(const ActivationShape& in) const override
    {
        require(in.freq == 1, "autocorrelation reads one value per channel");
        require(in.channels <= format::kMaxFeatures / lags_, "autocorrelation too wide");
        return {1, in.channels * lags_};
    }
    void run(Activation& a) const override
    {
        const int64_t rows = a.data.rows(), channels = a.shape.channels;
        Eigen::RowVectorXf values(channels * lags_);
        std::vector<double> z(static_cast<size_t>(rows));
        for (int64_t c = 0; c < channels; ++c) {
            double mean = 0.0;
            for (int64_t t = 0; t < rows; ++t)
                mean += double(a.data(t, c));
            // The divisor is at least 1, so an input without rows does not divide by zero.
            mean /= double(std::max<int64_t>(rows, 1));
            double energy = 0.0;
            for (int64_t t = 0; t < rows; ++t) {
                z[size_t(t)] = double(a.data(t, c)) - mean;
                energy += z[size_t(t)] * z[size_t(t)];
            }
            energy = std::max(energy, 1e-6);  // a constant channel correlates to 0, not to 0/0
            for (int64_t l = 0; l < lags_; ++l) {
                const int64_t lag = minLag_ + l;
                double sum = 0.0;
                // Only pairs that lie inside the window count, so a lag of at least the row count
                // sums nothing and gives 0. The divisor is the energy of all rows, so long lags
                // with few pairs come out smaller. For 1, 0, 1, 0 the centred values are +-0.5 and
                // the energy is 1; lag 2 gives 0.5 and lag 1 gives -0.75.
                for (int64_t t = 0; t + lag < rows; ++t)
                    sum += z[size_t(t)] * z[size_t(t + lag)];
                values[c * lags_ + l] = float(sum / energy);
            }
        }
        // Every row gets the same values, which keeps the row count and lets the result be joined
        // with per-row features by Concat. The input is replaced only after the last channel has
        // been read.
        a.data = values.replicate(rows, 1);
        a.shape = {1, channels * lags_};
    }

private:
    int64_t minLag_, lags_;
};

// Turns the channels of each frequency in each row into log probabilities, whose exponentials sum
// to 1.
class LogSoftmax final : public Layer {
public:
    ActivationShape outputShape(const ActivationShape& in) const override { return in; }
    void run(Activation& a) const override
    {
        const int64_t c = a.shape.channels;
        for (Eigen::Index t = 0; t < a.data.rows(); ++t)
            for (int64_t f = 0; f < a.shape.freq; ++f) {
                float* x = a.data.row(t).data() + f * c;
                // Subtracting the largest value makes the biggest exponent 0, so exp cannot
                // overflow and the sum is at least 1. For 1000 and 1000 the sum is 2, the shift
                // 1000.693, and both results are -0.693.
                const double top = double(*std::max_element(x, x + c));
                double sum = 0.0;
                for (int64_t i = 0; i < c; ++i)
                    sum += std::exp(double(x[i]) - top);
                const double shift = top + std::log(sum);
                for (int64_t i = 0; i < c; ++i)
                    x[i] = float(double(x[i]) - shift);
            }
    }
};

// Beat tracking with a preference for certain intervals, derived from tempo values that follow the
// beat and downbeat columns. Those extra columns are consumed, so two channels remain.
class BeatTrackTempo final : public Layer {
public:
    BeatTrackTempo(const BeatTrackingParameters& p, const TempoBins& bins) : p_(p), bins_(bins) {}
    ActivationShape outputShape(const ActivationShape& in) const override
    {
        require(in.freq == 1 && in.channels >= 3,
                "tempo-weighted beat tracking reads a beat, a downbeat and at least one tempo value per row");
        return {1, 2};
    }
    void run(Activation& a) const override
    {
        const int64_t rows = a.data.rows(), tempoBins = a.shape.channels - 2;
        // Copies the first two columns into a compact [rows, 2] matrix, since in the activation
        // they are separated by the tempo values.
        RowMatrix beats = a.data.leftCols(2);
        std::vector<double> prior;
        // Without rows there is no row 0 to read, and the prior stays empty. The tempo values are
        // taken from the first row alone, which suits inputs that repeat them in every row, as
        // Autocorrelation does. They are read in place, so a.data must not be replaced before
        // this.
        if (rows > 0)
            prior = tempoPriorByInterval({a.data.row(0).data() + 2, size_t(tempoBins)}, bins_, p_.maxInterval);
        trackBeatsInWindow(beats.data(), rows, p_, prior);
        a.data = std::move(beats);
        a.shape = {1, 2};
    }

private:
    BeatTrackingParameters p_;
    TempoBins bins_;
};

}  // namespace

// The functions from here on are the only way to create these layers from outside, as the classes
// sit in an unnamed namespace. They do not check parameters against an input; that happens in
// outputShape.
std::unique_ptr<Layer> makeFilterbank(RowMatrix matrix) { return std::make_unique<Filterbank>(std::move(matrix)); }
std::unique_ptr<Layer> makeLog1p(float scale) { return std::make_unique<Log1p>(scale); }
std::unique_ptr<Layer> makeAffine(Eigen::VectorXf scale, Eigen::VectorXf shift)
{
    return std::make_unique<Affine>(std::move(scale), std::move(shift));
}
std::unique_ptr<Layer> makeConv(const ConvGeometry& g, const std::vector<float>& weights, Eigen::VectorXf bias)
{
    return std::make_unique<Conv>(g, weights, std::move(bias));
}
std::unique_ptr<Layer> makeMaxPoolFreq(int64_t size) { return std::make_unique<MaxPoolFreq>(size); }
std::unique_ptr<Layer> makeRelu()
{
    return elementwise([](float x) { return x > 0.0f ? x : 0.0f; });
}
std::unique_ptr<Layer> makeElu()
{
    // expm1 stays accurate for small negative x, where exp(x) - 1 would lose digits. The result
    // approaches -1 for large negative x and is about -0.632 at -1.
    return elementwise([](float x) { return x > 0.0f ? x : std::expm1(x); });
}
std::unique_ptr<Layer> makeSigmoid()
{
    // The extremes need no special case: for very negative x, exp overflows to infinity and the
    // quotient becomes 0; for large x it becomes 1.
    return elementwise([](float x) { return 1.0f / (1.0f + std::exp(-x)); });
}
std::unique_ptr<Layer> makeFlatten() { return std::make_unique<Flatten>(); }
std::unique_ptr<Layer> makeResidual(LayerList body) { return std::make_unique<Residual>(std::move(body)); }
std::unique_ptr<Layer> makeGate(Eigen::VectorXf thresholds) { return std::make_unique<Gate>(std::move(thresholds)); }
std::unique_ptr<Layer> makeBeatTrack(const BeatTrackingParameters& parameters)
{
    return std::make_unique<BeatTrack>(parameters);
}

std::unique_ptr<Layer> makeConcat(LayerList a, LayerList b)
{
    return std::make_unique<Concat>(std::move(a), std::move(b));
}
std::unique_ptr<Layer> makeAutocorrelation(int64_t minLag, int64_t maxLag)
{
    return std::make_unique<Autocorrelation>(minLag, maxLag);
}
std::unique_ptr<Layer> makeLogSoftmax() { return std::make_unique<LogSoftmax>(); }
std::unique_ptr<Layer> makeBeatTrackTempo(const BeatTrackingParameters& parameters, const TempoBins& bins)
{
    return std::make_unique<BeatTrackTempo>(parameters, bins);
}

// Passes the shape through the list without any data and throws at the first layer that does not
// fit. An empty list returns the shape it was given.
ActivationShape checkLayers(const LayerList& layers, ActivationShape shape)
{
    for (const auto& layer : layers)
        shape = layer->outputShape(shape);
    return shape;
}

// Each layer reads what the one before it left in a. The input is overwritten, so a caller that
// still needs it has to copy it first, as Residual and Concat do.
void runLayers(const LayerList& layers, Activation& a)
{
    for (const auto& layer : layers)
        layer->run(a);
}

}  // namespace inference
