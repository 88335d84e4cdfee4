// The program's one FFT wrapper: real transforms of a fixed even size on Eigen's FFT module
// (FFTW back end). Forward gives the half spectrum (size / 2 + 1 bins); inverse takes it back.
// Neither direction scales: forward then inverse multiplies the signal by size.
//
// One object per thread: the object keeps its plans, made on first use.
#pragma once

#include <complex>
#include <memory>

namespace rerevurid {

class real_fft {
public:
    explicit real_fft(int size);
    ~real_fft();
    real_fft(const real_fft&) = delete;
    real_fft& operator=(const real_fft&) = delete;

    int size() const { return size_; }
    int bins() const { return size_ / 2 + 1; }

    // in: size() samples; out: bins() complex values, e^(-2πi·kn/size) kernel.
    void forward(const float* in, std::complex<float>* out);
    // in: bins() complex values; out: size() samples, not divided by size().
    void inverse(const std::complex<float>* in, float* out);

private:
    struct engine;
    int size_;
    std::unique_ptr<engine> engine_;
};

} // namespace rerevurid
