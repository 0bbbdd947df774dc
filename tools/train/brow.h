// Trains the eye locator's brow cascade: ClassifieirValBrow, FeaXYBrow,
// LayerThreshBrow and LayerThreshBrow1.
#ifndef FACELIB_TOOLS_TRAIN_BROW_H
#define FACELIB_TOOLS_TRAIN_BROW_H

#include "common.h"

#include <string>

namespace train {

struct DetectorTables;
// detector: tables with which faces placed into face-free photos are boxed
// for training (null: synthetic boxes only).
bool trainBrow(const DataSet& data, uint32_t seed, const DetectorTables* detector, const std::string& outDir,
               std::string& log);

}  // namespace train

#endif
