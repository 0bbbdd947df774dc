// Stubs of the operation workers that are not built yet: each refuses with
// ENGINE_ERR_BAD_INPUT. A worker's stub goes when its implementation lands.
#include "operations.h"

// Merge search and kernel recognition, op 9 and 15.
OstrelStatus mergeClusterAlgo_kernel(QSqlDatabase*, int32_t, int32_t, int32_t*, float, int32_t*, int32_t*) { return ENGINE_ERR_BAD_INPUT; }
OstrelStatus kernelBasedFR(QSqlDatabase*, int32_t, int32_t, const int32_t*, float, const int32_t*, int32_t*, int32_t*) { return ENGINE_ERR_BAD_INPUT; }

// Kernel records, ops 10, 14, 16, 17, 18, 19, 20 and 21.
OstrelStatus appendClusterInfo(QSqlDatabase*, const int32_t*, int32_t, int32_t, int32_t) { return ENGINE_ERR_BAD_INPUT; }
OstrelStatus updateClusterInfo(QSqlDatabase*, const int32_t*, int32_t, int32_t, int32_t, int32_t) { return ENGINE_ERR_BAD_INPUT; }
OstrelStatus manualClusterMerge(QSqlDatabase*, int32_t, int32_t) { return ENGINE_ERR_BAD_INPUT; }
OstrelStatus kernelBasedFRFromClusterID(QSqlDatabase*, int32_t*, int32_t, int32_t, float, const int32_t*, int32_t, float*) { return ENGINE_ERR_BAD_INPUT; }
OstrelStatus kernelBasedFRFromFeatureVec(QSqlDatabase*, int32_t*, int32_t, int32_t, float, const int32_t*, const NormFData*, float*) { return ENGINE_ERR_BAD_INPUT; }
OstrelStatus reCalculateClusterInfo(QSqlDatabase*, const int32_t*, int32_t, int32_t, int32_t, int32_t) { return ENGINE_ERR_BAD_INPUT; }
OstrelStatus deleteClusterInfo(QSqlDatabase*, int32_t) { return ENGINE_ERR_BAD_INPUT; }
OstrelStatus reCalcClusterInfo(QSqlDatabase*, int32_t, int32_t, int32_t) { return ENGINE_ERR_BAD_INPUT; }
