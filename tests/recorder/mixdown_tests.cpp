// The take mixdown: where each source lands on the take's timeline (a table over the placement
// rules), and what the saved file holds (decoded back with FFmpeg, probed with ffprobe).
#include "Audio/AudioIO.h"
#include "AudioProbe.h"
#include "MediaFixtures.h"
#include "Recorder/TakeFileName.h"
#include "Recorder/TakeMixdown.h"
#include "tests/audio/ScratchFolder.h"

#include <gtest/gtest.h>

#include <QString>

extern "C" {
#include <libavutil/log.h>
}

#include <array>
#include <cmath>
#include <cstdarg>
#include <fstream>
#include <cstdio>
#include <memory>
#include <sstream>

namespace {

using std::filesystem::path;
using TakeMixdown::Placement;
using namespace MediaFixtures;

// Checks the take mixdown in two stages. The plan tests give TakeMixdown::plan a set of inputs and
// compare the placements it returns, to within one sample. The export tests run
// TakeMixdown::mixdown on generated recordings whose tones start at known times, then decode or
// probe the saved file to see where the tones and pictures landed, and look into the folder for
// leftovers. The last test covers the file names alone. Fixture files live in a ScratchFolder made
// by each test that needs them.
constexpr double oneSample = 1.0 / TakeMixdown::mixRateHz;

// The fixtures every placement case draws on, made once.
struct Sources {
    path camera;        // 10 s, sound only, one track
    path cameraLater;   // as `camera`, its timestamps from 3.7 s (recorded 3.7 s into the capture)
    path cameraTwo;     // 10 s, two sound tracks
    path computer10;    // 10 s
    path computer11;    // 11 s
    // Both stems outlast every placement below, the furthest read being 31.5 + 10 = 41.5 s, so the
    // lengths expected come from the take's clock and not from the end of a stem.
    path drumless;      // 45 s
    path drums;         // 45 s
};

// The starting point for the plan cases: stems available, only the drumless one wanted. drumsURL
// is set although the drums are off, so a case can turn them on with the flag alone, and the
// others show that a stem's presence is not enough to include it.
TakeContext microphoneTake(const Sources& s)
{
    TakeContext ctx;
    ctx.title = QStringLiteral("Song");
    ctx.drumlessURL = s.drumless;
    ctx.drumsURL = s.drums;
    ctx.includeBacking = true;
    ctx.includeOriginalDrums = false;
    ctx.video = false;
    ctx.systemAudio = false;
    return ctx;
}

// Inputs and expectations are functions of the fixtures, called when the case's turn comes. The
// lambdas refer to helpers local to the test, so a case must not outlive it.
struct PlanCase {
    const char* name;
    std::function<TakeMixdown::Inputs(const Sources&)> inputs;
    std::function<std::vector<Placement>(const Sources&)> expected;
};

TEST(TakeMixdownPlan, PlacesEverySourceByTheRules)
{
    ScratchFolder folder;
    Sources s{folder / "camera.mkv", folder / "camera-later.mkv", folder / "camera-two.mkv",
              folder / "computer10.caf", folder / "computer11.caf", folder / "drumless.wav", folder / "drums.wav"};
    // The list gives one tone start for each sound track, so {1.0, 2.0} makes two tracks. The flag
    // after it says whether the file has a picture.
    cameraFile(s.camera, 10, {1.0}, false);
    cameraFile(s.cameraLater, 10, {1.0}, false, 3.7);
    cameraFile(s.cameraTwo, 10, {1.0, 2.0}, false);
    computerAudioFile(s.computer10, 10, 1.0);
    computerAudioFile(s.computer11, 11, 1.0);
    stemFile(s.drumless, 45, 1.0);
    stemFile(s.drums, 45, 1.0);
    // The camera's length is the clock that cuts the other sources in most cases. If the fixture
    // weren't exactly 10 s, the expected lengths below would mean nothing, so the test stops here.
    ASSERT_DOUBLE_EQ(AudioIO::durationSeconds(s.camera), 10.0);

    // `backing` is when the song started, in seconds from the recording's start: negative if it
    // was already playing, empty if it never played. `position` is where in the song it started.
    auto mic = [](const Sources& s, std::optional<double> backing, double position) {
        return TakeMixdown::Inputs{s.camera, microphoneTake(s), std::nullopt, backing, position};
    };
    // The song start of 2.0 is given on purpose: together with the stems in the context it would
    // bring in the drumless stem if the systemAudio flag didn't rule that out.
    auto computer = [](const Sources& s, std::optional<path> camera, path file, double offset) {
        TakeContext ctx = microphoneTake(s);
        ctx.systemAudio = true;
        return TakeMixdown::Inputs{camera, ctx, TakeMixdown::ComputerAudio{file, offset}, 2.0, 0};
    };
    // The values after the file are the audio track, the place on the timeline, the point in the
    // file to read from, and the length.
    auto cameraSound = [](const Sources& s) { return Placement{s.camera, 0, 0, 0, 10}; };
    // The capture's clock puts the file's timestamp 0 at `zero` on the timeline; its sound starts at 3.7 s.
    auto later = [&](const Sources& s, std::optional<double> zero, std::optional<double> computerOffset) {
        // Either helper fills in the plain camera file, which is replaced below by the one with
        // late timestamps. An empty `zero` stands for a capture that gave no clock.
        TakeMixdown::Inputs in = computerOffset ? computer(s, s.cameraLater, s.computer11, *computerOffset)
                                                : mic(s, 2.0, 10.0);
        in.cameraFile = s.cameraLater;
        in.cameraTimestampZeroSeconds = zero;
        return in;
    };

    const std::vector<PlanCase> cases{
        {"computer audio as the clock: its offset is ignored, the whole file at 0",
         [&](const Sources& s) { return computer(s, std::nullopt, s.computer11, 0.7); },
         [](const Sources& s) { return std::vector{Placement{s.computer11, 0, 0, 0, 11}}; }},
        {"computer audio +0.3 s: placed at 0.3, cut at the clock's end",
         [&](const Sources& s) { return computer(s, s.camera, s.computer11, 0.3); },
         [&](const Sources& s) { return std::vector{cameraSound(s), Placement{s.computer11, 0, 0.3, 0, 9.7}}; }},
        {"computer audio -0.2 s: read from 0.2, as long as the clock",
         [&](const Sources& s) { return computer(s, s.camera, s.computer11, -0.2); },
         [&](const Sources& s) { return std::vector{cameraSound(s), Placement{s.computer11, 0, 0, 0.2, 10}}; }},
        {"a computer-audio take never gets the stems, even with its audio lost",
         [&](const Sources& s) {
             TakeMixdown::Inputs in = computer(s, s.camera, s.computer10, 0);
             // Leaves systemAudio set with no audio to go with it, as when the computer's
             // recording was lost.
             in.computerAudio.reset();
             return in;
         },
         [&](const Sources& s) { return std::vector{cameraSound(s)}; }},
        {"song began 1.5 s before the recording, from 30 s: read from 31.5, placed at 0",
         [&](const Sources& s) { return mic(s, -1.5, 30.0); },
         [&](const Sources& s) { return std::vector{cameraSound(s), Placement{s.drumless, 0, 0, 31.5, 10}}; }},
        {"song began 2 s into the recording, from 12 s: placed at 2, up to the clock's end",
         [&](const Sources& s) { return mic(s, 2.0, 12.0); },
         [&](const Sources& s) { return std::vector{cameraSound(s), Placement{s.drumless, 0, 2, 12, 8}}; }},
        {"a stem that would last exactly 0.05 s is left out",
         [&](const Sources& s) { return mic(s, 9.95, 0); },
         [&](const Sources& s) { return std::vector{cameraSound(s)}; }},
        {"a stem that would last 0.051 s goes in",
         [&](const Sources& s) { return mic(s, 9.949, 0); },
         [&](const Sources& s) { return std::vector{cameraSound(s), Placement{s.drumless, 0, 9.949, 0, 0.051}}; }},
        {"the song never started: no stems",
         [&](const Sources& s) { return mic(s, std::nullopt, 0); },
         [&](const Sources& s) { return std::vector{cameraSound(s)}; }},
        {"original drums wanted but the track has none: the drumless stem only",
         [&](const Sources& s) {
             TakeMixdown::Inputs in = mic(s, 0, 0);
             in.context.includeOriginalDrums = true;
             // The flag still asks for the drums, so the plan has to cope with a wanted stem that
             // has no file.
             in.context.drumsURL.reset();
             return in;
         },
         [&](const Sources& s) { return std::vector{cameraSound(s), Placement{s.drumless, 0, 0, 0, 10}}; }},
        {"both stems wanted: drumless then drums",
         [&](const Sources& s) {
             TakeMixdown::Inputs in = mic(s, 0.25, 3);
             in.context.includeOriginalDrums = true;
             return in;
         },
         [&](const Sources& s) {
             // Both stems share one start and one read position, which keeps them in step with
             // each other. Each lasts 10 - 0.25 = 9.75 s.
             return std::vector{cameraSound(s), Placement{s.drumless, 0, 0.25, 3, 9.75},
                                Placement{s.drums, 0, 0.25, 3, 9.75}};
         }},
        {"neither stem wanted: none",
         [&](const Sources& s) {
             TakeMixdown::Inputs in = mic(s, 0, 0);
             in.context.includeBacking = false;
             return in;
         },
         [&](const Sources& s) { return std::vector{cameraSound(s)}; }},
        {"a camera recording with two sound tracks gives both, from 0 for the whole take",
         [&](const Sources& s) {
             // With no song start there are no stems, so the result holds the camera's tracks
             // alone.
             TakeMixdown::Inputs in = mic(s, std::nullopt, 0);
             in.cameraFile = s.cameraTwo;
             return in;
         },
         [&](const Sources& s) {
             // One file gives two placements that differ only in the track number.
             return std::vector{Placement{s.cameraTwo, 0, 0, 0, 10}, Placement{s.cameraTwo, 1, 0, 0, 10}};
         }},
        {"a recording whose first sample came 0.2 s late: a gap before its sound, the song where it began",
         [&](const Sources& s) { return later(s, -3.5, std::nullopt); },
         [&](const Sources& s) {
             // -3.5 + 3.7 puts the sound at 0.2, so the take ends at 10.2 and the song, placed at
             // 2, has 8.2 s left.
             return std::vector{Placement{s.cameraLater, 0, 0.2, 0, 10}, Placement{s.drumless, 0, 2, 10, 8.2}};
         }},
        {"a recording that began 0.05 s early: the timeline starts with it, the song 0.05 s further on",
         [&](const Sources& s) { return later(s, -3.75, std::nullopt); },
         [&](const Sources& s) {
             // -3.75 + 3.7 = -0.05, and nothing can be placed before 0. The whole timeline moves
             // by 0.05 instead: the sound goes to 0, the song from 2 to 2.05, and 7.95 s of the 10
             // remain for it.
             return std::vector{Placement{s.cameraLater, 0, 0, 0, 10}, Placement{s.drumless, 0, 2.05, 10, 7.95}};
         }},
        {"the computer's audio follows the same shift",
         [&](const Sources& s) { return later(s, -3.5, 0.3); },
         [&](const Sources& s) {
             // The take ends at 0.2 + 10 = 10.2, so the computer's 11 s are cut to 10.2 - 0.3 =
             // 9.9.
             return std::vector{Placement{s.cameraLater, 0, 0.2, 0, 10}, Placement{s.computer11, 0, 0.3, 0, 9.9}};
         }},
        {"no clock for the recording: its first timestamp is the timeline's zero",
         [&](const Sources& s) { return later(s, std::nullopt, std::nullopt); },
         [&](const Sources& s) {
             // Without a clock the 3.7 s in the timestamps must not be taken for a delay, so the
             // result is that of a file starting at zero.
             return std::vector{Placement{s.cameraLater, 0, 0, 0, 10}, Placement{s.drumless, 0, 2, 10, 8}};
         }},
        {"a clock that puts the recording 96 s before its start is not believed",
         [&](const Sources& s) { return later(s, -100.0, std::nullopt); },
         [&](const Sources& s) {
             // -100 + 3.7 would be 96.3 s before the start. The plan then falls back to the same
             // result as with no clock at all.
             return std::vector{Placement{s.cameraLater, 0, 0, 0, 10}, Placement{s.drumless, 0, 2, 10, 8}};
         }},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TakeMixdown::Plan plan = TakeMixdown::plan(c.inputs(s));
        const std::vector<Placement> expected = c.expected(s);
        // Has to be an ASSERT: the loop below indexes both lists. It also compares them position
        // by position, so the order of the sources counts, with the camera's sound before the
        // stems.
        ASSERT_EQ(plan.sources.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(plan.sources[i].file, expected[i].file);
            EXPECT_EQ(plan.sources[i].audioTrack, expected[i].audioTrack);
            EXPECT_NEAR(plan.sources[i].atSeconds, expected[i].atSeconds, oneSample);
            EXPECT_NEAR(plan.sources[i].fromSeconds, expected[i].fromSeconds, oneSample);
            EXPECT_NEAR(plan.sources[i].lengthSeconds, expected[i].lengthSeconds, oneSample);
        }
    }
}

TEST(TakeMixdownPlan, OffsetsFollowTheSumOfHostTimesAndSync)
{
    // The recorder hands these already summed; the plan must not round them.
    ScratchFolder folder;
    // The empty paths are fixtures this test doesn't use; they only keep the fields in place.
    Sources s{folder / "camera.mkv", {}, {}, {}, {}, folder / "drumless.wav", {}};
    cameraFile(s.camera, 10, {1.0}, false);
    stemFile(s.drumless, 20, 1.0);
    // 0.5 s between the two host times plus 0.12 s of sync gives 0.62.
    const double backing = 100.5 - 100.0 + 0.12;
    TakeMixdown::Inputs in{s.camera, microphoneTake(s), std::nullopt, backing, 0};
    const TakeMixdown::Plan plan = TakeMixdown::plan(in);
    ASSERT_EQ(plan.sources.size(), 2u);
    EXPECT_NEAR(plan.sources[1].atSeconds, 0.62, oneSample);
}

// Returns interleaved stereo, so frame n is at 2n and 2n + 1. read() counts frames, which is why
// got * 2 values are kept: the last block may be only partly filled. A count of 0 ends the loop.
std::vector<float> decodeAt48k(const path& file)
{
    AudioIO::StreamDecoder decoder(file, TakeMixdown::mixRateHz);
    std::vector<float> all;
    std::vector<float> block(2 * 4096);
    while (const int64_t got = decoder.read(block.data(), 4096))
        all.insert(all.end(), block.begin(), block.begin() + got * 2);
    return all;
}

TEST(TakeMixdownExport, MovieCopiesThePictureAndMixesTheSoundWhereItBelongs)
{
    ScratchFolder folder;
    const path camera = folder / "rimshade-take.mkv";
    const path drumless = folder / "drumless.wav";
    cameraFile(camera, 4, {1.0});   // the kit: 440 Hz from 1.0 s
    stemFile(drumless, 20, 10.5);   // the song: 880 Hz from 10.5 s of the song
    TakeContext ctx;
    ctx.title = QStringLiteral("Intro/Verse: 2");
    ctx.drumlessURL = drumless;
    ctx.video = true;
    // The song started 0.5 s into the recording, from 8.0 s: its tone lands at 0.5 + 2.5 = 3.0 s.
    const TakeMixdown::Inputs in{camera, ctx, std::nullopt, 0.5, 8.0};
    // Neither folder exists yet, so this also shows that the export creates the whole path.
    const path takes = folder / "Movies" / "Rimshade Takes";
    const QDateTime when(QDate(2026, 12, 17), QTime(19, 30, 5));
    const path saved = TakeMixdown::mixdown(in, takes, when);

    EXPECT_EQ(saved.filename().string(), "Intro-Verse- 2 \u2013 take 2026-12-17 193005.mov");
    EXPECT_EQ(probe(saved, "stream=codec_name"), "h264\naac");
    // 4 s at 30 pictures a second. The probe prints a line for each stream, so only the start, the
    // picture's count, is compared.
    EXPECT_EQ(probe(saved, "stream=nb_frames").substr(0, 3), "120");  // every picture, none re-encoded
    EXPECT_EQ(probe(camera, "stream=codec_name").substr(0, 4), "h264");
    EXPECT_NEAR(AudioIO::durationSeconds(saved), 4.0, 0.05);

    const std::vector<float> mix = decodeAt48k(saved);
    const auto kit = AudioProbe::onsetFrame(mix);
    ASSERT_TRUE(kit);
    EXPECT_NEAR(double(*kit) / TakeMixdown::mixRateHz, 1.0, 0.002);
    const auto song = AudioProbe::onsetFrame(mix, 0.01f, TakeMixdown::mixRateHz * 5 / 2);
    ASSERT_TRUE(song);
    // The kit tone plays on; the song's onset shows as the level rising above the kit's alone.
    const double kitAlone = AudioProbe::rms(mix, 2 * 48000, 2 * 48000 + 24000);
    // From 3.1 to 3.6 s, starting 0.1 s after the song's tone so that its onset is not averaged
    // in. The kit alone was measured from 2.0 to 2.5 s.
    const double both = AudioProbe::rms(mix, 3 * 48000 + 4800, 3 * 48000 + 28800);
    // 0.25 / √2, about 0.177, is the RMS level of a sine with a peak of 0.25.
    EXPECT_NEAR(AudioProbe::decibels(kitAlone / (0.25 / std::sqrt(2.0))), 0, 0.5);  // unity gain
    // Two tones of equal level but different frequency add in power, not amplitude, so together
    // they are √2 times as strong, about 3 dB up.
    EXPECT_NEAR(AudioProbe::decibels(both / kitAlone), AudioProbe::decibels(std::sqrt(2.0)), 0.5);
    // From 2.8 to 2.99 s. Stopping 10 ms short keeps the lossy codec's smearing around the onset
    // out of the measurement.
    const double quietBefore = AudioProbe::rms(mix, 3 * 48000 - 9600, 3 * 48000 - 480);
    EXPECT_NEAR(AudioProbe::decibels(quietBefore / kitAlone), 0, 0.5);  // no song before 3.0 s

    // Nothing but the take is left in the folder, and its scratch folder holds no unfinished export.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(takes))
        entries.push_back(entry.path().filename().string());
    // Directory iteration has no set order. Sorted, the name beginning with a dot comes before the
    // take's.
    std::ranges::sort(entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], ".scratch");
    EXPECT_EQ(entries[1], saved.filename().string());
    EXPECT_TRUE(std::filesystem::is_empty(TakeMixdown::scratchFolder(takes)));
}

