// Kernel recognition of stored faces (operation 15) and the merge search over
// clusters (operation 9), both scored by kernel-subspace similarity.
//
// Operation 9 writes pair k as (outA[k], outB[k]). The caller's two lists
// must hold mergePairCapacity(mode, nA, nB) entries: every pair that ids of
// the sizes given can form. In one-set mode (mode 1) the set is the first nB
// cluster ids; in two-set mode set A is the first nA ids and set B the rest,
// at most nB + 10 of them. Counts that the id list cannot satisfy (nB above
// its length in one-set mode, nA above it or more than nB + 10 ids left for
// B in two-set mode, negative counts) are refused with ENGINE_ERR_BAD_INPUT
// before any pair is written, and no pair beyond the capacity is written.
#ifndef OSTREL_FACERECOGNITION_CLUSTER_KERNEL_OPS_H
#define OSTREL_FACERECOGNITION_CLUSTER_KERNEL_OPS_H

#include <stdint.h>

#include "operations.h"

// Pairs the lists of operation 9 must have room for; 0 for negative counts.
OSTREL_EXPORT int64_t mergePairCapacity(int32_t mode, int32_t nA, int32_t nB);

// Pairs of the first n ids whose first records are more alike than the
// threshold, appended at *pairCount: 0, or -1 when memory runs out (pairs
// found so far stay). The lists must have room for n(n - 1)/2 pairs beyond
// *pairCount.
OSTREL_EXPORT int32_t mergeClustersWithinTheSet_kernel(QSqlDatabase* db, int32_t n, const int32_t* ids, int32_t* pairCount,
                                                       float threshold, int32_t* outA, int32_t* outB);

#endif
