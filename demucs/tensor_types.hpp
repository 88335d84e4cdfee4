// The engine's numeric types: 32-bit float Eigen objects with 64-bit indices, column-major.
// Element (a, b, c) of a rank-3 tensor with dimensions (d0, d1, d2) lies at a + d0 * (b + d1 * c).
#pragma once

#include <Eigen/Dense>
#include <unsupported/Eigen/CXX11/Tensor>

namespace rerevurid {

using tensor1d = Eigen::Tensor<float, 1, 0, long>;
using tensor3d = Eigen::Tensor<float, 3, 0, long>;
using tensor4d = Eigen::Tensor<float, 4, 0, long>;
using matrix_f = Eigen::Matrix<float, -1, -1, 0, -1, -1>;
using vector_f = Eigen::Matrix<float, -1, 1, 0, -1, 1>;

} // namespace rerevurid
