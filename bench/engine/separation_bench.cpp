// Separation speed and memory on generated full-size 4-source weights (random values: the
// arithmetic is the same as with trained ones). Run on demand, never by CI:
//
//   rimshade_separation_bench segment [out.f32]
//                                       one 7.8 s segment through the forward pass; with a file
//                                       name, also writes every source's estimate there as raw
//                                       floats (S x 2 x 343980, column-major) so a change to the
//                                       engine's arithmetic can be compared with the output before it
//   rimshade_separation_bench song [s]  a whole song of s seconds (default 60) through rs_separate_drums
//
// Prints wall time, CPU time (all threads) and the process's peak resident memory. Set
// OPENBLAS_NUM_THREADS=1 to measure single-threaded.
#include "Bridge/DemucsBridge.h"
#include "demucs/model.hpp"
#include "demucs/model_inference.hpp"
#include "demucs/model_load.hpp"
#include "tests/engine/support/weights_writer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

std::vector<float> noise(long count)
{
    std::mt19937 rng(1);
    std::normal_distribution<float> dist(0.0f, 0.2f);
    std::vector<float> v(size_t(count), 0.0f);
    for (auto& s : v)
        s = dist(rng);
    return v;
}

struct stopwatch {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpu_seconds();
    void report(const char* what) const
    {
        const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        std::fprintf(stderr, "%s: wall %.2f s, cpu %.2f s, peak RSS %.0f MiB\n", what, wall_s, cpu_seconds() - cpu,
                     peak_rss_mib());
    }
};

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "segment";
    const std::string weights =
        (std::filesystem::temp_directory_path() / ("rimshade-bench-" + std::to_string(::getpid()) + ".bin")).string();
    rimshade::testing::writeTestWeights(weights, 4, 7);

    if (mode == "segment") {
        rerevurid::demucs_model model;
        if (!rerevurid::load_demucs_model(weights, &model))
            return 1;
        rerevurid::demucs_segment_buffers buffers(2, rerevurid::segment_samples, 4);
        rerevurid::stft_buffers work(buffers.padded_segment_samples);
        const std::vector<float> samples = noise(2L * rerevurid::segment_samples);
        buffers.mix = Eigen::Map<const Eigen::MatrixXf>(samples.data(), 2, rerevurid::segment_samples);
        // Time spent before each report: where a segment's time goes.
        auto last = std::chrono::steady_clock::now();
        const auto step_times = [&last](float, const std::string& text) {
            const auto now = std::chrono::steady_clock::now();
            std::fprintf(stderr, "  %7.3f s  %s\n", std::chrono::duration<double>(now - last).count(), text.c_str());
            last = now;
        };
        const stopwatch clock;
        rerevurid::model_inference(model, buffers, work, step_times, 0.0f, 1.0f);
        clock.report("one segment (forward pass)");
        if (argc > 2) {
            std::FILE* out = std::fopen(argv[2], "wb");
            if (out == nullptr
                || std::fwrite(buffers.targets.data(), sizeof(float), size_t(buffers.targets.size()), out)
                       != size_t(buffers.targets.size()))
                std::fprintf(stderr, "could not write %s\n", argv[2]);
            if (out != nullptr)
                std::fclose(out);
        }
    } else {
        const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
        const int64_t frames = int64_t(seconds * 44100.0);
        const std::vector<float> samples = noise(2 * frames);
        float* drums = nullptr;
        float* drumless = nullptr;
        const stopwatch clock;
        const int32_t code = rs_separate_drums(weights.c_str(), samples.data(), frames, &drums, &drumless, nullptr,
                                               nullptr);
        const std::string what = "song of " + std::to_string(int(seconds)) + " s (load + separation), code "
                                 + std::to_string(code);
        clock.report(what.c_str());
        std::free(drums);
        std::free(drumless);
    }
    std::filesystem::remove(weights);
    return 0;
}
