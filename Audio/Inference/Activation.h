#pragma once
// The value passed between layers: rows (frames) x freq x channels, channels fastest.
#include <Eigen/Core>
#include <cstdint>

namespace inference {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

struct ActivationShape {
    int64_t freq = 0;
    int64_t channels = 0;
    int64_t width() const { return freq * channels; }
    bool operator==(const ActivationShape&) const = default;
};

struct Activation {
    ActivationShape shape;
    RowMatrix data;  // rows x (freq * channels); element (t, f * channels + c)
};

}  // namespace inference