// The picture packets of `file` as the demuxer reads them, times in seconds (NaN where unset).
struct PictureTime {
    double pts;
    double dts;
};
// The packets come in file order, which is decoding order: with B-frames the pts values don't rise
// steadily. The stream selection travels in the same string as the entries asked for.
std::vector<PictureTime> pictureTimes(const path& file)
{
    std::vector<PictureTime> times;
    std::istringstream lines(probe(file, "packet=pts_time,dts_time -select_streams v"));
    // ffprobe prints N/A for a time that isn't set, which std::stod would throw on. NaN keeps the
    // packet in the list, so the counts still match.
    const auto seconds = [](const std::string& text) { return text == "N/A" ? std::nan("") : std::stod(text); };
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        times.push_back({seconds(line.substr(0, comma)), seconds(line.substr(comma + 1))});
    }
    return times;
}

// What FFmpeg logs while it is in scope.
class FFmpegLog {
public:
    // FFmpeg has one log callback for the whole process, so the destructor puts the default back
    // for the tests that follow.
    FFmpegLog() { av_log_set_callback(&FFmpegLog::keep); }
    ~FFmpegLog() { av_log_set_callback(av_log_default_callback); }
    static std::string text() { return kept(); }

private:
    // The callback gets no pointer of ours to work with, so the text has to be reachable without
    // an object.
    static std::string& kept()
    {
        static std::string text;
        return text;
    }
    static void keep(void* object, int level, const char* format, va_list arguments)
    {
        // FFmpeg's levels rise with verbosity: errors lie below AV_LOG_WARNING and pass, while
        // info and debug lie above it and are dropped.
        if (level > AV_LOG_WARNING)
            return;
        std::array<char, 1024> line{};
        // FFmpeg reads and updates this flag to decide whether to print the context's name. Set
        // afresh for each call, it asks for the name on every message.
        int prefix = 1;
        av_log_format_line(object, level, format, arguments, line.data(), int(line.size()), &prefix);
        kept() += line.data();
    }
};

