// Separates a song into four sources with a v3 weights file, for comparison with an independent
// implementation and for timing. Usage: rimshade_v3_separate WEIGHTS IN.wav OUTDIR (see separate_tool.h).
#include "bench/engine/separate_tool.h"
#include "demucs/v3_inference.hpp"
#include "demucs/parallel.hpp"

#include <memory>

int main(int argc, char** argv)
{
    rerevurid::choose_team_wait(argv);  // the short spin the application runs with
    const auto model = std::make_unique<rerevurid_v3::demucs_v3_model>();
    return rimshade::bench::runSeparationTool(
        argc, argv,
        {[&](const std::string& path) { return rerevurid_v3::load_demucs_v3_model(path, model.get()); },
         [&](const Eigen::MatrixXf& song) {
             return rerevurid_v3::demucs_v3_inference(*model, song, [](float, const std::string&) {});
         }});
}
