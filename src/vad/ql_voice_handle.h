/*
 * The layout of a ql_voice handle. Callers of ql_voice.h treat the handle as opaque; this header is for
 * the implementation and for programs that inspect or measure it (tests, benchmarks).
 */
#ifndef SONVELA_QL_VOICE_HANDLE_H
#define SONVELA_QL_VOICE_HANDLE_H

#include "vad/ort_api.h"
#include "vad/ql_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QL_VOICE_STATE_FLOATS 256   /* recurrent state, shape [2, 1, 128] */
#define QL_VOICE_CONTEXT_SAMPLES 64 /* tail of the previous block */
#define QL_VOICE_SAMPLE_RATE 16000

struct ql_voice {
    void *library;                /* dlopen handle of the runtime */
    const ort_function *api;      /* API table, version 23 */
    ort_env *environment;
    ort_session *session;
    ort_memory_info *memory_info; /* CPU memory description for tensors over our own buffers */
    float state[QL_VOICE_STATE_FLOATS];
    float context[QL_VOICE_CONTEXT_SAMPLES];
    /* Kept between calls, so a block makes no tensor of its own: the model's input (context, then the
     * block), the tensors over it, the state and the sample rate, and the outputs of the last run, which
     * the next run writes into. */
    float input[QL_VOICE_CONTEXT_SAMPLES + QL_VOICE_BLOCK_SAMPLES];
    int64_t sample_rate;
    ort_value *inputs[3];
    ort_value *outputs[2];
};

#ifdef __cplusplus
}
#endif

#endif
