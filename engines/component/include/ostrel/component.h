/*
 * The plain-function contract shared by the face detector, the eye locator and
 * the recognition engine: the component handle that each create function fills,
 * the status codes, and the face and eye records.
 *
 * Address-carrying words are pointer-sized: handle words 0, 1, 4, 5, 7, 8, 9,
 * the frame record's pixel pointer and configuration values that are addresses.
 * The other words keep their 32-bit layout.
 *
 * Convention for address-valued configuration:
 *  - SetConfig: the `in` pointer is itself the address that the engine keeps.
 *  - GetConfig: for a key whose value is an address, `out` must point to
 *    pointer-sized storage (a `void*`); the engine writes the whole address
 *    there with ostrel_write_address(). Every other key writes one int32.
 */
#ifndef OSTREL_COMPONENT_H
#define OSTREL_COMPONENT_H

#include <stdint.h>
#include <string.h>

#include "tkf.h"

#define OSTREL_EXPORT __attribute__((visibility("default")))
#ifdef __cplusplus
#define OSTREL_EXTERN_C extern "C"
#else
#define OSTREL_EXTERN_C
#endif
#define OSTREL_API OSTREL_EXTERN_C OSTREL_EXPORT

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t OstrelStatus;

#define ENGINE_OK 0x00000000u
#define ENGINE_ERR_NO_MEMORY 0x80002001u   /* an allocation failed */
#define ENGINE_ERR_UNKNOWN_KEY 0x80002002u /* configuration key not recognised */
#define ENGINE_ERR_KEY_REFUSED 0x80002000u /* key 0x1000001 or 0x1000002 given to SetConfig */
#define ENGINE_ERR_BAD_INPUT 0x80001005u   /* invalid setup or input */

typedef struct ComponentHandle ComponentHandle;

typedef void (*OstrelDestructorFn)(ComponentHandle* handle);
typedef OstrelStatus (*OstrelGetConfigFn)(ComponentHandle* handle, uint32_t key, int32_t* out);
typedef OstrelStatus (*OstrelSetConfigFn)(ComponentHandle* handle, uint32_t key, void* in);
typedef OstrelStatus (*OstrelPrepareFn)(ComponentHandle* handle);
typedef OstrelStatus (*OstrelProcessFn)(ComponentHandle* handle, TKF_FRAMEBUFFERTYPE* input, void* unused1,
                                        TKF_FRAMEBUFFERTYPE* output, void* unused2);
typedef OstrelStatus (*OstrelCloseFn)(ComponentHandle* handle);
typedef OstrelStatus (*OstrelCreateFn)(ComponentHandle* handle, int32_t unused1, int32_t unused2);

/* Eleven words; the caller owns the storage. */
struct ComponentHandle {
    void* instance;                  /* word 0: engine instance */
    OstrelDestructorFn Destructor;   /* word 1 */
    uintptr_t word2;                 /* word 2: zero */
    uintptr_t word3;                 /* word 3: zero */
    OstrelGetConfigFn GetConfig;     /* word 4 */
    OstrelSetConfigFn SetConfig;     /* word 5 */
    uintptr_t word6;                 /* word 6: zero */
    OstrelPrepareFn PrepareProcessing; /* word 7 */
    OstrelProcessFn Process;         /* word 8 */
    OstrelCloseFn CloseProcessing;   /* word 9 */
    uintptr_t word10;                /* word 10: not written by any engine */
};

/* Inclusive or one-past corners, as each engine states. */
typedef struct FaceRect {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} FaceRect;

/* The left eye is the one with the smaller x. */
typedef struct EyePair {
    int32_t leftX;
    int32_t leftY;
    int32_t rightX;
    int32_t rightY;
} EyePair;

/* What every create function does: fills the handle's entry points (a null
 * one for an entry the engine does not have) and zero words, leaving word 10
 * alone, and allocates the engine's zeroed instance of `instanceSize` bytes
 * into word 0. ENGINE_ERR_NO_MEMORY when that allocation fails. */
static inline OstrelStatus ostrel_fill_handle(ComponentHandle* handle, OstrelDestructorFn destructor,
                                              OstrelGetConfigFn getConfig, OstrelSetConfigFn setConfig,
                                              OstrelPrepareFn prepare, OstrelProcessFn process,
                                              OstrelCloseFn close, uint32_t instanceSize)
{
    handle->Destructor = destructor;
    handle->word2 = 0;
    handle->word3 = 0;
    handle->GetConfig = getConfig;
    handle->SetConfig = setConfig;
    handle->word6 = 0;
    handle->PrepareProcessing = prepare;
    handle->Process = process;
    handle->CloseProcessing = close;
    handle->instance = TKF_calloc(1, instanceSize);
    return handle->instance ? ENGINE_OK : ENGINE_ERR_NO_MEMORY;
}

/* GetConfig of an address-valued key: writes the whole pointer to `out`. */
static inline void ostrel_write_address(int32_t* out, const void* address)
{
    memcpy(out, &address, sizeof address);
}

/* Reads an address written by ostrel_write_address(). */
static inline void* ostrel_read_address(const int32_t* in)
{
    void* address;
    memcpy(&address, in, sizeof address);
    return address;
}

#ifdef __cplusplus
}
#endif

#endif
