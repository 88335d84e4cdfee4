/*
 * Exercises the decoding and WAV writing of AudioIO end to end on real files, which ffmpeg makes
 * or small byte builders assemble. Each test that needs files works in its own ScratchFolder, so
 * the helpers can reuse fixed file names. Decoded sound is judged by measurement: zero crossings
 * give the pitch, RMS gives the level, and a different tone on each side shows which channel is
 * which. Written stems are checked byte by byte against the 44-byte header, then by decoding them
 * again. The ffmpeg program has to be on the path, built with the encoders the format table names.
 */
#include "Audio/AudioIO.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

namespace {

// The source strings below spell these three values out again as literals, so a change here must
// be made there too.
constexpr double leftHz = 440.0;
constexpr double rightHz = 1320.0;  // three times the left, so a swap can't pass unnoticed
constexpr double amplitude = 0.5;

// Makes a fixture with ffmpeg's expression source; fails the test if ffmpeg does.
void makeWithFfmpeg(const std::string& source, const std::string& encoding, const std::filesystem::path& file)
{
    // The quotes keep the shell from treating the bars and parentheses of the expression, or
    // spaces in the path, as its own syntax. With -y a second fixture of the same name replaces
    // the first instead of stopping at a question.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"" + source + "\" "
                                + encoding + " \"" + file.string() + "\"";
    // ASSERT_EQ returns from this helper only: the calling test is marked as failed but runs on
    // without its fixture.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string stereoSine(int rateHz)
{
    // The bar separates the expressions of the channels, so two expressions make a stereo source;
    // d=1 ends it after one second.
    return "aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*1320*t):s=" + std::to_string(rateHz) + ":d=1";
}

std::string monoSine(int rateHz)
{
    return "aevalsrc=exprs=0.5*sin(2*PI*440*t):s=" + std::to_string(rateHz) + ":d=1";
}

// Front left and right carry the two tones, every other channel is silent.
std::string surroundSine(int rateHz)
{
    // The number of expressions has to match the layout: 5.1 has six channels, with front left and
    // front right first.
    return "aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*1320*t)|0|0|0|0:c=5.1:s=" + std::to_string(rateHz)
           + ":d=1";
}

// A view of one side of interleaved stereo. It holds a reference, so the vector must outlive it,
// and at() doesn't check the frame against the vector's size.
struct Channel {
    const std::vector<float>& interleaved;
    int index;  // 0 left, 1 right
    float at(int64_t frame) const { return interleaved[size_t(2 * frame + index)]; }
};

// Frequency from the zero crossings between two frames: a pure tone crosses twice a cycle.
double frequencyHz(Channel channel, int64_t from, int64_t to)
{
    // Zero counts as positive, so a sample that lands exactly on zero adds no extra crossing. For
    // example, 440 Hz over 26460 frames (0.6 s at 44100 Hz) gives about 528 crossings, and 528 / 2
    // / 0.6 = 440. One crossing more or less moves the result by 0.8 Hz, well within the 1% the
    // tests allow.
    int crossings = 0;
    for (int64_t i = from + 1; i < to; ++i)
        if ((channel.at(i - 1) < 0) != (channel.at(i) < 0))
            ++crossings;
    return crossings / 2.0 / (double(to - from) / AudioIO::sampleRateHz);
}

// The range must not be empty, as the sum is divided by its length. A sine of amplitude a has an
// RMS of a / sqrt(2), so 0.5 gives about 0.354.
double rms(Channel channel, int64_t from, int64_t to)
{
    double sum = 0;
    for (int64_t i = from; i < to; ++i)
        sum += double(channel.at(i)) * channel.at(i);
    return std::sqrt(sum / double(to - from));
}

struct DecodeCase {
    // Becomes the last part of the test's name, where googletest accepts only letters, digits and
    // underscores, and no name twice.
    const char* name;
    const char* fileName;  // the extension picks ffmpeg's container
    std::string source;
    const char* encoding;
    int64_t frameTolerance;  // lossy codecs pad to whole codec frames
    // One source channel: both output sides must then carry the 440 Hz tone.
    bool mono;
};

// googletest finds this function through the namespace of its argument, so it has to stay beside
// DecodeCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class DecodeFixture : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFixture, IsOneSecondOfStereoWithTonesOnTheirSides)
{
    const DecodeCase& c = GetParam();
    ScratchFolder folder;
    const auto file = folder / c.fileName;
    makeWithFfmpeg(c.source, c.encoding, file);

    const AudioIO::InterleavedAudio audio = AudioIO::decodeInterleaved(file);

    ASSERT_EQ(audio.samples.size(), size_t(2 * audio.frames));
    EXPECT_NEAR(double(audio.frames), AudioIO::sampleRateHz, double(c.frameTolerance));
    // Measures from 0.2 s to 0.8 s, clear of the padding and the soft edges that codecs and
    // resamplers leave at both ends.
    const int64_t from = AudioIO::sampleRateHz / 5, to = AudioIO::sampleRateHz * 4 / 5;
    const Channel left{audio.samples, 0}, right{audio.samples, 1};
    EXPECT_NEAR(frequencyHz(left, from, to), leftHz, leftHz * 0.01);
    // The tolerance is 13.2 Hz for mono sources as well; the sample by sample comparison at the
    // end is the strict check for those.
    EXPECT_NEAR(frequencyHz(right, from, to), c.mono ? leftHz : rightHz, rightHz * 0.01);
    // Full level on each side: a mono source isn't panned down by 3 dB.
    EXPECT_NEAR(rms(left, from, to), amplitude / std::sqrt(2.0), 0.02);
    // A drop of 3 dB would turn 0.354 into 0.25, far outside the tolerance of 0.02.
    EXPECT_NEAR(rms(right, from, to), amplitude / std::sqrt(2.0), 0.02);
    // The resampler's last samples are drained, so the tone lasts to the end.
    const int64_t tenMs = AudioIO::sampleRateHz / 100;
    // Padding can make a lossy file longer than its second of tone, so the end is taken as the
    // earlier of the two. With 44100 frames this gives 43659, and the window measured runs from
    // 43218 to 43659, a little over four cycles of the left tone.
    const int64_t lastGood = std::min<int64_t>(audio.frames, AudioIO::sampleRateHz) - tenMs;
    EXPECT_GT(rms(left, lastGood - tenMs, lastGood), 0.25);
    if (c.mono) {
        for (int64_t i = 0; i < audio.frames; ++i)
            ASSERT_EQ(left.at(i), right.at(i)) << "frame " << i;
    }
}

// The tolerance is 0 where the source is uncompressed at 44100 Hz and needs no resampling, and 4
// frames where a lossless source is resampled. MP3 gets one codec frame of 1152 samples and AAC
// two of 1024. The names of these tests contain slashes, which ScratchFolder turns into
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, DecodeFixture,
    ::testing::Values(
        DecodeCase{"Wav44kInt16", "a.wav", stereoSine(44100), "-c:a pcm_s16le", 0, false},
        DecodeCase{"Wav48kInt24", "a.wav", stereoSine(48000), "-c:a pcm_s24le", 4, false},
        DecodeCase{"Wav96kFloat", "a.wav", stereoSine(96000), "-c:a pcm_f32le", 4, false},
        DecodeCase{"Wav22kMono", "a.wav", monoSine(22050), "-c:a pcm_s16le", 4, true},
        DecodeCase{"Wav48kSurround", "a.wav", surroundSine(48000), "-c:a pcm_s16le", 4, false},
        DecodeCase{"Aiff44kInt16", "a.aiff", stereoSine(44100), "-c:a pcm_s16be", 0, false},
        DecodeCase{"Flac48k", "a.flac", stereoSine(48000), "-c:a flac", 4, false},
        DecodeCase{"Mp344k", "a.mp3", stereoSine(44100), "-c:a libmp3lame -b:a 192k", 1152, false},
        DecodeCase{"Mp3Mono32k", "a.mp3", monoSine(32000), "-c:a libmp3lame -b:a 128k", 1152, true},
        DecodeCase{"AacAdts48k", "a.aac", stereoSine(48000), "-c:a aac -b:a 192k -f adts", 2048, false},
        DecodeCase{"AacM4a44k", "a.m4a", stereoSine(44100), "-c:a aac -b:a 192k", 2048, false},
        // The file picker also offers audio types beyond the ones dropped files are checked for.
        DecodeCase{"OpusOgg48k", "a.opus", stereoSine(48000), "-c:a libopus -b:a 128k", 1024, false}),
    [](const auto& info) { return std::string(info.param.name); });

void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test opens it.
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Decode, FilesWithoutDecodableAudioGiveTheDecodeError)
{
    // The song files really exist beside the lists that name them and can be decoded, so a list
    // that is refused is refused for what it is and not because its target is missing.
    ScratchFolder folder;
    makeWithFfmpeg(stereoSine(44100), "-c:a pcm_s16le", folder / "song.wav");
    makeWithFfmpeg(stereoSine(44100), "-c:a aac -f adts", folder / "song.aac");
    // Zero frames leave a header alone, and no sample is read through the null pointer. This has
    // to come before the case list, which reads the file's bytes as it is built.
    AudioIO::writeWAV(nullptr, 0, folder / "silent.wav");
    struct Case {
        const char* name;
        const char* fileName;
        std::string contents;
    };
    const std::vector<Case> cases = {
        {"empty file", "empty.mp3", ""},
        {"text", "notes.mp3", "These are not the drums you are looking for.\n"},
        {"wav header without frames", "silent.wav", readBytes(folder / "silent.wav")},
        // Formats that name other files (plain FFmpeg decodes both of these lists) would let a
        // downloaded "song" read files or addresses of its choosing.
        {"playlist naming a song", "list.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nsong.aac\n#EXT-X-ENDLIST\n"},
        {"concat list naming a song", "list.wav", "ffconcat version 1.0\nfile 'song.wav'\n"},
    };
    for (const Case& c : cases) {
        writeBytes(folder / c.fileName, c.contents);
        try {
            AudioIO::decodeInterleaved(folder / c.fileName);
            // Reached only when nothing was thrown; without it a file that decodes would pass the
            // test silently.
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const SeparationError& e) {
            EXPECT_EQ(e.kind(), SeparationError::Kind::decodeFailed) << c.name;
            EXPECT_STREQ(e.what(), "Couldn't decode the audio file.") << c.name;
        }
    }
}

