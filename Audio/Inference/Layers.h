#pragma once
// The layer set of the drum models. Each layer checks at load time that it fits the shape it
// receives (outputShape throws ModelFileError), so run() never meets a mismatch.
#include "Audio/Inference/Activation.h"
#include "Audio/Inference/BeatTracking.h"

#include <memory>
#include <vector>

namespace inference {

class Layer {
public:
    virtual ~Layer() = default;
    virtual ActivationShape outputShape(const ActivationShape& in) const = 0;
    virtual void run(Activation& a) const = 0;
};

using LayerList = std::vector<std::unique_ptr<Layer>>;

std::unique_ptr<Layer> makeFilterbank(RowMatrix matrix);
std::unique_ptr<Layer> makeLog1p(float scale);
std::unique_ptr<Layer> makeAffine(Eigen::VectorXf scale, Eigen::VectorXf shift);
struct ConvGeometry {
    int64_t outChannels, inChannels, kernelTime, kernelFreq, dilationTime, dilationFreq;
    bool sameFreq;
};
// weights in [outC][inC][kT][kF] order, as training frameworks store them.
std::unique_ptr<Layer> makeConv(const ConvGeometry& g, const std::vector<float>& weights, Eigen::VectorXf bias);
std::unique_ptr<Layer> makeMaxPoolFreq(int64_t size);
std::unique_ptr<Layer> makeRelu();
std::unique_ptr<Layer> makeElu();
std::unique_ptr<Layer> makeSigmoid();
std::unique_ptr<Layer> makeFlatten();
std::unique_ptr<Layer> makeResidual(LayerList body);
std::unique_ptr<Layer> makeGate(Eigen::VectorXf thresholds);
// Needs one value per channel and two channels (beat, downbeat); each predict() is one window.
std::unique_ptr<Layer> makeBeatTrack(const BeatTrackingParameters& parameters);

// Runs a list in order and returns the final shape check result.
ActivationShape checkLayers(const LayerList& layers, ActivationShape shape);
void runLayers(const LayerList& layers, Activation& a);

}  // namespace inference
