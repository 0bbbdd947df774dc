// facelib_eval: scores the tables on data that training never saw.
//   facelib_eval [--data data/fetched] [--labels data/labels]
//                [--detector DIR] [--brow DIR] [--model FILE] [--scenes N]
//                [--tune 1]   (the tuning split of the training faces)
//                [--centred-labels 1]   (see loadDataSet)
//                [--eyes N]   (only the eye report: N single-face composites per
//                              face and every video frame, errors by source)
//                [--closeups 1]   (only the close-up report, with the scan's
//                                  windows near every missed face)
//                [--strangers 1]  (only the report on persons who are not named
//                                  being given a name)
// Without --detector/--brow/--model the engines' built-in tables are scored.
#include "common.h"
#include "engines.h"
#include "evaluate.h"

#include "ostrel/facerecognition.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

using namespace train;

namespace {

// Both corners are inclusive: columns x1 to x2 and rows y1 to y2 are painted, one pixel thick. The
// image must hold three bytes per pixel, since the offset in a row is 3 * x.
void drawBox(Image& im, int x1, int y1, int x2, int y2, uint8_t r, uint8_t g, uint8_t b)
{
    auto put = [&](int x, int y) {
        // Clipping is per pixel, so a box that runs over the picture's edge still shows the sides
        // that lie inside it.
        if (x < 0 || y < 0 || x >= im.w || y >= im.h)
            return;
        uint8_t* p = im.row(y) + 3 * x;
        p[0] = r;
        p[1] = g;
        p[2] = b;
    };
    for (int x = x1; x <= x2; ++x) {
        put(x, y1);
        put(x, y2);
    }
    for (int y = y1; y <= y2; ++y) {
        put(x1, y);
        put(x2, y);
    }
}

// The scene with the teacher's boxes (green), the detections (red) and their eyes (yellow).
void drawDetections(const Scene& s, const DetectorTables* dt, const BrowTables* bt, const std::string& path)
{
    // Drawing goes to an RGB copy, because drawBox writes three bytes per pixel.
    Image im = toRgb(s.img);
    for (const TruthFace& t : s.faces) {
        // The truth box's right and bottom edges count as exclusive here, hence the - 1: x1 = 10
        // and x2 = 20 paint columns 10 to 19.
        drawBox(im, static_cast<int>(t.x1), static_cast<int>(t.y1), static_cast<int>(t.x2) - 1,
                static_cast<int>(t.y2) - 1, 0, 255, 0);
        // e only picks the eye, 0 for the left one and 1 for the right one. Each is marked by a 3
        // by 3 outline whose middle pixel keeps the picture's colour.
        for (double e : {0.0, 1.0}) {
            const int x = static_cast<int>(e ? t.rx : t.lx), y = static_cast<int>(e ? t.ry : t.ly);
            drawBox(im, x - 1, y - 1, x + 1, y + 1, 0, 255, 0);
        }
    }
    // Detection runs again on s.img, not on im, so the green marks drawn above cannot influence
    // what is found.
    for (const FaceRect& r : detectFaces(s.img, dt)) {
        drawBox(im, r.x1, r.y1, r.x2, r.y2, 255, 0, 0);
        EyePair e;
        // A detection whose eyes are not located keeps its red box and gets no yellow marks.
        if (locateEyes(s.img, r, bt, e)) {
            drawBox(im, e.leftX - 2, e.leftY - 2, e.leftX + 2, e.leftY + 2, 255, 255, 0);
            drawBox(im, e.rightX - 2, e.rightY - 2, e.rightX + 2, e.rightY + 2, 255, 255, 0);
        }
    }
    savePpm(path, im);
}


// ---- Eye report: where the eye errors come from ---------------------------

// One located face: the errors of both eyes in units of the eye distance.
struct EyeSample {
    int source;      // 0 LFW crops, 1 facematch crops, 2 video frames
    bool found;      // an eye pair came back
    double d;        // teacher's eye distance in pixels
    double e[4];     // left dx, left dy, right dx, right dy
};

const char* const kEyeSources[3] = {"LFW crops", "facematch crops", "video frames"};

// The eyes of `rect` in `img` against the teacher's eyes of t.
EyeSample eyeSample(const Image& img, const FaceRect& rect, const TruthFace& t, const BrowTables* bt, int source)
{
    EyeSample s{};
    s.source = source;
    s.d = std::hypot(t.rx - t.lx, t.ry - t.ly);
    EyePair e;
    s.found = locateEyes(img, rect, bt, e);
    if (s.found) {
        // Eye points are pixel indices; the teacher's are continuous.
        s.e[0] = (e.leftX + 0.5 - t.lx) / s.d;
        s.e[1] = (e.leftY + 0.5 - t.ly) / s.d;
        s.e[2] = (e.rightX + 0.5 - t.rx) / s.d;
        s.e[3] = (e.rightY + 0.5 - t.ry) / s.d;
    }
    return s;
}

bool eyesGood(const EyeSample& s, const double* bias)
{
    if (!s.found)
        return false;
    const double b0 = bias ? bias[0] : 0, b1 = bias ? bias[1] : 0, b2 = bias ? bias[2] : 0, b3 = bias ? bias[3] : 0;
    return std::hypot(s.e[0] - b0, s.e[1] - b1) <= 0.1 && std::hypot(s.e[2] - b2, s.e[3] - b3) <= 0.1;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Per source: the share within 10%, the median error per eye and axis (the
// bias), the spread around it, the share a removed bias would give, and how
// far the misses are off.
void printEyeReport(const std::string& what, const std::vector<EyeSample>& all)
{
    std::printf("%s\n", what.c_str());
    for (int src = 0; src < 3; ++src) {
        std::vector<EyeSample> v;
        for (const EyeSample& s : all)
            if (s.source == src)
                v.push_back(s);
        if (v.empty())
            continue;
        int found = 0, good = 0, goodUnbiased = 0, miss15 = 0, miss30 = 0, missFar = 0, missL = 0, missR = 0;
        std::vector<double> comp[4];
        double d = 0;
        for (const EyeSample& s : v)
            if (s.found) {
                ++found;
                for (int k = 0; k < 4; ++k)
                    comp[k].push_back(s.e[k]);
            }
        double bias[4], spread[4];
        for (int k = 0; k < 4; ++k) {
            bias[k] = median(comp[k]);
            std::vector<double> dev;
            for (double x : comp[k])
                dev.push_back(std::fabs(x - bias[k]));
            spread[k] = median(dev) * 1.4826;   // robust standard deviation
        }
        std::vector<double> ds;
        for (const EyeSample& s : v) {
            ds.push_back(s.d);
            good += eyesGood(s, nullptr);
            goodUnbiased += eyesGood(s, bias);
            if (s.found && !eyesGood(s, nullptr)) {
                const double el = std::hypot(s.e[0], s.e[1]), er = std::hypot(s.e[2], s.e[3]);
                const double worst = std::max(el, er);
                miss15 += worst <= 0.15;
                miss30 += worst > 0.15 && worst <= 0.3;
                missFar += worst > 0.3;
                missL += el > 0.1;
                missR += er > 0.1;
            }
        }
        d = median(ds);
        std::printf("  %-16s %4zu faces (median eye distance %.1f px), pair found %d, within 10%%: %d (%.1f%%); "
                    "with the median offsets removed: %.1f%%\n",
                    kEyeSources[src], v.size(), d, found, good, 100.0 * good / v.size(),
                    100.0 * goodUnbiased / v.size());
        std::printf("    median offset [units of the eye distance]: left (%+.3f, %+.3f) right (%+.3f, %+.3f); "
                    "spread (sd): left (%.3f, %.3f) right (%.3f, %.3f)\n",
                    bias[0], bias[1], bias[2], bias[3], spread[0], spread[1], spread[2], spread[3]);
        std::printf("    misses: worse eye 10-15%% off %d, 15-30%% %d, further %d; left eye off %d, right eye off %d, "
                    "no pair %d\n",
                    miss15, miss30, missFar, missL, missR, static_cast<int>(v.size()) - found);
    }
}

// The detector's box of the face t in img (the first that matches), if any.
bool detectedBox(const Image& img, const TruthFace& t, const DetectorTables* dt, FaceRect& out)
{
    for (const FaceRect& r : detectFaces(img, dt))
        if (matches(r, t)) {
            out = r;
            return true;
        }
    return false;
}

// The box the detector is trained to report for the teacher's eyes.
FaceRect idealBox(const TruthFace& t)
{
    const FaceBox b = boxFromEyes(t.lx, t.ly, t.rx, t.ry);
    return {static_cast<int>(std::lround(b.x1)), static_cast<int>(std::lround(b.y1)),
            static_cast<int>(std::lround(b.x2)) - 1, static_cast<int>(std::lround(b.y2)) - 1};
}

// A close view of the eye band of one face (two eye distances wide, 480 px),
// with squares of +-10% of the eye distance around the teacher's eyes
// (green) and crosses at the eyes found (yellow).
void dumpEyes(const Image& img, const FaceRect& rect, const TruthFace& t, const BrowTables* bt, const std::string& path)
{
    const double d = std::hypot(t.rx - t.lx, t.ry - t.ly);
    const double mx = 0.5 * (t.lx + t.rx), my = 0.5 * (t.ly + t.ry);
    const int x1 = std::max(0, static_cast<int>(mx - d)), y1 = std::max(0, static_cast<int>(my - 0.5 * d));
    const int x2 = std::min(img.w, static_cast<int>(mx + d)), y2 = std::min(img.h, static_cast<int>(my + 0.5 * d));
    if (x2 - x1 < 4 || y2 - y1 < 4)
        return;
    const double k = 480.0 / (x2 - x1);
    Image im = resizeBilinear(toRgb(cropImage(img, x1, y1, x2, y2)), 480, static_cast<int>((y2 - y1) * k));
    const int r = static_cast<int>(0.1 * d * k);
    for (double e : {0.0, 1.0}) {
        const int cx = static_cast<int>(((e ? t.rx : t.lx) - x1) * k), cy = static_cast<int>(((e ? t.ry : t.ly) - y1) * k);
        drawBox(im, cx - r, cy - r, cx + r, cy + r, 0, 255, 0);
        drawBox(im, cx, cy, cx, cy, 0, 255, 0);
    }
    EyePair e;
    if (locateEyes(img, rect, bt, e))
        for (int i = 0; i < 2; ++i) {
            const int cx = static_cast<int>(((i ? e.rightX : e.leftX) + 0.5 - x1) * k);
            const int cy = static_cast<int>(((i ? e.rightY : e.leftY) + 0.5 - y1) * k);
            drawBox(im, cx - 8, cy, cx + 8, cy, 255, 255, 0);
            drawBox(im, cx, cy - 8, cx, cy + 8, 255, 255, 0);
        }
    savePpm(path, im);
}

// Single-face composites (`reps` per face) and every given video frame, with
// the detector's box and with the box the detector is trained to report.
void eyeReport(const std::vector<const Face*>& faces, const std::vector<VideoFrame>& frames, const DataSet& set,
               const std::string& data, const DetectorTables* dt, const BrowTables* bt, int reps,
               const std::string& dump)
{
    struct Item {
        Scene scene;
        int source;
    };
    std::vector<Item> items;
    Rng rng(9001);
    for (int r = 0; r < reps; ++r)
        for (size_t i = 0; i < faces.size(); ++i) {
            Scene s = makeComposite(set.heldNegatives[(r * 7 + i) % set.heldNegatives.size()], {faces[i]}, rng, 0.0);
            if (!s.faces.empty())
                items.push_back({std::move(s), faces[i]->origin.compare(0, 4, "lfw:") == 0 ? 0 : 1});
        }
    for (size_t i = 0; i < frames.size(); i += 2) {
        Scene s;
        if (!loadVideoImage(data, frames[i], s.img))
            continue;
        s.faces.push_back(truthFromFrame(frames[i]));
        items.push_back({std::move(s), 2});
    }
    std::vector<EyeSample> det(items.size()), ideal(items.size());
    std::vector<char> hit(items.size(), 0);
#pragma omp parallel for schedule(dynamic)
    for (long i = 0; i < static_cast<long>(items.size()); ++i) {
        const Scene& s = items[i].scene;
        const TruthFace& t = s.faces[0];
        ideal[i] = eyeSample(s.img, idealBox(t), t, bt, items[i].source);
        FaceRect r;
        if (detectedBox(s.img, t, dt, r)) {
            hit[i] = 1;
            det[i] = eyeSample(s.img, r, t, bt, items[i].source);
        }
    }
    std::vector<EyeSample> found;
    for (size_t i = 0; i < items.size(); ++i)
        if (hit[i])
            found.push_back(det[i]);
    printEyeReport("eyes in the detector's boxes (found faces):", found);
    printEyeReport("eyes in the boxes the detector is trained to report (from the teacher's eyes):", ideal);
    if (dump.empty())
        return;
    int dumped[3] = {0, 0, 0};
    for (size_t i = 0; i < items.size(); ++i) {
        const int src = items[i].source;
        FaceRect r;
        if (dumped[src] >= 12 || !detectedBox(items[i].scene.img, items[i].scene.faces[0], dt, r))
            continue;
        dumpEyes(items[i].scene.img, r, items[i].scene.faces[0], bt,
                 dump + "/eyes-" + std::to_string(src) + "-" + std::to_string(dumped[src]++) + ".ppm");
    }
}

// ---- Close-ups at the pictures' own resolution ------------------------------

// Found and box fit per fill band and source; for every missed face the
// windows near it at each scanned level (visited / given a view / passing the
// cascade / passing the verifiers), from the scan's hooks. The edge counts,
// traces and pictures cover the bands up to 85%.
void closeUpReport(const std::vector<CloseUp>& items, const DetectorTables* dt, const BrowTables* bt,
                   const std::string& dump)
{
    const char* sources[2] = {"video frames", "face crops"};
    std::vector<DetectionScore> scores(items.size());
#pragma omp parallel for schedule(dynamic)
    for (long i = 0; i < static_cast<long>(items.size()); ++i)
        scores[i] = scoreScene(items[i].scene, dt, bt, false);
    DetectionScore byBand[kFillBandCount][2][2], band[kFillBandCount];
    for (size_t i = 0; i < items.size(); ++i) {
        byBand[items[i].band][items[i].source][items[i].centred].add(scores[i]);
        band[items[i].band].add(scores[i]);
    }
    for (int b = 0; b < kFillBandCount; ++b) {
        const std::string name = "fill " + std::to_string(static_cast<int>(kFillBands[b] * 100)) + "-" +
                                 std::to_string(static_cast<int>(kFillBands[b + 1] * 100)) + "%";
        std::printf("%s\n", band[b].text("close-ups at their own resolution, " + name).c_str());
        for (int src = 0; src < 2; ++src)
            for (int c = 1; c >= 0; --c)
                if (byBand[b][src][c].faces > 0)
                    std::printf("  %s\n", byBand[b][src][c].text(std::string(sources[src]) +
                                                                (c ? ", centred" : ", off centre")).c_str());
    }
    // Off-centre faces by the picture edges they lie nearer to: the scan's
    // windows reach the top and left edges, the last row and column of a level
    // are not window positions.
    DetectionScore towards[2][2];   // [nearer the bottom][nearer the right]
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].centred || items[i].band >= 3)
            continue;
        const TruthFace& t = items[i].scene.faces[0];
        const Image& im = items[i].scene.img;
        towards[t.y1 + t.y2 > im.h][t.x1 + t.x2 > im.w].add(scores[i]);
    }
    for (int b = 0; b < 2; ++b)
        for (int r = 0; r < 2; ++r)
            std::printf("  off centre, face towards the %s %s: found %d of %d\n", b ? "bottom" : "top",
                        r ? "right" : "left", towards[b][r].found, towards[b][r].faces);
    int traced = 0, dumped = 0;
    int missesBy[4] = {0, 0, 0, 0};   // misses whose near windows passing the verifiers: 0, 1, 2, 3 or more
    for (size_t i = 0; i < items.size(); ++i) {
        const Scene& s = items[i].scene;
        if (items[i].band >= 3)
            continue;
        const bool missed = scores[i].found < scores[i].faces;
        if (!dump.empty() && (missed || dumped < 12)) {
            drawDetections(s, dt, bt,
                           dump + "/native-" + std::string(missed ? "miss" : "hit") + std::to_string(i) + ".ppm");
            ++dumped;
        }
        if (!missed)
            continue;
        const TruthFace& t = s.faces[0];
        const ScanTrace tr = traceDetection(s.img, dt, [&](const FaceRect& r) { return matches(r, t); });
        int accepted = 0;
        std::string levels;
        for (const ScanTrace::Level& l : tr.levels) {
            accepted += l.accepted;
            if (l.visited == 0 && l.viewed == 0)
                continue;
            char b[120];
            std::snprintf(b, sizeof b, " %d(%dx%d):%d/%d/%d/%d", l.size, l.sw, l.sh, l.visited, l.viewed, l.cascade,
                          l.accepted);
            levels += b;
        }
        ++missesBy[std::min(accepted, 3)];
        if (traced++ < 60)
            std::printf("  missed #%zu %s %s fill %.2f, %dx%d, box side %.0f; near windows per level "
                        "(visited/viewed/cascade/verifiers):%s; faces %zu\n",
                        i, sources[items[i].source], items[i].centred ? "centred" : "off centre", items[i].fill,
                        s.img.w, s.img.h, t.x2 - t.x1, levels.c_str(), tr.faces.size());
    }
    std::printf("misses by the near windows passing the verifiers: none %d, one %d, two %d, three or more %d\n",
                missesBy[0], missesBy[1], missesBy[2], missesBy[3]);
}

