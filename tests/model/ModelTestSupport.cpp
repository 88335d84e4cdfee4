/*
 * Gives each model test a library of its own in a temporary folder, together with the material to
 * fill it. SetUp points the environment at that folder before a test creates its model, and
 * TearDown puts HOME back. Tests write small WAV files with tags, import them while waiting for
 * the model's callback, and replace separation and transcription by steps that return fixed
 * results at once. The environment belongs to the whole process, so tests using this fixture must
 * not run at the same time within one program.
 */
#include "ModelTestSupport.h"

#include "PrivatePulse.h"

#include <QCoreApplication>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

// One application object for the whole test program when the program made none itself; the model
// posts work to its event loop. Screen tests make their QApplication first, so this one stays unmade.
// The recorder lists the computer's microphones through the sound system, which connects once per
// program: these programs start no sound server and reach none of the machine's, as on a computer
// without one.
QCoreApplication& coreApplication()
{
    static PrivatePulse noSoundServer({.startDaemon = false});
    // QCoreApplication keeps references to argc and argv, so they have to live as long as the
    // application object; locals would be gone after this call.
    static int argc = 1;
    static char name[] = "model_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// RIFF stores numbers with the low byte first: 0x1234 is written as 34 12. Writing the bytes
// singly makes this independent of the machine's byte order.
void put16(std::string& out, uint16_t v) { out.append({char(v & 0xff), char(v >> 8)}); }
void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// The stored size counts the text and its terminator but not the padding that keeps chunks at even
// offsets: "abcd" has size 5 and takes 6 bytes. The id must have four characters.
std::string infoEntry(const char* id, const std::string& text)
{
    std::string entry(id, 4);
    std::string value = text + '\0';
    if (value.size() % 2)
        value += '\0';
    put32(entry, static_cast<uint32_t>(text.size() + 1));
    entry += value;
    return entry;
}

}  // namespace

void LibraryFixture::SetUp()
{
    if (!QCoreApplication::instance())
        coreApplication();
    ASSERT_TRUE(dir_.isValid());
    root_ = LibraryPaths::fromQString(dir_.path());
    // HOME has to be saved before the next line replaces it, because TearDown restores it from
    // here.
    oldHome_ = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString((root_ / "home").string()));
    qputenv("RIMSHADE_SUPPORT_DIR", QByteArray::fromStdString((root_ / "library").string()));
    qunsetenv("RIMSHADE_START_PLAYER");
    qunsetenv("RIMSHADE_SEED_SETLIST");
    fs::create_directories(sources());
    ModelDownloader::forgetVerifiedFiles();
}

void LibraryFixture::TearDown()
{
    qunsetenv("RIMSHADE_SUPPORT_DIR");
    qputenv("HOME", oldHome_);
}

void LibraryFixture::writeText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string LibraryFixture::readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes a 220 Hz tone as 16-bit stereo with the same sample on both channels. An empty title or
// artist leaves out its tag, and with both empty the whole LIST chunk is omitted.
void LibraryFixture::writeWav(const fs::path& file, double seconds, const std::string& title, const std::string& artist)
{
    const uint32_t rate = 44100;
    const uint32_t frames = static_cast<uint32_t>(seconds * rate);
    std::string data;
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t s = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 220 * i / rate));
        put16(data, uint16_t(s));
        put16(data, uint16_t(s));
    }
    std::string info;
    if (!title.empty())
        info += infoEntry("INAM", title);
    if (!artist.empty())
        info += infoEntry("IART", artist);
    std::string body = "WAVE";
    body += "fmt ";
    // The format chunk has 16 bytes: PCM, 2 channels, the rate, 44100 * 4 = 176400 bytes a second,
    // 4 bytes a frame and 16 bits a sample.
    put32(body, 16);
    put16(body, 1);
    put16(body, 2);
    put32(body, rate);
    put32(body, rate * 4);
    put16(body, 4);
    put16(body, 16);
    if (!info.empty()) {
        body += "LIST";
        // The 4 extra bytes are the word INFO, which belongs to the chunk's content.
        put32(body, static_cast<uint32_t>(info.size() + 4));
        body += "INFO" + info;
    }
    body += "data";
    put32(body, static_cast<uint32_t>(data.size()));
    body += data;
    std::string wav = "RIFF";
    put32(wav, static_cast<uint32_t>(body.size()));
    writeText(file, wav + body);
}

std::optional<QUuid> LibraryFixture::importNow(AppModel& model, const fs::path& source)
{
    // A separate flag is needed because an import may also end without an id; an empty `id` alone
    // would not tell that from one still running.
    bool finished = false;
    std::optional<QUuid> id;
    model.importAudio(source, [&](std::optional<QUuid> imported) {
        id = imported;
        finished = true;
    });
    EXPECT_TRUE(waitUntil([&] { return finished; })) << "the import of " << source << " never finished";
    return id;
}

void LibraryFixture::placeWeights() { writeText(LibraryPaths::weightsFile(), "weights placed by hand"); }

ModelDownloader::Config LibraryFixture::noDownload() { return {}; }

// The steps write placeholder stems and return made-up notes 0.1 seconds apart, so 3 notes start
// at 0, 0.1 and 0.2. The beats are 0.5 seconds apart to agree with 120 BPM.
ProcessingSteps LibraryFixture::fakeSteps(size_t noteCount)
{
    ProcessingSteps steps;
    steps.separate = [](const SeparationJob& job, const ProcessingSteps::Progress& progress) {
        progress(0.25, "segment 1");
        progress(0.75, "");
        writeText(job.drumsStem, "drums");
        writeText(job.drumlessStem, "drumless");
    };
    // The count is captured by value because the step runs after fakeSteps has returned.
    steps.transcribe = [noteCount](const TranscriptionJob&) {
        TranscriptionResult result;
        for (size_t i = 0; i < noteCount; ++i)
            result.notes.push_back({0.1 * i, 36, 0.8});
        result.bpm = 120;
        result.beatTimesSeconds = {0.0, 0.5, 1.0};
        return result;
    };
    return steps;
}