// ---- Hostile headers and damaged samples, in files written here --------------------------------

void putLE(std::string& out, uint64_t v, int bytes)
{
    // Lowest byte first, and bits above the requested bytes are dropped: 44100 (0xAC44) in four
    // bytes becomes 44 AC 00 00.
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xff);
}

void putBE(std::string& out, uint64_t v, int bytes)
{
    // The same value with the highest byte first: 00 00 AC 44.
    for (int i = bytes - 1; i >= 0; --i)
        out += char((v >> (8 * i)) & 0xff);
}

// A RIFF/WAVE file: format tag 1 (integer PCM) or 3 (float).
std::string wavFile(int formatTag, int channels, uint32_t rateHz, int bitsPerSample, const std::string& data)
{
    // Bytes in one frame, such as 2 * 16 / 8 = 4. The division is exact only for sample sizes that
    // are whole bytes over all channels.
    const int blockAlign = channels * bitsPerSample / 8;
    std::string fmt;
    putLE(fmt, formatTag, 2);
    putLE(fmt, channels, 2);
    putLE(fmt, rateHz, 4);
    // Bytes per second, multiplied in 64 bits. At 1.3 GHz the product of 5200000000 doesn't fit
    // the field, which keeps its low 32 bits.
    putLE(fmt, uint64_t(rateHz) * blockAlign, 4);
    putLE(fmt, blockAlign, 2);
    putLE(fmt, bitsPerSample, 2);
    std::string body = "WAVEfmt ";
    putLE(body, fmt.size(), 4);
    body += fmt + "data";
    putLE(body, data.size(), 4);
    body += data;
    std::string file = "RIFF";
    // The RIFF size counts what follows this field: 36 bytes of headers plus the data.
    putLE(file, body.size(), 4);
    return file + body;
}

