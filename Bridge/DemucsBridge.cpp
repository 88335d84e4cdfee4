// The engine's flat entry point. Runs synchronously on the caller's thread; builds, loads and
// releases the whole network within the call, and turns every failure into a result code.
#include "Bridge/DemucsBridge.h"

#include "demucs/model.hpp"
#include "demucs/model_apply.hpp"
#include "demucs/model_load.hpp"
#include "demucs/parallel.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

// A non-finite sample would spread through the song's statistics and every segment.
bool all_finite(const float* samples, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            return false;
    return true;
}

int32_t separate(const char* model_path, const float* samples, int64_t frames, float** out_drums,
                 float** out_drumless, rs_progress_cb progress_cb, void* user)
{
    // Interleaved left/right is the column-major order of a 2 × frames matrix.
    const Eigen::MatrixXf mix = Eigen::Map<const Eigen::MatrixXf>(samples, 2, frames);

    rerevurid::demucs_model model;
    if (!rerevurid::load_demucs_model(std::string(model_path), &model))
        return RS_ERR_MODEL_LOAD;

    rerevurid::progress_fn progress = [progress_cb, user](float fraction, const std::string& message) {
        if (progress_cb)
            progress_cb(fraction, message.c_str(), user);
    };
    const Eigen::Tensor<float, 3, 0, long> result = rerevurid::demucs_inference(model, mix, progress);

    // Allocated only now, so a separation that fails leaves nothing to release.
    const size_t bytes = size_t(frames) * 2 * sizeof(float);
    float* drums = static_cast<float*>(std::malloc(bytes));
    float* drumless = static_cast<float*>(std::malloc(bytes));
    if (!drums || !drumless) {
        std::free(drums);
        std::free(drumless);
        return RS_ERR_OUT_OF_MEMORY;
    }
    for (int64_t n = 0; n < frames; ++n)
        for (int c = 0; c < 2; ++c) {
            drums[2 * n + c] = result(0, c, n);
            drumless[2 * n + c] = mix(c, n) - result(0, c, n);
        }
    *out_drums = drums;
    *out_drumless = drumless;
    return RS_SEPARATE_OK;
}

} // namespace

extern "C" int32_t rs_separate_drums(const char* model_path, const float* samples, int64_t frames,
                                     float** out_drums, float** out_drumless, rs_progress_cb progress_cb,
                                     void* user)
{
    if (!model_path || !samples || frames <= 0 || frames > rerevurid::max_song_frames || !out_drums
        || !out_drumless)
        return RS_ERR_BAD_ARGUMENT;
    if (!all_finite(samples, 2 * frames))
        return RS_ERR_BAD_ARGUMENT;
    try {
        // The caller's thread leads the engine's team: it and the team run in the background.
        rerevurid::compute_in_background();
        return separate(model_path, samples, frames, out_drums, out_drumless, progress_cb, user);
    } catch (const std::exception&) {
        return RS_ERR_EXCEPTION;
    } catch (...) {
        return RS_ERR_UNKNOWN;
    }
}
