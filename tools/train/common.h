// Shared pieces of the table trainer and the evaluation program: images, the
// labelled data sets, a portable deterministic random source, and the
// detector's run-time image path (grey conversion with the skin gate, the
// working-image and level samplers, the skin mask, LBP codes) as the face
// detector computes it, so that training sees exactly the windows the scan sees.
#ifndef FACELIB_TOOLS_TRAIN_COMMON_H
#define FACELIB_TOOLS_TRAIN_COMMON_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace train {

// Portable random numbers: the raw outputs of mt19937 only (library
// distributions differ between implementations), so a seed gives the same
// tables everywhere.
class Rng {
public:
    explicit Rng(uint32_t seed);
    uint32_t next();
    double uniform();                       // [0, 1)
    double uniform(double a, double b);     // [a, b)
    int below(int n);                       // 0 .. n - 1
    double normal();                        // standard normal (Box-Muller)
    bool chance(double p) { return uniform() < p; }

private:
    uint32_t mt_[624];
    int index_;
};

struct Image {
    int w = 0, h = 0, channels = 3;         // 3: packed R, G, B; 1: grey
    std::vector<uint8_t> px;
    uint8_t* row(int y) { return px.data() + static_cast<size_t>(y) * w * channels; }
    const uint8_t* row(int y) const { return px.data() + static_cast<size_t>(y) * w * channels; }
};

bool loadImage(const std::string& path, Image& out);   // RGB
// The words of each line of a text file, without empty lines and lines that
// start with '#'. False when the file cannot be read.
bool readLines(const std::string& path, std::vector<std::vector<std::string>>& rows);
bool savePpm(const std::string& path, const Image& img);
Image cropImage(const Image& img, int x1, int y1, int x2, int y2);
Image flipImage(const Image& img);                         // left-right
Image rotate90(const Image& img);                          // clockwise
Image resizeBilinear(const Image& img, int nw, int nh);
Image toRgb(const Image& img);

// A labelled face: its image and its two eye centres (left = smaller x),
// continuous pixel coordinates (pixel centres at +0.5).
struct Face {
    Image img;
    double lx, ly, rx, ry;
    int id;             // distinct face number
    bool colour;
    std::string origin;
};

// A photo with its faces' boxes as the detector should report them (eyes at
// 0.3 and 0.7 of the width, 0.35 of the height; continuous coordinates).
struct FaceBox {
    double x1, y1, x2, y2;
};
struct BoxedPhoto {
    Image img;
    std::vector<FaceBox> faces;
};

// Sampled training frames of the videos (never the held-out last fifth).
struct VideoSet {
    std::vector<Face> faces;          // each frame's face as a crop; id: person * 100000 + sample number
    std::vector<BoxedPhoto> frames;   // whole frames, for near-face negatives and backgrounds
    std::vector<std::array<double, 4>> frameEyes;   // the frames' eyes: lx ly rx ry, continuous coordinates
    std::vector<char> frameTuning;    // the frame lies in the fourth fifth (the videos' tuning split)
};

struct DataSet {
    std::vector<Face> faces;          // all labelled faces
    std::vector<Image> negatives;     // face-free photos used for training
    std::vector<Image> detectorNegatives;   // more face-free photos, for the detector only
    std::vector<Image> heldNegatives; // face-free photos kept for evaluation
    std::vector<Image> tuneNegatives; // face-free photos the detector's settings are chosen on
    std::vector<Image> extraHeldNegatives;   // more face-free photos kept for evaluation
    std::vector<Image> nonFaceCrops;  // the LFW non-face crops
    VideoSet video;
};

// Reads data/fetched and data/labels. Faces whose index is divisible by
// `holdEvery` (when > 0) go to heldFaces instead of faces. The crops' eye
// labels were read off enlarged copies as scaled pixel indices, which puts
// them 0.375 (LFW, 4 times) and 0.25 (facematch, 2 times) source pixels right
// of and below the point the teacher marked; `centredLabels` maps them back.
bool loadDataSet(const std::string& fetched, const std::string& labels, int holdEvery, DataSet& train,
                 std::vector<Face>& heldFaces, std::string& error, bool centredLabels = false);

// The 200 grey 25 x 25 crops of scikit-image's lfw_subset.npy (faces 0..99).
bool loadLfwSubset(const std::string& path, std::vector<Image>& out);

// ---- The detector's image path ------------------------------------------

// Working image of Process: nearest-neighbour downscale to at most 640 on the
// longer side and grey conversion with the skin gate. The frame's width is
// cut to a multiple of 4 first, as the face library does.
struct Grey {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};
uint8_t gatedGrey(int r, int g, int b);
// Plain grey conversion (no skin gate), as the eye locator and the recognition
// engine convert their frames.
Grey plainGrey(const Image& rgb);
Grey workingImage(const Image& rgb, int* scaleOut = nullptr);
// Level image of face size s (ResizeImage of the scan).
Grey levelImage(const Grey& work, int s);
// LBP code of pixel (x, y) of a grey plane with row stride `stride`.
inline uint8_t lbpCode(const uint8_t* p, int stride)
{
    const int c = p[0];
    uint8_t code = 0;
    if (p[-stride - 1] > c) code |= 1;
    if (p[-stride] > c) code |= 2;
    if (p[-stride + 1] > c) code |= 4;
    if (p[1] > c) code |= 8;
    if (p[stride + 1] > c) code |= 16;
    if (p[stride] > c) code |= 32;
    if (p[stride - 1] > c) code |= 64;
    if (p[-1] > c) code |= 128;
    return code;
}
inline uint8_t rotCode(uint8_t c) { return static_cast<uint8_t>((c >> 2) | ((c & 3) << 6)); }

// The 324 codes at window positions (x, y), 1..18, of a 20 x 20 window,
// index (y - 1) * 18 + (x - 1).
constexpr int kPositions = 324;
void windowCodes(const uint8_t* win20, uint8_t* codes);
inline int posIndex(int x, int y) { return (y - 1) * 18 + (x - 1); }

// Detector face sizes and the verifiers' normalised Haar values.
extern const int kFaceSizes[15];
uint32_t fastSqrt(uint32_t v);
struct Haar {
    int type, X, Y, DX, DY;
};
// Integral image of the 20 x 20 window; returns false when the window is flat
// (the verifier refuses it), else the norm.
bool verifierNorm(const uint8_t* win20, int32_t* ii, int32_t* norm);
int32_t haarValue(const int32_t* ii, const Haar& f);
void mirrorWindow(const uint8_t* in, uint8_t* out);     // (i, j) <- (i, 19 - j)
void transposeWindow(const uint8_t* in, uint8_t* out);  // (i, j) <- (j, i)
void turnWindow(const uint8_t* in, uint8_t* out);       // (i, j) <- (j, 19 - i)

// The command-line tools take options in pairs, every option with a value: false
// (and a message) when the last word has none (say a lone --help).
bool optionsHaveValues(int argc, char** argv);

// Writes / reads a whole file.
bool writeFile(const std::string& path, const void* data, size_t n);
bool readFile(const std::string& path, std::vector<uint8_t>& out);

}  // namespace train

#endif