// A Sun AU file of 16-bit big-endian samples.
std::string auFile(uint32_t rateHz, int channels, const std::string& data)
{
    std::string file = ".snd";
    // Offset of the samples: the header is six fields of four bytes. The data size comes next, at
    // offset 8, where a later test overwrites it.
    putBE(file, 24, 4);
    putBE(file, data.size(), 4);
    putBE(file, 3, 4);  // 16-bit linear PCM
    putBE(file, rateHz, 4);
    putBE(file, channels, 4);
    return file + data;
}

std::string floats(const std::vector<float>& samples)
{
    // Copies the floats in the machine's own byte order, which is the order WAV needs on a
    // little-endian machine.
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// `frames` frames of `channels` 16-bit channels: channel c holds a tone of `tonesHz[c]` (0: silence).
std::string pcm16Tones(int channels, int frames, const std::vector<double>& tonesHz)
{
    std::string data;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // Channels past the end of the list are silent. The phase below assumes 44100 frames a
            // second whatever rate the header gets, so the pitch is right only in files of that
            // rate.
            const double hz = c < int(tonesHz.size()) ? tonesHz[c] : 0;
            putLE(data, uint16_t(int16_t(hz > 0 ? 16000 * std::sin(2 * M_PI * hz * i / 44100) : 0)), 2);
        }
    return data;
}

