// Time and peak memory of the engine's heaviest kernels (shapes of one 343,980-sample segment)
// and of loading a full 4-source weights file (84 MB).
//
// Peak memory: the kernel's resident-set high-water mark above what the process held before the
// call (Linux: /proc/self/clear_refs resets the mark), reported as the counter peak_MB.
#include "demucs/conv.hpp"
#include "demucs/layers.hpp"
#include "demucs/model_load.hpp"
#include "tests/engine/support/weights_writer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace {

using namespace rerevurid;

// Takes the first line that starts with `field`, colon included, and parses what follows it:
// std::stol skips the padding and stops at the unit, so "VmRSS:   2048 kB" gives 2048. Without a
// matching line the result is 0.
long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// Resets the kernel's high-water mark; returns the current resident set in kB.
long resetPeak()
{
    // The temporary stream is flushed and closed at the end of this statement, so the mark is
    // already reset when VmRSS is read below.
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKilobytes("VmRSS:");
}

// baselineKb has to come from resetPeak() just before the measured work. A baseline of 204800 kB
// and a mark of 307200 kB give 100.
void reportPeak(benchmark::State& state, long baselineKb)
{
    state.counters["peak_MB"] = static_cast<double>(statusKilobytes("VmHWM:") - baselineKb) / 1024.0;
}

// The generator is seeded afresh in each call, so a given shape gets the same values in every run.
// The values fill the tensor in storage order, whatever its rank.
template <class T>
T randomTensor(const std::array<long, T::NumDimensions>& dims)
{
    T t(dims);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-0.1f, 0.1f);
    for (long i = 0; i < t.size(); ++i)
        t.data()[i] = uniform(rng);
    return t;
}

// Runs fn once per iteration on inputs built before timing starts.
template <class Fn>
void runKernel(benchmark::State& state, Fn fn)
{
    // The caller has built the inputs by now, so they belong to the baseline and the peak shows
    // what fn adds: its scratch memory and its result.
    const long baseline = resetPeak();
    for (auto _ : state) {
        // The result dies at the end of each iteration, so results don't pile up in the peak;
        // freeing it is part of the measured time.
        auto y = fn();
        benchmark::DoNotOptimize(y.data());
    }
    reportPeak(state, baseline);
}

// The sizes in the template arguments have to agree with the tensors built here: 384 channels in,
// 768 out, a 3x3 kernel. Padding 1 keeps the 8 x 336 plane.
void BM_FrequencyDecoder0Rewrite(benchmark::State& state)
{
    const auto x = randomTensor<tensor3d>({384, 8, 336});
    const auto w = randomTensor<tensor4d>({768, 384, 3, 3});
    const auto b = randomTensor<tensor1d>({768});
    runKernel(state, [&] { return conv2d<384, 768, 3, 3, 1, 1, 1, 1, 1, 1>(x, w, b); });
}

// Costs as many multiply-adds as the 384-channel case when done directly (48 * 96 * 9 * 512 * 336,
// about 7.1 G), but on an input eight times as large, so memory traffic weighs more.
void BM_FrequencyDecoder3Rewrite(benchmark::State& state)
{
    const auto x = randomTensor<tensor3d>({48, 512, 336});
    const auto w = randomTensor<tensor4d>({96, 48, 3, 3});
    const auto b = randomTensor<tensor1d>({96});
    runKernel(state, [&] { return conv2d<48, 96, 3, 3, 1, 1, 1, 1, 1, 1>(x, w, b); });
}

// Transposed weights put the input channels first, the reverse of the forward convolutions. With
// kernel 8, stride 4 and no padding, 128 rows grow to 127 * 4 + 8 = 516.
void BM_FrequencyDecoder2Transposed(benchmark::State& state)
{
    const auto x = randomTensor<tensor3d>({96, 128, 336});
    const auto w = randomTensor<tensor4d>({96, 48, 8, 1});
    const auto b = randomTensor<tensor1d>({48});
    runKernel(state, [&] { return conv2d_tr_fused_gelu<96, 48, 8, 1, 4, 1, 0, 0, 1, 1>(x, w, b); });
}

void BM_FrequencyDecoder3Transposed(benchmark::State& state)
{
    const auto x = randomTensor<tensor3d>({48, 512, 336});
    const auto w = randomTensor<tensor4d>({48, 16, 8, 1});
    const auto b = randomTensor<tensor1d>({16});
    runKernel(state, [&] { return conv2d_tr<48, 16, 8, 1, 4, 1, 0, 0, 1, 1>(x, w, b); });
}

