/*
 * The separation engine's one exported function, callable from C.
 *
 * rs_separate_drums builds the network, loads the weights file, separates one
 * whole song (interleaved stereo float samples at 44.1 kHz) and hands back two
 * malloc'd interleaved stereo buffers as long as the input: the drums stem and
 * the drumless stem (input minus drums). The caller frees both with free().
 * The call is synchronous; the callback runs on the calling thread.
 */
#ifndef RIMSHADE_DEMUCS_BRIDGE_H
#define RIMSHADE_DEMUCS_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RS_SEPARATE_OK = 0,
    RS_ERR_BAD_ARGUMENT = 2,
    RS_ERR_MODEL_LOAD = 3,
    RS_ERR_OUT_OF_MEMORY = 4,
    RS_ERR_EXCEPTION = 5,
    RS_ERR_UNKNOWN = 6
};

/* progress: fraction of the whole job; message: step text, valid only during the call. */
typedef void (*rs_progress_cb)(float progress, const char *message, void *user);

int32_t rs_separate_drums(const char *model_path,
                          const float *samples,
                          int64_t frames,
                          float **out_drums,
                          float **out_drumless,
                          rs_progress_cb progress_cb,
                          void *user);

#ifdef __cplusplus
}
#endif

#endif
