/*
 * Face detector engine (libostrel_facedetection).
 *
 * Finds upright and tilted faces in one 24-bit RGB frame and reports them as
 * FaceRect records with inclusive corners, in the frame's pixels.
 *
 * One detection cycle through the component handle:
 *   FaceDetection_Create(&h, 24, 24);
 *   h.PrepareProcessing(&h);
 *   h.Process(&h, &input, NULL, &output, NULL);   input: pixels, width, height
 *   h.GetConfig(&h, FD_CFG_FACE_COUNT, &count);   one int32
 *   h.GetConfig(&h, FD_CFG_FACE_RECTS, out);      out: pointer-sized storage
 *   h.CloseProcessing(&h);
 *   h.Destructor(&h);
 *
 * The input frame's rows are exactly 3 * width bytes (R, G, B per pixel); the
 * frame's bytesPerLine is not read. The output record is optional: when it is
 * given with a pixel pointer, the input pixels are copied into it (at most
 * what the input holds).
 *
 * The detector writes the process-wide SkinThreshold during every scan, so no
 * two detections may run at the same time, on one instance or on two.
 */
#ifndef OSTREL_FACEDETECTION_H
#define OSTREL_FACEDETECTION_H

#include <stdint.h>

#include "ostrel/component.h"

#ifdef __cplusplus
extern "C" {
#endif

/* GetConfig keys. Every key but FD_CFG_FACE_RECTS writes one int32. */
#define FD_CFG_WINDOW_SIZE 0x20000002u        /* 20 (reported only) */
#define FD_CFG_SCAN_STEP 0x20000003u          /* 2 after creation, 3 after the first scan */
#define FD_CFG_CANDIDATE_CAPACITY 0x20000004u /* 1024, doubled whenever a scan fills it */
#define FD_CFG_SCALE_FACTOR 0x20000005u       /* bits of the float 1.25 (reported only) */
#define FD_CFG_RESERVED 0x20000006u           /* 0 (reported only) */
#define FD_CFG_SKIN_MASK_SWITCH 0x20000007u   /* 0: the scan builds and uses the skin mask */
#define FD_CFG_RESERVED_FLOAT 0x20000008u     /* bits of the float 0.0 (reported only) */
#define FD_CFG_FACE_COUNT 0x20000009u         /* number of faces of the last Process */
/* Address of the FaceRect array of the last Process (inclusive corners, frame
 * pixels), valid until CloseProcessing. Address-valued: `out` must point to
 * pointer-sized storage; read it with ostrel_read_address(). */
#define FD_CFG_FACE_RECTS 0x2000000au

/* Fills the handle: words 1, 4, 7, 8, 9 set, words 2, 3, 5, 6 zero, then the
 * instance into word 0. Returns 0, or ENGINE_ERR_NO_MEMORY with word 0 null
 * (the entry words are set all the same). The two integers are not read. */
OSTREL_API OstrelStatus FaceDetection_Create(ComponentHandle* handle, int32_t unused1, int32_t unused2);

/* Word 1: releases the instance and any work buffers still held. */
OSTREL_API void Ostrel_FaceDetection_Destructor(ComponentHandle* handle);
/* Word 4: 0, or ENGINE_ERR_UNKNOWN_KEY with `out` untouched. */
OSTREL_API OstrelStatus Ostrel_FaceDetection_GetConfig(ComponentHandle* handle, uint32_t key, int32_t* out);
/* Word 7: allocates the work buffers and checks the model tables in use (as
 * FaceDetection_UseTables does). 0, ENGINE_ERR_NO_MEMORY or
 * ENGINE_ERR_BAD_INPUT (a malformed table); on
 * failure no work buffer stays allocated. Preparing again releases the
 * buffers of the previous preparation first. */
OSTREL_API OstrelStatus Ostrel_FaceDetection_PrepareProcessing(ComponentHandle* handle);
/* Word 8: detects the faces of `input`. 0, ENGINE_ERR_NO_MEMORY, or
 * ENGINE_ERR_BAD_INPUT when the instance is not prepared or the frame is
 * unusable (null pixels, a side below 1). */
OSTREL_API OstrelStatus Ostrel_FaceDetection_Process(ComponentHandle* handle, TKF_FRAMEBUFFERTYPE* input,
                                                     void* unused1, TKF_FRAMEBUFFERTYPE* output, void* unused2);
/* Word 9: releases the work buffers; always 0; may be called any number of times. */
OSTREL_API OstrelStatus Ostrel_FaceDetection_CloseProcessing(ComponentHandle* handle);
/* Releases every work buffer of the instance (a FaceDetectionInstance*) whose
 * pointer is set and leaves the pointers null; idempotent. */
OSTREL_API void Ostrel_FaceDetection_Dealloc(void* instance);

/* ------------------------------------------------------------------------
 * Built-in model tables: exported read-only data, little-endian, in exactly
 * these byte layouts (the binary files under engines/facedetection/tables/
 * are embedded as they stand). The header words are fixed and checked by
 * PrepareProcessing; every other value is trained.
 *
 * model0 (847,552 bytes), upright LBP cascade:
 *   @0        int32 header[10] = {9, 18, 41, 62, 96, 150, 227, 324, 509, 826}
 *             (stage count, then the end of each stage's features)
 *   @40       int32 threshold[9]
 *   @76       int32 lookup[826][256]     score of feature k for LBP code c
 *   @845,900  uint8 x[826]               feature column in the window, 1..18
 *   @846,726  uint8 y[826]               feature row in the window, 1..18
 *   Stage k covers features header[k] .. header[k + 1] - 1 (stage 0 from 0);
 *   one int32 sum runs over all stages; a stage passes when sum >= threshold.
 *
 * model45 (325,934 bytes, 2-byte packed), tilted LBP cascade:
 *   @0        int32 header[10] = {9, 11, 26, 45, 71, 124, 191, 283, 424, 634}
 *   @40       int16 threshold[9]
 *   @58       int16 lookup[634][256]
 *   @324,666  uint8 x[634]
 *   @325,300  uint8 y[634]
 *   The rotated position of feature k is column 19 - y[k], row x[k].
 *
 * AddModel_0 (17,164 bytes, n = 536) and AddModel_45 (18,732 bytes, n = 585),
 * boosted Haar-stump verifiers:
 *   int32 {1, n, T}  with T = -2214822 (AddModel_0), -2323600 (AddModel_45)
 *   then eight int32[n] arrays in this order:
 *     threshold, value above, value at or below, type (1..4), X, Y, DX, DY
 *   Window pixels count from 0. A stump's block starts at window column
 *   X + 1, row Y + 1; DX is the block width, DY its height. Type 1: left block - right block (side by side);
 *   2: top - bottom (stacked); 3: the 3DX x DY block - 3 x its middle DX x DY
 *   block; 4: the DX x 3DY block - 3 x its middle block. Every block lies in
 *   window rows and columns 1..19 (X + pattern width <= 19, likewise Y).
 *   A stump adds "value above" when value x norm > threshold, where norm =
 *   361000000 / sqrt(361 S2 - S^2) over the window's rows and columns 1..19.
 * ------------------------------------------------------------------------ */

#define FD_MODEL0_FEATURES 826
#define FD_MODEL45_FEATURES 634
#define FD_ADDMODEL0_STUMPS 536
#define FD_ADDMODEL45_STUMPS 585

typedef struct FD_Model0 {
    int32_t header[10];
    int32_t threshold[9];
    int32_t lookup[FD_MODEL0_FEATURES][256];
    uint8_t x[FD_MODEL0_FEATURES];
    uint8_t y[FD_MODEL0_FEATURES];
} FD_Model0;

#pragma pack(push, 2)
typedef struct FD_Model45 {
    int32_t header[10];
    int16_t threshold[9];
    int16_t lookup[FD_MODEL45_FEATURES][256];
    uint8_t x[FD_MODEL45_FEATURES];
    uint8_t y[FD_MODEL45_FEATURES];
} FD_Model45;
#pragma pack(pop)

/* The verifier tables share one shape; FD_ADD_MODEL(n) names the struct of n stumps. */
#define FD_ADD_MODEL_FIELDS(n)                                                                          \
    int32_t stages; /* 1 */                                                                             \
    int32_t count;  /* n */                                                                             \
    int32_t bound;  /* T */                                                                             \
    int32_t threshold[n];                                                                               \
    int32_t above[n];                                                                                   \
    int32_t atOrBelow[n];                                                                               \
    int32_t type[n];                                                                                    \
    int32_t X[n];                                                                                       \
    int32_t Y[n];                                                                                       \
    int32_t DX[n];                                                                                      \
    int32_t DY[n];

typedef struct FD_AddModel0 {
    FD_ADD_MODEL_FIELDS(FD_ADDMODEL0_STUMPS)
} FD_AddModel0;

typedef struct FD_AddModel45 {
    FD_ADD_MODEL_FIELDS(FD_ADDMODEL45_STUMPS)
} FD_AddModel45;

#ifdef __cplusplus
static_assert(sizeof(FD_Model0) == 847552, "model0 layout");
static_assert(sizeof(FD_Model45) == 325934, "model45 layout");
static_assert(sizeof(FD_AddModel0) == 17164, "AddModel_0 layout");
static_assert(sizeof(FD_AddModel45) == 18732, "AddModel_45 layout");
#endif

OSTREL_EXPORT extern const FD_Model0 model0;
OSTREL_EXPORT extern const FD_Model45 model45;
OSTREL_EXPORT extern const FD_AddModel0 AddModel_0;
OSTREL_EXPORT extern const FD_AddModel45 AddModel_45;

/*
 * Replaces the tables that the next PrepareProcessing of `instance` (a
 * FaceDetectionInstance*) checks and uses; a null pointer selects the
 * built-in table. Returns ENGINE_ERR_BAD_INPUT, and changes nothing, without
 * an instance or when a given table is malformed: a header word other than
 * the fixed ones, an LBP feature position outside columns and rows 1..18, or
 * a stump whose type is not 1..4 or whose pattern leaves window rows and
 * columns 1..19 (DX and DY at least 1). PrepareProcessing checks the
 * replacements again. The caller keeps the tables alive while the instance
 * uses them. Meant for training and tests.
 */
OSTREL_API OstrelStatus FaceDetection_UseTables(void* instance, const FD_Model0* upright, const FD_Model45* tilted,
                                                const FD_AddModel0* uprightVerifier,
                                                const FD_AddModel45* tiltedVerifier);

#ifdef __cplusplus
}
#endif

#endif