// FLAC of `seconds` of `source` (a tenth of a second of tones by default) whose stream header
// claims `frames` frames in all.
std::string flacClaimingFrames(const ScratchFolder& folder, uint64_t frames, double seconds = 0.1,
                               const std::string& source = stereoSine(44100))
{
    // The -t option cuts the source to length. It can't extend one: the sines end after a second,
    // so longer files need an endless source such as anullsrc.
    makeWithFfmpeg(source, "-t " + std::to_string(seconds) + " -c:a flac", folder / "short.flac");
    std::string flac = readBytes(folder / "short.flac");
    // STREAMINFO follows "fLaC" and its 4-byte block header; its 36-bit total sits in the low
    // bits of the big-endian 64-bit field at offset 10 within it.
    uint64_t field = 0;
    // 4 bytes of marker, 4 of block header and 10 within the block make 18.
    for (int i = 0; i < 8; ++i)
        field = field << 8 | uint8_t(flac[18 + i]);
    // The upper 28 bits hold the sample rate, channel count and sample size and must survive; only
    // the lower 36 are replaced.
    field = (field & ~0xfffffffffull) | (frames & 0xfffffffffull);
    for (int i = 7; i >= 0; --i, field >>= 8)
        flac[18 + i] = char(field & 0xff);
    return flac;
}

TEST(Decode, HeadersThatAskForTooMuchAreRefusedBeforeDecoding)
{
    ScratchFolder folder;
    const std::string fourKilobytes(4096, '\x10');
    struct Case {
        const char* meaning;
        std::string contents;
    };
    const std::vector<Case> cases = {
        {"a WAV at 1 Hz (4 kB would decode to 12 minutes)", wavFile(1, 1, 1, 8, fourKilobytes)},
        {"a WAV at 999 Hz", wavFile(1, 1, 999, 8, fourKilobytes)},
        {"a WAV at 1.3 GHz", wavFile(1, 2, 1300000000, 16, fourKilobytes)},
        {"an AU file at 1.3 GHz", auFile(1300000000, 2, fourKilobytes)},
        {"a FLAC whose header claims 2^36 frames, 18 days", flacClaimingFrames(folder, 0xfffffffffull)},
    };
    for (const Case& c : cases) {
        writeBytes(folder / "hostile.wav", c.contents);
        try {
            const auto audio = AudioIO::decodeInterleaved(folder / "hostile.wav");
            ADD_FAILURE() << c.meaning << ": decoded " << audio.frames << " frames";
        } catch (const SeparationError& e) {
            EXPECT_STREQ(e.what(), "Couldn't decode the audio file.") << c.meaning;
        }
    }
    // The edges of the sane range still decode.
    for (uint32_t rateHz : {1000u, 768000u}) {
        // The same 2000 frames last 2 s at 1000 Hz and about 2.6 ms at 768000 Hz, so even the
        // short one should leave some 115 frames after resampling.
        writeBytes(folder / "edge.wav", wavFile(1, 1, rateHz, 16, pcm16Tones(1, 2000, {100})));
        EXPECT_GT(AudioIO::decodeInterleaved(folder / "edge.wav").frames, 0) << rateHz;
    }
}

