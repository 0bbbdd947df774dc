// Stubs of the operation workers that are not built yet: each refuses with
// ENGINE_ERR_BAD_INPUT. A worker's stub goes when its implementation lands.
#include "operations.h"

