// The shared body of the file separation tools: reads a song, separates it with the network a tool
// loads, writes each source as a 32-bit float WAV and reports wall, CPU and peak memory.
//
//   TOOL WEIGHTS IN OUTDIR
//
// IN is decoded at 44.1 kHz stereo (a 44.1 kHz stereo WAV is taken as it is); OUTDIR is created if
// missing and receives "source-0.wav", "source-1.wav", ... of the song's frame count. The apply
// loop prints the shift offset and each segment on standard output. Exit codes: 0 done; 1 bad
// arguments; 2 input unreadable or holding non-finite samples; 3 weights not loaded; 4 an output
// not written (an OUTDIR that can't be a folder is found before anything is read or separated).
#pragma once

#include <Eigen/Dense>
#include <unsupported/Eigen/CXX11/Tensor>

#include <functional>
#include <string>

namespace rimshade::bench {

struct SeparationNetwork {
    std::function<bool(const std::string& weightsPath)> load;
    // 2 x N song -> S x 2 x N sources.
    std::function<Eigen::Tensor<float, 3, 0, long>(const Eigen::MatrixXf& song)> separate;
};

int runSeparationTool(int argc, char** argv, const SeparationNetwork& network);

} // namespace rimshade::bench
