#pragma once
// In-memory stand-ins for the drum models, so transcription can be tested without model files.
#include "Audio/DrumTranscriber.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace probe {

// Everything a probe saw: per prediction, feature 0 of every input row.
struct Log {
    int loads = 0;
    std::vector<std::vector<float>> firstFeatureOfRows;
};

// Answers prediction `window`, row t, output value k with value(window, t, k, firstFeatureOfRowT).
using ValueOf = std::function<float(int window, int64_t row, int k, float firstFeature)>;

// Outputs "act" as [1, rows, outDim].
class HitModel : public inference::InferenceModel {
public:
    HitModel(Log& log, int outDim, ValueOf value) : log_(log), outDim_(outDim), value_(std::move(value)) {}
    std::vector<std::string> outputNames() const override { return {"act"}; }
    std::map<std::string, inference::Tensor> predict(const std::string& inputName, const inference::Tensor& input) const override
    {
        const int window = record(log_, inputName, input);
        const int64_t rows = input.shape[1];
        inference::Tensor act{{1, rows, outDim_}, std::vector<float>(size_t(rows * outDim_))};
        for (int64_t t = 0; t < rows; ++t)
            for (int k = 0; k < outDim_; ++k)
                act.values[size_t(t * outDim_ + k)] = value_(window, t, k, input.values[size_t(t * input.shape[2])]);
        return {{"act", act}};
    }

    // Notes the input and returns the prediction's index.
    static int record(Log& log, const std::string& inputName, const inference::Tensor& input)
    {
        if (inputName != "mag" || input.shape.size() != 3 || input.shape[0] != 1)
            throw std::invalid_argument("probe: unexpected input");
        std::vector<float> firstFeatures;
        for (int64_t t = 0; t < input.shape[1]; ++t)
            firstFeatures.push_back(input.values[size_t(t * input.shape[2])]);
        log.firstFeatureOfRows.push_back(firstFeatures);
        return int(log.firstFeatureOfRows.size()) - 1;
    }

private:
    Log& log_;
    int outDim_;
    ValueOf value_;
};

// Outputs "beat" and "downbeat" as [1, rows] each (k = 0 and 1 of the value function).
class BeatModel : public inference::InferenceModel {
public:
    BeatModel(Log& log, ValueOf value) : log_(log), value_(std::move(value)) {}
    std::vector<std::string> outputNames() const override { return {"beat", "downbeat"}; }
    std::map<std::string, inference::Tensor> predict(const std::string& inputName, const inference::Tensor& input) const override
    {
        const int window = HitModel::record(log_, inputName, input);
        const int64_t rows = input.shape[1];
        inference::Tensor beat{{1, rows}, std::vector<float>(size_t(rows))};
        inference::Tensor downbeat = beat;
        for (int64_t t = 0; t < rows; ++t) {
            const float first = input.values[size_t(t * input.shape[2])];
            beat.values[size_t(t)] = value_(window, t, 0, first);
            downbeat.values[size_t(t)] = value_(window, t, 1, first);
        }
        return {{"beat", beat}, {"downbeat", downbeat}};
    }

private:
    Log& log_;
    ValueOf value_;
};

// A loader that hands out the given model for one resource name and counts the loads.
template <typename Model, typename... Args>
DrumTranscriber::ModelLoader loaderOf(const std::string& name, Log& log, Args... args)
{
    return [=, &log](const std::string& resource) -> std::unique_ptr<inference::InferenceModel> {
        if (resource != name)
            throw DrumTranscriber::MissingModel(resource);
        ++log.loads;
        return std::make_unique<Model>(log, args...);
    };
}

}  // namespace probe
