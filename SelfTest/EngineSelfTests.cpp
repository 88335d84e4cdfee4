// The two self-tests that run the audio engine: transcription of a song, and separation (with
// an optional excerpt) followed by transcription of the same audio.
#include "Audio/AudioIO.h"
#include "Audio/DrumSeparator.h"
#include "Audio/DrumTranscriber.h"
#include "SelfTest/SelfTests.h"
#include "SelfTest/SelfTestSupport.h"

#include <QDir>
#include "Audio/SaveFile.h"

#include <QSaveFile>

#include <chrono>
#include <cstdio>

namespace SelfTest {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of system time during a long run cannot distort it;
// 12.34 s gives "12.3".
std::string secondsSince(Clock::time_point start)
{
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", elapsed);
    return text;
}

// Reports failure by throwing, so it has to be called inside a try block whose handler makes the
// failure line, as transcriptionTest does.
void writeFile(const std::filesystem::path& target, const QByteArray& bytes)
{
    // QSaveFile collects the bytes in a temporary file, so a short write throws before the commit
    // and leaves an earlier target as it was.
    QSaveFile file(QString::fromStdString(target.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !commitWhole(file))
        throw AudioFileError("couldn't write " + target.string() + ": " + file.errorString().toStdString());
}

}  // namespace

// Tries the two types that have a textForm() before falling back to what(). The casts need the
// error's dynamic type, so callers must catch by reference; a copy made as std::exception would
// always reach the last line.
std::string failureLine(const std::exception& error)
{
    if (const auto* separation = dynamic_cast<const SeparationError*>(&error))
        return "SELFTEST_FAIL " + separation->textForm();
    if (const auto* missing = dynamic_cast<const DrumTranscriber::MissingModel*>(&error))
        return "SELFTEST_FAIL " + missing->textForm();
    return std::string("SELFTEST_FAIL ") + error.what();
}

Outcome transcriptionTest(const QString& audioFile, const QProcessEnvironment& environment)
{
    // Started before the engine is called, and read only after the JSON is written, so secs covers
    // both.
    const Clock::time_point start = Clock::now();
    try {
        const DrumTranscriber::Result result = DrumTranscriber::transcribe(audioFile.toStdString());
        const std::filesystem::path target = outputFolder(environment) / "selftest-transcription.json";
        writeFile(target, transcriptionJson(result.bpm, result.beats, result.notes));
        return {{"SELFTEST_OK secs=" + secondsSince(start) + " notes=" + std::to_string(result.notes.size()) +
                 " bpm=" + std::to_string(result.bpm) + " beats=" + std::to_string(result.beats.size()) + " → " +
                 target.string()}};
    } catch (const std::exception& error) {
        return {{failureLine(error)}};
    }
}

Outcome separationTest(const QProcessEnvironment& environment)
{
    const std::filesystem::path folder = outputFolder(environment);
    const std::filesystem::path drums = folder / "selftest-drums.wav";
    const std::filesystem::path drumless = folder / "selftest-drumless.wav";
    const Clock::time_point start = Clock::now();
    std::filesystem::path audio = environment.value(QStringLiteral("RIMSHADE_SELFTEST_AUDIO")).toStdString();
    const std::string weights = environment.value(QStringLiteral("RIMSHADE_SELFTEST_MODEL")).toStdString();

    // Read ahead of the try block, so a refused length ends the test with status 1 before any
    // audio is decoded.
    const Reading<double> seconds = readSeconds(environment);
    if (std::holds_alternative<Refused>(seconds))
        return {{"SELFTEST_FAIL seconds"}, 1};
    try {
        // With no usable number this block is skipped and the whole song goes through both stages.
        if (std::holds_alternative<double>(seconds)) {
            const AudioIO::InterleavedAudio song = AudioIO::decodeInterleaved(audio);
            const FrameWindow window = excerptWindow(song.frames, std::get<double>(seconds));
            const std::filesystem::path excerpt = QDir::tempPath().toStdString() + "/rs_selftest_trim.wav";
            // Samples are interleaved in pairs, so a frame offset is doubled to index them: a
            // start at frame 1,323,000 (30 s) is sample 2,646,000. The count stays in frames.
            AudioIO::writeWAV(song.samples.data() + 2 * window.startFrame, window.frameCount, excerpt);
            // Redirects both later stages to the excerpt, so the separator and the transcriber
            // work on the same stretch.
            audio = excerpt;
        }
        // Progress goes to stderr, which keeps stdout for the result lines alone.
        DrumSeparator::separate(audio, weights, drums, drumless, [](double fraction, const std::string& stage) {
            const std::string line = progressLine(fraction, stage);
            std::fwrite(line.data(), 1, line.size(), stderr);  // stderr is unbuffered
        });
        // Transcribes the input audio, not the drum stem just written, so the notes do not depend
        // on the separation's output.
        const DrumTranscriber::Result result = DrumTranscriber::transcribe(audio);
        return {{"SELFTEST_OK secs=" + secondsSince(start) + " notes=" + std::to_string(result.notes.size()) +
                 " bpm=" + std::to_string(result.bpm) + " pitches[" + pitchHistogram(result.notes) + "]"}};
    } catch (const std::exception& error) {
        return {{failureLine(error)}};
    }
}

}  // namespace SelfTest
