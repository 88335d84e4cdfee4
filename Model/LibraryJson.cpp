/*
 * Turns the library's data into compact JSON and back, and reads and writes the files that hold
 * it. Encoding runs through encodeArray, which calls a small function for each item; decoding runs
 * through decodeArray, whose item functions use the typed readers text, real, whole and uuid.
 * Decoding is all or nothing: one bad field rejects its item, and one bad item rejects the whole
 * document. The functions share no state, so bytes from readFile go to a decoder and bytes from an
 * encoder go to writeAtomically in whatever order the caller chooses.
 */
#include "Model/LibraryJson.h"

#include "Audio/RegularFile.h"
#include "Audio/SaveFile.h"
#include "Model/AppError.h"
#include "Model/LibraryPaths.h"
#include "Model/UuidText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

namespace LibraryJson {
namespace {

// Guards the floating-point values on their way into JSON. The exception passes through
// encodeArray, so a caller gets no half-built document to write.
QJsonValue number(double value)
{
    if (!std::isfinite(value))
        throw AppError("invalidValue(non-finite number " + std::to_string(value) + ")");
    return value;
}

QByteArray compact(const QJsonDocument& document) { return document.toJson(QJsonDocument::Compact); }

// Readers: each gives no value when the JSON value is not of the wanted type.
std::optional<QString> text(const QJsonValue& v)
{
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<double> real(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

// Accepts a JSON number only if it has no fraction: 120.0 gives 120, while 120.5 gives no value.
std::optional<int64_t> whole(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The limit lies just under 2^63 (about 9.223e18), so the cast below cannot overflow. The
    // finite test comes first because infinity equals its own floor.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.2e18)
        return std::nullopt;
    return static_cast<int64_t>(d);
}

// Fails in the same way for a value that is not a string and for a string that parseUuid rejects.
std::optional<QUuid> uuid(const QJsonValue& v)
{
    auto s = text(v);
    return s ? parseUuid(*s) : std::nullopt;
}

// An optional key: missing or null is "no value" (true); a present value of the wrong type fails.
template <typename T, typename Read>
bool readOptional(const QJsonObject& object, const char* key, std::optional<T>& out, Read read)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        // Clears whatever the field held, so a missing key cannot leave an older value behind.
        out.reset();
        return true;
    }
    // The reader's empty result means a wrong type here, since missing and null were dealt with
    // above. A bpm of null is accepted, but a bpm of "120" in quotes fails.
    out = read(v);
    return out.has_value();
}

// Keeps the order of the items; an empty vector becomes an empty array, which decodeArray reads
// back as an empty vector and not as a failure.
template <typename T, typename Encode>
QByteArray encodeArray(const std::vector<T>& items, Encode encode)
{
    QJsonArray array;
    for (const T& item : items)
        array.append(encode(item));
    return compact(QJsonDocument(array));
}

// T cannot be deduced from the arguments, so callers name it. No value means the document was
// rejected, which callers must tell apart from a valid empty list.
template <typename T, typename Decode>
std::optional<std::vector<T>> decodeArray(const QByteArray& json, Decode decode)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    std::vector<T> items;
    for (const QJsonValue& value : document.array()) {
        // Beat times are the one list of bare numbers; the other item types must be objects. The
        // test matters because toObject() turns any other value into an empty object without
        // complaint.
        if (!value.isObject() && !std::is_same_v<T, double>)
            return std::nullopt;
        std::optional<T> item = decode(value);
        // Stops at the first bad item instead of skipping it, so a caller never gets a shortened
        // list that looks complete.
        if (!item)
            return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

// The key names and value types here must match those in trackFrom, or saved tracks no longer
// load.
QJsonObject trackObject(const Track& t)
{
    QJsonObject o;
    o.insert("id", uuidText(t.id));
    o.insert("title", t.title);
    o.insert("artist", t.artist);
    // An unset optional leaves its key out altogether, which readOptional reads back as no value.
    if (t.audioFileName) o.insert("audioFileName", *t.audioFileName);
    // The cast to qint64 selects QJsonValue's integer constructor, so the number is stored whole.
    if (t.bpm) o.insert("bpm", static_cast<qint64>(*t.bpm));
    if (t.durationSeconds) o.insert("durationSeconds", number(*t.durationSeconds));
    if (t.difficulty) o.insert("difficulty", static_cast<qint64>(*t.difficulty));
    o.insert("colorIndex", static_cast<qint64>(t.colorIndex));
    o.insert("state", stateRawValue(t.state));
    o.insert("processingProgress", number(t.processingProgress));
    if (t.drumsFileName) o.insert("drumsFileName", *t.drumsFileName);
    if (t.drumlessFileName) o.insert("drumlessFileName", *t.drumlessFileName);
    if (t.notesFileName) o.insert("notesFileName", *t.notesFileName);
    return o;
}

// Reads the required keys first, then the optional ones. Keys it does not know are ignored.
std::optional<Track> trackFrom(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    Track t;  // isDemo, statusMessage and stageIndex keep their defaults: they are never read
    auto id = uuid(o.value("id"));
    auto title = text(o.value("title"));
    auto artist = text(o.value("artist"));
    auto color = whole(o.value("colorIndex"));
    auto stateText = text(o.value("state"));
    // The state goes through two steps, string and then known state, and either one can leave it
    // empty.
    auto state = stateText ? parseState(*stateText) : std::nullopt;
    auto progress = real(o.value("processingProgress"));
    // All required values are tested before the first one is dereferenced below.
    if (!id || !title || !artist || !color || !state || !progress)
        return std::nullopt;
    t.id = *id;
    t.title = *title;
    t.artist = *artist;
    t.colorIndex = *color;
    t.state = *state;
    t.processingProgress = *progress;
    // The chain stops at the first optional key of the wrong type. Fields read before it are
    // already set in t, but t is dropped.
    const bool optionalsRead = readOptional(o, "audioFileName", t.audioFileName, text)
        && readOptional(o, "bpm", t.bpm, whole)
        && readOptional(o, "durationSeconds", t.durationSeconds, real)
        && readOptional(o, "difficulty", t.difficulty, whole)
        && readOptional(o, "drumsFileName", t.drumsFileName, text)
        && readOptional(o, "drumlessFileName", t.drumlessFileName, text)
        && readOptional(o, "notesFileName", t.notesFileName, text);
    if (!optionalsRead)
        return std::nullopt;
    return t;
}

}  // namespace

QByteArray encodeTracks(const std::vector<Track>& tracks) { return encodeArray(tracks, trackObject); }

std::optional<std::vector<Track>> decodeTracks(const QByteArray& json) { return decodeArray<Track>(json, trackFrom); }

// Each set list stores its songs as UUID texts in playing order, not as copies of the tracks.
QByteArray encodeSetLists(const std::vector<SetList>& setlists)
{
    return encodeArray(setlists, [](const SetList& s) {
        QJsonArray songs;
        for (const QUuid& id : s.songs)
            songs.append(uuidText(id));
        return QJsonObject{{"id", uuidText(s.id)}, {"name", s.name}, {"songs", songs}};
    });
}

std::optional<std::vector<SetList>> decodeSetLists(const QByteArray& json)
{
    return decodeArray<SetList>(json, [](const QJsonValue& value) -> std::optional<SetList> {
        const QJsonObject o = value.toObject();
        auto id = uuid(o.value("id"));
        auto name = text(o.value("name"));
        // A missing "songs" key is undefined, not an array, so it is rejected too; an empty array
        // is a valid set list without songs.
        if (!id || !name || !o.value("songs").isArray())
            return std::nullopt;
        SetList s{*id, *name, {}};
        // Order and repeated ids are kept. An id is checked only for its form, not for whether a
        // track with it exists.
        for (const QJsonValue& song : o.value("songs").toArray()) {
            auto songId = uuid(song);
            if (!songId)
                return std::nullopt;
            s.songs.push_back(*songId);
        }
        return s;
    });
}

QByteArray encodeNotes(const std::vector<NoteEvent>& notes)
{
    return encodeArray(notes, [](const NoteEvent& n) {
        // Time and velocity pass through number() because they are floating point and could be
        // non-finite; pitch is an integer and cannot be.
        return QJsonObject{{"time", number(n.time)}, {"pitch", static_cast<qint64>(n.pitch)},
                           {"velocity", number(n.velocity)}};
    });
}

std::optional<std::vector<NoteEvent>> decodeNotes(const QByteArray& json)
{
    return decodeArray<NoteEvent>(json, [](const QJsonValue& value) -> std::optional<NoteEvent> {
        const QJsonObject o = value.toObject();
        auto time = real(o.value("time"));
        auto pitch = whole(o.value("pitch"));
        auto velocity = real(o.value("velocity"));
        if (!time || !pitch || !velocity)
            return std::nullopt;
        // The values follow the member order of NoteEvent: time, pitch, velocity.
        return NoteEvent{*time, *pitch, *velocity};
    });
}

QByteArray encodeBeats(const std::vector<double>& beatTimesSeconds)
{
    // number serves directly as the item encoder, so the result is a flat array such as [0.5,1.0]
    // with no objects around the values.
    return encodeArray(beatTimesSeconds, number);
}

std::optional<std::vector<double>> decodeBeats(const QByteArray& json)
{
    return decodeArray<double>(json, real);
}

// Unlike the other encoders this writes one JSON object, with each edit as a key and its text, so
// it does not use encodeArray.
QByteArray encodeEdits(const ChartEdits& edits)
{
    QJsonObject o;
    for (const auto& [key, value] : edits)
        o.insert(key, value);
    return compact(QJsonDocument(o));
}

std::optional<ChartEdits> decodeEdits(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    ChartEdits edits;
    const QJsonObject o = document.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        // Only the type is checked here; the texts of keys and values are passed on as they stand.
        if (!it.value().isString())
            return std::nullopt;
        edits[it.key()] = it.value().toString();
    }
    return edits;
}

std::optional<QByteArray> readFile(const std::filesystem::path& file)
{
    // Names in the library file are hand-editable: one may lead to a FIFO or a device, which
    // would block or never end on the window's thread.
    const RegularFile source(file);
    if (!source.isOpen())
        return std::nullopt;
    // The buffer starts uninitialised to avoid filling it twice, so only the bytes that readAt
    // reports may be handed out.
    QByteArray bytes(qsizetype(source.sizeBytes()), Qt::Uninitialized);
    const int64_t got = source.readAt(0, bytes.data(), bytes.size());
    if (got < 0)
        return std::nullopt;
    // A file that shrank after its size was taken yields fewer bytes; this cuts off the part of
    // the buffer that was never filled.
    bytes.truncate(qsizetype(got));
    return bytes;
}

void writeAtomically(const std::filesystem::path& file, const QByteArray& bytes)
{
    QSaveFile f(LibraryPaths::toQString(file));
    // The steps run in order and stop at the first failure. When f is then destroyed without a
    // commit, QSaveFile discards its temporary file and the old file stays as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !commitWhole(f))
        throw AppError("fileWriteFailed(" + file.string() + ": " + f.errorString().toStdString() + ")");
}

}  // namespace LibraryJson
