// Trains the recognition engine's projection table Model (560 x 2080 int16),
// and computes the histogram of a face variant with the engine's own
// normalisation and histogram code.
#ifndef FACELIB_TOOLS_TRAIN_MODEL_H
#define FACELIB_TOOLS_TRAIN_MODEL_H

#include "common.h"

#include <array>
#include <string>
#include <vector>

namespace train {

// A face variant: the face rendered with jitter, relighting and mirroring,
// and its eye pair as the eye locator would report it.
struct FaceShot {
    Grey grey;
    int lx, ly, rx, ry;
};
FaceShot renderShot(const Face& f, Rng& rng, bool jitter);
// A whole grey frame with the teacher's eyes (continuous coordinates), rounded
// to pixel indices; with `jitter`, moved by up to 3.5% of the eye distance as
// an eye locator's error.
FaceShot frameShot(const Image& frame, double lx, double ly, double rx, double ry, Rng* jitter = nullptr);
// 4160 histogram bins of a shot (PrepareFace and GenerateHistogram).
std::vector<uint8_t> shotHistogram(const FaceShot& s);

bool trainModel(const DataSet& data, uint32_t seed, const std::string& outDir, std::string& log);

}  // namespace train

#endif
