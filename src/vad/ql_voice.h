/*
 * Voice-activity detection over the Silero VAD model, run by an ONNX Runtime library that is loaded at
 * run time. One handle judges one audio stream of 16 kHz mono float samples, 512 samples (32 ms) per
 * call, keeping the model's recurrent state and the last 64 samples between calls.
 *
 * A handle has no lock: use it from one thread at a time.
 */
#ifndef SONVELA_QL_VOICE_H
#define SONVELA_QL_VOICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ql_voice ql_voice;

/* Samples per call. */
#define QL_VOICE_BLOCK_SAMPLES 512

/*
 * Loads the runtime library and the model (UTF-8 file-system paths). Returns the handle with *status 0,
 * or NULL with *status 1 on any failure. status may be NULL.
 */
ql_voice *ql_voice_create(const char *runtime_path, const char *model_path, int32_t *status);

/* Releases everything the handle owns; NULL is ignored. The runtime library stays loaded. */
void ql_voice_destroy(ql_voice *voice);

/* Forgets the stream: the next block is judged as the start of a new one. NULL is ignored. */
void ql_voice_reset(ql_voice *voice);

/*
 * Judges the next 512 samples. Returns 0 with the speech probability (in [0, 1]) stored in *probability,
 * or 1 with *probability unchanged. A wrong count, a NULL pointer or a non-finite sample leaves the
 * stream as it was; a failure of the runtime starts a new stream.
 */
int32_t ql_voice_process(ql_voice *voice, const float *samples, size_t count, float *probability);

#ifdef __cplusplus
}
#endif

#endif