TEST(TakeMixdownExport, MovieGivesEveryPictureSoundTimes)
{
    // As Qt records: B-frames, the first two picture packets without a decode time; the picture
    // begins 0.5 s after the sound, the recording's start.
    ScratchFolder folder;
    const path camera = folder / "rimshade-take.mkv";
    cameraFileWithBFrames(camera, 3, 0.5, 2);
    const std::vector<PictureTime> recorded = pictureTimes(camera);
    ASSERT_EQ(recorded.size(), 60u);
    // Without a missing decode time in the source, the checks below would pass without showing
    // that the export fills one in.
    ASSERT_TRUE(std::isnan(recorded[0].dts)) << "the fixture shows what Qt's recordings have";

    TakeContext ctx;
    ctx.title = QStringLiteral("Song");
    ctx.video = true;
    const TakeMixdown::Inputs in{camera, ctx, std::nullopt, std::nullopt, 0};
    path saved;
    std::string log;
    {
        // The scope covers the export alone, and the text is fetched before the default callback
        // returns.
        FFmpegLog capture;
        saved = TakeMixdown::mixdown(in, folder / "takes", QDateTime::currentDateTime());
        log = FFmpegLog::text();
    }
    EXPECT_EQ(log.find("Timestamps are unset"), std::string::npos) << log;

    const std::vector<PictureTime> movie = pictureTimes(saved);
    ASSERT_EQ(movie.size(), recorded.size()) << "every picture copied";
    // A quarter of this, about 8 ms, is the tolerance below: well under half the gap between
    // pictures, so none can pass with its neighbour's time.
    const double frame = 1.0 / 30;
    // The smallest pts is searched for rather than taken from the first packet, since packets are
    // in decoding order.
    double earliest = movie[0].pts;
    for (size_t i = 0; i < movie.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(std::isnan(movie[i].pts) || std::isnan(movie[i].dts));
        // A picture must be decoded no later than it is shown, and decode times must rise strictly
        // from packet to packet. The tiny allowance absorbs rounding in the decimal text.
        EXPECT_LE(movie[i].dts, movie[i].pts + 1e-9);
        if (i > 0)
            EXPECT_GT(movie[i].dts, movie[i - 1].dts);
        // Each picture shows when it was recorded, the take starting with the recording.
        EXPECT_NEAR(movie[i].pts, recorded[i].pts, frame / 4);
        earliest = std::min(earliest, movie[i].pts);
    }
    EXPECT_NEAR(earliest, 0.5, frame / 4);
}

