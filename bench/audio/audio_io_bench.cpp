// How long a whole song takes to decode and to write as a stem. Run on demand:
//   build/bench/audio/audio_io_bench
#include "Audio/AudioIO.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The process id keeps simultaneous runs out of each other's files. It must stay defined above
// removeFolder, whose destructor still reads it.
const std::filesystem::path folder =
    std::filesystem::temp_directory_path() / ("rimshade-audio-io-bench-" + std::to_string(getpid()));

// A four-minute song made once with ffmpeg: a chord on the left, noise bursts on the right.
std::filesystem::path song(const std::string& fileName, const std::string& encoding)
{
    const auto file = folder / fileName;
    // The file name alone is the cache key: an existing file is reused whatever encoding is
    // passed, so each encoding needs its own name.
    if (!std::filesystem::exists(file)) {
        std::filesystem::create_directories(folder);
        const std::string command =
            "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
            "\"aevalsrc=exprs=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*330*t)|0.4*random(0)*lt(mod(t\\,0.5)\\,0.05):s=48000:d=240\" "
            + encoding + " \"" + file.string() + "\"";
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
    return file;
}

void decodeFourMinutes(benchmark::State& state, const std::string& fileName, const std::string& encoding)
{
    // Made before the timed loop, so running ffmpeg is not part of the measurement.
    const auto file = song(fileName, encoding);
    for (auto _ : state)
        benchmark::DoNotOptimize(AudioIO::decodeInterleaved(file).frames);
}
BENCHMARK_CAPTURE(decodeFourMinutes, mp3_48k, "song.mp3", "-c:a libmp3lame -b:a 192k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeFourMinutes, wav_48k, "song.wav", "-c:a pcm_s16le")->Unit(benchmark::kMillisecond);

void writeFourMinuteStem(benchmark::State& state)
{
    // Decoded once outside the loop, from the same song.wav as the WAV decode benchmark; each pass
    // then times only the write, over the same stem.wav.
    const AudioIO::InterleavedAudio audio = AudioIO::decodeInterleaved(song("song.wav", "-c:a pcm_s16le"));
    for (auto _ : state)
        AudioIO::writeWAV(audio.samples.data(), audio.frames, folder / "stem.wav");
}
BENCHMARK(writeFourMinuteStem)->Unit(benchmark::kMillisecond);

// Clears the folder at normal exit. Statics are destroyed in reverse order of construction, so
// this runs while the path is still alive, and remove_all accepts a folder that was never created.
struct RemoveFolder {
    ~RemoveFolder() { std::filesystem::remove_all(folder); }
} removeFolder;

}  // namespace
