#pragma once
// The library's records: one song (Track) and its processing state. Plain values, copied freely;
// the application model stores changed copies back. Main thread or any thread (no shared state).
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

struct Track {
    enum class State { unprocessed, queued, processing, ready };

    QUuid id;
    QString title;
    QString artist;
    std::optional<QString> audioFileName;     // name in the library's "Audio" folder
    std::optional<int64_t> bpm;               // whole beats per minute, once processed
    std::optional<double> durationSeconds;    // finite and positive when present
    std::optional<int64_t> difficulty;        // 1 easy, 2 medium, 3 hard
    int64_t colorIndex = 0;                   // sticker colour, modulo the theme's count
    State state = State::unprocessed;
    bool isDemo = false;                      // not stored
    double processingProgress = 0;            // 0 to 1
    std::optional<QString> drumsFileName;     // names in the library's "Stems" folder
    std::optional<QString> drumlessFileName;
    std::optional<QString> notesFileName;
    QString statusMessage;                    // not stored; a failed run's text lives here
    int64_t stageIndex = 1;                   // not stored; 1-3 while processing, 4 when done

    // All sixteen fields; a NaN never compares equal, so such a record always counts as changed.
    bool operator==(const Track&) const = default;

    // "m:ss" of the duration rounded to whole seconds; none without a duration.
    std::optional<QString> durationLabel() const;
    // "QUEUED", "WORKING n%", "▶ READY", "FAILED · RETRY" or "CLICK TO PROCESS".
    QString statusLabel() const;
    // "EASY", "MEDIUM" or "HARD"; none without a difficulty.
    std::optional<QString> levelLabel() const;

    // The four built-in demo tracks; their ids are made on first use and kept for the process.
    static const std::vector<Track>& demos();
};

QString stateRawValue(Track::State state);
// Exact, case-sensitive match of one of the four raw values.
std::optional<Track::State> parseState(const QString& raw);
