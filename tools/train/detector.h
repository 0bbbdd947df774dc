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
    int negativesPerStage = 50000;
    int nearFromStage = 3;       // near-face windows are negatives from this stage on
    double nearShare = 0.3;      // at most this share of a stage's negatives
    // Both verifiers sit this far (half-log-odds units in stump units of 1e6)
    // above the point that keeps their share of the training faces: the
    // training faces pass far more easily than unseen ones.
    int32_t verifierMargin = 1500000;
    size_t verifierNegatives = 40000;   // upright verifier: windows of the cascade's false positives (with twins)
    bool tilted = true;
};

// Writes model0.bin, AddModel_0.bin, model45.bin, AddModel_45.bin into outDir.
bool trainDetector(const DataSet& data, const DetectorOptions& opt, const std::string& outDir, std::string& log);

}  // namespace train

#endif
