/*
 * Serialises a model into the .rsnn layout in memory, one call at a time. The constructor fills
 * header_, output() appends to outputs_, and each layer call writes its kind and fields into the
 * innermost block on the blocks_ stack. Closing a block folds its bytes into the block beneath, so
 * bytes() can join the pieces only once the root block alone is left. Layers land in call order,
 * and their shapes are not compared with one another here.
 */
#include "Audio/Inference/ModelFileBuilder.h"

#include "Audio/Inference/HalfFloat.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace inference {

using format::LayerKind;

// Shifting, rather than copying memory, gives little-endian output on any host: 0x0102 becomes 02
// 01 00 00.
void ModelFileBuilder::u32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The file holds no value count. A reader has to derive it from the product of dims, so values
// must have exactly that many entries.
void ModelFileBuilder::tensor(std::vector<uint8_t>& out, const std::vector<uint32_t>& dims,
                              const std::vector<float>& values) const
{
    u32(out, static_cast<uint32_t>(dims.size()));
    for (uint32_t d : dims)
        u32(out, d);
    for (float f : values) {
        // Only tensor values follow precision_; single fields go through f32() and stay four bytes
        // wide in both versions.
        if (precision_ == Precision::Single) {
            f32(out, f);
        } else {
            const uint16_t h = floatToHalf(f);
            out.push_back(uint8_t(h));
            out.push_back(uint8_t(h >> 8));
        }
    }
}

void ModelFileBuilder::f32(std::vector<uint8_t>& out, float v)
{
    // Copies the bit pattern without an aliasing cast: 1.0f is 0x3F800000 and is written as 00 00
    // 80 3F.
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(out, bits);
}

// The length counts bytes, not characters, and no terminator follows. The loop repeats u32()
// because that member is private and out of this free function's reach.
static void name(std::vector<uint8_t>& out, const std::string& s)
{
    const auto n = static_cast<uint32_t>(s.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), s.begin(), s.end());
}

ModelFileBuilder::ModelFileBuilder(const std::string& inputName, int64_t rows, int64_t features, Precision precision)
    : precision_(precision)
{
    header_.insert(header_.end(), format::kMagic, format::kMagic + 4);
    // The version is what tells a reader how wide tensor values are, so it must agree with the
    // precision_ that tensor() uses.
    u32(header_, precision == Precision::Half ? format::kHalfVersion : format::kVersion);
    name(header_, inputName);
    u32(header_, 3);
    for (int64_t d : {int64_t{1}, rows, features}) {
        // Each i64 goes out as its low word, then its high word. Converting to unsigned first
        // makes the shift fill with zeros; rows = -1 becomes 0xFFFFFFFF twice.
        u32(header_, static_cast<uint32_t>(static_cast<uint64_t>(d)));
        u32(header_, static_cast<uint32_t>(static_cast<uint64_t>(d) >> 32));
    }
}

// Outputs have their own buffer because they precede the layers in the file, so this may be called
// before, between or after the layer calls.
ModelFileBuilder& ModelFileBuilder::output(const std::string& n, uint32_t firstChannel, uint32_t channelCount, uint32_t rank)
{
    name(outputs_, n);
    u32(outputs_, firstChannel);
    u32(outputs_, channelCount);
    u32(outputs_, rank);
    ++outputCount_;
    return *this;
}

// Must run before the layer's fields are written. It counts in the current block only, so a
// residual adds one to its parent however many layers it holds.
void ModelFileBuilder::kind(LayerKind k)
{
    u32(current().bytes, static_cast<uint32_t>(k));
    ++current().count;
}

ModelFileBuilder& ModelFileBuilder::filterbank(uint32_t inFeatures, uint32_t bands, const std::vector<float>& matrix)
{
    kind(LayerKind::Filterbank);
    u32(current().bytes, bands);
    tensor(current().bytes, {inFeatures, bands}, matrix);
    return *this;
}

ModelFileBuilder& ModelFileBuilder::log1p(float scale)
{
    kind(LayerKind::Log1p);
    f32(current().bytes, scale);
    return *this;
}

ModelFileBuilder& ModelFileBuilder::affine(const std::vector<float>& scale, const std::vector<float>& shift)
{
    kind(LayerKind::Affine);
    const auto n = static_cast<uint32_t>(scale.size());
    u32(current().bytes, n);
    tensor(current().bytes, {n}, scale);
    tensor(current().bytes, {static_cast<uint32_t>(shift.size())}, shift);
    return *this;
}

ModelFileBuilder& ModelFileBuilder::conv(const Conv& c, const std::vector<float>& weights, const std::vector<float>& bias)
{
    kind(LayerKind::Conv);
    // Widening sameFreq gives the list a single element type and stores the flag as 0 or 1.
    for (uint32_t v : {c.outChannels, c.inChannels, c.kernelTime, c.kernelFreq, c.dilationTime, c.dilationFreq,
                       uint32_t{c.sameFreq}})
        u32(current().bytes, v);
    tensor(current().bytes, {c.outChannels, c.inChannels, c.kernelTime, c.kernelFreq}, weights);
    tensor(current().bytes, {c.outChannels}, bias);
    return *this;
}

