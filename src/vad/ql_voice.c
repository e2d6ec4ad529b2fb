/*
 * Voice-activity detection: the Silero VAD model run by an ONNX Runtime library loaded with dlopen.
 *
 * The runtime is never linked; it is reached only through the API table that its entry point hands out,
 * so a missing or foreign library simply makes creation fail. Nothing here prints or logs.
 */
#include "vad/ql_voice_handle.h"

#include <dlfcn.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The model's input row: 64 context samples followed by the 512-sample block, 576 floats. */
#define QL_VOICE_INPUT_SAMPLES (QL_VOICE_CONTEXT_SAMPLES + QL_VOICE_BLOCK_SAMPLES)

/* Releases a failure status; tells whether the call succeeded. */
static int succeeded(const ort_function *api, ort_status *status)
{
    /* A NULL status means success, so only a failure has an object to release. */
    if (status == NULL)
        return 1;
    ((ort_release_status_function)api[ORT_SLOT_RELEASE_STATUS])(status);
    return 0;
}

/* Declared ahead because ql_voice_destroy releases values before the definition appears. */
static void release_values(const ort_function *api, ort_value **values, size_t count);

static void clear_stream(ql_voice *voice)
{
    /* Zeroing both gives the model a blank recurrent state and silent context, which is how a
       stream starts. */
    memset(voice->state, 0, sizeof voice->state);
    memset(voice->context, 0, sizeof voice->context);
}

static int load_api(ql_voice *voice, const char *runtime_path)
{
    voice->library = dlopen(runtime_path, RTLD_NOW | RTLD_LOCAL);
    if (voice->library == NULL)
        return 0;
    void *symbol = dlsym(voice->library, ORT_ENTRY_SYMBOL);
    if (symbol == NULL)
        return 0;
    ort_get_api_base_function get_api_base;
    /* The symbol is copied into the function pointer rather than cast, since ISO C defines no
       conversion from an object pointer to a function pointer. */
    memcpy(&get_api_base, &symbol, sizeof get_api_base);
    const ort_api_base *base = get_api_base();
    if (base == NULL || base->get_api == NULL)
        return 0;
    voice->api = base->get_api(ORT_API_VERSION);
    /* Creation fails when the library does not offer version 23 of the table. */
    return voice->api != NULL;
}

static int create_session(ql_voice *voice, const char *model_path)
{
    const ort_function *api = voice->api;
    ort_session_options *options = NULL;
    if (!succeeded(api, ((ort_create_session_options_function)api[ORT_SLOT_CREATE_SESSION_OPTIONS])(&options)))
        return 0;

    /* All three settings are tried; any failure fails the whole. */
    int configured = 1;
    /* The &= chain runs all three setters so each failure status gets released, not only the
       first. */
    configured &= succeeded(api, ((ort_set_option_int_function)api[ORT_SLOT_SET_INTRA_OP_THREADS])(options, 1));
    configured &= succeeded(api, ((ort_set_option_int_function)api[ORT_SLOT_SET_INTER_OP_THREADS])(options, 1));
    configured &= succeeded(api, ((ort_set_option_int_function)api[ORT_SLOT_SET_GRAPH_OPTIMIZATION_LEVEL])(
                                     options, ORT_GRAPH_OPTIMIZATION_EXTENDED));

    int created = 0;
    if (configured) {
        ort_session *session = NULL;
        /* The session is made in voice->environment, so the environment must exist before this
           call. */
        created = succeeded(api, ((ort_create_session_function)api[ORT_SLOT_CREATE_SESSION])(
                                     voice->environment, model_path, options, &session));
        if (created)
            voice->session = session;
    }
    ((ort_release_session_options_function)api[ORT_SLOT_RELEASE_SESSION_OPTIONS])(options);
    /* The options are released on every path once created; the session is stored only on success,
       so destroy never sees a half-made one. */
    return created;
}

