// Scoring of the trained tables on data they were not trained on: composites
// of held-out faces pasted into held-out face-free photos (boxes and eyes
// known), the face-free photos alone, and the op-18 similarity of faces.
#ifndef FACELIB_TOOLS_TRAIN_EVALUATE_H
#define FACELIB_TOOLS_TRAIN_EVALUATE_H

#include "common.h"
#include "engines.h"
#include "video.h"

#include <string>
#include <vector>

namespace train {

struct TruthFace {
    double x1, y1, x2, y2;      // box: eyes at 0.3 / 0.7 of the width, 0.35 of the height
    double lx, ly, rx, ry;      // eyes (continuous coordinates)
    double roll;                // degrees, positive counter-clockwise on screen
};

struct Scene {
    Image img;
    std::vector<TruthFace> faces;
};

// Pastes 1 to 3 of the faces into a copy of the background (longer side 1280).
Scene makeComposite(const Image& background, const std::vector<const Face*>& faces, Rng& rng, double roll);

bool matches(const FaceRect& det, const TruthFace& t);

// The truth box of a face from its eyes (continuous coordinates), as the
// composites place it.
TruthFace truthFromEyes(double lx, double ly, double rx, double ry);

// The real photos of data/labels/eval_real.txt, cropped, with their faces.
std::vector<Scene> realPhotos(const std::string& fetched, const std::string& labels);

// A face as a teacher placed it: dlib's box and eyes of a video frame.
TruthFace truthFromFrame(const VideoFrame& v);

// A close-up: the part of the image around the face whose shorter side the
// face's box fills by `fill` (the face at a random place inside it), enlarged
// so that the shorter side is 480 pixels.
Scene closeUp(const Image& img, const TruthFace& t, double fill, Rng& rng);

// A close-up cut from the image at its own resolution (never resampled): the
// teacher's box side is `fill` of the crop's shorter side, the crop 4:3 where
// the image has room (else narrower, down to square), the face at its centre
// or, with `centred` false, near a corner of the crop (the box inside it).
// False when no such crop lies inside the image.
bool nativeCloseUp(const Image& img, const TruthFace& t, double fill, bool centred, Rng& rng, Scene& out);

// The close-up set: every fourth of the given video frames and every given
// colour crop, cut by nativeCloseUp at each fill band (the fill drawn within
// the band), centred and off centre; cuts that do not fit are left out. The
// bands beyond 85% draw on a random stream of their own, so that the cuts up
// to 85% stay the same.
constexpr int kFillBandCount = 5;
// 60-70%, 70-80%, 80-85%, and beyond: 85-95%, 95-100%.
constexpr double kFillBands[kFillBandCount + 1] = {0.6, 0.7, 0.8, 0.85, 0.95, 1.0};
struct CloseUp {
    Scene scene;
    int source;   // 0 video frames, 1 colour face crops
    int band;     // fill band 0 .. kFillBandCount - 1
    bool centred;
    double fill;  // the teacher's box side over the cut's shorter side
};
std::vector<CloseUp> nativeCloseUps(const std::vector<VideoFrame>& frames, const std::vector<const Face*>& faces,
                                    const std::string& data);

// Box fit of a detection against the teacher's box: side within 0.8 to 1.25
// of the teacher's and centre within 15% of the teacher's side; and the IoU.
bool fits(const FaceRect& det, const TruthFace& t);
double iou(const FaceRect& det, const TruthFace& t);

struct DetectionScore {
    int faces = 0, found = 0, falseDetections = 0, images = 0;
    int fitted = 0, iou50 = 0;   // of the found faces
    int eyesTried = 0, eyesGood = 0;
    void add(const DetectionScore& o);
    std::string text(const std::string& what) const;
};

DetectionScore scoreScene(const Scene& s, const DetectorTables* dt, const BrowTables* bt, bool eyes);

// Similarity of one face against a cluster of five other variants of the same
// face and against clusters of other faces, with the engine's Model table
// (or the one given) and the op-18 arithmetic.
struct SimilarityScore {
    int same = 0, sameAbove008 = 0, sameAbove0059 = 0, sameAbove010 = 0, sameAbove015 = 0;
    int other = 0, otherBelow0059 = 0, otherBelow008 = 0;
    double sameMedian = 0, otherMedian = 0;
    std::string text(const std::string& what) const;
};
SimilarityScore scoreSimilarity(const std::vector<const Face*>& faces, const int16_t* model, uint32_t seed);
// The similarities behind it: entry [i][j] is face i's query variant against
// face j's cluster (NaN where the arithmetic gives none).
std::vector<std::vector<float>> similarityMatrix(const std::vector<const Face*>& faces, const int16_t* model,
                                                 uint32_t seed);

// The same on held-out video frames: a frame against clusters of five frames
// of the same person from another part of the held-out frames (the other
// half of franck.mp4's last fifth; the other one of the two videos of the
// second person), and against clusters of the other person and of the
// held-out faces' variants.
// With `located`, every frame is cut at the eyes that the detector and the eye
// locator (tables dt, bt; null: built-in) find, as at run time; frames where
// they find none are left out.
SimilarityScore scoreVideoSimilarity(const std::vector<VideoFrame>& held, const std::string& fetched,
                                     const std::vector<const Face*>& others, const int16_t* model, uint32_t seed,
                                     bool located = false, const DetectorTables* dt = nullptr,
                                     const BrowTables* bt = nullptr);

}  // namespace train

#endif
