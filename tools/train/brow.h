// Trains the eye locator's brow cascade: ClassifieirValBrow, FeaXYBrow,
// LayerThreshBrow and LayerThreshBrow1.
#ifndef FACELIB_TOOLS_TRAIN_BROW_H
#define FACELIB_TOOLS_TRAIN_BROW_H

#include "common.h"

#include <string>

namespace train {

// The defaults are the recipe of the shipped tables; the tables before it
// come from videoPositives = false, shiftY = 0, bandShare = 0 and the crops'
// labels as they were read (facelib_train --brow-labels raw).
struct BrowOptions {
    // Non-empty: the eye search regions of the training faces are cut at the
    // boxes this detector (tables read from the folder) reports for them in
    // composites, as at run time, in place of boxes drawn around the eyes.
    std::string detectorDir;
    // The videos' training frames as more positives; `tune` leaves their
    // tuning frames (the fourth fifth) out.
    bool videoPositives = true;
    bool tune = false;
    // The positives' eye point lies this many eye distances below the eye:
    // the cascade's windows fire around a point below the eye (by 0.02 to
    // 0.03 of the eye distance on the tuning faces), which this moves back up.
    double shiftY = 0.03;
    // Windows near an eye whose eye point lies bandMin eye distances or more
    // from it are negatives from stage bandFrom on, up to bandShare of them.
    double bandShare = 0.3, bandMin = 0.15;
    int bandFrom = 3;
    // The share of the validation eye windows each stage may lose.
    double stageLoss = 0.025;
};

bool trainBrow(const DataSet& data, uint32_t seed, const std::string& outDir, std::string& log,
               const BrowOptions& opt = BrowOptions());

}  // namespace train

#endif
