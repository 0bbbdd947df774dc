/*
 * Face detector internals that the library exports: the instance record, the
 * pyramid scan, the window classifiers and their small tables. The component
 * entry points in facedetection.h are the normal way in; these serve training,
 * evaluation and tests.
 *
 * Coordinates: the working image is the grey, downscaled frame (at most 640
 * pixels on its longer side); a level image is the working image shrunk so that
 * one face size becomes a 20 x 20 window; window positions are given as (row
 * relative to the current band, column x, level width sw). The LBP code of
 * window position (px, py) is the code of level pixel (x + px, row + py).
 */
#ifndef OSTREL_FACEDETECTION_SCAN_H
#define OSTREL_FACEDETECTION_SCAN_H

#include <stdint.h>

#include "ostrel/facedetection.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Returned by FindFace when memory runs out. */
#define FD_SCAN_NO_MEMORY ((int32_t)ENGINE_ERR_NO_MEMORY)

/*
 * Observers and overrides of the scan, for tests and training; null members
 * are not called. `size` is the face size of the level (faceSizeArray entry).
 */
typedef struct FD_ScanHooks {
    void* context;
    /* A level is about to be scanned (after resize and skin mask). */
    void (*level)(void* context, int32_t size, int32_t sw, int32_t sh, int32_t sizeStep);
    /* The row loop reached window (row, x); row is a level row, not band-relative. */
    void (*visit)(void* context, int32_t size, int32_t row, int32_t x);
    /* Replaces the view selector: -1, 0, 1 or 2. */
    int32_t (*view)(void* context, int32_t size, int32_t row, int32_t x);
    /* Replaces cascade and verifiers for a window whose view is 0..2: 1 hit, 0 miss. */
    int32_t (*decide)(void* context, int32_t size, int32_t row, int32_t x, int32_t view);
} FD_ScanHooks;

/* The detector instance, zeroed at creation. */
typedef struct FaceDetectionInstance {
    /* Settings, fixed at creation. */
    int32_t windowSize;        /* 20, reported only */
    int32_t scanStep;          /* 2; every scan sets 3: the window step of small face sizes */
    float scaleFactor;         /* 1.25, reported only */
    int32_t candidateCapacity; /* 1024, doubled whenever a scan fills the candidates */
    int32_t reserved;          /* 0, reported only */
    int32_t largestSide;       /* 640: sizes the work buffers */
    int32_t skinMaskSwitch;    /* 0: the scan builds and uses the skin mask */
    float reservedFloat;       /* 0.0, reported only */

    /* Results and merge state. The merge arrays hold mergeCapacity
     * rectangles (flags: at least 3000) and grow with the candidates. */
    int32_t mergeCount;
    int32_t faceCount;
    FaceRect* mergeRects;
    uint8_t* mergeFlags;
    FaceRect* faces;       /* output faces: working pixels in the scan, frame pixels after Process */
    FaceRect* candidates;  /* candidateCapacity rectangles, working pixels, inclusive */
    int32_t mergeCapacity;

    /* Working frame. */
    int32_t workWidth;
    int32_t workHeight;
    uint8_t* grey;                /* workHeight rows of workWidth bytes; lives inside Process */
    const uint8_t* inputPixels;   /* not owned */

    /* Model tables in use, set by PrepareProcessing. */
    const FD_Model0* upright;
    const FD_Model45* tilted;
    const FD_AddModel0* uprightVerifier;
    const FD_AddModel45* tiltedVerifier;
    /* Replacements chosen with FaceDetection_UseTables (null: built-in). */
    const FD_Model0* uprightChoice;
    const FD_Model45* tiltedChoice;
    const FD_AddModel0* uprightVerifierChoice;
    const FD_AddModel45* tiltedVerifierChoice;

    /* Work buffers, owned between PrepareProcessing and CloseProcessing. */
    int32_t* columnCounts;   /* largestSide + 10: per-column counts of the skin mask */
    uint8_t* skinMask;       /* (650 * largestSide + 6500) / 8 bytes, one bit per window */
    int32_t* greyTables;     /* 768: 4899 v, 9617 v, 8192 + 1868 v */
    int32_t* integral;       /* 21 x 21: window the verifier sees */
    int32_t* squared;        /* 21 x 21 */
    int32_t* twinIntegral;   /* 21 x 21: its mirror or transpose */
    int32_t* twinSquared;    /* 21 x 21 */
    int32_t* band;           /* 30000 int32 = 120000 bytes: LBP codes of one band, stride sw */
    uint8_t* level;          /* 650 * largestSide + 6500 bytes: level image, stride sw */
    uint8_t* window;         /* 20 x 20, row-major: the window under verification */
    uint8_t* twin;           /* 20 x 20: the twin view the _flip verifiers build */
    int32_t prepared;        /* 1 between a successful PrepareProcessing and CloseProcessing */

    /* Feature offset tables of one scan (826, 634, 634 int32), recomputed per level. */
    int32_t* uprightOffsets;
    int32_t* tiltedOffsets;
    int32_t* rotatedOffsets;

    const FD_ScanHooks* hooks;  /* null in normal use */
} FaceDetectionInstance;

