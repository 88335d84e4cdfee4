#pragma once
// Runtime for the application's own drum models ("DrumHits", "Beats").
//
// A model file holds a small feed-forward network of our own layer set; loadModel reads
// one and predict runs it on the CPU with Eigen. Models are immutable once loaded, so a
// loaded model may be used from any one thread at a time; nothing is shared between models.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace inference {

// A dense float array, C-contiguous (the last dimension is the fastest in memory).
struct Tensor {
    std::vector<int64_t> shape;
    std::vector<float> values;

    int64_t elementCount() const;
};

// A model file that is missing, truncated, of another format or internally inconsistent.
struct ModelFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class InferenceModel {
public:
    virtual ~InferenceModel() = default;
    // Names of the model's outputs, in the order the file declares them.
    virtual std::vector<std::string> outputNames() const = 0;
    // Runs the network on one input feature (e.g. "mag", shape [1, rows, featDim]).
    // Throws std::invalid_argument for a wrong feature name or shape, or too many rows.
    virtual std::map<std::string, Tensor> predict(const std::string& inputName, const Tensor& input) const = 0;
    // The most values one row needs in any layer (its output, or a convolution's unrolled input);
    // loading refuses a file above format::kMaxValuesPerRow, predict a call whose rows times this
    // pass format::kMaxValuesPerCall.
    virtual int64_t valuesPerRow() const { return 0; }  // 0: not a model file (test doubles)
};

// Reads a model file. Throws ModelFileError.
std::unique_ptr<InferenceModel> loadModel(const std::filesystem::path& file);

}  // namespace inference
