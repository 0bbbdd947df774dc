// Trains the recognition engine's projection table Model (560 x 2080 int16),
// and computes the histogram of a face variant with the engine's own
// normalisation and histogram code.
#ifndef FACELIB_TOOLS_TRAIN_MODEL_H
#define FACELIB_TOOLS_TRAIN_MODEL_H

#include "common.h"
#include "video.h"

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

// How Model is trained. The defaults give the shipped table; they were chosen
// on the tuning split (facelib_train --tune 1, facelib_eval --tune 1). What
// moves the figures is the video samples' share of the PCA: the components
// that tell the two people apart are kept only when they carry enough of the
// variance. One render per frame (a share of 16%) brought a frame against the
// other person's clusters from 89% to 100% below 0.059 and against all other
// clusters from 94% to 99%, the tuning faces against each other's clusters
// from 82.6% to 81.4%; all frames (20%) gave 100% and 77%, a PCA of still
// faces only 7% and 84.5%. More components (1000, 1200), fewer kept directions
// (150, 300), the two people weighed as 4 or 16 faces in the between-class
// scatter, other regularisations and the located eyes changed nothing or did worse.
struct ModelOptions {
    int framesPerPerson = 400;   // the videos' training frames per person, spread over time; 0: all
    // The share of the within-class scatter that comes from the two people's
    // frames (the rest from the synthetic variants of the still faces): 0.02
    // and 0.1 did no better on the tuning split.
    double realShare = 0.05;
    int frameVariants = 1;       // synthetic renders of each frame's face besides the frame itself
    bool locatedEyes = false;    // cut the frames at the eyes the detector and eye locator find
    double personWeight = 1;     // weight of each video person's mean in the between-class scatter (a still face: 1)
    int pcaDims = 800;           // principal components kept before the discriminant analysis
    int keep = 560;              // discriminant directions kept (the rest of the 560 rows share them)
    double reg = 0.01;           // regularisation of the within-class scatter, times its mean eigenvalue
    double videoPcaShare = -1;   // the video samples' share of the mean and the PCA (< 0: their number's)
    // "frames=800,share=0.1,variants=2,located=1,weight=4,keep=300,reg=0.02,pca=0.08,dims=1000"; false on an unknown key.
    bool parse(const std::string& recipe, std::string& error);
};

// Trains Model on the still faces and the videos' two people (frames read from
// `fetched` one at a time). False when a frame cannot be read or the table not written.
bool trainModel(const std::vector<Face>& faces, const std::array<std::vector<VideoFrame>, 2>& people,
                const std::string& fetched, const ModelOptions& opt, uint32_t seed, const std::string& outDir,
                std::string& log);

}  // namespace train

#endif