TEST(TakeMixdownExport, MovieWhoseRecordingBeganLateKeepsPictureAndSoundTogetherAfterAGap)
{
    // The recording's timestamps begin at 5.3 s of the capture; the capture's clock puts its
    // timestamp 0 at -5 s of the take: the file begins 0.3 s after the recording did.
    ScratchFolder folder;
    const path camera = folder / "rimshade-take.mkv";
    cameraFile(camera, 4, {1.0}, true, 5.3);
    TakeContext ctx;
    ctx.title = QStringLiteral("Late");
    ctx.video = true;
    TakeMixdown::Inputs in{camera, ctx, std::nullopt, std::nullopt, 0};
    // 5.3 - 5.0 = 0.3 s of gap. Everything below follows from it: a length of 4 + 0.3, the kit's
    // tone at 1.0 + 0.3, and the first picture at 0.3.
    in.cameraTimestampZeroSeconds = -5.0;
    const path saved = TakeMixdown::mixdown(in, folder / "takes", QDateTime(QDate(2026, 12, 18), QTime(1, 2, 3)));

    // Still 4 s of pictures at 30 a second: the gap is kept in the timestamps and not filled with
    // extra pictures.
    EXPECT_EQ(probe(saved, "stream=nb_frames").substr(0, 3), "120");
    EXPECT_NEAR(AudioIO::durationSeconds(saved), 4.3, 0.05);
    const std::vector<float> mix = decodeAt48k(saved);
    const auto kit = AudioProbe::onsetFrame(mix);
    ASSERT_TRUE(kit);
    EXPECT_NEAR(double(*kit) / TakeMixdown::mixRateHz, 1.3, 0.002);
    // The first picture where the recording's first timestamp lies: 0.3 s in.
    const std::string firstPicture = probe(saved, "packet=pts_time -select_streams v -read_intervals %+#1");
    EXPECT_NEAR(std::stod(firstPicture), 0.3, 0.002) << firstPicture;
}

