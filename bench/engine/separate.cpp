// Separates a song into the 4 or 6 sources of a Hybrid Transformer Demucs weights file, for
// comparison with an independent implementation and for timing.
// Usage: rimshade_separate WEIGHTS IN.wav OUTDIR (see separate_tool.h).
#include "bench/engine/separate_tool.h"
#include "demucs/model.hpp"
#include "demucs/model_apply.hpp"
#include "demucs/model_load.hpp"
#include "demucs/parallel.hpp"

#include <memory>

int main(int argc, char** argv)
{
    rerevurid::choose_team_wait(argv);  // the short spin the application runs with
    const auto model = std::make_unique<rerevurid::demucs_model>();
    return rimshade::bench::runSeparationTool(
        argc, argv,
        {[&](const std::string& path) { return rerevurid::load_demucs_model(path, model.get()); },
         [&](const Eigen::MatrixXf& song) {
             return rerevurid::demucs_inference(*model, song, [](float, const std::string&) {});
         }});
}
