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
// The channels of a(x) followed by those of b(x); both must keep the same frequencies.
std::unique_ptr<Layer> makeConcat(LayerList a, LayerList b);
// Per channel, the normalised autocorrelation of the whole window at lags minLag ... maxLag rows,
// repeated on every row (one value per channel and lag); needs one value per channel.
std::unique_ptr<Layer> makeAutocorrelation(int64_t minLag, int64_t maxLag);
std::unique_ptr<Layer> makeLogSoftmax();  // over the channels, per row and frequency
// As makeBeatTrack, on channels beat, downbeat, then the tempo classifier's log-probabilities
// (read from row 0) that weigh each beat interval; the output keeps the beat and downbeat channels.
std::unique_ptr<Layer> makeBeatTrackTempo(const BeatTrackingParameters& parameters, const TempoBins& bins);

// Runs a list in order and returns the final shape check result.
ActivationShape checkLayers(const LayerList& layers, ActivationShape shape);
void runLayers(const LayerList& layers, Activation& a);

}  // namespace inference