// A header may understate the length: a FLAC whose stream header claims one second, or a Sun AU
// file whose data size says one second, followed by twenty. The memory check made on the header's
// length holds while decoding: it stops once the frames pass the allowance.
TEST(Decode, AHeaderThatUnderstatesTheLengthStopsAtTheMemoryAllowance)
{
    ScratchFolder folder;
    const int64_t second = AudioIO::sampleRateHz;
    // Twenty seconds of silence at 4 bytes a frame, 3528000 bytes, while the size patched in below
    // says 176400.
    std::string auClaimingOneSecond = auFile(44100, 2, std::string(size_t(20 * second * 4), '\0'));
    std::string oneSecondOfBytes;
    putBE(oneSecondOfBytes, uint64_t(second) * 4, 4);
    auClaimingOneSecond.replace(8, 4, oneSecondOfBytes);  // the data size field
    struct Case {
        const char* meaning;
        std::string contents;
        int64_t frames;  // what the file holds
    };
    const std::vector<Case> cases = {
        {"a FLAC whose header claims 1 s, holding 20 s", flacClaimingFrames(folder, second, 20, "anullsrc=r=44100:cl=stereo"),
         20 * second},
        {"an AU file whose data size says 1 s, holding 20 s", auClaimingOneSecond, 20 * second},
        {"an honest WAV of 1 s", wavFile(1, 2, 44100, 16, pcm16Tones(2, int(second), {440, 0})), second},
    };
    // Room for two seconds: the header's length passes the check made before decoding.
    const MemoryAllowance twoSeconds{1000 + 2 * uint64_t(second) * 8, 1000, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        const auto file = folder / "song";
        writeBytes(file, c.contents);
        EXPECT_NEAR(AudioIO::durationSeconds(file), 1.0, 0.01) << "what the header claims";
        // With no allowance passed, decoding runs on to the real end of the data, which shows that
        // the extra frames can be reached.
        EXPECT_EQ(AudioIO::decodeInterleaved(file).frames, c.frames) << "what the file holds";
        // The allowance is 1000 + 88200 * 8: less the 1000, at 8 a frame, it covers 88200 frames.
        // The honest second of 44100 fits and the 882000 frames of the other two don't.
        const bool fits = c.frames <= 2 * second;
        for (const bool mono : {false, true}) {
            try {
                // Mono has one sample per frame, so its size is directly comparable with the frame
                // count.
                const int64_t decoded = mono ? int64_t(AudioIO::decodeMono(file, twoSeconds).size())
                                             : AudioIO::decodeInterleaved(file, twoSeconds).frames;
                // The outcome is checked on both paths: a decode that succeeds must be one that
                // fits, and an error must come from one that doesn't.
                EXPECT_TRUE(fits) << "decoded " << decoded << " frames, mono " << mono;
            } catch (const SeparationError& e) {
                EXPECT_FALSE(fits) << e.what();
                EXPECT_EQ(e.kind(), SeparationError::Kind::notEnoughMemory) << e.what();
            }
        }
    }
}

