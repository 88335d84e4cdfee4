#include "demucs/fft.hpp"

#include <unsupported/Eigen/FFT>

namespace rerevurid {

struct real_fft::engine {
    Eigen::FFT<float> fft;
};

real_fft::real_fft(int size) : size_(size), engine_(std::make_unique<engine>())
{
    engine_->fft.SetFlag(Eigen::FFT<float>::HalfSpectrum);
    engine_->fft.SetFlag(Eigen::FFT<float>::Unscaled);
}

real_fft::~real_fft() = default;

void real_fft::forward(const float* in, std::complex<float>* out)
{
    engine_->fft.fwd(out, in, size_);
}

void real_fft::inverse(const std::complex<float>* in, float* out)
{
    engine_->fft.inv(out, in, size_);
}

} // namespace rerevurid
