#include "demucs/fft.hpp"

// Eigen's FFT module on its FFTW back end: a 4096-point real transform takes about 4.5 µs against
// kissfft's 27 (one core), and a segment runs 3,360 of them.
#define EIGEN_FFTW_DEFAULT
#include <fftw3.h>
#include <unsupported/Eigen/FFT>

#include <mutex>

namespace rerevurid {

struct real_fft::engine {
    Eigen::FFT<float> fft;
};

real_fft::real_fft(int size) : size_(size), engine_(std::make_unique<engine>())
{
    // Every thread keeps transforms of its own, and each plans on first use: FFTW's planner
    // serves one thread at a time only when told so.
    static std::once_flag planner;
    std::call_once(planner, [] { fftwf_make_planner_thread_safe(); });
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