TEST(Decode, AbsurdFloatSamplesAreClampedAndSaidInTheLog)
{
    ScratchFolder folder;
    struct Case {
        const char* meaning;
        float damage;
    };
    // Flipping the top exponent bit of -0.02f multiplies it by 2^128, which gives about -6.8e36,
    // hence the first value.
    const Case cases[] = {
        {"one flipped exponent bit", -7e36f},
        {"positive infinity", std::numeric_limits<float>::infinity()},
        {"not a number", std::numeric_limits<float>::quiet_NaN()},
    };
    for (const Case& c : cases) {
        std::vector<float> samples(2 * 4410, -0.02f);
        // The right sample of frame 1000, index 2001 in the interleaved data.
        samples[2 * 1000 + 1] = c.damage;
        writeBytes(folder / "float.wav", wavFile(3, 2, 44100, 32, floats(samples)));
        // The capture encloses the decode alone, so the log compared below holds nothing else.
        testing::internal::CaptureStdout();
        const auto audio = AudioIO::decodeInterleaved(folder / "float.wav");
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(audio.frames, 4410) << c.meaning;
        for (size_t i = 0; i < audio.samples.size(); ++i) {
            if (i == 2 * 1000 + 1) {
                // The replacement value is left open, as long as it is finite and within the
                // limit; a NaN has no natural side to be clamped to.
                EXPECT_TRUE(std::isfinite(audio.samples[i]) && std::fabs(audio.samples[i]) <= 8.0f) << c.meaning;
                continue;
            }
            // The neighbours must come through untouched, so one bad sample can't silence or
            // distort the rest.
            ASSERT_FLOAT_EQ(audio.samples[i], -0.02f) << c.meaning << " at " << i;
        }
        EXPECT_EQ(log, "Rimshade: float.wav: 1 damaged samples clamped to ±8\n") << c.meaning;
    }
    // Overs that real masters have pass unchanged.
    std::vector<float> hot(2 * 4410, 1.5f);
    writeBytes(folder / "hot.wav", wavFile(3, 2, 44100, 32, floats(hot)));
    testing::internal::CaptureStdout();
    // Exact equality: at 44100 Hz, float stereo needs neither resampling nor conversion, and 1.5
    // is below the limit of 8.
    EXPECT_EQ(AudioIO::decodeInterleaved(folder / "hot.wav").samples, hot);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Decode, AnyChannelCountFoldsToStereo)
{
    ScratchFolder folder;
    // The first two channels carry the two tones, the rest are silent. FFmpeg folds the layouts it
    // knows (three channels are front left, right and centre); in any other count even channels are
    // averaged to the left and odd ones to the right.
    struct Case { int channels; double leftLevel; double rightLevel; };
    // Of nine channels, five are even (0, 2, 4, 6, 8) and four odd, so one tone among silent ones
    // falls to 1/5 on the left and 1/4 on the right. Twenty-two split into eleven and eleven. With
    // three, the silent centre takes nothing from the sides.
    const Case cases[] = {{3, 1.0, 1.0}, {9, 0.2, 0.25}, {22, 1.0 / 11, 1.0 / 11}};
    for (const Case& c : cases) {
        writeBytes(folder / "many.wav", wavFile(1, c.channels, 44100, 16, pcm16Tones(c.channels, 44100, {leftHz, rightHz})));
        const auto audio = AudioIO::decodeInterleaved(folder / "many.wav");
        ASSERT_EQ(audio.frames, 44100) << c.channels;
        const Channel left{audio.samples, 0}, right{audio.samples, 1};
        EXPECT_NEAR(frequencyHz(left, 4410, 39690), leftHz, leftHz * 0.01) << c.channels;
        EXPECT_NEAR(frequencyHz(right, 4410, 39690), rightHz, rightHz * 0.01) << c.channels;
        // The tones peak at 16000 of 32768, so the full level is about 0.345; a fifth of it is
        // 0.069.
        const double fullRms = 16000.0 / 32768 / std::sqrt(2.0);
        EXPECT_NEAR(rms(left, 4410, 39690), fullRms * c.leftLevel, 0.01) << c.channels;
        EXPECT_NEAR(rms(right, 4410, 39690), fullRms * c.rightLevel, 0.01) << c.channels;
    }
}

TEST(Decode, UnreachableFileGivesTheFileErrorNotTheDecodeError)
{
    ScratchFolder folder;
    EXPECT_THROW(AudioIO::decodeInterleaved(folder / "gone.mp3"), AudioFileError);
    // A folder exists but can't be read as a file, and it counts as a file error too.
    EXPECT_THROW(AudioIO::decodeInterleaved(folder.path()), AudioFileError);
}

TEST(Decode, NameThatLooksLikeAProtocolIsStillAFile)
{
    ScratchFolder folder;
    makeWithFfmpeg(stereoSine(44100), "-c:a pcm_s16le", folder / "live:side a.wav");
    EXPECT_EQ(AudioIO::decodeInterleaved(folder / "live:side a.wav").frames, AudioIO::sampleRateHz);
}

TEST(Decode, MonoOfOppositeChannelsIsSilence)
{
    ScratchFolder folder;
    std::vector<float> opposite;
    for (int i = 0; i < 1000; ++i) {
        // The pair cancels exactly only if both values become opposite 16-bit numbers. A peak of
        // 0.9 stays clear of full scale, where the limits 32767 and -32768 aren't opposites.
        const float v = float(0.9 * std::sin(i * 0.1));
        opposite.insert(opposite.end(), {v, -v});
    }
    AudioIO::writeWAV(opposite.data(), 1000, folder / "opposite.wav");

    const std::vector<float> mono = AudioIO::decodeMono(folder / "opposite.wav");

    ASSERT_EQ(mono.size(), 1000u);
    for (float v : mono)
        ASSERT_EQ(v, 0.0f);
}

// ---- Stems -------------------------------------------------------------------------------------

