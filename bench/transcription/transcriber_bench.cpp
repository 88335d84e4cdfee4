// How long transcription of a 4-minute song takes, split into its spectrograms, its model runs
// and the rest. Run on demand on two cores:
//   OMP_NUM_THREADS=2 taskset -c 0,1 build/bench/transcription/transcriber_bench
//
// The model runs use the packaged models when they exist, else generated models of the trained
// networks' shapes with random weights, run by the same runtime. CPU is the whole process's (all threads).
#include "Audio/DrumTranscriber.h"
#include "Audio/Inference/ModelFileBuilder.h"
#include "Design/Resources.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>

namespace {

// At 44100 samples a second this makes 240 * 44100 = 10,584,000 samples, about 42 MB of floats.
constexpr double songSeconds = 240;
constexpr int sampleRate = 44100;

// A drum-like song: noise bursts on 16th notes at 120 bpm, a decaying tone on every beat.
const std::vector<float>& song()
{
    // Built on the first call and then shared by every benchmark by reference. The fixed seed
    // gives each run of the same build the same song.
    static const std::vector<float> samples = [] {
        std::vector<float> s(size_t(songSeconds * sampleRate));
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-1, 1);
        // Integer division: a 16th at 120 bpm lasts 0.125 s, 5512.5 samples, cut to 5512. A beat
        // is therefore 22048 samples rather than 22050.
        const size_t sixteenth = sampleRate / 8;
        for (size_t i = 0; i < s.size(); ++i) {
            const size_t sinceHit = i % sixteenth;
            const size_t sinceBeat = i % (4 * sixteenth);
            // The burst fades to 1/e in 800 samples, about 18 ms, and is down to roughly 0.001
            // when the next 16th starts.
            const float burst = std::exp(-float(sinceHit) / 800.0f) * noise(random) * 0.3f;
            // The 60 Hz phase counts from the beat, so each tone starts at zero and the restart
            // makes no click.
            const float kick = std::exp(-float(sinceBeat) / 3000.0f) *
                               float(std::sin(2 * std::numbers::pi * 60 * double(sinceBeat) / sampleRate));
            // The burst stays within 0.3 and the tone within 0.6, so the sum stays below full
            // scale without clipping.
            s[i] = burst + 0.6f * kick;
        }
        return s;
    }();
    return samples;
}

// The generator carries on from call to call, so each tensor gets different values, and they
// depend on the order of the calls.
std::vector<float> randomValues(size_t count, float scale)
{
    static std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-scale, scale);
    std::vector<float> values(count);
    for (float& v : values)
        v = value(random);
    return values;
}

using inference::ModelFileBuilder;

ModelFileBuilder& conv(ModelFileBuilder& b, uint32_t out, uint32_t in, uint32_t kTime, uint32_t kFreq, uint32_t dilation = 1)
{
    // One weight for each combination of output, input, time tap and frequency tap, and one bias
    // per output. Widening the first factor keeps the product in size_t.
    return b.conv({out, in, kTime, kFreq, dilation, 1}, randomValues(size_t(out) * in * kTime * kFreq, 0.1f),
                  randomValues(out, 0.1f));
}

// The trained networks' shapes: a filterbank and compression in front, two 2-D convolution
// stages with frequency pooling, then 1-D convolutions over time (dilated for the hits, a
// residual dilated stack for the beats).
void writeStandInModels(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder / "models");
    // The 1000 frames, 1024 bins and the output name "act" must agree with the runChunked call in
    // hitModelRuns.
    ModelFileBuilder hits("mag", 1000, 1024);
    hits.filterbank(1024, 81, randomValues(1024 * 81, 0.02f)).log1p(1).affine(randomValues(81, 1), randomValues(81, 1));
    conv(hits, 12, 1, 3, 3).relu().maxPoolFreq(3);
    conv(hits, 24, 12, 3, 3).relu().maxPoolFreq(3).flatten();
    // The 216 inputs are 24 channels times the 9 bands left by pooling: 81 / 3 = 27, then 27 / 3 =
    // 9. Changing the filterbank or a pool means changing this too.
    conv(hits, 96, 216, 3, 1).relu();
    conv(hits, 96, 96, 3, 1, 2).relu();
    conv(hits, 96, 96, 3, 1, 4).relu();
    conv(hits, 5, 96, 1, 1).sigmoid().output("act", 0, 5, 3);
    hits.write(folder / "models" / "DrumHits.rsnn");

    // 1500 frames of 513 bins, as beatModelRuns passes them.
    ModelFileBuilder beats("mag", 1500, 513);
    beats.filterbank(513, 74, randomValues(513 * 74, 0.02f)).log1p(1).affine(randomValues(74, 1), randomValues(74, 1));
    conv(beats, 8, 1, 3, 3).elu().maxPoolFreq(3);
    conv(beats, 16, 8, 3, 3).elu().maxPoolFreq(3).flatten();
    // Here pooling drops the remainder: 74 bands become 24, then 8, and 16 channels * 8 bands =
    // 128.
    conv(beats, 32, 128, 1, 1).elu();
    // The dilation doubles from 1 to 128, so the last 5-tap kernel spans 4 * 128 + 1 = 513 frames.
    // Input and output both keep 32 channels, which the residual sum needs.
    for (uint32_t level = 0; level < 8; ++level) {
        beats.beginResidual();
        conv(beats, 32, 32, 5, 1, 1u << level).elu();
        conv(beats, 32, 32, 1, 1);
        beats.endResidual();
    }
    conv(beats, 2, 32, 1, 1).sigmoid().output("beat", 0, 1, 2).output("downbeat", 1, 1, 2);
    beats.write(folder / "models" / "Beats.rsnn");
}

