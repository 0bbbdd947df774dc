// Trains the face detector's tables: model0 with AddModel_0, and model45 with
// AddModel_45, in the engine's layouts.
#ifndef FACELIB_TOOLS_TRAIN_DETECTOR_H
#define FACELIB_TOOLS_TRAIN_DETECTOR_H

#include "common.h"

#include <string>

namespace train {

struct DetectorOptions {
    uint32_t seed = 20261219;
    int rendersPerFace = 150;
    int rendersPerVideoFace = 40;
    int negativesPerStage = 40000;
    int nearFromStage = 3;       // near-face windows are negatives from this stage on
    double nearShare = 0.3;      // at most this share of a stage's negatives
    bool tilted = true;
};

// Writes model0.bin, AddModel_0.bin, model45.bin, AddModel_45.bin into outDir.
bool trainDetector(const DataSet& data, const DetectorOptions& opt, const std::string& outDir, std::string& log);

}  // namespace train

#endif