int16_t pcmAt(const std::string& wav, size_t sampleIndex)
{
    // The index counts single samples after the 44-byte header, so frame i has its left sample at
    // 2 * i and its right one at 2 * i + 1.
    const size_t at = 44 + 2 * sampleIndex;
    return int16_t(uint8_t(wav[at]) | (uint8_t(wav[at + 1]) << 8));
}

uint32_t le32At(const std::string& wav, size_t at)
{
    // The casts to uint8_t matter where char is signed: a byte such as 0xAC would otherwise become
    // negative and set all the bits above it.
    return uint32_t(uint8_t(wav[at])) | uint32_t(uint8_t(wav[at + 1])) << 8 | uint32_t(uint8_t(wav[at + 2])) << 16
           | uint32_t(uint8_t(wav[at + 3])) << 24;
}

TEST(WriteWAV, WritesSixteenBitStereoAtCdRate)
{
    ScratchFolder folder;
    const std::vector<float> samples = {0.25f, -0.25f, 0.5f, -0.5f, 0.0f, 1.0f};
    AudioIO::writeWAV(samples.data(), 3, folder / "stem.wav");

    const std::string wav = readBytes(folder / "stem.wav");
    ASSERT_EQ(wav.size(), 44u + 3 * 4);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32At(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    // Two 16-bit fields read as one number, the first in the low half: 1 and 2 give 0x00020001.
    EXPECT_EQ(le32At(wav, 20), 1u | 2u << 16);  // integer PCM, two channels
    EXPECT_EQ(le32At(wav, 24), 44100u);
    EXPECT_EQ(le32At(wav, 28), 44100u * 4);
    EXPECT_EQ(le32At(wav, 32), 4u | 16u << 16);  // four bytes a frame, 16 bits a sample
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32At(wav, 40), 3u * 4);
}