ql_voice *ql_voice_create(const char *runtime_path, const char *model_path, int32_t *status)
{
    /* Set to failure first, so every early return and jump to failed reports 1. */
    if (status != NULL)
        *status = 1;
    if (runtime_path == NULL || model_path == NULL)
        return NULL;
    /* calloc zeroes every pointer, which lets ql_voice_destroy release a partly built handle by
       checking each for NULL. */
    ql_voice *voice = calloc(1, sizeof *voice);
    if (voice == NULL)
        return NULL;

    if (!load_api(voice, runtime_path))
        goto failed;
    const ort_function *api = voice->api;

    ort_env *environment = NULL;
    if (!succeeded(api, ((ort_create_env_function)api[ORT_SLOT_CREATE_ENV])(ORT_LOGGING_LEVEL_FATAL,
                                                                            "QuilloryVoice", &environment)))
        goto failed;
    voice->environment = environment;

    if (!create_session(voice, model_path))
        goto failed;

    ort_memory_info *memory_info = NULL;
    if (!succeeded(api, ((ort_create_cpu_memory_info_function)api[ORT_SLOT_CREATE_CPU_MEMORY_INFO])(
                            ORT_ALLOCATOR_ARENA, ORT_MEMORY_TYPE_DEFAULT, &memory_info)))
        goto failed;
    voice->memory_info = memory_info;

    if (status != NULL)
        *status = 0;
    return voice;

failed:
    /* ql_voice_destroy frees only what was created before the failure. */
    ql_voice_destroy(voice);
    return NULL;
}

void ql_voice_destroy(ql_voice *voice)
{
    if (voice == NULL)
        return;
    const ort_function *api = voice->api;
    if (api != NULL) {
        /* Tensor values go first and the environment last, after the session made in it. */
        release_values(api, voice->outputs, 2);
        release_values(api, voice->inputs, 3);
        if (voice->session != NULL)
            ((ort_release_session_function)api[ORT_SLOT_RELEASE_SESSION])(voice->session);
        if (voice->memory_info != NULL)
            ((ort_release_memory_info_function)api[ORT_SLOT_RELEASE_MEMORY_INFO])(voice->memory_info);
        if (voice->environment != NULL)
            ((ort_release_env_function)api[ORT_SLOT_RELEASE_ENV])(voice->environment);
    }
    /* The library stays loaded: unloading a runtime that may have left threads or handlers behind is not safe. */
    clear_stream(voice);
    free(voice);
}

void ql_voice_reset(ql_voice *voice)
{
    if (voice != NULL)
        clear_stream(voice);
}

/* Number of elements of a tensor value, or 0 when it cannot be read. */
static size_t element_count(const ort_function *api, const ort_value *value)
{
    ort_tensor_shape_info *info = NULL;
    /* Shape info is released once obtained, whether the count could be read or not. */
    if (!succeeded(api, ((ort_get_tensor_type_and_shape_function)api[ORT_SLOT_GET_TENSOR_TYPE_AND_SHAPE])(value, &info)))
        return 0;
    size_t count = 0;
    if (!succeeded(api, ((ort_get_shape_element_count_function)api[ORT_SLOT_GET_SHAPE_ELEMENT_COUNT])(info, &count)))
        count = 0;
    ((ort_release_shape_info_function)api[ORT_SLOT_RELEASE_SHAPE_INFO])(info);
    return count;
}

static void *tensor_data(const ort_function *api, ort_value *value)
{
    void *data = NULL;
    if (!succeeded(api, ((ort_get_tensor_mutable_data_function)api[ORT_SLOT_GET_TENSOR_MUTABLE_DATA])(value, &data)))
        return NULL;
    return data;
}

static void release_values(const ort_function *api, ort_value **values, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (values[i] != NULL)
            ((ort_release_value_function)api[ORT_SLOT_RELEASE_VALUE])(values[i]);
        /* Slots are cleared so a later release or make_inputs sees them as absent. */
        values[i] = NULL;
    }
}

