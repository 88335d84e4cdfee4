#include "bench/engine/separate_tool.h"

#include "Audio/AudioIO.h"
#include "bench/engine/float_wav.h"
#include "bench/engine/resource_usage.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace rimshade::bench {

namespace {

// Why the sources could not be written into `outdir`, checked before a song is separated for
// minutes; empty when it is a folder, or could be made as one. Nothing is created here: a run
// refused later on (weights that don't load) leaves no folder behind.
std::string outdirProblem(const std::filesystem::path& outdir)
{
    std::error_code error;
    // The nearest part of the path that exists must be a folder we may write into.
    std::filesystem::path existing = std::filesystem::absolute(outdir, error);
    while (!std::filesystem::exists(existing, error) && existing.has_relative_path())
        existing = existing.parent_path();
    if (!std::filesystem::is_directory(existing, error))
        return existing.string() + " is not a folder";
    if (::access(existing.c_str(), W_OK | X_OK) != 0)
        return existing.string() + ": " + std::strerror(errno);
    return {};
}

}  // namespace

int runSeparationTool(int argc, char** argv, const SeparationNetwork& network)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WEIGHTS IN OUTDIR\n", argv[0]);
        return 1;
    }
    if (const std::string problem = outdirProblem(argv[3]); !problem.empty()) {
        std::fprintf(stderr, "%s: cannot write into %s: %s\n", argv[0], argv[3], problem.c_str());
        return 4;
    }
    const Stopwatch clock;
    AudioIO::InterleavedAudio audio;
    try {
        audio = AudioIO::decodeInterleaved(argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], argv[2], error.what());
        return 2;
    }
    for (const float sample : audio.samples)
        if (!std::isfinite(sample)) {
            std::fprintf(stderr, "%s: %s holds samples that are not finite numbers\n", argv[0], argv[2]);
            return 2;
        }
    if (!network.load(argv[1]))
        return 3;

    const Eigen::MatrixXf song = Eigen::Map<const Eigen::MatrixXf>(audio.samples.data(), 2, audio.frames);
    const Eigen::Tensor<float, 3, 0, long> sources = network.separate(song);

    const std::filesystem::path outdir = argv[3];
    std::error_code ignored;
    std::filesystem::create_directories(outdir, ignored);
    std::vector<float> interleaved(std::size_t(2 * audio.frames));
    for (long s = 0; s < sources.dimension(0); ++s) {
        for (long n = 0; n < audio.frames; ++n)
            for (int c = 0; c < 2; ++c)
                interleaved[std::size_t(2 * n + c)] = sources(s, c, n);
        const std::filesystem::path file = outdir / ("source-" + std::to_string(s) + ".wav");
        if (!writeFloatWav(file, interleaved.data(), audio.frames, 2, AudioIO::sampleRateHz)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], file.c_str());
            return 4;
        }
    }
    clock.report("separation (load + decode + separate + write)");
    return 0;
}

} // namespace rimshade::bench
