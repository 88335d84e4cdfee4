#pragma once
// Media files for the recorder's tests, made with the ffmpeg command: camera recordings like the
// capture session writes (Matroska, H.264 + FLAC), stems (WAV), and computer-audio files written
// by the tap's own CAF writer. Each sound is a tone that starts at a known time, so a test can
// find where it landed.
#include "Recorder/CafWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace MediaFixtures {

inline void ffmpeg(const std::string& arguments)
{
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// An expression for a tone of `hz` at `amplitude` that starts at `startSeconds` (silence before).
inline std::string toneFrom(double startSeconds, double hz, double amplitude)
{
    return std::to_string(amplitude) + "*sin(2*PI*" + std::to_string(hz) + "*(t-" + std::to_string(startSeconds)
           + "))*gte(t\\," + std::to_string(startSeconds) + ")";
}

// A camera recording: a test pattern (H.264, 30 fps) with one FLAC track per tone, each starting at its time.
// `firstTimestamp`: where its timestamps begin, as in a recording made that far into a running
// capture. Such a file is written as a stream, with no length in its header (as a recording cut
// short): FFmpeg's Matroska writer would put its last timestamp there, GStreamer's puts the length.
inline void cameraFile(const std::filesystem::path& file, double seconds, const std::vector<double>& toneStarts,
                       bool withPicture = true, double firstTimestamp = 0)
{
    std::string inputs;
    std::string maps;
    int index = 0;
    if (withPicture) {
        inputs += " -f lavfi -i testsrc2=size=320x180:rate=30:duration=" + std::to_string(seconds);
        maps += " -map " + std::to_string(index++) + ":v";
    }
    for (double start : toneStarts) {
        inputs += " -f lavfi -i \"aevalsrc=exprs=" + toneFrom(start, 440, 0.25) + ":s=48000:c=stereo:d="
                  + std::to_string(seconds) + "\"";
        maps += " -map " + std::to_string(index++) + ":a";
    }
    const std::string output = firstTimestamp == 0
                                   ? "\"" + file.string() + "\""
                                   : "-output_ts_offset " + std::to_string(firstTimestamp) + " -f matroska - > \""
                                         + file.string() + "\"";
    ffmpeg(inputs + maps + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a flac " + output);
}

// A camera recording as Qt's encoder writes it: H.264 with B-frames, so Matroska's first two picture
// packets carry no decode time. A tone from 0 for `seconds`; the picture (30 fps) starts
// `pictureStart` later and lasts `pictureSeconds`.
inline void cameraFileWithBFrames(const std::filesystem::path& file, double seconds, double pictureStart,
                                  double pictureSeconds)
{
    ffmpeg("-f lavfi -i \"aevalsrc=exprs=" + toneFrom(0, 440, 0.25) + ":s=48000:c=stereo:d=" + std::to_string(seconds)
           + "\" -itsoffset " + std::to_string(pictureStart) + " -f lavfi -i testsrc2=size=320x180:rate=30:duration="
           + std::to_string(pictureSeconds) + " -map 0:a -map 1:v -c:v libx264 -preset veryfast -bf 3"
           " -pix_fmt yuv420p -c:a flac \"" + file.string() + "\"");
}

// A stem: mono WAV at 8 kHz (small and quick), a tone from `toneStart` on.
inline void stemFile(const std::filesystem::path& file, double seconds, double toneStart, double hz = 880)
{
    ffmpeg("-f lavfi -i \"aevalsrc=exprs=" + toneFrom(toneStart, hz, 0.25) + ":s=8000:d=" + std::to_string(seconds)
           + "\" -c:a pcm_s16le \"" + file.string() + "\"");
}

// A computer-audio file as the tap writes it: 44.1 kHz float stereo, a tone from `toneStart` on.
inline void computerAudioFile(const std::filesystem::path& file, double seconds, double toneStart, double hz = 660)
{
    constexpr int rate = 44100;
    CafWriter writer;
    ASSERT_FALSE(writer.open(file, rate, 2));
    std::vector<float> samples(size_t(std::llround(seconds * rate)) * 2);
    for (size_t i = 0; i < samples.size() / 2; ++i) {
        const double t = double(i) / rate;
        samples[2 * i] = samples[2 * i + 1] = t >= toneStart ? float(0.25 * std::sin(2 * M_PI * hz * (t - toneStart))) : 0.f;
    }
    ASSERT_TRUE(writer.write(samples.data(), int64_t(samples.size() / 2)));
    writer.close();
}

// What ffprobe says of `file`: the values of `entries` ("stream=codec_name" and the like) as CSV.
inline std::string probe(const std::filesystem::path& file, const std::string& entries)
{
    const std::string command = "ffprobe -v error -show_entries " + entries + " -of csv=p=0 \"" + file.string() + "\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 256> buffer{};
    while (pipe && fgets(buffer.data(), buffer.size(), pipe.get()))
        out += buffer.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == ','))
        out.pop_back();
    return out;
}

}  // namespace MediaFixtures
