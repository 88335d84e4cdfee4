// transcribe_file SONG...: one JSON object per line and song, with the notes, tempo and beats that
// DrumTranscriber::transcribe gives with the packaged models, and the wall time it took.
#include "Audio/DrumTranscriber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: transcribe_file SONG...\n");
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        QJsonObject out{{"file", QString::fromLocal8Bit(argv[i])}};
        try {
            const auto start = std::chrono::steady_clock::now();
            const auto result = DrumTranscriber::transcribe(argv[i]);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            QJsonArray notes, beats;
            for (const auto& n : result.notes)
                notes.append(QJsonArray{n.time, qint64(n.pitch), n.velocity});
            for (double b : result.beats)
                beats.append(b);
            out.insert("bpm", result.bpm);
            out.insert("beats", beats);
            out.insert("notes", notes);
            out.insert("seconds", took.count());
        } catch (const std::exception& error) {
            out.insert("error", QString::fromUtf8(error.what()));
            ++failures;
        }
        std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
