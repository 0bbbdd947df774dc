// Trains the eye locator's brow cascade: ClassifieirValBrow, FeaXYBrow,
// LayerThreshBrow and LayerThreshBrow1.
#ifndef FACELIB_TOOLS_TRAIN_BROW_H
#define FACELIB_TOOLS_TRAIN_BROW_H

#include "common.h"

#include <string>

namespace train {

struct BrowOptions {
    // Non-empty: the eye search regions of the training faces are cut at the
    // boxes this detector (tables read from the folder) reports for them in
    // composites, as at run time, in place of boxes drawn around the eyes.
    std::string detectorDir;
    // The videos' training frames as more positives; `tune` leaves their
    // tuning frames (the fourth fifth) out.
    bool videoPositives = false;
    bool tune = false;
    // The positives' eye point lies this many eye distances below the eye:
    // a cascade whose windows fire around a point below the eye (a bias
    // of the trained cascade, not of the labels) is moved back up.
    double shiftY = 0;
};

bool trainBrow(const DataSet& data, uint32_t seed, const std::string& outDir, std::string& log,
               const BrowOptions& opt = BrowOptions());

}  // namespace train

#endif
