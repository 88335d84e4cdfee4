#pragma once
// The one JSON layer of the library folder: the stored forms of tracks, set lists, notes, beats
// and chart edits, and the atomic file write every library file goes through.
//
// Encoders throw AppError when a number is not finite (JSON has no form for it and a null would
// read back as something else). Decoders give no value when anything is out of form: a missing
// required key, a wrong JSON type, an unparsable UUID or an unknown state text.
#include "Audio/NoteEvent.h"
#include "Model/SetList.h"
#include "Model/Track.h"
#include "Notation/TabGrid.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

// The edits file holds exactly the tab grid's edits: "column:lane" -> "x", "o", "big" or "".
using ChartEdits = TabGrid::Edits;

namespace LibraryJson {

QByteArray encodeTracks(const std::vector<Track>& tracks);
std::optional<std::vector<Track>> decodeTracks(const QByteArray& json);

QByteArray encodeSetLists(const std::vector<SetList>& setlists);
std::optional<std::vector<SetList>> decodeSetLists(const QByteArray& json);

QByteArray encodeNotes(const std::vector<NoteEvent>& notes);
std::optional<std::vector<NoteEvent>> decodeNotes(const QByteArray& json);

QByteArray encodeBeats(const std::vector<double>& beatTimesSeconds);
std::optional<std::vector<double>> decodeBeats(const QByteArray& json);

QByteArray encodeEdits(const ChartEdits& edits);
std::optional<ChartEdits> decodeEdits(const QByteArray& json);

// Whole file or nothing; nothing for anything but a regular file (after links), without waiting on it.
std::optional<QByteArray> readFile(const std::filesystem::path& file);

// Replaces `file` atomically (temporary file, then rename); creates no folder. Throws AppError.
void writeAtomically(const std::filesystem::path& file, const QByteArray& bytes);

}  // namespace LibraryJson
