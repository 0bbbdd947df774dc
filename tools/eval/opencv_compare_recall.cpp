// Recall of our detector against OpenCV's LBP frontal cascade on the
// evaluation data of the table tools: the hand-checked real photos of
// data/labels/eval_proposals.txt, the frontal composites of held-out faces in
// held-out face-free photos (the same scenes, in the same order, as the
// evaluation program's), one face per photo by size, the close-ups of held-out
// video frames and face crops at their own resolution by fill band (the
// evaluation program's), and the face-free photos alone (false detections only). Boxes match under the evaluation program's
// rule; a looser rule is shown beside it, false detections use the strict one.
//   fd_opencv_compare_recall [--data data/fetched] [--labels data/labels] [--scenes 60]
// OpenCV runs on the detector's working image (same size, same sampling, grey
// without the skin gate) with 1.25, 3 neighbours, one thread, in two forms:
// smallest size 31 as given (its 45 x 45 window is the real floor), and the
// image enlarged by window / 31 so that its smallest face is 31 working pixels.
#include "common.h"
#include "engines.h"
#include "evaluate.h"
#include "opencv_compare_grey.h"

#include <QCoreApplication>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace train;

namespace {

struct OpenCvSide {
    cv::CascadeClassifier cascade;
    bool from31 = false;