/* Face sides in working pixels; the scan uses indices 13 down to 0. */
OSTREL_EXPORT extern const int32_t faceSizeArray[15];
/* Column steps of the re-examination sequence after a hit. */
OSTREL_EXPORT extern const int8_t stepSize[6];
/* Row offsets of a 20-wide window: 0, 20, ..., 400. */
OSTREL_EXPORT extern const int32_t times20[21];
/* Bit mask and byte advance for bit i mod 8 of the skin mask. */
OSTREL_EXPORT extern const uint8_t BitTable[8];
OSTREL_EXPORT extern const uint8_t CountTable[8];
/* Entry c: the smallest of the eight bit-rotations of c (not read by the detector). */
OSTREL_EXPORT extern const uint8_t invariantLBPTable[256];
/* Minimum non-zero pixels of a window the skin mask lets through: one value per
 * process, rewritten at every level of every scan. */
OSTREL_EXPORT extern int32_t SkinThreshold;

/* Pyramid scan of inst->grey (workWidth x workHeight). Returns the candidate
 * count, or FD_SCAN_NO_MEMORY. Faces are left in inst->faces / inst->faceCount,
 * in working pixels. */
OSTREL_API int32_t FindFace(FaceDetectionInstance* inst);
/* Writes the level image ((W * scale) >> 20 by (H * scale) >> 20) of inst->grey. */
OSTREL_API void ResizeImage(FaceDetectionInstance* inst, int32_t W, int32_t H, int32_t scale);
/* Builds the skin mask of the level image. */
OSTREL_API void GetII(FaceDetectionInstance* inst, int32_t sw, int32_t sh);
/* Merges the first n rectangles of inst->mergeRects with flags (n entries, all 1
 * normally) into inst->faces / inst->faceCount. */
OSTREL_API void mergefacerectangles(FaceDetectionInstance* inst, int32_t n, uint8_t* flags);

/* LBP codes of the level-image rows that band k reads, into inst->band. */
OSTREL_API void GenerateLBPCode(FaceDetectionInstance* inst, int32_t sw, int32_t sh, int32_t bandRows, int32_t k,
                                int32_t nb);
/* View of a window: -1 none, 0 upright, 1 tilted, 2 tilted and turned. */
OSTREL_API int32_t ClassifyOneSubWindow_view(FaceDetectionInstance* inst, int32_t row, int32_t x, int32_t sw,
                                             const int32_t* uprightOffsets, const int32_t* tiltedOffsets,
                                             const int32_t* rotatedOffsets);
/* Upright cascade: 1 with *answer = 1 on accept, else 0. */
OSTREL_API int32_t ClassifyOneSubWindow(FaceDetectionInstance* inst, int32_t row, int32_t x, int32_t sw,
                                        int32_t* answer, const int32_t* uprightOffsets);
/* Tilted cascade, mode 1 (as is) or 2 (turned): 1 with *answer = 1 or 3 on accept, else 0. */
OSTREL_API int32_t TILT_ClassifyOneSubWindow(FaceDetectionInstance* inst, int32_t row, int32_t x, int32_t sw,
                                             int32_t* answer, int32_t mode, const int32_t* tiltedOffsets,
                                             const int32_t* rotatedOffsets);
/* Verifiers of inst->window: 1 accept, 0 refuse. */
OSTREL_API int32_t VerifyOneSubWindow(FaceDetectionInstance* inst);
OSTREL_API int32_t VerifyOneSubWindow_flip(FaceDetectionInstance* inst);
OSTREL_API int32_t TILT_VerifyOneSubWindow(FaceDetectionInstance* inst);
OSTREL_API int32_t TILT_VerifyOneSubWindow_flip(FaceDetectionInstance* inst);
/* Integer square root rounded to nearest, exact for every uint32. */
OSTREL_API int32_t FastSqrt(uint32_t v);

#ifdef __cplusplus
}
#endif

#endif
