// The whole transcription: hits, then beats and tempo on the half-rate song.
#include "Audio/DrumTranscriber.h"
#include "Audio/Timeline.h"

namespace DrumTranscriber {

Result transcribe(const std::vector<float>& mono44k, const ModelLoader& loadModel)
{
    Result result;
    result.notes = findHits(mono44k, loadModel);
    const auto beatTimes = findBeats(halfRate(mono44k), loadModel);
    result.bpm = tempo(beatTimes.beats);
    result.beats = Timeline::downbeatAligned(beatTimes.beats, beatTimes.downbeats);
    return result;
}

}  // namespace DrumTranscriber