// The packaged models when both exist, else generated stand-ins in a temporary resources folder.
void useModels()
{
    // The static runs this once per process, though several benchmarks call it and the library may
    // enter each of them repeatedly. It must come before the first use of loadPackagedModel.
    static const bool ready = [] {
        // If either model is absent both are generated, because the override replaces the whole
        // resources folder.
        if (Resources::modelFile("DrumHits") && Resources::modelFile("Beats")) {
            std::printf("models: packaged, from %s\n", Resources::directory().c_str());
            return true;
        }
        const auto folder = std::filesystem::temp_directory_path() / "rimshade-transcriber-bench";
        writeStandInModels(folder);
        Resources::overrideDirectoryForTesting(folder);
        std::printf("models: generated stand-ins of the trained networks' shapes, in %s\n", folder.c_str());
        return true;
    }();
    (void)ready;
}

std::vector<float> window(int size)
{
    std::vector<float> w(size_t(size), 0.5f);
    return w;
}

void hitSpectrogram(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(DrumTranscriber::stft(song(), 2048, 441, window(2048), false, false));
}

void halfRateFilter(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(DrumTranscriber::halfRate(song()));
}

void beatSpectrogram(benchmark::State& state)
{
    // Filtered outside the loop, so the figure leaves out the cost that halfRateFilter measures.
    const auto half = DrumTranscriber::halfRate(song());
    for (auto _ : state)
        benchmark::DoNotOptimize(DrumTranscriber::stft(half, 1024, 441, window(1024), true, true));
}

void hitModelRuns(benchmark::State& state)
{
    useModels();
    // Prepared once outside the loop, so only the chunked model runs are timed.
    const auto spectrogram = DrumTranscriber::stft(song(), 2048, 441, window(2048), false, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(DrumTranscriber::runChunked(DrumTranscriber::loadPackagedModel, "DrumHits", "act", spectrogram.mags,
                                                             spectrogram.frames, 1024, 1000, 100, 5));
}

void beatModelRuns(benchmark::State& state)
{
    useModels();
    const auto spectrogram = DrumTranscriber::stft(DrumTranscriber::halfRate(song()), 1024, 441, window(1024), true, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(DrumTranscriber::runChunked(DrumTranscriber::loadPackagedModel, "Beats", std::nullopt, spectrogram.mags,
                                                             spectrogram.frames, 513, 1500, 6, 2));
}

void peakPicking(benchmark::State& state)
{
    // 100 values a second, the hit spectrogram's frame rate (44100 / 441), gives 24,000 values.
    std::vector<float> curve(size_t(songSeconds * 100));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> activation(0, 1);
    // The product of three uniform values leans towards zero: its mean is 1/8 and only about 3%
    // exceed 0.5, so high values are sparse.
    for (float& value : curve)
        value = activation(random) * activation(random) * activation(random);
    // One iteration covers the curve once for every threshold.
    for (auto _ : state)
        for (const float threshold : DrumTranscriber::thresholds)
            benchmark::DoNotOptimize(DrumTranscriber::pickPeaks(curve, threshold));
}

void wholeTranscription(benchmark::State& state)
{
    useModels();
    for (auto _ : state)
        benchmark::DoNotOptimize(DrumTranscriber::transcribe(song(), DrumTranscriber::loadPackagedModel));
}

}  // namespace

// Without MeasureProcessCPUTime the CPU column would count the main thread alone. UseRealTime
// makes wall time decide the number of iterations.
BENCHMARK(hitSpectrogram)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(halfRateFilter)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(beatSpectrogram)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(hitModelRuns)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(beatModelRuns)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(peakPicking)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(wholeTranscription)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_MAIN();
