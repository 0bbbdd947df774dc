// Trains the eye locator's brow cascade: ClassifieirValBrow, FeaXYBrow,
// LayerThreshBrow and LayerThreshBrow1.
#ifndef FACELIB_TOOLS_TRAIN_BROW_H
#define FACELIB_TOOLS_TRAIN_BROW_H

#include "common.h"

#include <string>

namespace train {

bool trainBrow(const DataSet& data, uint32_t seed, const std::string& outDir, std::string& log);

}  // namespace train

#endif