TEST(WriteWAV, SamplesAreClampedRoundedAndNaNIsSilence)
{
    struct Case {
        const char* name;
        float sample;
        int16_t pcm;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Samples are scaled by 32768 and rounded: 0.5 gives 16384, and 1.0e-5 gives 0.33, which
    // becomes 0. Full scale would be 32768, one more than 16 bits can hold, so it stops at 32767,
    // while -1.0 fits exactly.
    const std::vector<Case> cases = {
        {"silence", 0.0f, 0},
        {"half", 0.5f, 16384},
        {"negative quarter", -0.25f, -8192},
        {"half a step rounds away from zero", 1.5f / 32768, 2},
        {"below half a step", 1.0e-5f, 0},
        {"full scale stops a step short", 1.0f, 32767},
        {"negative full scale", -1.0f, -32768},
        {"over full scale", 1.5f, 32767},
        {"under negative full scale", -3.0f, -32768},
        {"infinity", inf, 32767},
        {"negative infinity", -inf, -32768},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    std::vector<float> samples;
    // Each case fills a whole frame, so case i can be read from both sides of frame i.
    for (const Case& c : cases)
        samples.insert(samples.end(), {c.sample, c.sample});

    ScratchFolder folder;
    AudioIO::writeWAV(samples.data(), int64_t(cases.size()), folder / "stem.wav");
    const std::string wav = readBytes(folder / "stem.wav");

    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(pcmAt(wav, 2 * i), cases[i].pcm) << cases[i].name << " on the left";
        EXPECT_EQ(pcmAt(wav, 2 * i + 1), cases[i].pcm) << cases[i].name << " on the right";
    }
}

TEST(WriteWAV, DecodesBackToTheSameSamples)
{
    std::vector<float> samples;
    for (int i = 0; i < 4410; ++i)
        samples.insert(samples.end(), {float(0.8 * std::sin(i * 0.05)), float(-0.3 * std::cos(i * 0.02))});
    ScratchFolder folder;
    AudioIO::writeWAV(samples.data(), 4410, folder / "stem.wav");

    const AudioIO::InterleavedAudio back = AudioIO::decodeInterleaved(folder / "stem.wav");

    ASSERT_EQ(back.frames, 4410);
    // Rounding to 16 bits costs at most half a step. The bound also ties the two scales together:
    // dividing by 32767 on the way back would shift 0.8 by about 0.8 of a step and fail.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(back.samples[i], samples[i], 0.5 / 32768) << "sample " << i;
}

TEST(WriteWAV, ReplacesAnExistingStem)
{
    ScratchFolder folder;
    // Much longer than the 84 bytes that replace it, so old bytes left at the end would show in
    // the size.
    writeBytes(folder / "stem.wav", std::string(100000, 'x'));
    const std::vector<float> samples(2 * 10, 0.1f);

    AudioIO::writeWAV(samples.data(), 10, folder / "stem.wav");

    EXPECT_EQ(std::filesystem::file_size(folder / "stem.wav"), 44u + 10 * 4);
}

TEST(WriteWAV, IntoAMissingFolderFailsWithTheFileError)
{
    ScratchFolder folder;
    const std::vector<float> samples(2 * 10, 0.1f);
    EXPECT_THROW(AudioIO::writeWAV(samples.data(), 10, folder / "missing" / "stem.wav"), AudioFileError);
    // The writer must not create the folder on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST(WriteWAV, FrameCountAWavCantHoldIsRefusedBeforeTouchingTheFile)
{
    ScratchFolder folder;
    writeBytes(folder / "stem.wav", "old stem");
    // A single float stands behind the pointer, so the count has to be refused before any frame is
    // read. At 4 bytes a frame, 2^31 and 2^40 frames both come to 0 when cut to the 32 bits of a
    // WAV size, so a check made after such a cut would miss them.
    const float sample = 0;
    for (int64_t frames : {int64_t(-1), int64_t(1) << 31, int64_t(1) << 40})
        EXPECT_THROW(AudioIO::writeWAV(&sample, frames, folder / "stem.wav"), SeparationError) << frames;
    EXPECT_EQ(readBytes(folder / "stem.wav"), "old stem");
}

// Runs `body` with files limited to `bytes`, as on a disk that fills up mid-write.
template <typename Body>
void withFileSizeLimit(rlim_t bytes, Body body)
{
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the writer can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, because an unprivileged process can't raise its hard limit
    // again.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    // The limit and the signal handler belong to the whole process, and an exception leaving the
    // body would skip restoring them. Callers therefore catch inside the body, as EXPECT_THROW
    // does.
    body();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
}

TEST(WriteWAV, FailedWriteKeepsTheOldStemAndLeavesNoTemporaryFile)
{
    struct Case {
        const char* meaning;
        rlim_t limitBytes;
        int64_t frames;
    };
    // 262188 bytes. The second case allows 8 more, while its last 100 frames need 400, so the
    // failure can only come with those last frames.
    constexpr rlim_t firstBlockBytes = 44 + 65536 * 4;  // the header and the first block of frames
    const Case cases[] = {
        {"the disk fills in the middle of a block", 64 * 1024, 44100},
        // The last 100 frames wait in the writer's buffer until the file is committed.
        {"the disk fills in the last, buffered bytes", firstBlockBytes + 8, 65536 + 100},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        writeBytes(folder / "stem.wav", "old stem");
        const std::vector<float> samples(size_t(2 * c.frames), 0.1f);

        withFileSizeLimit(c.limitBytes, [&] {
            EXPECT_THROW(AudioIO::writeWAV(samples.data(), c.frames, folder / "stem.wav"), AudioFileError) << c.meaning;
        });

        EXPECT_EQ(readBytes(folder / "stem.wav"), "old stem") << c.meaning;
        // One entry means that only the old stem is left; a forgotten temporary file would make
        // two.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << c.meaning;
    }
}

// ---- Errors ------------------------------------------------------------------------------------

TEST(SeparationErrorText, DescriptionsAndTextForms)
{
    struct Case {
        SeparationError error;
        const char* description;
        const char* textForm;
    };
    // Zero and negative codes must appear as they are, in the description as well as in the text
    // form.
    const std::vector<Case> cases = {
        {SeparationError::native(3), "Separation failed (code 3).", "native(3)"},
        {SeparationError::native(0), "Separation failed (code 0).", "native(0)"},
        {SeparationError::native(-1), "Separation failed (code -1).", "native(-1)"},
        {SeparationError::decodeFailed(), "Couldn't decode the audio file.", "decodeFailed"},
    };
    for (const Case& c : cases) {
        // what() returns a char pointer, so the texts need EXPECT_STREQ; EXPECT_EQ would compare
        // addresses.
        EXPECT_STREQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.textForm(), c.textForm);
    }
}

}  // namespace
