// Kernel matching: the similarity of two kernel subspaces and the scorers
// behind operations 17 (a stored cluster) and 18 (one feature record).
#ifndef OSTREL_FACERECOGNITION_KERNEL_MATCH_H
#define OSTREL_FACERECOGNITION_KERNEL_MATCH_H

#include <stdint.h>

#include "kernel_records.h"

// S = || A^T B C ||_F^2 with A r x a, B r x b, C b x c (row pointers; a, b at
// most 10). 0, or ENGINE_ERR_BAD_INPUT with *out = 0 when a != a2, b != b2 or
// a size is out of range.
OSTREL_EXPORT OstrelStatus getKernelSimilarityScore(float** A, int32_t a, int32_t r, float** B, int32_t a2, int32_t b,
                                                    float** C, int32_t b2, int32_t c, float* out);

// (1 - sqrt(1 - S / max(nA, nB)))^0.2, with S / max clamped to at most 1 (the
// records' diagonal 2.488 sits just below the cross kernel's k(x, x), so a
// subspace compared with itself would otherwise exceed 1 by rounding).
OSTREL_EXPORT float kernelSubspaceSimilarity(float S, int32_t nA, int32_t nB);

// Score every candidate cluster against one face (u, w) or one stored cluster,
// then fill up to N slots: slot 0 needs a score above the threshold, later
// slots at least the threshold. Invalidate the row cache when they start and
// when they end. A negative candidate count is refused (ENGINE_ERR_BAD_INPUT).
OSTREL_EXPORT OstrelStatus findBestMatchForSingleton(void* db, int32_t* ids, int32_t N, int32_t nCand, float threshold,
                                                     float normU, float normW, const int32_t* candidates,
                                                     const int16_t* u, const int16_t* w, float* scores);
OSTREL_EXPORT OstrelStatus findBestMatchForCluster(void* db, int32_t* ids, int32_t N, int32_t nCand, float threshold,
                                                   const int32_t* candidates, int32_t queryId, float* scores);

#endif
