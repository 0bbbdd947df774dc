// Stubs of the operation workers that are not built yet: each refuses with
// ENGINE_ERR_BAD_INPUT. A worker's stub goes when its implementation lands.
#include "operations.h"

// Merge search and kernel recognition, op 9 and 15.
OstrelStatus mergeClusterAlgo_kernel(QSqlDatabase*, int32_t, int32_t, int32_t*, float, int32_t*, int32_t*) { return ENGINE_ERR_BAD_INPUT; }
OstrelStatus kernelBasedFR(QSqlDatabase*, int32_t, int32_t, const int32_t*, float, const int32_t*, int32_t*, int32_t*) { return ENGINE_ERR_BAD_INPUT; }
