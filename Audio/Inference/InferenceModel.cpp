/*
 * Turns a binary model file into a chain of layers and runs that chain on rows of features.
 * Loading walks the bytes once, front to back: header, input shape, output list, then a layer list
 * that can nest. The activation shape is carried along from layer to layer, so parameter counts
 * and output ranges are checked against the data they will meet before a network is returned.
 * Running copies the input into one activation, lets the layers rewrite it in order, and cuts the
 * named outputs out of the final channels.
 */
#include "Audio/Inference/InferenceModel.h"

#include "Audio/Inference/HalfFloat.h"
#include "Audio/Inference/Layers.h"
#include "Audio/Inference/ModelFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace inference {

// The product starts at 1, so an empty shape counts as one element, while a single zero dimension
// makes the whole count 0. Shape [1, 200, 3] gives 600.
int64_t Tensor::elementCount() const
{
    int64_t n = 1;
    for (int64_t d : shape)
        n *= d;
    return n;
}

namespace {

using format::LayerKind;

// Reads the file's fields in order; every read is bounds-checked against the bytes left, and
// every count is checked before it sizes an allocation.
class Reader {
public:
    explicit Reader(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

    // Assembles the value from its bytes, low byte first, so the result does not depend on the
    // host's byte order: 01 02 00 00 reads as 513. The casts come before the shifts because a
    // plain byte would promote to signed int, and shifting that by 24 can reach the sign bit.
    uint32_t u32()
    {
        unsigned char b[4];
        take(b, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    int64_t i64()
    {
        // Two statements fix the order of the reads. Inside one expression the halves could be
        // evaluated in either order and end up swapped.
        const uint64_t lo = u32();
        const uint64_t hi = u32();
        return static_cast<int64_t>(lo | hi << 32);
    }
    float f32()
    {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, 4);
        return finite(f);
    }
    // The counterpart of f32 for two-byte values, low byte first. The widened result goes through
    // the same finiteness check.
    float f16()
    {
        unsigned char b[2];
        take(b, 2);
        return finite(halfToFloat(uint16_t(b[0] | b[1] << 8)));
    }
    std::string name()
    {
        const uint32_t n = u32();
        // The limit is tested before the string is sized, so a corrupt length cannot request a
        // huge allocation.
        if (n == 0 || n > format::kMaxNameBytes)
            fail("a name is empty or too long");
        std::string s(n, '\0');
        take(s.data(), n);
        return s;
    }
    // A tensor whose shape must be exactly `expected`.
    std::vector<float> tensor(const std::vector<int64_t>& expected)
    {
        const uint32_t rank = u32();
        // Rank and dimensions in the file only confirm what the caller already knows. The element
        // count below comes from expected, not from the file.
        if (rank != expected.size())
            fail("a tensor has the wrong rank");
        int64_t count = 1;
        for (uint32_t i = 0; i < rank; ++i)
            if (u32() != expected[i])
                fail("a tensor has the wrong shape");
        for (int64_t d : expected)
            count *= d;
        // Dividing the bytes left, instead of multiplying the count, keeps this test free of
        // overflow. With 10 bytes left, 2 full floats or 5 half floats still fit. It has to
        // precede the allocation of values.
        if (count < 0 || static_cast<uint64_t>(count) > remaining() / (halfTensors ? 2 : 4))
            fail("a tensor is larger than the file");
        std::vector<float> values(static_cast<size_t>(count));
        for (auto& v : values)
            v = halfTensors ? f16() : f32();
        return values;
    }
    // A count or size field in 1 ... max.
    int64_t bounded(int64_t max, const char* what)
    {
        const uint32_t v = u32();
        if (v < 1 || v > max)
            fail(std::string(what) + " is out of range");
        return v;
    }
    size_t remaining() const { return bytes_.size() - pos_; }
    bool halfTensors = false;  // the file's version stores tensor values as binary16

    // Refuses a layer that needs more than the format allows per row, before anything is sized
    // by it; remembers the widest row for the check of each call's rows.
    void needPerRow(int64_t values, const char* what)
    {
        if (values > format::kMaxValuesPerRow)
            fail(std::string(what) + " needs too many values per row");
        widestRow = std::max(widestRow, values);
    }
    // Starts at 1 and only grows, so predict can divide by the value it is given from here.
    int64_t widestRow = 1;
    [[noreturn]] static void fail(const std::string& why) { throw ModelFileError("Invalid model file: " + why); }

    void raw(void* dst, size_t n) { take(dst, n); }

private:
    // One NaN or infinity among the parameters could spread through the later layers into the
    // results, so it is refused while the file is being read.
    static float finite(float f)
    {
        if (!std::isfinite(f))
            fail("a parameter is not finite");
        return f;
    }
    void take(void* dst, size_t n)
    {
        // Comparing against what is left, rather than testing pos_ + n against the size, cannot
        // wrap for a large n. It also keeps pos_ within the buffer, which remaining relies on for
        // its unsigned subtraction.
        if (n > remaining())
            fail("the file is truncated");
        std::memcpy(dst, bytes_.data() + pos_, n);
        pos_ += n;
    }

    std::vector<char> bytes_;
    size_t pos_ = 0;
};

// The Map is only a view, but returning it as a VectorXf copies the values, so callers may pass a
// temporary vector.
Eigen::VectorXf vec(const std::vector<float>& v) { return Eigen::Map<const Eigen::VectorXf>(v.data(), v.size()); }

// The fields the beat-tracking kinds share, in file order; kind 12 files lack the two checks.
BeatTrackingParameters beatTrackingParameters(Reader& r, LayerKind kind)
{
    BeatTrackingParameters p;
    p.minInterval = r.bounded(format::kMaxBeatInterval, "shortest beat interval");
    p.maxInterval = r.bounded(format::kMaxBeatInterval, "longest beat interval");
    p.beatsPerBar = r.bounded(format::kMaxBeatsPerBar, "beats per bar");
    p.edge = r.u32();
    // Equal shortest and longest intervals are accepted. The edge field may be 0, which is why it
    // is read with u32 rather than bounded and gets only an upper limit.
    if (p.maxInterval < p.minInterval || p.edge > format::kMaxBeatInterval)
        Reader::fail("beat tracking ranges");
    p.tempoChange = r.f32();
    p.beatWeight = r.f32();
    p.beatBias = r.f32();
    p.beatFloor = r.f32();
    p.downbeatWeight = r.f32();
    p.edgeBeatCost = r.f32();
    // Reading these two floats for a BeatTrack layer would swallow eight bytes of whatever follows
    // it, so that kind gets fixed values instead.
    if (kind != LayerKind::BeatTrack) {
        p.halfTimeRatio = r.f32();
        p.phaseMargin = r.f32();
    } else {
        p.halfTimeRatio = 0.0f;
        p.phaseMargin = std::numeric_limits<float>::lowest();
    }
    return p;
}

// Declared ahead because readLayer and readLayers call each other: a residual or concatenation
// layer contains layer lists of its own.
LayerList readLayers(Reader& r, ActivationShape& shape, int depth, bool mayBeEmpty = false);

// Reads one layer, its kind first and then its parameters in file order. On entry shape describes
// what the preceding layer delivers; on return it describes what this one delivers, so the next
// call continues from there.
std::unique_ptr<Layer> readLayer(Reader& r, ActivationShape& shape, int depth)
{
    const auto kind = static_cast<LayerKind>(r.u32());
    std::unique_ptr<Layer> layer;
    switch (kind) {
    case LayerKind::Filterbank: {
        const int64_t out = r.bounded(format::kMaxFeatures, "filterbank band count");
        // The matrix is stored by rows, one per input value and one column per band. The Map below
        // only views values, and the layer receives its own matrix, so values may go out of scope
        // here.
        auto values = r.tensor({shape.width(), out});
        layer = makeFilterbank(Eigen::Map<RowMatrix>(values.data(), shape.width(), out));
        break;
    }
    case LayerKind::Log1p:
        layer = makeLog1p(r.f32());
        break;
    case LayerKind::Affine: {
        const uint32_t n = r.u32();
        // The count itself selects the meaning. With 40 frequencies of 8 channels, 8 means one
        // pair per channel and 320 one pair per value of the row; other counts are refused.
        if (n != shape.channels && n != shape.width())
            Reader::fail("affine parameter count");
        auto scale = vec(r.tensor({n}));  // read in file order: scale, then shift
        layer = makeAffine(std::move(scale), vec(r.tensor({n})));
        break;
    }
    case LayerKind::Conv: {
        ConvGeometry g{};
        g.outChannels = r.bounded(format::kMaxFeatures, "output channels");
        g.inChannels = r.bounded(format::kMaxFeatures, "input channels");
        g.kernelTime = r.bounded(format::kMaxKernel, "kernel length");
        g.kernelFreq = r.bounded(format::kMaxKernel, "kernel height");
        g.dilationTime = r.bounded(format::kMaxDilation, "time dilation");
        g.dilationFreq = r.bounded(format::kMaxDilation, "frequency dilation");
        const uint32_t same = r.u32();
        // An odd kernel has a centre, so equal padding on both sides keeps output row t over input
        // row t. Along frequency this matters only when the size is to be kept; an unpadded
        // convolution may have an even height.
        if (same > 1 || g.kernelTime % 2 == 0 || (same && g.kernelFreq % 2 == 0))
            Reader::fail("a convolution cannot keep its alignment");
        g.sameFreq = same == 1;
        if (g.inChannels != shape.channels)
            Reader::fail("convolution input channels");
        // Without padding the kernel's reach is lost: 40 frequencies, height 3 and dilation 2
        // leave 40 - 2 * 2 = 36.
        const int64_t outFreq = g.sameFreq ? shape.freq : shape.freq - (g.kernelFreq - 1) * g.dilationFreq;
        // Must run before the weights are read. A row costs either its outputs or its unrolled
        // patches, whichever is larger: 36 frequencies with 32 output channels and 3 x 3 x 16
        // patches need 36 * max(32, 144) = 5184. outFreq can be zero or negative here; it is
        // raised to 1 for this estimate and refused by the layer's outputShape below.
        r.needPerRow(std::max<int64_t>(outFreq, 1) * std::max(g.outChannels, g.kernelTime * g.kernelFreq * g.inChannels),
                     "a convolution");
        const auto w = r.tensor({g.outChannels, g.inChannels, g.kernelTime, g.kernelFreq});
        auto bias = vec(r.tensor({g.outChannels}));
        layer = makeConv(g, w, std::move(bias));
        break;
    }
    case LayerKind::MaxPoolFreq:
        layer = makeMaxPoolFreq(r.bounded(format::kMaxKernel, "pool size"));
        break;
    case LayerKind::Relu:
        layer = makeRelu();
        break;
    case LayerKind::Elu:
        layer = makeElu();
        break;
    case LayerKind::Sigmoid:
        layer = makeSigmoid();
        break;
    case LayerKind::Flatten:
        layer = makeFlatten();
        break;
    case LayerKind::Residual: {
        // Nested lists recurse through readLayers with depth + 1, so this limit also bounds the
        // call stack.
        if (depth >= format::kMaxNesting)
            Reader::fail("residual blocks nest too deep");
        // The body advances its own copy of the shape. The outer shape stays at the block's input,
        // against which outputShape then compares the body's result.
        ActivationShape inner = shape;
        layer = makeResidual(readLayers(r, inner, depth + 1));
        break;
    }
    case LayerKind::Gate:
        layer = makeGate(vec(r.tensor({shape.channels})));
        break;
    case LayerKind::BeatTrack:
    case LayerKind::BeatTrackChecked:
        layer = makeBeatTrack(beatTrackingParameters(r, kind));
        break;
    case LayerKind::BeatTrackTempo: {
        BeatTrackingParameters p = beatTrackingParameters(r, kind);
        p.tempoWeight = r.f32();
        TempoBins bins;
        bins.lowestBpm = r.f32();
        bins.binsPerOctave = r.f32();
        bins.rowsPerSecond = r.f32();
        if (!(bins.lowestBpm > 0.0f && bins.binsPerOctave > 0.0f && bins.rowsPerSecond > 0.0f))
            Reader::fail("tempo bins");
        layer = makeBeatTrackTempo(p, bins);
        break;
    }
    case LayerKind::Concat: {
        if (depth >= format::kMaxNesting)
            Reader::fail("concatenations nest too deep");
        // An empty branch passes x through (e.g. features followed by their autocorrelation).
        ActivationShape a = shape, b = shape;
        // Both branches read the same input, hence a shape copy for each. The first is read in its
        // own statement because function arguments have no fixed evaluation order, and the
        // branches must be taken in file order.
        LayerList first = readLayers(r, a, depth + 1, true);
        layer = makeConcat(std::move(first), readLayers(r, b, depth + 1, true));
        break;
    }
    case LayerKind::Autocorrelation: {
        const int64_t minLag = r.bounded(format::kMaxDilation, "shortest lag");
        const int64_t maxLag = r.bounded(format::kMaxDilation, "longest lag");
        if (maxLag < minLag)
            Reader::fail("autocorrelation lags");
        layer = makeAutocorrelation(minLag, maxLag);
        break;
    }
    case LayerKind::LogSoftmax:
        layer = makeLogSoftmax();
        break;
    default:
        // Does not return, so layer is set on every path that leaves the switch.
        Reader::fail("unknown layer kind");
    }
    // This call is also the check that the layer fits its input; a mismatch throws here, during
    // loading, instead of surfacing in predict.
    shape = layer->outputShape(shape);
    r.needPerRow(shape.width(), "a layer's output");
    return layer;
}

LayerList readLayers(Reader& r, ActivationShape& shape, int depth, bool mayBeEmpty)
{
    const uint32_t count = r.u32();
    // Only the branches of a concatenation pass mayBeEmpty; the top-level list and a residual body
    // need at least one layer.
    if (count < (mayBeEmpty ? 0u : 1u) || count > format::kMaxLayers)
        Reader::fail("layer count is out of range");
    LayerList layers;
    for (uint32_t i = 0; i < count; ++i)
        layers.push_back(readLayer(r, shape, depth));
    return layers;
}

// One named result, taken as the channels from firstChannel up to firstChannel + channelCount of
// the final activation. Ranges of different outputs may overlap, since predict copies them.
struct OutputSpec {
    std::string name;
    int64_t firstChannel, channelCount;
    bool squeeze;  // [1, rows] instead of [1, rows, channels]
};

// loadModel fills the public fields directly and returns the object as an InferenceModel, whose
// interface reaches it through const methods.
class Network final : public InferenceModel {
public:
    std::string inputName;
    int64_t declaredRows = -1;  // -1: any
    int64_t features = 0;
    int64_t widestRow = 1;  // values per row of the most demanding layer
    std::vector<OutputSpec> outputs;
    LayerList layers;

    int64_t valuesPerRow() const override { return widestRow; }

    std::vector<std::string> outputNames() const override
    {
        std::vector<std::string> names;
        for (const auto& o : outputs)
            names.push_back(o.name);
        return names;
    }

    std::map<std::string, Tensor> predict(const std::string& name, const Tensor& input) const override
    {
        if (name != inputName)
            throw std::invalid_argument("The model has no input named " + name);
        const auto& s = input.shape;
        // The rank is tested first so that s[0] to s[2] exist. Matching the value count to the
        // shape is what keeps the Map below within the caller's buffer. Zero rows pass when the
        // file leaves the row count open.
        if (s.size() != 3 || s[0] != 1 || s[2] != features || s[1] < 0 || (declaredRows >= 0 && s[1] != declaredRows) ||
            static_cast<int64_t>(input.values.size()) != s[1] * s[2])
            throw std::invalid_argument("The input of the model has the wrong shape");
        const int64_t rows = s[1];
        // Division avoids overflowing rows * widestRow. With a limit of 1000 and a widest row of
        // 300, 3 rows pass and 4 do not.
        if (rows > format::kMaxValuesPerCall / widestRow)
            throw std::invalid_argument("The input of the model has more rows than one call may take");
        Activation a;
        // The same starting shape that loadModel used for checking the layers: each feature is a
        // frequency of a single channel. The data is copied because layers overwrite it and the
        // input is const.
        a.shape = {features, 1};
        a.data = Eigen::Map<const RowMatrix>(input.values.data(), rows, features);
        runLayers(layers, a);
        std::map<std::string, Tensor> result;
        // loadModel made sure that the final activation has one frequency, so a column index is a
        // channel index here.
        for (const auto& o : outputs) {
            Tensor t;
            t.shape = o.squeeze ? std::vector<int64_t>{1, rows} : std::vector<int64_t>{1, rows, o.channelCount};
            t.values.resize(static_cast<size_t>(rows * o.channelCount));
            for (int64_t r = 0; r < rows; ++r)
                for (int64_t c = 0; c < o.channelCount; ++c)
                    t.values[r * o.channelCount + c] = a.data(r, o.firstChannel + c);
            // The names were checked for duplicates at load time, so emplace does not drop a
            // result.
            result.emplace(o.name, std::move(t));
        }
        return result;
    }
};

}  // namespace

std::unique_ptr<InferenceModel> loadModel(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ModelFileError("Cannot open model file " + file.string());
    // The extra parentheses around the first iterator make this a variable; without them the line
    // would declare a function.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw ModelFileError("Cannot read model file " + file.string());
    Reader r(std::move(bytes));
    char magic[4];
    r.raw(magic, 4);
    if (std::memcmp(magic, format::kMagic, 4) != 0)
        Reader::fail("not a model file");
    const uint32_t version = r.u32();
    if (version != format::kVersion && version != format::kHalfVersion)
        Reader::fail("unsupported version");
    // Has to be set before readLayers, where the first tensor is read. Names, counts and single
    // float parameters keep their format in both versions.
    r.halfTensors = version == format::kHalfVersion;
    auto net = std::make_unique<Network>();
    net->inputName = r.name();
    // The || evaluates left to right, so the rank is consumed before the first dimension.
    if (r.u32() != 3 || r.i64() != 1)
        Reader::fail("the input must be [1, rows, features]");
    net->declaredRows = r.i64();
    net->features = r.i64();
    if (net->declaredRows < -1 || net->declaredRows == 0 || net->features < 1 || net->features > format::kMaxFeatures)
        Reader::fail("input shape out of range");
    const int64_t outputCount = r.bounded(format::kMaxOutputs, "output count");
    for (int64_t i = 0; i < outputCount; ++i) {
        OutputSpec o;
        o.name = r.name();
        // Its upper bound has to wait until the layers are read, because only they determine how
        // many channels there are.
        o.firstChannel = r.u32();
        o.channelCount = r.bounded(format::kMaxFeatures, "output channel count");
        const uint32_t rank = r.u32();
        if (rank != 2 && rank != 3)
            Reader::fail("an output must be [1, rows] or [1, rows, channels]");
        o.squeeze = rank == 2;
        if (o.squeeze && o.channelCount != 1)
            Reader::fail("a [1, rows] output reads one channel");
        for (const auto& other : net->outputs)
            if (other.name == o.name)
                Reader::fail("two outputs share a name");
        net->outputs.push_back(std::move(o));
    }
    ActivationShape shape{net->features, 1};
    net->layers = readLayers(r, shape, 0);
    // Taken after the whole list is read. Nested layers report to the same Reader, so they are
    // included.
    net->widestRow = r.widestRow;
    if (shape.freq != 1)
        Reader::fail("the network must end with one value per channel");
    // Both terms are 64-bit values read from 32-bit fields, so the sum cannot overflow. With 32
    // channels, start 30 and count 2 fit, while count 3 fails.
    for (const auto& o : net->outputs)
        if (o.firstChannel + o.channelCount > shape.channels)
            Reader::fail("an output reads past the network's channels");
    // Leftover bytes mean that the fields were not laid out as they were read, even if each one
    // looked plausible.
    if (r.remaining() != 0)
        Reader::fail("trailing bytes");
    return net;
}

}  // namespace inference