// ---- Strangers given a name ------------------------------------------------

// Each held-out face is a person: one query variant and a cluster of five
// other variants (as scoreSimilarity makes them). Every face in turn is the
// stranger, the others are the persons that could be named. For N named
// persons, the share of strangers whose best score against them reaches a
// level: a recognize line gives a name from 0.059 (the recognition
// threshold), add lists a candidate from 0.08, and the API's confidence levels
// are 0 from 0.10 and 1 from 0.15. Up to the number of faces there are, N
// persons are drawn from the others (many draws); beyond, the share p of
// persons reaching the level stands for a larger population: 1 - (1 - p)^N.
void strangerReport(const std::vector<const Face*>& faces, const int16_t* model, const std::string& labels)
{
    std::vector<std::vector<float>> sim = similarityMatrix(faces, model, 99);
    const size_t n = sim.size();
    // Faces of one person (data/labels/same_person.txt) are no strangers to each other.
    std::vector<std::vector<std::string>> groups;
    readLines(labels + "/same_person.txt", groups);
    int samePairs = 0;
    for (const auto& g : groups)
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                if (i != j && std::count(g.begin(), g.end(), faces[i]->origin) &&
                    std::count(g.begin(), g.end(), faces[j]->origin)) {
                    sim[i][j] = std::numeric_limits<float>::quiet_NaN();
                    ++samePairs;
                }
    const float levels[4] = {0.059f, 0.08f, 0.10f, 0.15f};
    const char* what[4] = {"a recognize line (0.059)", "a candidate of add (0.08)", "confidence 0 (0.10)",
                           "confidence 1 (0.15)"};
    std::printf("strangers given a name: %zu held-out faces, each the stranger in turn against the others "
                "(%d pairs of one person left out)\n",
                n, samePairs);
    for (int l = 0; l < 4; ++l) {
        int same = 0;
        std::vector<double> share(n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            same += sim[i][i] >= levels[l];
            int above = 0, count = 0;
            for (size_t j = 0; j < n; ++j)
                if (j != i && !std::isnan(sim[i][j])) {
                    ++count;
                    above += sim[i][j] >= levels[l];
                }
            share[i] = count ? static_cast<double>(above) / count : 0.0;
        }
        std::string line;
        Rng rng(31337);
        for (int N : {1, 10, 30}) {
            if (static_cast<size_t>(N) >= n)
                continue;
            int named = 0, draws = 0;
            for (size_t i = 0; i < n; ++i)
                for (int d = 0; d < 200; ++d) {
                    std::vector<size_t> others;
                    for (size_t j = 0; j < n; ++j)
                        if (j != i)
                            others.push_back(j);
                    others.erase(std::remove_if(others.begin(), others.end(),
                                                [&](size_t j) { return std::isnan(sim[i][j]); }),
                                 others.end());
                    if (static_cast<size_t>(N) > others.size())
                        continue;
                    bool hit = false;
                    for (int k = 0; k < N; ++k) {
                        const size_t pick = k + rng.below(static_cast<int>(others.size()) - k);
                        std::swap(others[k], others[pick]);
                        hit = hit || sim[i][others[k]] >= levels[l];
                    }
                    named += hit;
                    ++draws;
                }
            char b[80];
            std::snprintf(b, sizeof b, " %d persons %.1f%%,", N, 100.0 * named / draws);
            line += b;
        }
        // Each stranger's own share (a share under one in n - 1 reads as none, so
        // this is low for many persons), and the pooled share for every stranger
        // alike (high where some strangers resemble many persons).
        double pooled = 0;
        for (double q : share)
            pooled += q / n;
        for (int N : {10, 100, 1000}) {
            double p = 0;
            for (double q : share)
                p += 1.0 - std::pow(1.0 - q, N);
            char b[120];
            std::snprintf(b, sizeof b, " %d persons %.1f%% to %.1f%% (extrapolated),", N, 100.0 * p / n,
                          100.0 * (1.0 - std::pow(1.0 - pooled, N)));
            line += b;
        }
        line.pop_back();
        std::printf("  %s: the person's own cluster reaches it for %d of %zu; strangers named:%s\n", what[l], same, n,
                    line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string data = "data/fetched", labels = "data/labels", detDir, browDir, modelFile;
    int scenes = 60;
    int eyeReps = 0;   // > 0: only the eye report
    bool closeUpsOnly = false;
    bool strangersOnly = false;
    bool centred = false;   // crops' eye labels mapped back to the points the teacher marked
    bool tune = false;   // score the training faces the brow and Model trainers keep apart
    std::string dump;   // folder for the first composites with their detections drawn
    if (!train::optionsHaveValues(argc, argv))
        return 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--data")
            data = argv[i + 1];
        else if (a == "--labels")
            labels = argv[i + 1];
        else if (a == "--detector")
            detDir = argv[i + 1];
        else if (a == "--brow")
            browDir = argv[i + 1];
        else if (a == "--model")
            modelFile = argv[i + 1];
        else if (a == "--dump")
            dump = argv[i + 1];
        else if (a == "--tune")
            tune = std::string(argv[i + 1]) == "1";
        else if (a == "--centred-labels")
            centred = std::string(argv[i + 1]) == "1";
        else if (a == "--strangers")
            strangersOnly = std::string(argv[i + 1]) == "1";
        else if (a == "--closeups")
            closeUpsOnly = std::string(argv[i + 1]) == "1";
        else if (a == "--eyes")
            eyeReps = std::stoi(argv[i + 1]);
        else if (a == "--scenes")
            scenes = std::stoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    DataSet set;
    std::vector<Face> held;
    std::string error;
    if (!loadDataSet(data, labels, 5, set, held, error, centred)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    DetectorTables dt;
    BrowTables bt;
    std::vector<uint8_t> modelBytes;
    if (!detDir.empty() && !loadDetectorTables(detDir, dt)) {
        std::fprintf(stderr, "cannot read detector tables in %s\n", detDir.c_str());
        return 1;
    }
    if (!browDir.empty() && !loadBrowTables(browDir, bt)) {
        std::fprintf(stderr, "cannot read brow tables in %s\n", browDir.c_str());
        return 1;
    }
    if (!modelFile.empty() && (!readFile(modelFile, modelBytes) || modelBytes.size() != 560 * 2080 * 2)) {
        std::fprintf(stderr, "cannot read %s\n", modelFile.c_str());
        return 1;
    }
    const DetectorTables* dtp = detDir.empty() ? nullptr : &dt;
    const BrowTables* btp = browDir.empty() ? nullptr : &bt;
    const int16_t* model = modelFile.empty() ? &Model[0][0] : reinterpret_cast<const int16_t*>(modelBytes.data());
    std::printf("held-out faces: %zu (never trained on); held-out face-free photos: %zu (+%zu)\n", held.size(),
                set.heldNegatives.size(), set.extraHeldNegatives.size());
    // The backgrounds of the composites and the face-free photos scored alone.
    const std::vector<Image>& backgrounds = tune ? set.tuneNegatives : set.heldNegatives;

    std::vector<const Face*> heldPtr;
    if (tune) {
        // Settings are chosen on these training faces, never on the held-out ones.
        for (const Face& f : set.faces)
            if (f.id % 7 == 3)
                heldPtr.push_back(&f);
        std::printf("tuning split: %zu training faces (id %% 7 == 3) and %zu face-free photos in place of the held-out ones\n",
                    heldPtr.size(), backgrounds.size());
    } else {
        for (const Face& f : held)
            heldPtr.push_back(&f);
    }

    if (eyeReps > 0) {
        std::vector<VideoFrame> frames;
        for (const VideoFrame& v : loadVideoFrames(labels))
            if (tune ? v.tuning : v.held)
                frames.push_back(v);
        eyeReport(heldPtr, frames, set, data, dtp, btp, eyeReps, dump);
        return 0;
    }

    if (strangersOnly) {
        strangerReport(heldPtr, model, labels);
        return 0;
    }
    std::vector<VideoFrame> heldFrames;
    for (const VideoFrame& v : loadVideoFrames(labels))
        if (tune ? v.tuning : v.held)
            heldFrames.push_back(v);
    // Close-ups first: the faces that fill the picture.
    closeUpReport(nativeCloseUps(heldFrames, heldPtr, data), dtp, btp, dump);
    if (closeUpsOnly)
        return 0;

    // Frontal faces in composites, with their eyes.
    Rng rng(777);
    DetectionScore frontal, tilted, empty;
    size_t next = 0;
    for (int i = 0; i < scenes; ++i) {
        std::vector<const Face*> fs;
        const int k = 1 + rng.below(3);
        for (int j = 0; j < k; ++j)
            fs.push_back(heldPtr[next++ % heldPtr.size()]);
        const Scene s = makeComposite(backgrounds[i % backgrounds.size()], fs, rng, 0.0);
        const DetectionScore sc = scoreScene(s, dtp, btp, true);
        frontal.add(sc);
        if (!dump.empty() && (i < 6 || sc.falseDetections > 0))
            drawDetections(s, dtp, btp, dump + "/scene" + std::to_string(i) + ".ppm");
    }
    std::printf("%s\n", frontal.text("frontal composites (1 to 3 faces of mixed sizes)").c_str());
    // One face per photo, by size (box width in the 1280-pixel frame).
    DetectionScore bySize[3];
    for (int i = 0; i < scenes; ++i) {
        const Scene s = makeComposite(backgrounds[(i + 3) % backgrounds.size()],
                                      {heldPtr[next++ % heldPtr.size()]}, rng, 0.0);
        if (s.faces.empty())
            continue;
        const double w = s.faces[0].x2 - s.faces[0].x1;
        bySize[w < 110 ? 0 : w < 180 ? 1 : 2].add(scoreScene(s, dtp, btp, true));
    }
    DetectionScore single;
    const char* names[3] = {"single face, box 70-110 px", "single face, box 110-180 px", "single face, box 180-300 px"};
    for (int k = 0; k < 3; ++k) {
        std::printf("%s\n", bySize[k].text(names[k]).c_str());
        single.add(bySize[k]);
    }
    std::printf("%s\n", single.text("single-face composites, all sizes").c_str());
    for (int i = 0; i < scenes / 2; ++i) {
        std::vector<const Face*> fs;
        for (int j = 0; j < 2; ++j)
            fs.push_back(heldPtr[next++ % heldPtr.size()]);
        const Scene s = makeComposite(backgrounds[i % backgrounds.size()], fs, rng, (i % 2) ? 45.0 : -45.0);
        tilted.add(scoreScene(s, dtp, btp, false));
    }
    std::printf("%s\n", tilted.text("tilted (+-45 degrees) composites").c_str());
    // The face-free photos alone, as they are and turned.
    auto faceFree = [&](const std::vector<Image>& photos, DetectionScore& score, const std::string& tag) {
        for (const Image& photo : photos) {
            Image v[4] = {photo, flipImage(photo), rotate90(photo), rotate90(rotate90(photo))};
            for (const Image& im : v) {
                Scene s;
                const double k = 1280.0 / std::max(im.w, im.h);
                s.img = resizeBilinear(toRgb(im), static_cast<int>(im.w * k) & ~3, static_cast<int>(im.h * k));
                const DetectionScore a = scoreScene(s, dtp, btp, false);
                score.add(a);
                if (!dump.empty() && a.falseDetections > 0)
                    drawDetections(s, dtp, btp, dump + "/" + tag + std::to_string(score.images) + ".ppm");
                s.img = toRgb(im);
                score.add(scoreScene(s, dtp, btp, false));
            }
        }
    };
    faceFree(backgrounds, empty, "fp");
    std::printf("%s\n", empty.text("face-free photos alone").c_str());
    if (!tune) {
        // Photos added to the held-out ones later, reported apart so that the line above stays comparable.
        DetectionScore more, moreScenes;
        faceFree(set.extraHeldNegatives, more, "fpmore");
        std::printf("%s\n", more.text("more held-out face-free photos alone").c_str());
        Rng mrng(778);
        for (int i = 0; i < scenes && !set.extraHeldNegatives.empty(); ++i) {
            std::vector<const Face*> fs;
            for (int j = 1 + mrng.below(3); j > 0; --j)
                fs.push_back(heldPtr[next++ % heldPtr.size()]);
            moreScenes.add(scoreScene(makeComposite(set.extraHeldNegatives[i % set.extraHeldNegatives.size()], fs, mrng, 0.0),
                                      dtp, btp, true));
        }
        std::printf("%s\n", moreScenes.text("frontal composites on the more held-out photos").c_str());
    }

    // The hand-checked real photos.
    DetectionScore real;
    for (const Scene& s : realPhotos(data, labels))
        real.add(scoreScene(s, dtp, btp, true));
    std::printf("%s\n", real.text("real photos (hand-checked boxes)").c_str());

    // Held-out video frames (the last fifth of each video): every fourth kept
    // label. With --tune 1, the fourth fifth, which facelib_train --tune 1
    // leaves out of Model, in their place.
    if (!heldFrames.empty()) {
        DetectionScore video, close, closeCrops;
        Rng crng(4711);
        for (size_t i = 0; i < heldFrames.size(); i += 4) {
            Image im;
            if (!loadVideoImage(data, heldFrames[i], im))
                continue;
            Scene s;
            s.img = im;
            s.faces.push_back(truthFromFrame(heldFrames[i]));
            video.add(scoreScene(s, dtp, btp, true));
            // Close-ups: the same faces filling 60 to 90% of the picture's shorter side.
            if (i % 8 == 0) {
                const Scene c = closeUp(im, s.faces[0], crng.uniform(0.6, 0.9), crng);
                close.add(scoreScene(c, dtp, btp, true));
                if (!dump.empty() && i % 64 == 0)
                    drawDetections(c, dtp, btp, dump + "/closeup" + std::to_string(i) + ".ppm");
            }
            if (!dump.empty() && i % 48 == 0)
                drawDetections(s, dtp, btp, dump + "/video" + std::to_string(i) + ".ppm");
        }
        std::printf("%s\n", video.text("held-out video frames (dlib's boxes)").c_str());
        std::printf("%s\n", close.text("close-ups of held-out video frames (face 60-90% of the shorter side)").c_str());
        // The held-out colour crops enlarged until they fill the picture.
        for (const Face* f : heldPtr) {
            if (!f->colour)
                continue;
            const TruthFace t = truthFromEyes(f->lx, f->ly, f->rx, f->ry);
            closeCrops.add(scoreScene(closeUp(f->img, t, crng.uniform(0.6, 0.9), crng), dtp, btp, true));
        }
        std::printf("%s\n", closeCrops.text("close-ups of held-out face crops (60-90%)").c_str());
        std::vector<const Face*> others(heldPtr.begin(), heldPtr.end());
        std::printf("%s\n", scoreVideoSimilarity(heldFrames, data, others, model, 97)
                                 .text("Model on held-out video frames (frame vs 5-frame clusters of another part)")
                                 .c_str());
        std::printf("%s\n", scoreVideoSimilarity(heldFrames, data, others, model, 97, true, dtp, btp)
                                 .text("the same, cut at the eyes the detector and eye locator find")
                                 .c_str());
    } else {
        std::printf("no video frame labels (data/labels/video_frames.txt)\n");
    }

    std::vector<const Face*> trainPtr;
    for (size_t i = 0; i < set.faces.size(); i += 4)
        trainPtr.push_back(&set.faces[i]);
    std::printf("%s\n", scoreSimilarity(heldPtr, model, 99).text("Model on held-out faces").c_str());
    std::printf("%s\n", scoreSimilarity(trainPtr, model, 98).text("Model on training faces").c_str());
    strangerReport(heldPtr, model, labels);
    return 0;
}
