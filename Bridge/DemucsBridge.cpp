// The engine's flat entry points. Run synchronously on the caller's thread; build, load and
// release the whole network within the call, and turn every failure into a result code.
#include "Bridge/DemucsBridge.h"

#include "demucs/model.hpp"
#include "demucs/model_apply.hpp"
#include "demucs/model_load.hpp"
#include "demucs/parallel.hpp"

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>

namespace {

struct free_with_c {
    void operator()(float* p) const { std::free(p); }
};
using c_buffer = std::unique_ptr<float, free_with_c>;

// A non-finite sample would spread through the song's statistics and every segment.
bool all_finite(const float* samples, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            return false;
    return true;
}

// The input minus the drums, one float subtraction per sample, would be finite everywhere.
bool difference_finite(const float* samples, const float* drums, int64_t count)
{
    for (int64_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i] - drums[i]))
            return false;
    return true;
}

int32_t refused_arguments(const char* model_path, const void* samples, int64_t frames, const void* out_drums)
{
    if (!model_path || !samples || frames <= 0 || frames > rerevurid::max_song_frames || !out_drums)
        return RS_ERR_BAD_ARGUMENT;
    return RS_SEPARATE_OK;
}

// Loads the model and separates the drums into a buffer of the engine's own, which is also the
// loop's accumulator: no other array as long as the song is made. The model is released before
// the caller sizes anything more. Stores the buffer only when its every value is finite.
int32_t separate_drums(const char* model_path, const float* samples, int64_t frames, rs_progress_cb progress_cb,
                       rs_cancel_cb cancel_cb, void* user, c_buffer& drums)
{
    rerevurid::demucs_model model;
    if (!rerevurid::load_demucs_model(std::string(model_path), &model))
        return RS_ERR_MODEL_LOAD;

    c_buffer buffer(static_cast<float*>(std::malloc(size_t(frames) * 2 * sizeof(float))));
    if (!buffer)
        return RS_ERR_OUT_OF_MEMORY;
    const rerevurid::progress_fn progress = [progress_cb, user](float fraction, const std::string& message) {
        if (progress_cb)
            progress_cb(fraction, message.c_str(), user);
    };
    rerevurid::cancel_fn cancelled;
    if (cancel_cb)
        cancelled = [cancel_cb, user] { return cancel_cb(user) != 0; };
    rerevurid::separate_drums_into(model, samples, frames, buffer.get(), progress, cancelled);

    // Damaged weights can turn every value into NaN; silent stems must not pass for a result.
    if (!all_finite(buffer.get(), 2 * frames) || !difference_finite(samples, buffer.get(), 2 * frames))
        return RS_ERR_INVALID_OUTPUT;
    drums = std::move(buffer);
    return RS_SEPARATE_OK;
}

template <typename Separation>
int32_t guarded(Separation&& separation)
{
    try {
        // The caller's thread leads the engine's team: it and the team run in the background.
        rerevurid::compute_in_background();
        return separation();
    } catch (const rerevurid::separation_cancelled&) {
        return RS_ERR_CANCELLED;
    } catch (const std::bad_alloc&) {
        return RS_ERR_OUT_OF_MEMORY;
    } catch (const std::exception&) {
        return RS_ERR_EXCEPTION;
    } catch (...) {
        return RS_ERR_UNKNOWN;
    }
}

} // namespace

extern "C" int32_t rs_separate_drums(const char* model_path, const float* samples, int64_t frames,
                                     float** out_drums, float** out_drumless, rs_progress_cb progress_cb,
                                     void* user)
{
    if (refused_arguments(model_path, samples, frames, out_drums) != RS_SEPARATE_OK || !out_drumless)
        return RS_ERR_BAD_ARGUMENT;
    if (!all_finite(samples, 2 * frames))
        return RS_ERR_INVALID_SAMPLES;
    return guarded([&] {
        c_buffer drums;
        if (const int32_t code = separate_drums(model_path, samples, frames, progress_cb, nullptr, user, drums))
            return code;
        float* drumless = static_cast<float*>(std::malloc(size_t(frames) * 2 * sizeof(float)));
        if (!drumless)
            return int32_t(RS_ERR_OUT_OF_MEMORY);
        for (int64_t i = 0; i < 2 * frames; ++i)
            drumless[i] = samples[i] - drums.get()[i];
        *out_drums = drums.release();
        *out_drumless = drumless;
        return int32_t(RS_SEPARATE_OK);
    });
}

extern "C" int32_t rs_separate_drums_in_place(const char* model_path, float* samples, int64_t frames,
                                              float** out_drums, rs_progress_cb progress_cb, rs_cancel_cb cancel_cb,
                                              void* user)
{
    if (const int32_t code = refused_arguments(model_path, samples, frames, out_drums))
        return code;
    if (!all_finite(samples, 2 * frames))
        return RS_ERR_INVALID_SAMPLES;
    return guarded([&] {
        c_buffer drums;
        if (const int32_t code = separate_drums(model_path, samples, frames, progress_cb, cancel_cb, user, drums))
            return code;
        for (int64_t i = 0; i < 2 * frames; ++i)
            samples[i] -= drums.get()[i];
        *out_drums = drums.release();
        return int32_t(RS_SEPARATE_OK);
    });
}

extern "C" void rs_release_memory(void)
{
#if defined(__GLIBC__)
    // Every arena, not only the main one: the freed pages in the middle of a heap go too.
    malloc_trim(0);
#endif
}