TEST(TakeMixdownExport, AudioTakeIsCutAtTheClockAndNamedFreely)
{
    ScratchFolder folder;
    const path computer = folder / "rimshade-mac.caf";
    computerAudioFile(computer, 3, 0.5);
    TakeContext ctx;
    ctx.title = QStringLiteral("A/B:C");
    ctx.video = false;
    ctx.systemAudio = true;
    // With no camera the computer's audio is itself the clock, so its 0.4 s offset must have no
    // effect: the take lasts 3.0 s, not 3.4, and the tone stays at 0.5 s.
    const TakeMixdown::Inputs in{std::nullopt, ctx, TakeMixdown::ComputerAudio{computer, 0.4}, std::nullopt, 0};
    const path takes = folder / "takes";
    const QDateTime when(QDate(2026, 1, 2), QTime(3, 4, 5));
    const path first = TakeMixdown::mixdown(in, takes, when);
    // The same title and time again: the first take's name is in use, so this one gets a copy
    // number instead of replacing it.
    const path second = TakeMixdown::mixdown(in, takes, when);
    EXPECT_EQ(first.filename().string(), "A-B-C \u2013 take 2026-01-02 030405.m4a");
    EXPECT_EQ(second.filename().string(), "A-B-C \u2013 take 2026-01-02 030405 (2).m4a");
    EXPECT_EQ(probe(first, "stream=codec_name,sample_rate"), "aac,48000");
    EXPECT_NEAR(AudioIO::durationSeconds(first), 3.0, 0.03);
    const std::vector<float> mix = decodeAt48k(first);
    const auto onset = AudioProbe::onsetFrame(mix);
    ASSERT_TRUE(onset);
    EXPECT_NEAR(double(*onset) / TakeMixdown::mixRateHz, 0.5, 0.002);  // the clock's own offset is 0
}