    std::vector<FaceRect> detect(const Image& img)
    {
        // The frame as the face library passes it: width cut to a multiple of 4.
        const int W = img.w & ~3, H = img.h;
        std::vector<FaceRect> out;
        if (W < 4 || H < 1)
            return out;
        cv::Mat rgb(H, W, CV_8UC3);
        for (int y = 0; y < H; ++y)
            std::copy(img.row(y), img.row(y) + 3 * W, rgb.ptr<uint8_t>(y));
        const cv::Mat grey = fdcompare::workingGrey(rgb);
        const int nw = grey.cols, nh = grey.rows;
        const cv::Size window = cascade.getOriginalWindowSize();
        double up = 1.0;
        std::vector<cv::Rect> faces;
        if (from31 && window.width > 31) {
            up = window.width / 31.0;
            cv::Mat big;
            cv::resize(grey, big, cv::Size(), up, up, cv::INTER_LINEAR);
            cascade.detectMultiScale(big, faces, 1.25, 3, 0, window);
        } else {
            cascade.detectMultiScale(grey, faces, 1.25, 3, 0, cv::Size(31, 31));
        }
        const double sx = double(W) / nw / up, sy = double(H) / nh / up;
        for (const cv::Rect& r : faces) {
            FaceRect f;
            f.x1 = int(r.x * sx);
            f.y1 = int(r.y * sy);
            f.x2 = std::min(W - 1, int((r.x + r.width) * sx) - 1);
            f.y2 = std::min(H - 1, int((r.y + r.height) * sy) - 1);
            out.push_back(f);
        }
        return out;
    }
};

// A looser rule than the evaluation program's, in case a detector's boxes sit
// differently around the face: the detection's centre lies in the true box
// and its width is 0.5 to 2.5 times the true width.
bool loosely(const FaceRect& d, const TruthFace& t)
{
    const double cx = 0.5 * (d.x1 + d.x2), cy = 0.5 * (d.y1 + d.y2);
    const double ratio = (d.x2 - d.x1 + 1) / (t.x2 - t.x1);
    return cx >= t.x1 && cx <= t.x2 && cy >= t.y1 && cy <= t.y2 && ratio >= 0.5 && ratio <= 2.5;
}

int countFound(const std::vector<FaceRect>& det, const std::vector<TruthFace>& truth,
               bool (*rule)(const FaceRect&, const TruthFace&), std::vector<char>& used)
{
    int found = 0;
    used.assign(det.size(), 0);
    for (const TruthFace& t : truth)
        for (size_t i = 0; i < det.size(); ++i)
            if (!used[i] && rule(det[i], t)) {
                used[i] = 1;
                ++found;
                break;
            }
    return found;
}

struct Tally {
    int images = 0, faces = 0, found = 0, foundLoose = 0, falseDetections = 0;
    void add(const std::vector<FaceRect>& det, const std::vector<TruthFace>& truth)
    {
        ++images;
        faces += int(truth.size());
        std::vector<char> used;
        foundLoose += countFound(det, truth, loosely, used);
        found += countFound(det, truth, matches, used);
        for (char u : used)
            falseDetections += !u;
    }
    std::string text() const
    {
        char b[200];
        if (faces > 0)
            std::snprintf(b, sizeof b, "%3d/%-3d found (%5.1f%%; loose rule %5.1f%%), %3d false in %d images", found,
                          faces, 100.0 * found / faces, 100.0 * foundLoose / faces, falseDetections, images);
        else
            std::snprintf(b, sizeof b, "%3d false in %d images", falseDetections, images);
        return b;
    }
};

struct Sides {
    Tally ours, cv, cv31;
};

void scoreAll(Sides& s, const Image& img, const std::vector<TruthFace>& truth, OpenCvSide& cv, OpenCvSide& cv31)
{
    s.ours.add(detectFaces(img, nullptr), truth);
    s.cv.add(cv.detect(img), truth);
    s.cv31.add(cv31.detect(img), truth);
}

void print(const char* what, const Sides& s)
{
    std::printf("%s\n  ours                      %s\n  OpenCV LBP (minSize 31)   %s\n  OpenCV LBP (from 31)      %s\n",
                what, s.ours.text().c_str(), s.cv.text().c_str(), s.cv31.text().c_str());
}

// Boxes of data/labels/eval_proposals.txt: name x1 y1 x2 y2 lx ly rx ry, or "none".
bool realPhotos(const std::string& data, const std::string& labels, Sides& s, OpenCvSide& cv, OpenCvSide& cv31)
{
    const std::map<std::string, std::string> files = {{"astronaut", "skimage/astronaut.png"},
                                                      {"faceid", "human/screenshot-faceid.jpg"},
                                                      {"facedetect", "human/screenshot-facedetect.jpg"}};
    std::ifstream in(labels + "/eval_proposals.txt");
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string name;
        ls >> name;
        const auto it = files.find(name);
        Image img;
        if (it == files.end() || !loadImage(data + "/" + it->second, img)) {
            std::printf("  (skipped %s: no such photo)\n", name.c_str());
            continue;
        }
        std::vector<TruthFace> truth;
        TruthFace t{};
        if (ls >> t.x1 >> t.y1 >> t.x2 >> t.y2 >> t.lx >> t.ly >> t.rx >> t.ry)
            truth.push_back(t);
        scoreAll(s, img, truth, cv, cv31);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string data = "data/fetched", labels = "data/labels";
    std::string cascadePath = "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml";
    int scenes = 60;
    if (!train::optionsHaveValues(argc, argv))
        return 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--data")
            data = argv[i + 1];
        else if (a == "--labels")
            labels = argv[i + 1];
        else if (a == "--scenes")
            scenes = std::stoi(argv[i + 1]);
        else if (a == "--cascade")
            cascadePath = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    cv::setNumThreads(1);
    OpenCvSide cv, cv31;
    cv31.from31 = true;
    if (!cv.cascade.load(cascadePath) || !cv31.cascade.load(cascadePath)) {
        std::fprintf(stderr, "cannot load %s (apt-get install opencv-data)\n", cascadePath.c_str());
        return 1;
    }
    std::printf("OpenCV %s, cascade %s (window %d x %d)\n", CV_VERSION, cascadePath.c_str(),
                cv.cascade.getOriginalWindowSize().width, cv.cascade.getOriginalWindowSize().height);

    Sides real;
    if (realPhotos(data, labels, real, cv, cv31))
        print("real photos (eval_proposals.txt)", real);
    else
        std::printf("no %s/eval_proposals.txt\n", labels.c_str());

    DataSet set;
    std::vector<Face> held;
    std::string error;
    if (!loadDataSet(data, labels, 5, set, held, error) || held.empty() || set.heldNegatives.empty()) {
        std::printf("no composites: %s\n", error.empty() ? "no held-out faces or photos" : error.c_str());
        return 0;
    }
    std::vector<const Face*> heldPtr;
    for (const Face& f : held)
        heldPtr.push_back(&f);

    // The evaluation program's scenes: same seed, same draws, same order.
    Rng rng(777);
    size_t next = 0;
    Sides frontal;
    for (int i = 0; i < scenes; ++i) {
        std::vector<const Face*> fs;
        const int k = 1 + rng.below(3);
        for (int j = 0; j < k; ++j)
            fs.push_back(heldPtr[next++ % heldPtr.size()]);
        const Scene s = makeComposite(set.heldNegatives[i % set.heldNegatives.size()], fs, rng, 0.0);
        scoreAll(frontal, s.img, s.faces, cv, cv31);
    }
    print("frontal composites (1 to 3 held-out faces, boxes 70-300 px in 1280)", frontal);

    Sides bySize[3];
    for (int i = 0; i < scenes; ++i) {
        const Scene s = makeComposite(set.heldNegatives[(i + 3) % set.heldNegatives.size()],
                                      {heldPtr[next++ % heldPtr.size()]}, rng, 0.0);
        if (s.faces.empty())
            continue;
        const double w = s.faces[0].x2 - s.faces[0].x1;
        scoreAll(bySize[w < 110 ? 0 : w < 180 ? 1 : 2], s.img, s.faces, cv, cv31);
    }
    print("single face, box 70-110 px in 1280 (35-55 working px)", bySize[0]);
    print("single face, box 110-180 px in 1280", bySize[1]);
    print("single face, box 180-300 px in 1280", bySize[2]);

    std::vector<VideoFrame> frames;
    for (const VideoFrame& v : loadVideoFrames(labels))
        if (v.held)
            frames.push_back(v);
    Sides bands[kFillBandCount];
    for (const CloseUp& c : nativeCloseUps(frames, heldPtr, data))
        scoreAll(bands[c.band], c.scene.img, c.scene.faces, cv, cv31);
    for (int b = 0; b < kFillBandCount; ++b) {
        char what[120];
        std::snprintf(what, sizeof what, "close-ups at their own resolution, fill %.0f-%.0f%%",
                      100 * kFillBands[b], 100 * kFillBands[b + 1]);
        print(what, bands[b]);
    }

    Sides empty;
    for (const Image& photo : set.heldNegatives) {
        const Image v[4] = {photo, flipImage(photo), rotate90(photo), rotate90(rotate90(photo))};
        for (const Image& im : v) {
            const double k = 1280.0 / std::max(im.w, im.h);
            scoreAll(empty, resizeBilinear(toRgb(im), int(im.w * k) & ~3, int(im.h * k)), {}, cv, cv31);
            scoreAll(empty, toRgb(im), {}, cv, cv31);
        }
    }
    print("held-out face-free photos alone (as is, mirrored, turned; at 1280 and as they are)", empty);
    return 0;
}
