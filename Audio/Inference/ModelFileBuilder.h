#pragma once
// Writes ".rsnn" model files layer by layer. Tests use it to make small models (probes for row
// alignment, malformed variants); the trained models come from the training tools' exporter,
// which writes the same format (ModelFormat.h).
#include "Audio/Inference/BeatTracking.h"
#include "Audio/Inference/ModelFormat.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace inference {

class ModelFileBuilder {
public:
    enum class Precision { Single, Half };  // of the tensor values (ModelFormat.h: kVersion, kHalfVersion)
    // rows = -1 accepts windows of any length.
    ModelFileBuilder(const std::string& inputName, int64_t rows, int64_t features,
                     Precision precision = Precision::Single);

    // rank 2 gives [1, rows] (one channel), rank 3 gives [1, rows, channelCount].
    ModelFileBuilder& output(const std::string& name, uint32_t firstChannel, uint32_t channelCount, uint32_t rank);

    // matrix is [inFeatures][bands], row-major.
    ModelFileBuilder& filterbank(uint32_t inFeatures, uint32_t bands, const std::vector<float>& matrix);
    ModelFileBuilder& log1p(float scale);
    ModelFileBuilder& affine(const std::vector<float>& scale, const std::vector<float>& shift);
    struct Conv {
        uint32_t outChannels, inChannels, kernelTime, kernelFreq, dilationTime = 1, dilationFreq = 1;
        bool sameFreq = true;
    };
    // weights [outC][inC][kT][kF]
    ModelFileBuilder& conv(const Conv& c, const std::vector<float>& weights, const std::vector<float>& bias);
    ModelFileBuilder& maxPoolFreq(uint32_t size);
    ModelFileBuilder& relu();
    ModelFileBuilder& elu();
    ModelFileBuilder& sigmoid();
    ModelFileBuilder& flatten();
    // Layers added between these two form the branch of y = x + branch(x).
    ModelFileBuilder& beginResidual();
    ModelFileBuilder& endResidual();
    ModelFileBuilder& gate(const std::vector<float>& thresholds);
    ModelFileBuilder& beatTrack(const BeatTrackingParameters& p);
    // Layers added after beginConcat form branch A, those after nextConcatBranch branch B.
    ModelFileBuilder& beginConcat();
    ModelFileBuilder& nextConcatBranch();
    ModelFileBuilder& endConcat();
    ModelFileBuilder& autocorrelation(uint32_t minLag, uint32_t maxLag);
    ModelFileBuilder& logSoftmax();
    ModelFileBuilder& beatTrackTempo(const BeatTrackingParameters& p, const TempoBins& bins);

    std::vector<uint8_t> bytes() const;
    void write(const std::filesystem::path& file) const;

private:
    struct Block {
        std::vector<uint8_t> bytes;
        uint32_t count = 0;
    };
    Block& current() { return blocks_.back(); }
    // Appends the innermost open block, as a count and its layers, to the one around it.
    void closeBlock(const char* what);
    void beatTrackingFields(const BeatTrackingParameters& p);  // kind 13's, shared by the tempo kind
    void kind(format::LayerKind k);
    static void u32(std::vector<uint8_t>& out, uint32_t v);
    static void f32(std::vector<uint8_t>& out, float v);
    void tensor(std::vector<uint8_t>& out, const std::vector<uint32_t>& dims, const std::vector<float>& values) const;

    Precision precision_;

    std::vector<uint8_t> header_;
    std::vector<uint8_t> outputs_;
    uint32_t outputCount_ = 0;
    std::vector<Block> blocks_{Block{}};
};

}  // namespace inference
