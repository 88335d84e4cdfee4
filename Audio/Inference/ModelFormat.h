#pragma once
// The ".rsnn" model file format, shared by the reader (loadModel) and ModelFileBuilder.
//
// Little-endian throughout:
//   "RSNN"  u32 version
//   input:   string name, u32 rank (= 3), i64 dims[3]  ([1, rows, features]; rows -1 = any)
//   outputs: u32 count, then per output: string name, u32 firstChannel, u32 channelCount, u32 rank (2 or 3)
//   layers:  u32 count, then per layer: u32 kind and the kind's fields (see LayerKind)
// string = u32 byte count + bytes; tensor = u32 rank + u32 dims[rank] + values: f32 in files of
// kVersion, IEEE binary16 in files of kHalfVersion (half the size; the fields outside tensors stay f32).
// Activations between layers are [rows][freq][channels]; the input is [rows][features][1].
#include <cstdint>

namespace inference::format {

inline constexpr char kMagic[4] = {'R', 'S', 'N', 'N'};
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kHalfVersion = 2;

// Bounds that keep a corrupt file from driving huge allocations or deep recursion.
inline constexpr uint32_t kMaxNameBytes = 64;
inline constexpr uint32_t kMaxOutputs = 16;
inline constexpr uint32_t kMaxLayers = 256;
inline constexpr uint32_t kMaxTensorRank = 4;
inline constexpr int64_t kMaxFeatures = 1 << 16;
inline constexpr int64_t kMaxKernel = 64;
inline constexpr int64_t kMaxDilation = 4096;
inline constexpr int kMaxNesting = 4;
// What one row (one spectrogram frame) may need in any layer: its output values, and for a
// convolution the values of its unrolled input patches. A 16 kB file with a very wide convolution
// could otherwise ask for gigabytes per window. At 2^17 floats a 1500-row window stays under
// 1 GB; the shipped models need a small fraction of it (PackagedModelsTest).
inline constexpr int64_t kMaxValuesPerRow = int64_t{1} << 17;
// Rows times the widest row, for one predict call: 1 GB of floats.
inline constexpr int64_t kMaxValuesPerCall = int64_t{1} << 28;
inline constexpr uint32_t kMaxBeatInterval = 200;  // rows; bounds the tracker's work and memory per row
inline constexpr uint32_t kMaxBeatsPerBar = 16;

enum class LayerKind : uint32_t {
    Filterbank = 1,   // tensor [inFeatures, outFeatures]; needs 1 channel
    Log1p = 2,        // f32 scale: y = log1p(scale * max(x, 0))
    Affine = 3,       // tensor scale [n], tensor shift [n]; n = channels (per channel) or freq*channels
    Conv = 4,         // u32 outC, inC, kT, kF, dilT, dilF, sameFreq; tensor w [outC,inC,kT,kF], tensor bias [outC]
                      // time is always zero-padded to keep rows aligned (kT odd); freq "same" or "valid"
    MaxPoolFreq = 5,  // u32 size: max over non-overlapping groups of `size` bins, remainder dropped
    Relu = 6,
    Elu = 7,          // alpha 1
    Sigmoid = 8,
    Flatten = 9,      // [freq][channels] -> [1][freq*channels]; no data moves
    Residual = 10,    // u32 count, nested layers; y = x + layers(x) (same shape)
    Gate = 11,        // tensor thresholds [channels]; y = x when x >= threshold, else exactly 0
    BeatTrack = 12,   // u32 minInterval, maxInterval, beatsPerBar, edge; f32 tempoChange, beatWeight, beatBias,
                      // beatFloor, downbeatWeight, edgeBeatCost. Input [rows][1][2] (beat, downbeat
                      // activations); output the same shape, non-zero only at the tracked beats
                      // (BeatTracking.h); files of this kind track without the half-time and bar-phase checks
    BeatTrackChecked = 13,  // as BeatTrack, then f32 halfTimeRatio, phaseMargin
    Concat = 14,            // u32 countA, countA nested layers, u32 countB, countB nested layers; y = the
                            // channels of A(x) then those of B(x) per row and freq (same freq); nests as Residual;
                            // a branch may be empty (x itself)
    Autocorrelation = 15,   // u32 minLag, maxLag (1 <= minLag <= maxLag <= kMaxDilation). Needs freq 1. Per
                            // channel c over all rows: z = x - mean, a[c][L] = sum_t z[t] z[t+L] / max(sum z^2,
                            // 1e-6) (0 when L >= rows), in double; every row holds [1][c * nLags + L - minLag]
    LogSoftmax = 16,        // y = x - max - log sum exp(x - max) over the channels, per row and freq
    BeatTrackTempo = 17,    // the fields of BeatTrackChecked, then f32 tempoWeight, lowestBpm, binsPerOctave,
                            // rowsPerSecond (all > 0 but tempoWeight). Input [rows][1][2 + B]: beat, downbeat,
                            // then B tempo log-probabilities read from row 0 (bin i: lowestBpm * 2^(i /
                            // binsPerOctave) BPM). Each beat's score gains tempoWeight * the log-probability of
                            // its interval's tempo (tempoPriorByInterval). Output [rows][1][2] as BeatTrackChecked
};

}  // namespace inference::format
