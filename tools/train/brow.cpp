#include "brow.h"

#include "boost.h"
#include "engines.h"
#include "evaluate.h"
#include "render.h"

#include "ostrel/eyelocator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

namespace train {

namespace {

constexpr int kBrowPositions = 23 * 23;   // rows and columns 1..23
constexpr double kBrowUnit = 2000.0;
constexpr double kBrowClip = 2.5;
const int kStageEnds[16] = {0, 3, 10, 15, 25, 44, 70, 110, 162, 224, 311, 372, 445, 547, 649, 691};
const int kScales[6] = {120, 114, 108, 104, 100, 96};

inline int browPos(int col, int row) { return (row - 1) * 23 + (col - 1); }

// Codes of the 25 x 25 window at (bx, by) of a scale image (stride s).
void browCodes(const uint8_t* img, int s, int bx, int by, uint8_t* codes)
{
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= 23; ++c)
            codes[browPos(c, r)] = lbpCode(img + (by + r) * s + bx + c, s);
}

struct Region {
    std::vector<uint8_t> px;
    int w = 0, h = 0, left = 0, top = 0;
};

// The eye search's region of a face {x, y, w, h} in a grey image, pass 0 or 1.
bool cutRegion(const Grey& g, int x, int y, int w, int pass, Region& r)
{
    const int m = std::min(std::min((w + 1) / 10, y), x);
    r.top = y - m < 0 ? 0 : y - m;
    const int bottom = y + (w + 1) / 2;
    r.h = bottom - r.top + 1;
    r.w = w + m + 2;
    r.left = pass == 0 ? x - m : x - 1;
    if (r.left < 0 || bottom >= g.h || r.left + r.w > g.w)
        return false;
    // Two spare zero rows: the resamplers read one sample past the region.
    r.px.assign(static_cast<size_t>(r.w) * (r.h + 2), 0);
    for (int i = 0; i < r.h; ++i)
        std::memcpy(r.px.data() + static_cast<size_t>(i) * r.w, g.px.data() + static_cast<size_t>(r.top + i) * g.w + r.left,
                    r.w);
    return true;
}

struct ScaleImage {
    std::vector<uint8_t> px;
    int s, sh;
    int32_t f;
};

ScaleImage scaleImage(const Region& r, int s, int pass)
{
    ScaleImage si;
    si.s = s;
    si.f = static_cast<int32_t>((static_cast<int64_t>(r.w) << 20) / s);
    si.sh = static_cast<int>((static_cast<int64_t>(r.h) << 20) / si.f);
    si.px.assign(static_cast<size_t>(s) * (si.sh + 2), 0);
    if (pass == 0)
        ResizeImageLeft(r.px.data(), si.px.data(), r.w, r.h, s, si.sh);
    else
        ResizeImageRight(r.px.data(), si.px.data(), r.w, r.h, s, si.sh);
    return si;
}

// Frame position -> scale-image position of one pass.
void toScale(const Region& r, const ScaleImage& si, int pass, double fx, double fy, double& sx, double& sy)
{
    sx = (fx - r.left) * 1048576.0 / si.f;
    sy = (fy - r.top) * 1048576.0 / si.f;
    if (pass == 1)
        sx = si.s - sx;
}

// One face scene: a canvas with the face, its eyes and a detector-like box.
struct BrowScene {
    Grey grey;
    double lx, ly, rx, ry;
    int bx, by, bw;
};

// The detector's box of eyes d apart around (cx, cy): eyes at 0.3 and 0.7 of
// its width, 0.35 of its height, with the spread of the detector's boxes.
void placeBox(BrowScene& sc, double cx, double cy, double d, Rng& rng, bool jitterBox)
{
    const double bw = d / 0.4 * (jitterBox ? std::exp(rng.uniform(-0.1, 0.1)) : 1.0);
    const double bx = cx - bw / 2 + (jitterBox ? rng.uniform(-0.06, 0.06) * bw : 0);
    const double by = cy - 0.35 * bw + (jitterBox ? rng.uniform(-0.06, 0.06) * bw : 0);
    sc.bx = static_cast<int>(std::lround(bx));
    sc.by = static_cast<int>(std::lround(by));
    sc.bw = static_cast<int>(std::lround(bw));
}

BrowScene renderScene(const Face& f, Rng& rng, bool jitterBox)
{
    BrowScene sc;
    const double d = std::exp(rng.uniform(std::log(14.0), std::log(44.0)));
    const int W = static_cast<int>(d * 5.0) + 8;
    const double roll = std::max(-10.0, std::min(10.0, 4.0 * rng.normal())) * 3.141592653589793 / 180.0;
    const double cx = W / 2.0 + rng.uniform(-2, 2), cy = W * 0.42 + rng.uniform(-2, 2);
    sc.lx = cx - d / 2 * std::cos(roll);
    sc.ly = cy + d / 2 * std::sin(roll);
    sc.rx = cx + d / 2 * std::cos(roll);
    sc.ry = cy - d / 2 * std::sin(roll);
    const Look look = randomLook(rng, f.colour);
    const Image im = renderAligned(f, W, W, sc.lx, sc.ly, sc.rx, sc.ry, look, rng, rng.chance(0.5));
    sc.grey = plainGrey(im);
    placeBox(sc, cx, cy, d, rng, jitterBox);
    return sc;
}

// A scene cut out of a whole picture around the detector's box of a face
// whose eyes are known. False when the detector does not find the face.
bool detectedScene(const Image& img, const TruthFace& t, const DetectorTables& dt, BrowScene& sc)
{
    for (const FaceRect& r : detectFaces(img, &dt)) {
        if (!matches(r, t))
            continue;
        const int bw = r.x2 + 1 - r.x1;
        // Cut at the frame's edges or half a box away from it: the eye
        // search's margin (a tenth of the box, less near row or column 0)
        // is then the same as in the whole picture.
        const int x1 = std::max(0, r.x1 - bw / 2), y1 = std::max(0, r.y1 - bw / 2);
        const int x2 = std::min(img.w, r.x2 + 1 + bw / 2), y2 = std::min(img.h, r.y2 + 1 + bw / 2);
        sc.grey = plainGrey(cropImage(img, x1, y1, x2, y2));
        sc.lx = t.lx - x1;
        sc.ly = t.ly - y1;
        sc.rx = t.rx - x1;
        sc.ry = t.ry - y1;
        sc.bx = r.x1 - x1;
        sc.by = r.y1 - y1;
        sc.bw = bw;
        return true;
    }
    return false;
}

// `reps` composites of each face in the backgrounds, each with its own seed so
// that the scenes do not depend on the threads; faces the detector misses are
// left out, as the eye search never sees them.
std::vector<BrowScene> compositeScenes(const std::vector<const Face*>& faces, int reps,
                                       const std::vector<Image>& backgrounds, const DetectorTables& dt, uint32_t seed)
{
    const long n = static_cast<long>(faces.size()) * reps;
    std::vector<BrowScene> scenes(static_cast<size_t>(n));
    std::vector<char> ok(static_cast<size_t>(n), 0);
#pragma omp parallel for schedule(dynamic)
    for (long i = 0; i < n; ++i) {
        Rng rng(seed + static_cast<uint32_t>(i) * 2654435761u);
        const Scene s = makeComposite(backgrounds[static_cast<size_t>(i) % backgrounds.size()],
                                      {faces[static_cast<size_t>(i) % faces.size()]}, rng, 0.0);
        ok[i] = !s.faces.empty() && detectedScene(s.img, s.faces[0], dt, scenes[i]);
    }
    std::vector<BrowScene> out;
    for (long i = 0; i < n; ++i)
        if (ok[i])
            out.push_back(std::move(scenes[i]));
    return out;
}

// The videos' training frames as they are, at the detector's boxes (dt) or
// at boxes drawn around the eyes with the detector's spread.
std::vector<BrowScene> videoScenes(const VideoSet& v, bool tune, const DetectorTables* dt, Rng& rng)
{
    const long n = static_cast<long>(v.frames.size());
    std::vector<BrowScene> scenes(static_cast<size_t>(n));
    std::vector<char> ok(static_cast<size_t>(n), 0);
    if (!dt)
        for (long i = 0; i < n; ++i) {
            const std::array<double, 4>& e = v.frameEyes[i];
            BrowScene& sc = scenes[i];
            if ((ok[i] = !(tune && v.frameTuning[i]))) {
                sc.grey = plainGrey(v.frames[i].img);
                sc.lx = e[0];
                sc.ly = e[1];
                sc.rx = e[2];
                sc.ry = e[3];
                placeBox(sc, 0.5 * (e[0] + e[2]), 0.5 * (e[1] + e[3]), std::hypot(e[2] - e[0], e[3] - e[1]), rng, true);
            }
        }
#pragma omp parallel for schedule(dynamic)
    for (long i = 0; i < (dt ? n : 0); ++i) {
        if (tune && v.frameTuning[i])
            continue;
        const std::array<double, 4>& e = v.frameEyes[i];
        ok[i] = detectedScene(v.frames[i].img, truthFromEyes(e[0], e[1], e[2], e[3]), *dt, scenes[i]);
    }
    std::vector<BrowScene> out;
    for (long i = 0; i < n; ++i)
        if (ok[i])
            out.push_back(std::move(scenes[i]));
    return out;
}

struct BrowCascade {
    std::vector<LutFeature> feats;
    std::vector<double> cuts;   // per trained stage, on the running sum
};

bool browPasses(const BrowCascade& c, const uint8_t* codes)
{
    double s = 0;
    size_t k = 0;
    for (size_t st = 0; st < c.cuts.size(); ++st) {
        for (; k < static_cast<size_t>(kStageEnds[st + 1]); ++k)
            s += c.feats[k].value[codes[c.feats[k].position]];
        if (s < c.cuts[st])
            return false;
    }
    return true;
}

// Windows of a scene's scale images: positives at both eyes (the eye point
// is at (12.5, 18.75) of the window), negatives away from them.
// With `band`, every 15th window of the runtime's grid that lies near an eye
// by the overlap rule but whose eye point is bandMin eye distances or more from
// it is put there: windows that would place the eye off.
void sceneWindows(const BrowScene& sc, Rng& rng, CodeSet* pos, std::vector<std::vector<uint8_t>>* negOut, int negEvery,
                  double shiftY = 0, std::vector<std::vector<uint8_t>>* band = nullptr, double bandMin = 0)
{
    int bandCount = 0;
    uint8_t codes[kBrowPositions];
    for (int pass = 0; pass < 2; ++pass) {
        Region r;
        if (!cutRegion(sc.grey, sc.bx, sc.by, sc.bw, pass, r))
            continue;
        for (int s : kScales) {
            const ScaleImage si = scaleImage(r, s, pass);
            if (si.sh < 26)
                continue;
            double ex[2], ey[2];
            toScale(r, si, pass, sc.lx, sc.ly, ex[0], ey[0]);
            toScale(r, si, pass, sc.rx, sc.ry, ex[1], ey[1]);
            // The window's eye point sits shiftY eye distances below the eye.
            const double dEye = std::hypot(ex[1] - ex[0], ey[1] - ey[0]), dy0 = shiftY * dEye;
            if (pos)
                for (int e = 0; e < 2; ++e)
                    for (int j = 0; j < 2; ++j) {
                        const int bx = static_cast<int>(std::lround(ex[e] - 12.5 + rng.uniform(-1.0, 1.0)));
                        const int by = static_cast<int>(std::lround(ey[e] - dy0 - 18.75 + rng.uniform(-1.0, 1.0)));
                        if (bx < 0 || by < 0 || bx > s - 26 || by > si.sh - 26)
                            continue;
                        browCodes(si.px.data(), s, bx, by, codes);
                        pos->add(codes, 0);
                    }
            if (negOut) {
                int n = 0;
                for (int by = 0; by <= si.sh - 26; by += 3)
                    for (int bx = 0; bx <= s - 26; bx += 2) {
                        bool near = false, off = true;
                        // Windows that overlap an eye's window by more than half are
                        // neither; all others are negatives.
                        for (int e = 0; e < 2; ++e) {
                            const double dx = std::fabs(bx + 12.5 - ex[e]), dy = std::fabs(by + 18.75 - ey[e]);
                            near = near || ((26 - dx) > 0 && (26 - dy) > 0 && (26 - dx) * (26 - dy) > 0.55 * 676);
                            off = off && std::hypot(bx + 12.5 - ex[e], by + 18.75 - (ey[e] - dy0)) >= bandMin * dEye;
                        }
                        if (near && off && band && (bandCount++ % 15) == 0) {
                            browCodes(si.px.data(), s, bx, by, codes);
                            band->emplace_back(codes, codes + kBrowPositions);
                        }
                        if (near || (n++ % negEvery) != 0)
                            continue;
                        browCodes(si.px.data(), s, bx, by, codes);
                        negOut->emplace_back(codes, codes + kBrowPositions);
                    }
            }
        }
    }
}

}  // namespace