// The input is a quarter of the segment, 343980 / 4 = 85995 samples; upsampling gives 85994 * 4 +
// 8 = 343984, four more than the segment.
void BM_TimeDecoder3Transposed(benchmark::State& state)
{
    const auto x = randomTensor<tensor3d>({1, 48, 85995});
    const auto w = randomTensor<tensor3d>({48, 8, 8});
    const auto b = randomTensor<tensor1d>({8});
    runKernel(state, [&] { return conv1d_tr<48, 8, 8, 4, 0, 1>(x, w, b); });
}

void BM_TimeDecoder3Rewrite(benchmark::State& state)
{
    const auto x = randomTensor<tensor3d>({1, 48, 85995});
    const auto w = randomTensor<tensor3d>({96, 48, 3});
    const auto b = randomTensor<tensor1d>({96});
    runKernel(state, [&] { return conv1d<48, 96, 3, 1, 1, 1>(x, w, b); });
}

// The 336 comes first here, as the batch, and the kernel runs along the 512: padding 2 and stride
// 4 leave (512 + 4 - 8) / 4 + 1 = 128.
void BM_FrequencyEncoder1(benchmark::State& state)
{
    const auto x = randomTensor<tensor3d>({336, 48, 512});
    const auto w = randomTensor<tensor3d>({96, 48, 8});
    const auto b = randomTensor<tensor1d>({96});
    runKernel(state, [&] { return conv1d_fused_gelu<48, 96, 8, 4, 2, 1>(x, w, b); });
}

// Here the 512 is the batch and the kernel runs along the 336. Dilation 2 spreads its 3 taps over
// 5 positions, and padding 2 keeps the length.
void BM_FrequencyDconvLevel0(benchmark::State& state)
{
    const auto x = randomTensor<tensor3d>({512, 48, 336});
    const auto w = randomTensor<tensor3d>({6, 48, 3});
    const auto b = randomTensor<tensor1d>({6});
    runKernel(state, [&] { return conv1d<48, 6, 3, 1, 2, 2>(x, w, b); });
}

// The result is as large as the input, 96 * 85995 floats or about 31.5 MiB, which is the least
// this peak can show.
void BM_TimeGroupNormLevel0(benchmark::State& state)
{
    const auto x = randomTensor<tensor3d>({1, 96, 85995});
    const auto w = randomTensor<tensor1d>({96});
    const auto b = randomTensor<tensor1d>({96});
    runKernel(state, [&] { return group_norm(x, w, b, 1, 1e-5f); });
}

// Silences the loader's progress lines so that they do not interleave with the report.
class Silenced {
public:
    // Works on the descriptors, not on stream buffers, so it catches printf and std::cout alike.
    // Flushing first sends text that is already buffered to the real output.
    Silenced()
    {
        std::cout.flush();
        std::fflush(stdout);
        saved_out_ = ::dup(1);
        saved_err_ = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::close(null);
    }
    ~Silenced()
    {
        // Whatever the loader left buffered has to go out while the descriptors still point at
        // /dev/null; flushed later, it would land in the report.
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved_out_, 1);
        ::dup2(saved_err_, 2);
        ::close(saved_out_);
        ::close(saved_err_);
    }

private:
    int saved_out_, saved_err_;
};

void BM_LoadFourSourceWeights(benchmark::State& state)
{
    // The process id keeps runs that overlap from sharing a file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("rimshade-bench-weights-" + std::to_string(::getpid()) + ".bin"))
                                 .string();
    // Written before the baseline and outside the loop, so generating the file is not timed.
    rimshade::testing::writeTestWeights(path, 4, 1);
    const long baseline = resetPeak();
    for (auto _ : state) {
        // A new model for each iteration: the peak covers one loaded model, and its construction
        // and destruction are timed with the load.
        demucs_model model;
        bool ok = false;
        {
            // The inner scope ends before the result is checked, so output is restored by then.
            Silenced quiet;
            ok = load_demucs_model(path, &model);
        }
        if (!ok)
            state.SkipWithError("load failed");
    }
    reportPeak(state, baseline);
    std::filesystem::remove(path);
}

} // namespace

// Registration happens during static initialization, before main runs; the unit changes only how
// times are printed.
BENCHMARK(BM_FrequencyDecoder0Rewrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrequencyDecoder3Rewrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrequencyDecoder2Transposed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrequencyDecoder3Transposed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeDecoder3Transposed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeDecoder3Rewrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrequencyEncoder1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrequencyDconvLevel0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeGroupNormLevel0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFourSourceWeights)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Large blocks come straight from the system and go back on free (no dynamic threshold), so
    // each benchmark's high-water mark measures its own allocations, not what an earlier one left.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Takes the library's own flags, such as --benchmark_filter, out of argv, so it has to precede
    // the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