ModelFileBuilder& ModelFileBuilder::maxPoolFreq(uint32_t size)
{
    kind(LayerKind::MaxPoolFreq);
    u32(current().bytes, size);
    return *this;
}

// kind() returns void, so the comma operator runs it and then yields *this. These layers have no
// fields after their kind.
ModelFileBuilder& ModelFileBuilder::relu() { return kind(LayerKind::Relu), *this; }
ModelFileBuilder& ModelFileBuilder::elu() { return kind(LayerKind::Elu), *this; }
ModelFileBuilder& ModelFileBuilder::sigmoid() { return kind(LayerKind::Sigmoid), *this; }
ModelFileBuilder& ModelFileBuilder::flatten() { return kind(LayerKind::Flatten), *this; }

ModelFileBuilder& ModelFileBuilder::beginResidual()
{
    // The kind goes in before the push, so that it lands in the enclosing block and not inside its
    // own body.
    kind(LayerKind::Residual);
    blocks_.push_back(Block{});
    return *this;
}

// For a residual around a conv and a relu, the parent already holds kind 10 and now gets count 2
// and both layers' bytes. Its own count stays as kind() left it.
void ModelFileBuilder::closeBlock(const char* what)
{
    // The bottom block is the model's root and must never be closed.
    if (blocks_.size() < 2)
        throw std::logic_error(std::string(what) + " without an open block");
    // Moved out before the pop destroys it; after the pop, current() is the enclosing block.
    Block body = std::move(blocks_.back());
    blocks_.pop_back();
    u32(current().bytes, body.count);
    current().bytes.insert(current().bytes.end(), body.bytes.begin(), body.bytes.end());
}

ModelFileBuilder& ModelFileBuilder::endResidual()
{
    closeBlock("endResidual");
    return *this;
}

ModelFileBuilder& ModelFileBuilder::beginConcat()
{
    kind(LayerKind::Concat);
    blocks_.push_back(Block{});
    return *this;
}

// Writes branch A's count and layers, then opens branch B without a new kind. Call it exactly once
// per concat, even for an empty branch, since a block doesn't record which call opened it.
ModelFileBuilder& ModelFileBuilder::nextConcatBranch()
{
    closeBlock("nextConcatBranch");
    blocks_.push_back(Block{});
    return *this;
}

ModelFileBuilder& ModelFileBuilder::endConcat()
{
    closeBlock("endConcat");
    return *this;
}

ModelFileBuilder& ModelFileBuilder::autocorrelation(uint32_t minLag, uint32_t maxLag)
{
    kind(LayerKind::Autocorrelation);
    u32(current().bytes, minLag);
    u32(current().bytes, maxLag);
    return *this;
}

ModelFileBuilder& ModelFileBuilder::logSoftmax() { return kind(LayerKind::LogSoftmax), *this; }

ModelFileBuilder& ModelFileBuilder::gate(const std::vector<float>& thresholds)
{
    kind(LayerKind::Gate);
    tensor(current().bytes, {static_cast<uint32_t>(thresholds.size())}, thresholds);
    return *this;
}

ModelFileBuilder& ModelFileBuilder::beatTrack(const BeatTrackingParameters& p)
{
    // Kind 13 rather than 12, because beatTrackingFields() also writes halfTimeRatio and
    // phaseMargin.
    kind(LayerKind::BeatTrackChecked);
    beatTrackingFields(p);
    return *this;
}

ModelFileBuilder& ModelFileBuilder::beatTrackTempo(const BeatTrackingParameters& p, const TempoBins& bins)
{
    kind(LayerKind::BeatTrackTempo);
    beatTrackingFields(p);
    // These follow the shared fields. The number of tempo bins isn't among them, as it follows
    // from the input's channel count.
    for (float f : {p.tempoWeight, bins.lowestBpm, bins.binsPerOctave, bins.rowsPerSecond})
        f32(current().bytes, f);
    return *this;
}

// The order is the file format's: four u32, then eight f32. Reordering either list would change
// what a reader sees.
void ModelFileBuilder::beatTrackingFields(const BeatTrackingParameters& p)
{
    for (int64_t v : {p.minInterval, p.maxInterval, p.beatsPerBar, p.edge})
        u32(current().bytes, uint32_t(v));
    for (float f : {p.tempoChange, p.beatWeight, p.beatBias, p.beatFloor, p.downbeatWeight, p.edgeBeatCost,
                    p.halfTimeRatio, p.phaseMargin})
        f32(current().bytes, f);
}

std::vector<uint8_t> ModelFileBuilder::bytes() const
{
    // An unfinished concat branch is caught here too.
    if (blocks_.size() != 1)
        throw std::logic_error("a residual block is still open");
    // Works on a copy, so the builder is unchanged and can take more layers afterwards.
    std::vector<uint8_t> out = header_;
    u32(out, outputCount_);
    out.insert(out.end(), outputs_.begin(), outputs_.end());
    u32(out, blocks_.front().count);
    out.insert(out.end(), blocks_.front().bytes.begin(), blocks_.front().bytes.end());
    return out;
}

void ModelFileBuilder::write(const std::filesystem::path& file) const
{
    // Built before the file is opened, so an open block throws before truncation can wipe an
    // existing file.
    const auto b = bytes();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!out)
        throw std::runtime_error("Cannot write " + file.string());
}

}  // namespace inference