bool trainBrow(const DataSet& data, uint32_t seed, const std::string& outDir, std::string& logOut,
               const BrowOptions& opt)
{
    std::ostringstream log;
    std::vector<const Face*> faces, val;
    for (const Face& f : data.faces)
        (f.id % 7 == 3 ? val : faces).push_back(&f);

    // Positives and a large pool of negatives from face scenes and face-free photos.
    CodeSet pos, vpos;
    pos.positions = vpos.positions = kBrowPositions;
    std::vector<std::vector<uint8_t>> negPool, bandPool;
    std::vector<std::vector<uint8_t>>* bandPtr = opt.bandShare > 0 ? &bandPool : nullptr;
    Rng rng(seed);
    if (opt.detectorDir.empty()) {
        for (int rep = 0; rep < 12; ++rep)
            for (const Face* f : faces) {
                const BrowScene sc = renderScene(*f, rng, true);
                sceneWindows(sc, rng, &pos, &negPool, 3, opt.shiftY, bandPtr, opt.bandMin);
            }
        if (opt.videoPositives)
            for (const BrowScene& sc : videoScenes(data.video, opt.tune, nullptr, rng))
                sceneWindows(sc, rng, &pos, &negPool, 3, opt.shiftY, bandPtr, opt.bandMin);
        for (int rep = 0; rep < 4; ++rep)
            for (const Face* f : val) {
                const BrowScene sc = renderScene(*f, rng, true);
                sceneWindows(sc, rng, &vpos, nullptr, 1, opt.shiftY);
            }
    } else {
        DetectorTables dt;
        if (!loadDetectorTables(opt.detectorDir, dt)) {
            logOut += "brow: cannot read detector tables in " + opt.detectorDir + "\n";
            return false;
        }
        std::vector<BrowScene> scenes = compositeScenes(faces, 12, data.negatives, dt, seed + 1);
        const size_t composed = scenes.size();
        if (opt.videoPositives)
            for (BrowScene& sc : videoScenes(data.video, opt.tune, &dt, rng))
                scenes.push_back(std::move(sc));
        for (const BrowScene& sc : scenes)
            sceneWindows(sc, rng, &pos, &negPool, 3, opt.shiftY, bandPtr, opt.bandMin);
        const std::vector<BrowScene> vscenes = compositeScenes(val, 4, data.negatives, dt, seed + 2);
        for (const BrowScene& sc : vscenes)
            sceneWindows(sc, rng, &vpos, nullptr, 1, opt.shiftY);
        log << "brow: detector boxes of " << composed << " of " << 12 * faces.size() << " composites, "
            << scenes.size() - composed << " video frames, " << vscenes.size() << " of " << 4 * val.size()
            << " validation composites\n";
    }
    // Face-free regions: random boxes of the negative photos, as the eye search cuts them.
    for (const Image& photo : data.negatives) {
        const Grey g = plainGrey(photo);
        for (int k = 0; k < 40; ++k) {
            BrowScene sc;
            sc.grey = g;
            sc.bw = 40 + rng.below(std::max(1, std::min(g.w, g.h) / 2));
            sc.bx = 2 + rng.below(std::max(1, g.w - sc.bw - 20));
            sc.by = 2 + rng.below(std::max(1, g.h - sc.bw - 20));
            sc.lx = sc.ly = sc.rx = sc.ry = -1000;
            sceneWindows(sc, rng, nullptr, &negPool, 7);
        }
    }
    for (size_t i = negPool.size(); i > 1; --i)
        std::swap(negPool[i - 1], negPool[rng.next() % i]);
    for (size_t i = bandPool.size(); i > 1; --i)
        std::swap(bandPool[i - 1], bandPool[rng.next() % i]);
    size_t bandCursor = 0;
    log << "brow: " << pos.size() << " eye windows, " << vpos.size() << " validation, " << negPool.size()
        << " negative windows, " << bandPool.size() << " misplacing windows\n";

    BrowCascade c;
    CodeSet neg;
    neg.positions = kBrowPositions;
    size_t cursor = 0;
    const size_t want = 30000;
    for (int st = 0; st < 8; ++st) {
        std::vector<char> kf(neg.size());
        for (size_t i = 0; i < neg.size(); ++i)
            kf[i] = browPasses(c, neg.at(i));
        neg.keep(kf);
        // From stage bandFrom on, misplacing windows make up to bandShare of
        // the negatives.
        const size_t bandWant = st >= opt.bandFrom ? static_cast<size_t>(opt.bandShare * want) : 0;
        for (size_t added = 0; added < bandWant && neg.size() < want && bandCursor < bandPool.size(); ++bandCursor)
            if (browPasses(c, bandPool[bandCursor].data())) {
                double s = 0;
                for (const LutFeature& f : c.feats)
                    s += f.value[bandPool[bandCursor][f.position]];
                neg.add(bandPool[bandCursor].data(), s);
                ++added;
            }
        while (neg.size() < want && cursor < negPool.size()) {
            if (browPasses(c, negPool[cursor].data())) {
                double s = 0;
                for (const LutFeature& f : c.feats)
                    s += f.value[negPool[cursor][f.position]];
                neg.add(negPool[cursor].data(), s);
            }
            ++cursor;
        }
        log << "  stage " << st << ": " << neg.size() << " negatives, " << pos.size() << " positives\n";
        for (int k = kStageEnds[st]; k < kStageEnds[st + 1]; ++k) {
            LutFeature f;
            if (neg.size() >= 50) {
                f = boostLutRound(pos, neg, kBrowUnit, kBrowClip, 0.0, {});
            } else {
                f.position = k % kBrowPositions;
                f.value.fill(0);
            }
            applyFeature(pos, f);
            applyFeature(neg, f);
            applyFeature(vpos, f);
            c.feats.push_back(f);
        }
        // Each stage may lose 2.5% of the validation eye windows: an eye fires at
        // many neighbouring windows and scales, and a stricter cascade leaves
        // fewer stray boxes to pull the clusters off the eyes (the share was
        // chosen by the evaluation program's eye figures). Stage 0 keeps its
        // fixed cut, which lets every window through.
        const double cut = st == 0 ? -1e18 : std::floor(quantileCut(vpos.score, opt.stageLoss));
        c.cuts.push_back(cut);
        std::vector<char> fp(pos.size()), fv(vpos.size());
        for (size_t i = 0; i < pos.size(); ++i)
            fp[i] = browPasses(c, pos.at(i));
        for (size_t i = 0; i < vpos.size(); ++i)
            fv[i] = browPasses(c, vpos.at(i));
        pos.keep(fp);
        vpos.keep(fv);
        size_t np = 0;
        for (size_t i = 0; i < neg.size(); ++i)
            np += browPasses(c, neg.at(i));
        log << "    cut " << cut << ", negatives passing " << (neg.size() ? double(np) / neg.size() : 0.0) << "\n";
    }

    // Table values: a constant per feature keeps every effective cut negative,
    // as the base / margin rule requires; stage 0 keeps its fixed words.
    double beta = 0;
    for (int st = 1; st < 8; ++st)
        beta = std::max(beta, (c.cuts[st] + 2000.0) / kStageEnds[st + 1]);
    const int32_t b = static_cast<int32_t>(std::ceil(beta));
    auto vals = std::make_unique<int16_t[]>(691 * 256);
    std::vector<int32_t> xy(691), base(15), margin(15);
    bool fits = true;
    for (int k = 0; k < 691; ++k) {
        const int p = k < static_cast<int>(c.feats.size()) ? c.feats[k].position : (k * 37) % kBrowPositions;
        xy[k] = ((p % 23 + 1) << 8) | (p / 23 + 1);
        for (int cd = 0; cd < 256; ++cd) {
            int32_t v = k < static_cast<int>(c.feats.size()) ? c.feats[k].value[cd] - b : 0;
            fits = fits && v >= -9999 && v <= 10000;
            vals[k * 256 + cd] = static_cast<int16_t>(std::max(-9999, std::min(10000, v)));
        }
    }
    base[0] = -15395;
    margin[0] = 10776;
    for (int st = 1; st < 15; ++st) {
        if (st < 8) {
            // The largest |base| whose effective cut base - trunc(0.7 |base|) is at or below the wanted cut.
            const double want = c.cuts[st] - static_cast<double>(b) * kStageEnds[st + 1];
            int32_t bb = static_cast<int32_t>(std::floor(-want / 1.7));
            while (bb > 1 && -bb - static_cast<int32_t>(0.7 * bb) < want)
                --bb;
            while (-bb - static_cast<int32_t>(0.7 * bb) > want)
                ++bb;
            base[st] = -std::max(bb, 1);
        } else {
            base[st] = -1;
        }
        margin[st] = static_cast<int32_t>(0.7 * std::abs(base[st]));
    }
    log << "brow feature constant " << -b << (fits ? "" : " (values clipped)") << "; effective cuts:";
    for (int st = 0; st < 8; ++st)
        log << ' ' << base[st] - margin[st];
    log << "\n";
    bool ok = writeFile(outDir + "/ClassifieirValBrow.bin", vals.get(), 691 * 256 * 2) &&
              writeFile(outDir + "/FeaXYBrow.bin", xy.data(), 691 * 4) &&
              writeFile(outDir + "/LayerThreshBrow.bin", base.data(), 60) &&
              writeFile(outDir + "/LayerThreshBrow1.bin", margin.data(), 60);
    logOut += log.str();
    return ok;
}

}  // namespace train
