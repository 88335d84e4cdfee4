#pragma once
// IEEE 754 binary16 <-> float, for model files that store their tensors at half precision: Eigen's
// half type does the conversion (rounding to the nearest half, ties to even, as numpy's astype(float16)
// does; beyond the largest half, 65504, comes infinity, which a reader refuses).
#include <Eigen/Core>

#include <cstdint>

namespace inference {

inline float halfToFloat(uint16_t h) { return static_cast<float>(Eigen::numext::bit_cast<Eigen::half>(h)); }

inline uint16_t floatToHalf(float f) { return Eigen::numext::bit_cast<uint16_t>(Eigen::half(f)); }

}  // namespace inference
