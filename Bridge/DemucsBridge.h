/*
 * The separation engine's exported functions, callable from C.
 *
 * rs_separate_drums builds the network, loads the weights file, separates one
 * whole song (interleaved stereo float samples at 44.1 kHz) and hands back two
 * malloc'd interleaved stereo buffers as long as the input: the drums stem and
 * the drumless stem (input minus drums). The caller frees both with free().
 * rs_separate_drums_in_place does the same but writes the drumless stem over
 * the caller's samples, so a long song is held three times fewer, and can be
 * cancelled between segments.
 * The calls are synchronous; the callbacks run on the calling thread.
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
    RS_ERR_OUT_OF_MEMORY = 4,    /* any allocation of the engine failed */
    RS_ERR_EXCEPTION = 5,
    RS_ERR_UNKNOWN = 6,
    RS_ERR_CANCELLED = 7,        /* the cancel callback said so before a segment */
    RS_ERR_INVALID_SAMPLES = 8,  /* a sample of the song is NaN or infinite */
    RS_ERR_INVALID_OUTPUT = 9    /* the separation gave a NaN or infinite value (damaged weights) */
};

/* progress: fraction of the whole job; message: step text, valid only during the call. */
typedef void (*rs_progress_cb)(float progress, const char *message, void *user);

/* Asked before each segment; non-zero cancels the call. May read a flag set by another thread. */
typedef int32_t (*rs_cancel_cb)(void *user);

int32_t rs_separate_drums(const char *model_path,
                          const float *samples,
                          int64_t frames,
                          float **out_drums,
                          float **out_drumless,
                          rs_progress_cb progress_cb,
                          void *user);

/* As rs_separate_drums, but on success `samples` holds the drumless stem afterwards; on any
 * other code it is unchanged and *out_drums untouched. */
int32_t rs_separate_drums_in_place(const char *model_path,
                                   float *samples,
                                   int64_t frames,
                                   float **out_drums,
                                   rs_progress_cb progress_cb,
                                   rs_cancel_cb cancel_cb,
                                   void *user);

/* Hands back to the system the memory finished separations left with the C library. The engine
 * frees all it allocates, but the allocator keeps freed blocks in the arenas of the threads that
 * used them (the caller's and the engine's team) for their next allocation, and they stay resident:
 * after a queue of songs, gigabytes. Call it when no separation is about to start (an idle queue);
 * from any thread, safe while other threads allocate. */
void rs_release_memory(void);

#ifdef __cplusplus
}
#endif

#endif
