// Separation speed and memory on generated full-size 4-source weights (random values: the
// arithmetic is the same as with trained ones). Run on demand, never by CI:
//
//   rimshade_separation_bench segment [out.f32]
//                                       one 7.8 s segment through the forward pass; with a file
//                                       name, also writes every source's estimate there as raw
//                                       floats (S x 2 x 343980, column-major) so a change to the
//                                       engine's arithmetic can be compared with the output before it
//   rimshade_separation_bench segment out.f32 reference.f32
//                                       also prints the largest difference from an earlier output
//   rimshade_separation_bench transformer [out.f32 [reference.f32]]
//                                       the cross-transformer alone, three times on the same
//                                       bottleneck: the fastest time of each step; its two outputs
//                                       written and compared as above
//   rimshade_separation_bench v3-segment [out.f32 [reference.f32]]
//                                       one segment through the v3 network's forward pass (generated
//                                       v3 weights), with the same step times and outputs as segment
//   rimshade_separation_bench song [s [out.f32 [reference.f32]]]
//                                       a whole song of s seconds (default 60) through the entry
//                                       point the application calls (the drumless stem written
//                                       over the samples); with file names, its drums stem is
//                                       written and compared as above; with
//                                       RIMSHADE_BENCH_SEGMENTS=k the run stops after k segments
//                                       (everything as long as the song is allocated before the
//                                       first, so a long song's memory shows in a short run)
//                                       also prints the memory held before the song, idle after
//                                       it and after rs_release_memory (what the idle application
//                                       keeps once its queue is empty)
//   rimshade_separation_bench song s --busy N
//                                       the song twice: on a quiet machine, then with N threads of
//                                       another process spinning on the cores (a browser, a video),
//                                       and the ratio of the two times
//
// Prints wall time, CPU time (all threads) and the process's peak resident memory. Set
// OMP_NUM_THREADS=1 to measure single-threaded.
#include "Bridge/DemucsBridge.h"
#include "bench/engine/resource_usage.h"
#include "demucs/crosstransformer.hpp"
#include "demucs/gemm.hpp"
#include "demucs/model.hpp"
#include "demucs/model_inference.hpp"
#include "demucs/model_load.hpp"
#include "demucs/parallel.hpp"
#include "demucs/v3_dconv.hpp"
#include "demucs/v3_inference.hpp"
#include "tests/engine/support/weights_writer.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<float> noise(long count)
{
    std::mt19937 rng(1);
    std::normal_distribution<float> dist(0.0f, 0.2f);
    std::vector<float> v(size_t(count), 0.0f);
    for (auto& s : v)
        s = dist(rng);
    return v;
}

// With a file name after the mode, writes `values` there as raw floats; with a second one, prints
// their largest difference from that earlier output: whether a speed-up kept the values.
void write_and_compare(int argc, char** argv, const float* values, long count)
{
    if (argc > 2) {
        std::FILE* out = std::fopen(argv[2], "wb");
        if (out == nullptr || std::fwrite(values, sizeof(float), size_t(count), out) != size_t(count))
            std::fprintf(stderr, "could not write %s\n", argv[2]);
        if (out != nullptr)
            std::fclose(out);
    }
    if (argc > 3) {
        std::vector<float> reference(size_t(count), 0.0f);
        std::ifstream(argv[3], std::ios::binary)
            .read(reinterpret_cast<char*>(reference.data()), count * long(sizeof(float)));
        double largest_difference = 0.0, scale = 0.0;
        for (long i = 0; i < count; ++i) {
            largest_difference = std::max(largest_difference, double(std::abs(values[i] - reference[size_t(i)])));
            scale = std::max(scale, double(std::abs(reference[size_t(i)])));
        }
        std::fprintf(stderr, "against %s: max abs difference %.3g, largest reference value %.3g (relative %.3g)\n",
                     argv[3], largest_difference, scale, largest_difference / scale);
    }
}

// Another program that keeps `threads` cores busy while it lives: a child process started before
// the engine's threads exist, spinning once start() is called, until the object goes.
class competitor {
public:
    explicit competitor(int threads)
    {
        int fds[2];
        if (threads <= 0 || ::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(fds[1]);
            char go = 0;
            if (::read(fds[0], &go, 1) == 1) {
                std::vector<std::thread> spinners;
                for (int t = 0; t < threads; ++t)
                    spinners.emplace_back([] {
                        for (volatile unsigned long spin = 0;; spin = spin + 1) {
                        }
                    });
                for (std::thread& spinner : spinners)
                    spinner.join();
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        start_ = fds[1];
    }
    ~competitor()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (start_ >= 0)
            ::close(start_);
    }
    competitor(const competitor&) = delete;
    competitor& operator=(const competitor&) = delete;

    bool start() { return start_ >= 0 && ::write(start_, "g", 1) == 1; }

private:
    pid_t pid_ = -1;
    int start_ = -1;
};

using rimshade::bench::residentMiB;
using rimshade::bench::Stopwatch;

// The v3 network's levels 4 and 5 report their stages through a plain function.
std::function<void(const char*)> deep_stage_report;
void report_deep_stage(const char* stage) { deep_stage_report(stage); }

} // namespace