/* The three input tensors over the handle's own memory, made at the first block and kept. */
static int make_inputs(ql_voice *voice)
{
    /* Either all three inputs exist or none do, because a partial failure releases all of them, so
       testing the first is enough. */
    if (voice->inputs[0] != NULL)
        return 1;
    const ort_function *api = voice->api;
    ort_create_tensor_with_data_function create_tensor =
        (ort_create_tensor_with_data_function)api[ORT_SLOT_CREATE_TENSOR_WITH_DATA];
    static const int64_t input_shape[2] = { 1, QL_VOICE_INPUT_SAMPLES };
    static const int64_t state_shape[3] = { 2, 1, 128 };
    static const int64_t scalar_shape[1] = { 0 }; /* not read: rank 0 */
    voice->sample_rate = QL_VOICE_SAMPLE_RATE;
    /* The tensors wrap the handle's buffers, so writing voice->input and voice->state before a run
       changes what the model reads without making new tensors. */
    if (succeeded(api, create_tensor(voice->memory_info, voice->input, sizeof voice->input, input_shape, 2,
                                     ORT_ELEMENT_FLOAT, &voice->inputs[0]))
        && succeeded(api, create_tensor(voice->memory_info, voice->state, sizeof voice->state, state_shape, 3,
                                        ORT_ELEMENT_FLOAT, &voice->inputs[1]))
        && succeeded(api, create_tensor(voice->memory_info, &voice->sample_rate, sizeof voice->sample_rate,
                                        scalar_shape, 0, ORT_ELEMENT_INT64, &voice->inputs[2])))
        return 1;
    release_values(api, voice->inputs, 3);
    return 0;
}

int32_t ql_voice_process(ql_voice *voice, const float *samples, size_t count, float *probability)
{
    /* These checks return before anything is written, so a rejected call leaves the stream as it
       was. */
    if (count != QL_VOICE_BLOCK_SAMPLES || voice == NULL || samples == NULL || probability == NULL)
        return 1;
    for (size_t i = 0; i < QL_VOICE_BLOCK_SAMPLES; ++i) {
        if (!isfinite(samples[i]))
            return 1;
    }

    /* The model sees the last 64 samples of the previous block, then the new block. */
    memcpy(voice->input, voice->context, sizeof voice->context);
    memcpy(voice->input + QL_VOICE_CONTEXT_SAMPLES, samples, QL_VOICE_BLOCK_SAMPLES * sizeof *samples);

    const ort_function *api = voice->api;
    static const char *const input_names[3] = { "input", "state", "sr" };
    static const char *const output_names[2] = { "output", "stateN" };
    int ok = 0;
    float result = 0.0f;

    if (!make_inputs(voice))
        goto finished;
    /* The outputs of the last run, when there are any, are written in place. */
    if (!succeeded(api, ((ort_run_function)api[ORT_SLOT_RUN])(voice->session, NULL, input_names,
                                                              (const ort_value *const *)voice->inputs, 3,
                                                              output_names, 2, voice->outputs)))
        goto finished;
    /* A count that cannot be read comes back as 0 and fails here too; matching 256 ensures the
       state copy below reads only floats the tensor holds. */
    if (element_count(api, voice->outputs[1]) != QL_VOICE_STATE_FLOATS || element_count(api, voice->outputs[0]) < 1)
        goto finished;

    const float *speech = tensor_data(api, voice->outputs[0]);
    const float *next_state = tensor_data(api, voice->outputs[1]);
    if (speech == NULL || next_state == NULL)
        goto finished;
    result = speech[0];
    /* A probability outside [0, 1] or non-finite counts as a runtime failure. */
    if (!isfinite(result) || result < 0.0f || result > 1.0f)
        goto finished;

    /* State and context change only after a run that passed every check; the context is taken from
       the end of the input, the last 64 samples of this block. */
    memcpy(voice->state, next_state, sizeof voice->state);
    memcpy(voice->context, voice->input + QL_VOICE_INPUT_SAMPLES - QL_VOICE_CONTEXT_SAMPLES, sizeof voice->context);
    *probability = result;
    ok = 1;

finished:
    if (!ok) {
        /* A block the runtime could not judge breaks the stream: start afresh with the next one, with
         * outputs of its own. */
        release_values(api, voice->outputs, 2);
        /* The outputs are released so the next run gets fresh ones from the runtime rather than
           values from the failed run. */
        clear_stream(voice);
        return 1;
    }
    return 0;
}