TEST(TakeMixdownExport, FailuresLeaveNothingBehind)
{
    ScratchFolder folder;
    TakeContext ctx;
    ctx.title = QStringLiteral("Song");
    ctx.video = false;
    const path takes = folder / "takes";
    const QDateTime when = QDateTime::currentDateTime();

    // Neither a camera recording nor computer audio: nothing to mix, nothing written.
    EXPECT_THROW(TakeMixdown::mixdown({std::nullopt, ctx, std::nullopt, 0.0, 0}, takes, when), TakeMixdown::Error);
    // The inputs are turned down before any folder is made.
    EXPECT_FALSE(std::filesystem::exists(takes));

    // A takes folder that can't be made (a file stands in its way): a clear error, nothing written.
    const path computer = folder / "rimshade-mac.caf";
    computerAudioFile(computer, 1, 0.1);
    std::filesystem::create_directories(takes);
    { std::ofstream(takes / "file") << "x"; }
    try {
        TakeMixdown::mixdown({std::nullopt, ctx, TakeMixdown::ComputerAudio{computer, 0}, std::nullopt, 0},
                             takes / "file" / "sub", when);
        FAIL() << "saved into a file";
    } catch (const TakeMixdown::Error& error) {
        EXPECT_FALSE(error.description.isEmpty());
    }
    // The search is recursive, so it reaches into subfolders too. Each name that matches adds one.
    int unfinished = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(takes))
        unfinished += entry.path().filename().string().find("rimshade-export-") != std::string::npos;
    EXPECT_EQ(unfinished, 0);
}

