/*
 * The part of the ONNX Runtime C binary interface (API version 23, x86-64 Linux) that the voice detector
 * uses. The runtime is loaded with dlopen and reached only through its API table, an array of function
 * pointers; no runtime header is needed. Every function marked "status" returns NULL on success or a
 * status object that the caller releases with ReleaseStatus.
 */
#ifndef SONVELA_ORT_API_H
#define SONVELA_ORT_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque runtime objects. */
typedef struct ort_status ort_status;
typedef struct ort_env ort_env;
typedef struct ort_session ort_session;
typedef struct ort_session_options ort_session_options;
typedef struct ort_run_options ort_run_options;
typedef struct ort_memory_info ort_memory_info;
typedef struct ort_value ort_value;
typedef struct ort_tensor_shape_info ort_tensor_shape_info;

/* One slot of the API table, cast to its real type before the call. */
typedef void (*ort_function)(void);

/* The record returned by the exported entry point "OrtGetApiBase". */
typedef struct ort_api_base {
    const ort_function *(*get_api)(uint32_t version); /* NULL when the version is not offered */
    const char *(*get_version_string)(void);
} ort_api_base;

typedef const ort_api_base *(*ort_get_api_base_function)(void);

#define ORT_ENTRY_SYMBOL "OrtGetApiBase"
#define ORT_API_VERSION 23u

/* Enumerations (4-byte ints). */
enum {
    ORT_LOGGING_LEVEL_FATAL = 4,
    ORT_GRAPH_OPTIMIZATION_EXTENDED = 2,
    ORT_ALLOCATOR_ARENA = 1,
    ORT_MEMORY_TYPE_DEFAULT = 0,
    ORT_ELEMENT_FLOAT = 1,
    ORT_ELEMENT_INT64 = 7
};

/* Slots of the API table. */
enum {
    ORT_SLOT_GET_ERROR_MESSAGE = 2,
    ORT_SLOT_CREATE_ENV = 3,
    ORT_SLOT_CREATE_SESSION = 7,
    ORT_SLOT_RUN = 9,
    ORT_SLOT_CREATE_SESSION_OPTIONS = 10,
    ORT_SLOT_SET_GRAPH_OPTIMIZATION_LEVEL = 23,
    ORT_SLOT_SET_INTRA_OP_THREADS = 24,
    ORT_SLOT_SET_INTER_OP_THREADS = 25,
    ORT_SLOT_CREATE_TENSOR_WITH_DATA = 49,
    ORT_SLOT_GET_TENSOR_MUTABLE_DATA = 51,
    ORT_SLOT_GET_SHAPE_ELEMENT_COUNT = 64,
    ORT_SLOT_GET_TENSOR_TYPE_AND_SHAPE = 65,
    ORT_SLOT_CREATE_CPU_MEMORY_INFO = 69,
    ORT_SLOT_RELEASE_ENV = 92,
    ORT_SLOT_RELEASE_STATUS = 93,
    ORT_SLOT_RELEASE_MEMORY_INFO = 94,
    ORT_SLOT_RELEASE_SESSION = 95,
    ORT_SLOT_RELEASE_VALUE = 96,
    ORT_SLOT_RELEASE_SHAPE_INFO = 99,
    ORT_SLOT_RELEASE_SESSION_OPTIONS = 100
};

/* Function types of the slots above. */
typedef const char *(*ort_get_error_message_function)(const ort_status *status);
typedef ort_status *(*ort_create_env_function)(int level, const char *log_id, ort_env **out);
typedef ort_status *(*ort_create_session_function)(const ort_env *env, const char *model_path,
                                                   const ort_session_options *options, ort_session **out);
typedef ort_status *(*ort_run_function)(ort_session *session, const ort_run_options *run_options,
                                        const char *const *input_names, const ort_value *const *inputs,
                                        size_t input_count, const char *const *output_names,
                                        size_t output_count, ort_value **outputs);
typedef ort_status *(*ort_create_session_options_function)(ort_session_options **out);
typedef ort_status *(*ort_set_option_int_function)(ort_session_options *options, int value);
typedef ort_status *(*ort_create_tensor_with_data_function)(const ort_memory_info *info, void *data,
                                                            size_t data_bytes, const int64_t *shape,
                                                            size_t rank, int element_type, ort_value **out);
typedef ort_status *(*ort_get_tensor_mutable_data_function)(ort_value *value, void **out);
typedef ort_status *(*ort_get_shape_element_count_function)(const ort_tensor_shape_info *info, size_t *out);
typedef ort_status *(*ort_get_tensor_type_and_shape_function)(const ort_value *value,
                                                              ort_tensor_shape_info **out);
typedef ort_status *(*ort_create_cpu_memory_info_function)(int allocator_type, int memory_type,
                                                           ort_memory_info **out);
typedef void (*ort_release_env_function)(ort_env *env);
typedef void (*ort_release_status_function)(ort_status *status);
typedef void (*ort_release_memory_info_function)(ort_memory_info *info);
typedef void (*ort_release_session_function)(ort_session *session);
typedef void (*ort_release_value_function)(ort_value *value);
typedef void (*ort_release_shape_info_function)(ort_tensor_shape_info *info);
typedef void (*ort_release_session_options_function)(ort_session_options *options);

#ifdef __cplusplus
}
#endif

#endif
