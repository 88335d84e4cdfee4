// How long transcription of a 4-minute song takes, split into its spectrograms, its model runs
// and the rest. Run on demand on two cores:
//   OPENBLAS_NUM_THREADS=2 taskset -c 0,1 build/bench/transcription/transcriber_bench
//
// The model runs use stand-in networks of a size like the drum models' (a fixed filterbank,
// a dense layer over five frames of context, a dense output layer), computed with Eigen, so the
// figures hold before the trained models exist. CPU is the whole process's (all threads).
#include "Audio/DrumTranscriber.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <random>

namespace {

constexpr double songSeconds = 240;
constexpr int sampleRate = 44100;

// A drum-like song: noise bursts on 16th notes at 120 bpm, a decaying tone on every beat.
const std::vector<float>& song()
{
    static const std::vector<float> samples = [] {
        std::vector<float> s(size_t(songSeconds * sampleRate));
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-1, 1);
        const size_t sixteenth = sampleRate / 8;
        for (size_t i = 0; i < s.size(); ++i) {
            const size_t sinceHit = i % sixteenth;
            const size_t sinceBeat = i % (4 * sixteenth);
            const float burst = std::exp(-float(sinceHit) / 800.0f) * noise(random) * 0.3f;
            const float kick = std::exp(-float(sinceBeat) / 3000.0f) *
                               float(std::sin(2 * std::numbers::pi * 60 * double(sinceBeat) / sampleRate));
            s[i] = burst + 0.6f * kick;
        }
        return s;
    }();
    return samples;
}

// filterbank (featDim -> bands), log1p, dense over `context` frames -> hidden, ReLU,
// dense -> outputs, sigmoid.
class StandInModel : public inference::InferenceModel {
public:
    StandInModel(int featDim, int bands, int context, int hidden, std::vector<std::string> outputs, int valuesPerOutput)
        : bank_(Eigen::MatrixXf::Random(featDim, bands).cwiseAbs() * 0.01f)
        , dense_(Eigen::MatrixXf::Random(bands * context, hidden) * 0.05f)
        , out_(Eigen::MatrixXf::Random(hidden, int(outputs.size()) * valuesPerOutput) * 0.1f)
        , context_(context)
        , outputs_(std::move(outputs))
        , valuesPerOutput_(valuesPerOutput)
    {
    }

    std::vector<std::string> outputNames() const override { return outputs_; }

    std::map<std::string, inference::Tensor> predict(const std::string&, const inference::Tensor& input) const override
    {
        const auto rows = Eigen::Index(input.shape[1]);
        const auto featDim = Eigen::Index(input.shape[2]);
        const Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> mag(
            input.values.data(), rows, featDim);
        const Eigen::MatrixXf bands = (mag * bank_).array().log1p().matrix();
        Eigen::MatrixXf stacked = Eigen::MatrixXf::Zero(rows, bands.cols() * context_);
        for (int c = 0; c < context_; ++c) {
            const Eigen::Index shift = c - context_ / 2;
            for (Eigen::Index t = 0; t < rows; ++t) {
                const Eigen::Index s = t + shift;
                if (s >= 0 && s < rows)
                    stacked.block(t, c * bands.cols(), 1, bands.cols()) = bands.row(s);
            }
        }
        const Eigen::MatrixXf hiddenValues = (stacked * dense_).cwiseMax(0.0f);
        const Eigen::MatrixXf logits = hiddenValues * out_;
        std::map<std::string, inference::Tensor> result;
        for (size_t o = 0; o < outputs_.size(); ++o) {
            inference::Tensor tensor{{1, rows, valuesPerOutput_}, std::vector<float>(size_t(rows * valuesPerOutput_))};
            for (Eigen::Index t = 0; t < rows; ++t)
                for (int k = 0; k < valuesPerOutput_; ++k)
                    tensor.values[size_t(t * valuesPerOutput_ + k)] =
                        1.0f / (1.0f + std::exp(-logits(t, Eigen::Index(o) * valuesPerOutput_ + k)));
            result[outputs_[o]] = tensor;
        }
        return result;
    }

private:
    Eigen::MatrixXf bank_, dense_, out_;
    int context_;
    std::vector<std::string> outputs_;
    int valuesPerOutput_;
};

std::unique_ptr<inference::InferenceModel> standIn(const std::string& name)
{
    if (name == "DrumHits")
        return std::make_unique<StandInModel>(1024, 128, 5, 256, std::vector<std::string>{"act"}, 5);
    return std::make_unique<StandInModel>(513, 96, 5, 192, std::vector<std::string>{"beat", "downbeat"}, 1);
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
    const auto half = DrumTranscriber::halfRate(song());
    for (auto _ : state)
        benchmark::DoNotOptimize(DrumTranscriber::stft(half, 1024, 441, window(1024), true, true));
}

void hitModelRuns(benchmark::State& state)
{
    const auto spectrogram = DrumTranscriber::stft(song(), 2048, 441, window(2048), false, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(DrumTranscriber::runChunked(standIn, "DrumHits", "act", spectrogram.mags,
                                                             spectrogram.frames, 1024, 1000, 100, 5));
}

void beatModelRuns(benchmark::State& state)
{
    const auto spectrogram = DrumTranscriber::stft(DrumTranscriber::halfRate(song()), 1024, 441, window(1024), true, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(DrumTranscriber::runChunked(standIn, "Beats", std::nullopt, spectrogram.mags,
                                                             spectrogram.frames, 513, 1500, 6, 2));
}

void peakPicking(benchmark::State& state)
{
    std::vector<float> curve(size_t(songSeconds * 100));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> activation(0, 1);
    for (float& value : curve)
        value = activation(random) * activation(random) * activation(random);
    for (auto _ : state)
        for (const float threshold : DrumTranscriber::thresholds)
            benchmark::DoNotOptimize(DrumTranscriber::pickPeaks(curve, threshold));
}

void wholeTranscription(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(DrumTranscriber::transcribe(song(), standIn));
}

}  // namespace

BENCHMARK(hitSpectrogram)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(halfRateFilter)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(beatSpectrogram)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(hitModelRuns)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(beatModelRuns)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(peakPicking)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(wholeTranscription)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_MAIN();