// An empty expectedStart marks a title that has to be cut. Every name starts with an empty string,
// so such a case is checked by its ending and its length in bytes.
struct NameCase {
    const char* name;
    QString title;
    bool movie;
    int copy;
    QString expectedStart;
    QString expectedEnd;
};

TEST(TakeFileName, CleansAndFitsTheTitle)
{
    const QDateTime when(QDate(2026, 12, 17), QTime(8, 9, 10));
    const QString tail = QStringLiteral(" \u2013 take 2026-12-17 080910");
    const QString longTitle = QString(300, QChar(u'\u00e9'));  // two bytes each in UTF-8
    // Each of these is also two UTF-16 units in a QString, so a cut by units could split a pair.
    const QString emoji = QString::fromUtf8("\xF0\x9F\xA5\x81").repeated(100);  // four bytes each
    const std::vector<NameCase> cases{
        {"slash and colon become hyphens", "Intro/Verse: 2", true, 1, "Intro-Verse- 2" + tail, ".mov"},
        {"control characters go", QStringLiteral("Tab\tNew\nline\x01"), false, 1, "TabNewline" + tail, ".m4a"},
        {"a copy number before the extension", "Song", false, 3, "Song" + tail + " (3)", ".m4a"},
        {"a long title is cut to fit", longTitle, true, 1, QString(), tail + ".mov"},
        {"never in the middle of a character", emoji, true, 12, QString(), tail + " (12).mov"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = TakeFileName::make(c.title, when, c.movie, c.copy);
        EXPECT_TRUE(name.startsWith(c.expectedStart)) << name.toStdString();
        EXPECT_TRUE(name.endsWith(c.expectedEnd)) << name.toStdString();
        // Measured in UTF-8 bytes, not characters, with the date, copy number and extension
        // included.
        EXPECT_LE(name.toUtf8().size(), TakeFileName::maxNameBytes);
        // No character takes more than four bytes, so cutting at a whole character wastes three at
        // most.
        if (c.expectedStart.isEmpty())  // cut: at most one character short of the limit
            EXPECT_GT(name.toUtf8().size(), TakeFileName::maxNameBytes - 4);
        // Half of a surrogate pair can't be written as UTF-8 and would come back as a replacement
        // character, making the two differ.
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);  // valid UTF-8 throughout
    }
}

}  // namespace
