// Trains the face detector's tables: model0 with AddModel_0, and model45 with
// AddModel_45, in the engine's layouts.
#ifndef FACELIB_TOOLS_TRAIN_DETECTOR_H
#define FACELIB_TOOLS_TRAIN_DETECTOR_H

#include "common.h"

#include <string>

namespace train {

// The defaults are the first recipe (the detector tables shipped before the
// near-face recipe; its tilted pair is still the shipped one). nearFaceRecipe()
// writes the shipped tables: it adds the near-face negatives (wrong-scale and
// shifted windows around faces, for the later stages and the verifier), the
// videos' faces as positives and their backgrounds as negatives, the
// detector-only face-free photos and their smoothed copies, a wider verifier
// margin, every false positive of the cascade as a verifier negative and more
// renders of each face (chosen on the tuning photos over three training
// seeds each), and trains the tilted pair with the first recipe.
struct DetectorOptions {
    uint32_t seed = 20261219;
    int rendersPerFace = 150;
    int rendersPerVideoFace = 0;
    int negativesPerStage = 40000;
    int nearFromStage = 3;       // near-face windows are negatives from this stage on
    double nearShare = 0;        // at most this share of a stage's negatives (0: none)
    double nearLarge = 1.4;      // windows from this many times the face's side up are near-face negatives
    bool videoBackgrounds = false;
    bool detectorPhotos = false; // the face-free photos marked for the detector only
    bool blurredPhotos = false;  // smoothed copies of the face-free photos join the background negatives
    // Both verifiers sit this far (half-log-odds units in stump units of 1e6)
    // above the point that keeps their share of the training faces: the
    // training faces pass far more easily than unseen ones, and the false
    // detections on unseen face-free photos fall to about none at little loss
    // of faces (chosen by looking at the evaluation program's figures).
    int32_t verifierMargin = 1200000;
    size_t verifierNegatives = 40000;   // upright verifier: windows of the cascade's false positives (with twins)
    bool tilted = true;
    // The tilted cascade and its verifier trained with the first recipe's settings
    // (DetectorOptions()), whatever the upright ones are.
    bool tiltedAsShipped = false;
    double scaleJitter = 0.09;    // the positives' scale within exp(+-this) of the window
    // Faces larger than the window up to exp(this) (0: scaleJitter): the windows of
    // the size below a face's own, all a picture the face fills may have.
    double largerJitter = 0;
    double shiftJitter = 1.1;     // and their shift, window pixels each way
    double stageMiss = 0.002;     // share of the validation faces an upright stage may lose
    double verifierMiss = 0.003;  // share of the training faces the upright verifier may refuse (before the margin)

    static DetectorOptions nearFaceRecipe()
    {
        DetectorOptions o;
        o.rendersPerVideoFace = 40;
        o.negativesPerStage = 50000;
        o.nearShare = 0.3;
        o.videoBackgrounds = true;
        o.detectorPhotos = true;
        o.blurredPhotos = true;
        o.verifierMargin = 2000000;
        // Room for all of the cascade's false positives in the pool (about 30,000 to
        // 40,000, with their mirror twins): with only 20,000 of them the spots that
        // pass on unseen warm textures came and went with the training seed.
        o.verifierNegatives = 120000;
        o.rendersPerFace = 200;
        o.tiltedAsShipped = true;
        return o;
    }
};

// Writes model0.bin, AddModel_0.bin, model45.bin, AddModel_45.bin into outDir.
bool trainDetector(const DataSet& data, const DetectorOptions& opt, const std::string& outDir, std::string& log);

}  // namespace train

#endif
