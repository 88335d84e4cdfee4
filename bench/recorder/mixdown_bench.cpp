// How long the mixdown of a five-minute 720p movie take with two stems takes, and its peak
// memory. Run on demand, pinned to two cores as the target machine has:
//   taskset -c 0,1 build/bench/recorder/mixdown_bench [fixture folder]
// The fixtures (the camera's H.264 + FLAC Matroska file and two WAV stems) are made once with
// the ffmpeg command in the folder, /tmp/rimshade-mixdown-bench by default, and kept.
#include "Recorder/TakeMixdown.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr int takeSeconds = 300;

void make(const fs::path& file, const std::string& arguments)
{
    if (fs::exists(file))
        return;
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " \"" +
                                file.string() + "\"";
    std::printf("making %s\n", file.filename().c_str());
    if (std::system(command.c_str()) != 0)
        std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/rimshade-mixdown-bench");
    fs::create_directories(folder);
    const std::string seconds = std::to_string(takeSeconds);
    const fs::path camera = folder / "camera.mkv";
    make(camera, "-f lavfi -i testsrc2=size=1280x720:rate=30:duration=" + seconds +
                     " -f lavfi -i \"sine=frequency=440:sample_rate=48000:duration=" + seconds +
                     "\" -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a flac");
    const fs::path drumless = folder / "drumless.wav";
    const fs::path drums = folder / "drums.wav";
    for (const fs::path& stem : {drumless, drums})
        make(stem, "-f lavfi -i \"sine=frequency=220:sample_rate=44100:duration=" + std::to_string(takeSeconds + 30) +
                       "\" -ac 2 -c:a pcm_s16le");

    TakeMixdown::Inputs inputs;
    inputs.cameraFile = camera;
    inputs.context.title = "Bench";
    inputs.context.drumlessURL = drumless;
    inputs.context.drumsURL = drums;
    inputs.context.includeBacking = true;
    inputs.context.includeOriginalDrums = true;
    inputs.context.video = true;
    inputs.backingOffsetSeconds = 0.5;
    inputs.songPositionSeconds = 10;

    const fs::path takes = folder / "takes";
    const auto start = std::chrono::steady_clock::now();
    const fs::path saved = TakeMixdown::mixdown(inputs, takes, QDateTime::currentDateTime());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("mixdown of a %d-s 720p take with two stems: %.2f s, peak memory %.1f MB, %s (%.1f MB)\n",
                takeSeconds, elapsed, usage.ru_maxrss / 1024.0, saved.filename().c_str(),
                double(fs::file_size(saved)) / 1e6);
    fs::remove(saved);
    return 0;
}