int main(int argc, char** argv)
{
    rerevurid::choose_team_wait(argv);
    rerevurid::count_gemm_multiply_adds();
    const std::string mode = argc > 1 ? argv[1] : "segment";
    const std::string weights =
        (std::filesystem::temp_directory_path() / ("rimshade-bench-" + std::to_string(::getpid()) + ".bin")).string();
    const bool v3 = mode == "v3-segment";
    if (v3)
        rimshade::testing::writeTestWeights(weights, rimshade::testing::TestNetwork::v3, 7);
    else
        rimshade::testing::writeTestWeights(weights, 4, 7);

    // Wall and CPU time (all threads) spent before each report, the page faults in it (each a
    // fresh page the kernel zeroes, 4 KB or 2 MB), the memory held after it, and the multiply-adds
    // of the matrix products in it, per second of wall time: where a segment's time goes, how many
    // cores each step keeps busy, and how far each step is from the rate of the large products.
    auto last = std::chrono::steady_clock::now();
    double last_cpu = rimshade::bench::cpuSeconds();
    long last_faults = rimshade::bench::minorFaults();
    long long last_multiply_adds = rerevurid::gemm_multiply_adds();
    const auto restart_steps = [&] {
        last = std::chrono::steady_clock::now();
        last_cpu = rimshade::bench::cpuSeconds();
        last_faults = rimshade::bench::minorFaults();
        last_multiply_adds = rerevurid::gemm_multiply_adds();
    };
    const auto step_times = [&](float, const std::string& text) {
        const auto now = std::chrono::steady_clock::now();
        const double cpu = rimshade::bench::cpuSeconds();
        const long faults = rimshade::bench::minorFaults();
        const long long multiply_adds = rerevurid::gemm_multiply_adds();
        const double wall = std::chrono::duration<double>(now - last).count();
        const double giga = double(multiply_adds - last_multiply_adds) * 1e-9;
        std::fprintf(stderr, "  %8.4f s %7.4f cpu %6ld pf %5.0f MiB %6.2f GMAC %5.1f GMAC/s  %s\n", wall,
                     cpu - last_cpu, faults - last_faults, rimshade::bench::residentMiB(), giga,
                     wall > 0.0 ? giga / wall : 0.0, text.c_str());
        last = now;
        last_cpu = cpu;
        last_faults = faults;
        last_multiply_adds = multiply_adds;
    };

    // One segment of noise through a network's forward pass, twice: first on fresh buffers (a
    // song's first segment, which also pays for their pages), then again on the same buffers (every
    // later segment of a song). The second must give the same bits; the output is the second's.
    const auto run_segment = [&](auto& buffers, int padded_length, const char* what, const auto& pass,
                                 const rerevurid::tensor3d& targets) {
        rerevurid::stft_buffers work(padded_length);
        const std::vector<float> samples = noise(2L * rerevurid::segment_samples);
        std::vector<float> first;
        for (const char* when : {"fresh buffers", "buffers reused"}) {
            std::fprintf(stderr, "%s, %s:\n", what, when);
            buffers.mix = Eigen::Map<const Eigen::MatrixXf>(samples.data(), 2, rerevurid::segment_samples);
            restart_steps();
            const long long multiply_adds = rerevurid::gemm_multiply_adds();
            const Stopwatch clock;
            pass(work);
            clock.report((std::string(what) + ", " + when).c_str());
            const double giga = double(rerevurid::gemm_multiply_adds() - multiply_adds) * 1e-9;
            std::fprintf(stderr, "%.1f G multiply-adds in matrix products, %.1f GMAC/s of wall time\n", giga,
                         giga / clock.wallSeconds());
            if (first.empty())
                first.assign(targets.data(), targets.data() + targets.size());
            else if (!std::equal(first.begin(), first.end(), targets.data()))
                std::fprintf(stderr, "the second run's output differs from the first's\n");
        }
        // For a profiler: the reused-buffer pass again and again, so that it outweighs the setup.
        for (int i = std::getenv("RIMSHADE_BENCH_REPEAT") ? std::atoi(std::getenv("RIMSHADE_BENCH_REPEAT")) : 0; i > 0; --i)
            pass(work);
        write_and_compare(argc, argv, targets.data(), long(targets.size()));
    };

    if (v3) {
        deep_stage_report = [&](const char* stage) { step_times(0.0f, std::string("    ") + stage); };
        rerevurid_v3::set_deep_stage_probe(&report_deep_stage);
        const auto model = std::make_unique<rerevurid_v3::demucs_v3_model>();
        if (!rerevurid_v3::load_demucs_v3_model(weights, model.get()))
            return 1;
        rerevurid_v3::demucs_v3_segment_buffers buffers(2, rerevurid::segment_samples, 4);
        run_segment(buffers, buffers.padded_length, "one v3 segment (forward pass)",
                    [&](rerevurid::stft_buffers& work) {
                        rerevurid_v3::model_v3_inference(*model, buffers, work, step_times, 0.0f, 1.0f);
                    },
                    buffers.targets_out);
    } else if (mode == "segment") {
        rerevurid::demucs_model model;
        if (!rerevurid::load_demucs_model(weights, &model))
            return 1;
        rerevurid::demucs_segment_buffers buffers(2, rerevurid::segment_samples, 4);
        run_segment(buffers, buffers.padded_segment_samples, "one segment (forward pass)",
                    [&](rerevurid::stft_buffers& work) {
                        rerevurid::model_inference(model, buffers, work, step_times, 0.0f, 1.0f);
                    },
                    buffers.targets);
    } else if (mode == "transformer") {
        rerevurid::demucs_model model;
        if (!rerevurid::load_demucs_model(weights, &model))
            return 1;
        const std::vector<float> freq_values = noise(512L * 8 * rerevurid::segment_frames);
        const std::vector<float> time_values = noise(512L * rerevurid::time_level_samples[4]);
        std::vector<std::string> steps;
        std::vector<double> fastest;
        rerevurid::tensor3d freq, time;
        rerevurid::level_workspace scratch;
        for (int run = 0; run < 3; ++run) {
            freq = Eigen::TensorMap<const rerevurid::tensor3d>(freq_values.data(), 512, 8, rerevurid::segment_frames);
            time = Eigen::TensorMap<const rerevurid::tensor3d>(time_values.data(), 1, 512,
                                                               rerevurid::time_level_samples[4]);
            size_t step = 0;
            auto last = std::chrono::steady_clock::now();
            const auto step_times = [&](float, const std::string& text) {
                const auto now = std::chrono::steady_clock::now();
                const double seconds = std::chrono::duration<double>(now - last).count();
                if (step == steps.size()) {
                    steps.push_back(text);
                    fastest.push_back(seconds);
                }
                fastest[step] = std::min(fastest[step], seconds);
                ++step;
                last = now;
            };
            rerevurid::apply_crosstransformer(model, freq, time, step_times, 0.0f, 1.0f, scratch);
        }
        double total = 0.0;
        for (size_t i = 0; i < steps.size(); ++i) {
            std::fprintf(stderr, "  %7.3f s  %s\n", fastest[i], steps[i].c_str());
            total += fastest[i];
        }
        std::fprintf(stderr, "cross-transformer, fastest of three runs per step: %.3f s\n", total);
        std::vector<float> both(freq.data(), freq.data() + freq.size());
        both.insert(both.end(), time.data(), time.data() + time.size());
        write_and_compare(argc, argv, both.data(), long(both.size()));
    } else {
        const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
        const int busy = argc > 4 && std::string(argv[3]) == "--busy" ? std::atoi(argv[4]) : 0;
        competitor other(busy);  // forked now, while this process has one thread
        const int64_t frames = int64_t(seconds * 44100.0);
        std::vector<float> samples = noise(2 * frames);
        // Everything as long as the song is allocated before the first segment, so the memory of a
        // long song shows after a few segments: RIMSHADE_BENCH_SEGMENTS=k cancels the run after k.
        const char* limit = std::getenv("RIMSHADE_BENCH_SEGMENTS");
        struct segment_limit {
            long most;
            long started = 0;
            static int32_t reached(void* user)
            {
                auto& self = *static_cast<segment_limit*>(user);
                const bool stop = self.most > 0 && self.started >= self.most;
                ++self.started;
                return stop ? 1 : 0;
            }
        };
        const auto separate = [&](const char* when) {
            // The application's road: the song's own samples become the drumless stem.
            std::vector<float> song = samples;
            segment_limit segments{limit ? std::atol(limit) : 0};
            float* drums = nullptr;
            const Stopwatch clock;
            const int32_t code = rs_separate_drums_in_place(weights.c_str(), song.data(), frames, &drums, nullptr,
                                                            &segment_limit::reached, &segments);
            const long run = segments.started - (code == RS_ERR_CANCELLED ? 1 : 0);
            const std::string what = "song of " + std::to_string(int(seconds)) + " s (load + " + std::to_string(run)
                                     + " segments)" + when + ", code " + std::to_string(code);
            clock.report(what.c_str());
            if (drums != nullptr && busy == 0)
                write_and_compare(argc - 1, argv + 1, drums, long(2 * frames));
            std::free(drums);
            return clock.wallSeconds();
        };
        // What an idle program holds after its queue: the song's buffers are freed by now, and
        // whatever stays resident is the allocator's until the release.
        std::fprintf(stderr, "resident before the song: %.0f MiB\n", residentMiB());
        const double quiet = separate(busy > 0 ? ", quiet" : "");
        std::fprintf(stderr, "resident after it, idle: %.0f MiB\n", residentMiB());
        rs_release_memory();
        std::fprintf(stderr, "resident after rs_release_memory: %.0f MiB\n", residentMiB());
        if (busy > 0) {
            if (!other.start()) {
                std::fprintf(stderr, "could not start the competing process\n");
                return 1;
            }
            const std::string when = ", " + std::to_string(busy) + " cores busy";
            const double loaded = separate(when.c_str());
            std::fprintf(stderr, "busy / quiet: %.2f s / %.2f s = %.2f\n", loaded, quiet, loaded / quiet);
        }
    }
    std::filesystem::remove(weights);
    return 0;
}
