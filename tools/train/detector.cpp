#include "detector.h"

#include "boost.h"
#include "evaluate.h"
#include "render.h"
#include "video.h"

#include "ostrel/facedetection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

namespace train {

namespace {

constexpr double kUnit = 64.0;   // table units per unit of half log-odds, both cascades
constexpr double kClip = 2.0;

// ---- negative windows: the scan's own windows of face-free photos ----------

struct NegPool {
    struct Level {
        Grey img;
        // Least number of non-zero pixels, out of 400, that a window of this level needs to enter
        // the pool.
        int threshold;
    };
    // A window is kept as a reference of a few bytes, not as pixels: the index of its level and
    // its top left corner in level pixels.
    struct At {
        uint32_t level;
        uint16_t x, y;
    };
    std::vector<Level> levels;
    std::vector<At> order;
    // Next entry of `order` to be mined. It is kept between calls, so a new stage goes on where
    // the last one stopped.
    size_t cursor = 0;
    size_t passes = 0;

    // Windows that overlap a box of `exclude` (photo coordinates) are left out.
    void addPhoto(const Image& photo, const std::vector<FaceBox>& exclude = {})
    {
        // Working scale in 1/1024: photo coordinates times 1024 / scale1024 give working pixels.
        // With 2048, a box edge at 400 falls on 200.
        int scale1024 = 1024;
        const Grey work = workingImage(photo, &scale1024);
        for (int L = 13; L >= 0; --L) {
            Level lv{levelImage(work, kFaceSizes[L]), kFaceSizes[L] < 72 ? 300 : 10};
            // The x loop below stops one short of the right edge, so a level exactly 20 wide would
            // give no window.
            if (lv.img.w < 21 || lv.img.h < 21)
                continue;
            const int sw = lv.img.w, sh = lv.img.h;
            // Integral image of the non-zero indicator for the skin mask test.
            std::vector<int32_t> ii(static_cast<size_t>(sw + 1) * (sh + 1), 0);
            // Entry (y + 1, x + 1) counts the non-zero pixels above and to the left, pixel (x, y)
            // included. The extra zero row and column spare the window test any border case.
            for (int y = 0; y < sh; ++y)
                for (int x = 0; x < sw; ++x)
                    ii[(y + 1) * (sw + 1) + x + 1] = ii[y * (sw + 1) + x + 1] + ii[(y + 1) * (sw + 1) + x] -
                                                     ii[y * (sw + 1) + x] + (lv.img.px[y * sw + x] != 0);
            // The index this level will have if it is stored. That happens only once a window
            // refers to it, so levels without windows take no memory and the indices stay right.
            const uint32_t li = static_cast<uint32_t>(levels.size());
            bool any = false;
            // Steps of two pixels in both directions keep about a quarter of the positions.
            for (int y = 0; y + 20 <= sh; y += 2)
                for (int x = 0; x + 20 < sw; x += 2) {
                    const int n = ii[(y + 20) * (sw + 1) + x + 20] - ii[y * (sw + 1) + x + 20] -
                                  ii[(y + 20) * (sw + 1) + x] + ii[y * (sw + 1) + x];
                    if (n < lv.threshold)
                        continue;
                    // Window in working pixels: corner x * s / 20, side s.
                    const double s = kFaceSizes[L], wx = x * s / 20.0, wy = y * s / 20.0;
                    bool clash = false;
                    for (const FaceBox& b : exclude) {
                        const double k = 1024.0 / scale1024;
                        // Two rectangles overlap unless one lies wholly left of, right of, above
                        // or below the other. Edges that just touch do not count as an overlap.
                        clash = clash || !(wx + s <= b.x1 * k || b.x2 * k <= wx || wy + s <= b.y1 * k || b.y2 * k <= wy);
                    }
                    if (clash)
                        continue;
                    order.push_back({li, static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
                    any = true;
                }
            if (any)
                levels.push_back(std::move(lv));
        }
    }

    // Fisher-Yates on raw generator outputs, so a seed gives the same order everywhere. Only the
    // references move; the levels stay in place and their indices remain valid. Without it, mining
    // would take long runs of windows from a single photo.
    void shuffle(Rng& rng)
    {
        for (size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[rng.next() % i]);
    }

    // Copies the window into 400 contiguous bytes that the caller provides. Bounds are not checked
    // here: they hold because addPhoto records only corners whose 20 x 20 pixels lie inside the
    // level.
    void window(const At& a, uint8_t* win) const
    {
        const Grey& g = levels[a.level].img;
        for (int i = 0; i < 20; ++i)
            std::memcpy(win + i * 20, g.px.data() + static_cast<size_t>(a.y + i) * g.w + a.x, 20);
    }
};

// Scales each channel, cuts the result at 255 and drops the fraction: 240 * 1.12 = 268.8 becomes
// 255. The working image is made with a gate on colour, so a tinted copy can bring other pixels
// through than the photo itself. The factors must not be negative.
Image tinted(const Image& img, double r, double g, double b)
{
    Image o = toRgb(img);
    for (size_t i = 0; i < o.px.size(); i += 3) {
        o.px[i] = static_cast<uint8_t>(std::min(255.0, o.px[i] * r));
        o.px[i + 1] = static_cast<uint8_t>(std::min(255.0, o.px[i + 1] * g));
        o.px[i + 2] = static_cast<uint8_t>(std::min(255.0, o.px[i + 2] * b));
    }
    return o;
}

// Windows of the scan around known faces that are not faces: the face at a
// wrong scale (the window `large` (the recipe's 1.4) to 2.5 times the face's
// side, or 0.5 to 0.7 of it, the face inside) or shifted by a quarter to a
// half of the side. The later stages learn these as negatives, so that loose
// or off-centre windows do not survive to widen the merged box.
using Window = std::array<uint8_t, 400>;

void nearFaceWindows(const BoxedPhoto& photo, std::vector<Window>& out, int every, double large)
{
    int scale1024 = 1024;
    const Grey work = workingImage(photo.img, &scale1024);
    const double k = 1024.0 / scale1024;
    uint8_t win[400];
    int n = 0;
    for (int L = 13; L >= 0; --L) {
        const Grey lv = levelImage(work, kFaceSizes[L]);
        if (lv.w < 21 || lv.h < 21)
            continue;
        const double s = kFaceSizes[L];
        const int threshold = s < 72 ? 300 : 10;
        for (int y = 0; y + 20 <= lv.h; ++y)
            for (int x = 0; x + 20 < lv.w; ++x) {
                const double wx = x * s / 20.0 + 2.5, wy = y * s / 20.0 + 2.5;
                bool near = false;
                for (const FaceBox& b : photo.faces) {
                    const double side = (b.x2 - b.x1) * k, r = s / side;
                    const double dx = (wx + s / 2 - 0.5 * (b.x1 + b.x2) * k) / side;
                    const double dy = (wy + s / 2 - 0.5 * (b.y1 + b.y2) * k) / side;
                    const double off = std::max(std::fabs(dx), std::fabs(dy));
                    const bool inside = std::fabs(dx) <= 0.5 * (r - 1) && std::fabs(dy) <= 0.5 * (r - 1);
                    near = near || (r >= large && r <= 2.5 && inside) || (r >= 0.5 && r <= 0.7 && off <= 0.15) ||
                           (r >= 0.8 && r <= 1.25 && off >= 0.25 && off <= 0.5);
                }
                if (!near || (n++ % every) != 0)
                    continue;
                int nz = 0;
                for (int i = 0; i < 20; ++i) {
                    std::memcpy(win + i * 20, lv.px.data() + static_cast<size_t>(y + i) * lv.w + x, 20);
                    for (int j = 0; j < 20; ++j)
                        nz += win[i * 20 + j] != 0;
                }
                if (nz < threshold)
                    continue;
                Window w;
                std::memcpy(w.data(), win, 400);
                out.push_back(w);
            }
    }
}

// All photos' near-face windows in a fixed shuffled order (each stage draws from all photos).
std::vector<Window> nearFaceNegatives(const std::vector<BoxedPhoto>& photos, uint32_t seed, double large)
{
    std::vector<std::vector<Window>> parts(photos.size());
#pragma omp parallel for schedule(dynamic)
    for (long i = 0; i < static_cast<long>(photos.size()); ++i)
        nearFaceWindows(photos[i], parts[i], 3, large);
    std::vector<Window> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    Rng rng(seed);
    for (size_t i = all.size(); i > 1; --i)
        std::swap(all[i - 1], all[rng.next() % i]);
    return all;
}

// Training faces pasted into training face-free photos, with their boxes.
std::vector<BoxedPhoto> trainingComposites(const std::vector<const Face*>& faces, const std::vector<Image>& photos,
                                           int count, uint32_t seed)
{
    std::vector<BoxedPhoto> out(count);
#pragma omp parallel for schedule(dynamic)
    for (long i = 0; i < count; ++i) {
        // Each composite has its own generator, seeded from its index, so the scene does not
        // depend on which thread makes it.
        Rng rng(seed + 65537u * static_cast<uint32_t>(i));
        std::vector<const Face*> fs;
        // One, two or three faces in turn, taken from the list in order: i = 4 gives two faces,
        // numbers 12 and 13, modulo the list's length. Both input lists must therefore be
        // non-empty.
        const int k = 1 + static_cast<int>(i % 3);
        for (int j = 0; j < k; ++j)
            fs.push_back(faces[(i * 3 + j) % faces.size()]);
        const Scene sc = makeComposite(photos[i % photos.size()], fs, rng, 0.0);
        out[i].img = sc.img;
        for (const TruthFace& t : sc.faces)
            out[i].faces.push_back(boxFromEyes(t.lx, t.ly, t.rx, t.ry));
    }
    return out;
}

void buildNegPool(const DataSet& data, const DetectorOptions& opt, NegPool& pool, Rng& rng)
{
    // Each photo's variants are scanned on their own (in parallel), then pooled in photo order.
    std::vector<const Image*> photos;
    for (const Image& im : data.negatives)
        photos.push_back(&im);
    if (opt.detectorPhotos)
        for (const Image& im : data.detectorNegatives)
            photos.push_back(&im);
    std::vector<NegPool> parts(photos.size());
#pragma omp parallel for schedule(dynamic)
    for (long pi = 0; pi < static_cast<long>(photos.size()); ++pi) {
        const Image& photo = *photos[pi];
        std::vector<Image> v;
        v.push_back(photo);
        v.push_back(flipImage(photo));
        v.push_back(rotate90(photo));
        v.push_back(tinted(photo, 1.12, 0.95, 0.8));
        v.push_back(tinted(flipImage(photo), 1.05, 0.85, 0.7));
        // Shrink large photos first: the scan sees at most 640 pixels anyway.
        const double k = std::min(1.0, 1280.0 / std::max(photo.w, photo.h));
        const Image base = k < 1.0 ? resizeBilinear(photo, static_cast<int>(photo.w * k), static_cast<int>(photo.h * k)) : photo;
        v.push_back(resizeBilinear(base, static_cast<int>(base.w * 1.6), static_cast<int>(base.h * 1.6)));
        v.push_back(resizeBilinear(tinted(base, 1.1, 0.9, 0.75), static_cast<int>(base.w * 0.55),
                                   static_cast<int>(base.h * 0.55)));
        v.push_back(rotate90(rotate90(tinted(base, 1.0, 0.8, 0.65))));
        v.push_back(rotate90(rotate90(rotate90(tinted(base, 1.3, 0.9, 0.6)))));
        v.push_back(resizeBilinear(tinted(flipImage(base), 1.2, 1.0, 0.7), static_cast<int>(base.w * 0.8),
                                   static_cast<int>(base.h * 0.8)));
        if (opt.blurredPhotos) {
            // Out-of-focus backgrounds: the photo smoothed by a third-size round trip, as it is and warmer.
            const Image soft = resizeBilinear(resizeBilinear(base, base.w / 3, base.h / 3), base.w, base.h);
            v.push_back(soft);
            v.push_back(tinted(flipImage(soft), 1.15, 0.9, 0.7));
        }
        for (const Image& im : v)
            parts[pi].addPhoto(im);
    }
    for (NegPool& part : parts) {
        const uint32_t off = static_cast<uint32_t>(pool.levels.size());
        for (NegPool::At a : part.order) {
            a.level += off;
            pool.order.push_back(a);
        }
        for (NegPool::Level& l : part.levels)
            pool.levels.push_back(std::move(l));
    }
    // The LFW non-face crops, tiled into mosaics so that the scan sees them.
    for (int t = 0; t < 4; ++t) {
        Image m;
        m.w = 250;
        m.h = 250;
        m.px.assign(250 * 250 * 3, 0);
        for (int k = 0; k < 100; ++k) {
            const Image c = tinted(data.nonFaceCrops[(k + 37 * t) % data.nonFaceCrops.size()], 1.0,
                                   0.9 - 0.05 * t, 0.8 - 0.05 * t);
            const int ox = (k % 10) * 25, oy = (k / 10) * 25;
            for (int y = 0; y < 25; ++y)
                std::memcpy(m.row(oy + y) + 3 * ox, c.row(y), 75);
        }
        pool.addPhoto(resizeBilinear(m, 500 + 60 * t, 500 + 60 * t));
    }
    // The videos' backgrounds away from the face (as they are and mirrored).
    static const std::vector<BoxedPhoto> noFrames;
    for (const BoxedPhoto& f : opt.videoBackgrounds ? data.video.frames : noFrames) {
        std::vector<FaceBox> wide;
        for (const FaceBox& b : f.faces) {
            const double m = 0.3 * (b.x2 - b.x1);
            wide.push_back({b.x1 - m, b.y1 - m, b.x2 + m, b.y2 + 2 * m});
        }
        pool.addPhoto(f.img, wide);
        std::vector<FaceBox> mirrored;
        for (const FaceBox& b : wide)
            mirrored.push_back({f.img.w - b.x2, b.y1, f.img.w - b.x1, b.y2});
        pool.addPhoto(flipImage(f.img), mirrored);
    }
    pool.shuffle(rng);
}

// ---- cascades ---------------------------------------------------------------

// A cascade being trained: features, stage ends, the cut on the running sum
// after each stage, and the view cut on the selector's sum.
struct Cascade {
    std::vector<LutFeature> feats;
    std::vector<int> ends;      // cumulative feature counts of the trained stages
    std::vector<double> cuts;   // cut after each trained stage (running sum)
    int viewFeatures = 0;       // features read by the view selector
    double viewFactor = 1;      // the selector's multiplier of that sum
    double viewCut = 0;         // selector sum must reach this
    // False until the selector's features are trained; up to then passes() leaves out the view
    // test, as viewCut has no meaning yet.
    bool viewSet = false;
};

// Runs the codes through the trained stages. The sum is not reset between stages, so each cut
// applies to everything added so far. The view test sits inside the feature loop because the
// selector's features may end in the middle of a stage. On refusal scoreOut is left unwritten, so
// callers may read it only after true.
bool passes(const Cascade& c, const uint8_t* codes, double* scoreOut = nullptr)
{
    double s = 0;
    size_t k = 0;
    for (size_t st = 0; st < c.ends.size(); ++st) {
        for (; k < static_cast<size_t>(c.ends[st]); ++k) {
            s += c.feats[k].value[codes[c.feats[k].position]];
            if (c.viewSet && static_cast<int>(k) + 1 == c.viewFeatures && s * c.viewFactor < c.viewCut)
                return false;
        }
        if (st < c.cuts.size() && s < c.cuts[st])
            return false;
    }
    // Features past the last finished stage still count towards the score, though no cut is
    // applied to them.
    for (; k < c.feats.size(); ++k)
        s += c.feats[k].value[codes[c.feats[k].position]];
    if (scoreOut)
        *scoreOut = s;
    return true;
}

std::vector<int> windowPositions()
{
    std::vector<int> v;
    for (int p = 0; p < kPositions; ++p)
        v.push_back(p);
    return v;
}

// Mines negatives that pass the cascade so far; returns how many were found.
size_t mine(const Cascade& c, NegPool& pool, CodeSet& neg, size_t want, const std::vector<CodeSet>& extra)
{
    uint8_t win[400], codes[kPositions];
    size_t found = 0;
    // The extra windows go first, so they get in before the pool can fill the quota. Each is
    // stored with its score so far, from which boosting goes on.
    for (const CodeSet& e : extra)
        for (size_t i = 0; i < e.size() && neg.size() < want; ++i) {
            double s;
            if (passes(c, e.at(i), &s)) {
                neg.add(e.at(i), s);
                ++found;
            }
        }
    const size_t start = pool.cursor;
    size_t visited = 0;
    // `want` is the total size of the set, kept negatives included. One call goes round the pool
    // at most once, so the loop ends even when hardly anything passes. An empty pool never enters
    // it, which also avoids the modulo by zero below.
    while (neg.size() < want && visited < pool.order.size()) {
        pool.window(pool.order[pool.cursor], win);
        windowCodes(win, codes);
        double s;
        if (passes(c, codes, &s)) {
            neg.add(codes, s);
            ++found;
        }
        pool.cursor = (pool.cursor + 1) % pool.order.size();
        ++visited;
    }
    (void)start;
    return found;
}

struct CascadeSpec {
    std::vector<int> ends;      // the fixed header ends (all stages)
    int trainedStages;          // stages that the run time evaluates
    int viewFeatures;           // selector features
    double viewFactor;
    // The losses multiply: 0.002 at each of eight stage cuts leaves about 0.984 of the faces, and
    // the view cut may take its own share.
    double stageMiss;           // share of positives a stage may lose
};

// Trains the evaluated stages of a cascade. pos/val hold the face windows'
// codes; extraNeg holds other windows that count as negatives.
// Near-face negatives join from stage `from` on, at most `share` of a stage's negatives.
struct NearNegatives {
    // Null switches these negatives off. The set is not owned and must outlive the training call.
    const CodeSet* set = nullptr;
    int from = 0;
    double share = 0;
};

// Alternates between collecting negatives that still pass, boosting one stage and setting its cut.
// pos and val are taken by value because faces that fail a cut are dropped here, while the caller
// still needs its full sets. The cuts come from val, whose faces are not the boosted ones, so they
// are not fitted to the training windows.
Cascade trainCascade(const CascadeSpec& spec, CodeSet pos, CodeSet val, NegPool& pool, size_t negPerStage,
                     const std::vector<CodeSet>& extraNeg, const NearNegatives& near, std::ostringstream& log)
{
    Cascade c;
    c.viewFeatures = spec.viewFeatures;
    c.viewFactor = spec.viewFactor;
    CodeSet neg;
    neg.positions = kPositions;
    const std::vector<int> all = windowPositions();
    for (int st = 0; st < spec.trainedStages; ++st) {
        // Keep the negatives that still pass, top up by mining.
        std::vector<char> keepFlags(neg.size());
        for (size_t i = 0; i < neg.size(); ++i)
            keepFlags[i] = passes(c, neg.at(i));
        neg.keep(keepFlags);
        const size_t before = neg.size();
        static const std::vector<CodeSet> none;
        size_t nearMined = 0;
        if (near.set && st >= near.from) {
            // The near-face windows that still pass, up to their share.
            const size_t cap = neg.size() + static_cast<size_t>(near.share * negPerStage);
            for (size_t i = 0; i < near.set->size() && neg.size() < cap; ++i) {
                double sc;
                if (passes(c, near.set->at(i), &sc)) {
                    neg.add(near.set->at(i), sc);
                    ++nearMined;
                }
            }
        }
        // The near-face windows come on top of the background negatives, not in their place.
        const size_t want = negPerStage + (near.set && st >= near.from ? static_cast<size_t>(near.share * negPerStage) : 0);
        // The extra negatives are offered at the first stage only; those taken stay in `neg` for
        // as long as they pass. With negPerStage 10000 and a share of 0.5, `want` is 10000 before
        // stage `from` and 15000 afterwards.
        const size_t mined = mine(c, pool, neg, want, st == 0 ? extraNeg : none);
        log << "  stage " << st << ": " << nearMined << " near-face negatives\n";
        log << "  stage " << st << ": " << before << " kept + " << mined << " mined negatives, " << pos.size()
            << " positives\n";
        if (neg.size() < 50) {
            log << "  negatives exhausted\n";
        }
        // Features are numbered across the whole cascade, so a stage starts where the previous one
        // ended.
        const int from = c.feats.size(), to = spec.ends[st];
        c.ends.push_back(to);
        for (int k = from; k < to; ++k) {
            LutFeature f;
            // With fewer than 50 negatives a feature gets a table of zeros. It changes no sum, but
            // keeps the feature count and the stage ends at the fixed layout that the written
            // tables need.
            if (neg.size() >= 50) {
                f = boostLutRound(pos, neg, kUnit, kClip, 0.0, all);
            } else {
                f.position = all[k % all.size()];
                f.value.fill(0);
            }
            // All three sets must take the new feature: the cuts below are read from val.score,
            // and the next round builds on the scores of pos and neg.
            applyFeature(pos, f);
            applyFeature(neg, f);
            applyFeature(val, f);
            c.feats.push_back(f);
            // For the upright cascade this is the last feature of stage 0 (18 of 18); for the
            // tilted one it falls inside stage 0 (5 of 11).
            if (spec.viewFeatures > 0 && k + 1 == spec.viewFeatures) {
                // The selector's cut: view sum (factor x running sum) kept for 1 - miss of the faces.
                std::vector<double> vs;
                for (double s : val.score)
                    vs.push_back(s * spec.viewFactor);
                // Rounding down gives a whole number for the integer tables without refusing more
                // faces: -12.3 becomes -13, whereas a plain cast would give the stricter -12.
                c.viewCut = std::floor(quantileCut(vs, spec.stageMiss));
                c.viewSet = true;
            }
        }
        double cut = std::floor(quantileCut(val.score, spec.stageMiss));
        c.cuts.push_back(cut);
        // Drop positives and validation faces that fail now.
        std::vector<char> fp(pos.size()), fv(val.size());
        size_t negPass = 0;
        // passes() applies the view cut as well, so a face can drop out here for either reason.
        // Later cuts are then measured only on faces that are still in the running.
        for (size_t i = 0; i < pos.size(); ++i)
            fp[i] = passes(c, pos.at(i));
        for (size_t i = 0; i < val.size(); ++i)
            fv[i] = passes(c, val.at(i));
        // Only counted for the log; the failing negatives are removed at the start of the next
        // stage.
        for (size_t i = 0; i < neg.size(); ++i)
            negPass += passes(c, neg.at(i));
        pos.keep(fp);
        val.keep(fv);
        log << "    cut " << cut << " (view cut " << c.viewCut << "), negatives passing "
            << (neg.size() ? static_cast<double>(negPass) / neg.size() : 0.0) << "\n";
    }
    return c;
}

// ---- verifier stumps ---------------------------------------------------------

struct StumpModel {
    std::vector<Haar> feats;
    // Parallel to feats: an input greater than thr[i] scores above[i], one that is equal or
    // smaller scores below[i].
    std::vector<int32_t> thr, above, below;
};

// Draws n random Haar shapes that fit the window; the same shape may come up twice. Position is
// drawn only after the size is accepted, so any change to the order of the draws changes the
// tables for a given seed.
std::vector<Haar> haarPool(Rng& rng, int n)
{
    std::vector<Haar> v;
    while (static_cast<int>(v.size()) < n) {
        Haar h;
        h.type = 1 + rng.below(4);
        h.DX = 1 + rng.below(9);
        h.DY = 1 + rng.below(9);
        // Full extent of the shape: types 1 and 3 take two and three cells across, types 2 and 4
        // two and three cells down. Type 3 with DX = 7 needs 21 pixels and is drawn again; with DX
        // = 6 it needs 18, which leaves X = 0 or 1.
        const int wx = h.type == 1 ? 2 * h.DX : h.type == 3 ? 3 * h.DX : h.DX;
        const int wy = h.type == 2 ? 2 * h.DY : h.type == 4 ? 3 * h.DY : h.DY;
        if (wx > 19 || wy > 19)
            continue;
        h.X = rng.below(19 - wx + 1);
        h.Y = rng.below(19 - wy + 1);
        v.push_back(h);
    }
    return v;
}

struct VerifierSample {
    // 21 x 21 entries: the 20 x 20 window plus one row and one column.
    int32_t ii[441];
    int32_t norm;
};

// On false the window is flat and the sample must not be used.
bool makeVerifierSample(const uint8_t* win, VerifierSample& s)
{
    return verifierNorm(win, s.ii, &s.norm);
}

// The product is formed unsigned, so an overflow wraps modulo 2^32 instead of being undefined:
// 100000 * 50000 gives 705032704. Training and stumpSum both come through here, so thresholds are
// learnt on the same wrapped values they are later compared with.
inline int32_t stumpInput(const VerifierSample& s, const Haar& h)
{
    return static_cast<int32_t>(static_cast<uint32_t>(haarValue(s.ii, h)) * static_cast<uint32_t>(s.norm));
}

// The verifiers' stump outputs are half log-odds in these units (both tables).
constexpr double kStumpUnit = 1.0e6;

// Real-boosted stumps. pos/neg are the windows as the plain member sees them.
// Returns scores in units of half log-odds.
StumpModel trainStumps(const std::vector<VerifierSample>& pos, const std::vector<VerifierSample>& neg, int n,
                       double quant, Rng& rng, std::ostringstream& log)
{
    const std::vector<Haar> pool = haarPool(rng, 2000);
    const size_t NP = pos.size(), NN = neg.size(), N = NP + NN;
    // Bin each feature's values at 255 quantile edges.
    std::vector<std::array<int32_t, 255>> edges(pool.size());
    // One byte per feature and sample, a row for each feature: 50000 samples take 100 MB. The
    // threads fill separate rows.
    std::vector<uint8_t> bins(pool.size() * N);
#pragma omp parallel for schedule(static)
    for (long f = 0; f < static_cast<long>(pool.size()); ++f) {
        std::vector<int32_t> v(N);
        for (size_t i = 0; i < N; ++i)
            v[i] = stumpInput(i < NP ? pos[i] : neg[i - NP], pool[f]);
        std::vector<int32_t> s = v;
        std::sort(s.begin(), s.end());
        // With N = 2560 the edges are the sorted values at 10, 20, up to 2550.
        for (int e = 0; e < 255; ++e)
            edges[f][e] = s[std::min(N - 1, (static_cast<size_t>(e) + 1) * N / 256)];
        // lower_bound puts a value equal to an edge into that edge's bin, so `bin <= k` means
        // exactly `value <= edges[k]`, the same test as in stumpSum. Values above the last edge
        // get bin 255, which still fits a byte.
        for (size_t i = 0; i < N; ++i)
            bins[f * N + i] = static_cast<uint8_t>(std::lower_bound(edges[f].begin(), edges[f].end(), v[i]) -
                                                   edges[f].begin());
    }
    std::vector<double> score(N, 0.0);
    StumpModel m;
    for (int round = 0; round < n; ++round) {
        std::vector<double> w(N);
        double tp = 0, tn = 0;
        for (size_t i = 0; i < N; ++i) {
            // Samples on the wrong side of zero weigh more. The exponent is held within 30 either
            // way, so that no weight overflows or vanishes.
            w[i] = std::exp(std::max(-30.0, std::min(30.0, i < NP ? -score[i] : score[i])));
            (i < NP ? tp : tn) += w[i];
        }
        // Each class is scaled to a total of 0.5, so the larger one does not dominate. Both
        // classes need at least one sample.
        for (size_t i = 0; i < N; ++i)
            w[i] *= 0.5 / (i < NP ? tp : tn);
        std::vector<double> bestZ(pool.size());
        std::vector<int> bestK(pool.size());
#pragma omp parallel for schedule(static)
        for (long f = 0; f < static_cast<long>(pool.size()); ++f) {
            double hp[256] = {0}, hn[256] = {0};
            const uint8_t* b = &bins[f * N];
            for (size_t i = 0; i < NP; ++i)
                hp[b[i]] += w[i];
            for (size_t i = NP; i < N; ++i)
                hn[b[i]] += w[i];
            double lp = 0, ln = 0, bz = 1e9;
            int bk = 0;
            // Tries a split after each bin except the last, which has no edge and would put
            // everything on one side.
            for (int k = 0; k < 255; ++k) {
                lp += hp[k];
                ln += hn[k];
                // Lower is better: a perfect split (lp = 0.5, ln = 0) gives 0, a useless one (0.25
                // and 0.25) gives 0.5. The max guards against a tiny negative remainder from
                // rounding, which would make the root invalid.
                const double z = std::sqrt(lp * ln) + std::sqrt(std::max(0.0, (0.5 - lp)) * std::max(0.0, (0.5 - ln)));
                if (z < bz) {
                    bz = z;
                    bk = k;
                }
            }
            bestZ[f] = bz;
            bestK[f] = bk;
        }
        // The best feature is picked serially and ties go to the lowest index, so the choice does
        // not depend on the threads.
        size_t bf = 0;
        for (size_t f = 1; f < pool.size(); ++f)
            if (bestZ[f] < bestZ[bf])
                bf = f;
        const int k = bestK[bf];
        double lp = 0, ln = 0;
        const uint8_t* b = &bins[bf * N];
        for (size_t i = 0; i < N; ++i)
            if (b[i] <= k)
                (i < NP ? lp : ln) += w[i];
        const double eps = 1e-6, clip = 1.5;
        // Half log-odds of the side at or below the edge; the next line does the other side. With
        // lp = 0.4 and ln = 0.1 they are about 0.693 and -0.693, or about 693000 either way at a
        // `quant` of one million. eps keeps an empty side from giving log 0, and the clip limits
        // what one stump can decide.
        const double hl = std::max(-clip, std::min(clip, 0.5 * std::log((lp + eps) / (ln + eps))));
        const double hr = std::max(-clip, std::min(clip, 0.5 * std::log((0.5 - lp + eps) / (0.5 - ln + eps))));
        const int32_t qa = static_cast<int32_t>(std::lround(hr * quant)), qb = static_cast<int32_t>(std::lround(hl * quant));
        m.feats.push_back(pool[bf]);
        m.thr.push_back(edges[bf][k]);
        m.above.push_back(qa);
        m.below.push_back(qb);
        // The rounded integers are fed back, not the exact values, so that later rounds build on
        // the sums the written table will give.
        for (size_t i = 0; i < N; ++i)
            score[i] += (b[i] <= k ? qb : qa) / quant;
    }
    double err = 0;
    for (size_t i = 0; i < N; ++i)
        err += (i < NP) ? (score[i] < 0) : (score[i] >= 0);
    log << "  stumps: " << n << ", training error at 0: " << err / N << "\n";
    return m;
}

// Sums in 64 bits, since a stump can add up to 1.5 million. The offset that fillVerifier adds is
// not included; callers add it themselves.
int64_t stumpSum(const StumpModel& m, const VerifierSample& s)
{
    int64_t sum = 0;
    for (size_t i = 0; i < m.feats.size(); ++i)
        sum += stumpInput(s, m.feats[i]) > m.thr[i] ? m.above[i] : m.below[i];
    return sum;
}

// Chooses the constant that places the pair's bounds: the plain member's bound
// `bp` and the twin's bound `bt` on the scores of the positives; both members
// must accept, keeping 1 - miss of the positives.
int32_t verifierOffset(const StumpModel& m, const std::vector<VerifierSample>& plain,
                       const std::vector<VerifierSample>& twin, double bp, double bt, double miss)
{
    std::vector<double> need;
    // plain[i] and twin[i] must be two views of the same face, and the worse one decides. Sums of
    // 500 against a bound of 800 and 900 against 700 leave -300 and 200, so this face needs an
    // offset of at least 300.
    for (size_t i = 0; i < plain.size(); ++i) {
        const double a = static_cast<double>(stumpSum(m, plain[i])), b = static_cast<double>(stumpSum(m, twin[i]));
        need.push_back(std::min(a - bp, b - bt));  // accepted when offset + this >= 0
    }
    // Faces below this quantile are given up. Rounding -q upwards makes sure that a face right at
    // q is still accepted.
    const double q = quantileCut(need, miss);
    return static_cast<int32_t>(std::ceil(-q));
}

// Copies a stump model into either verifier structure, whose arrays must have room for all its
// stumps. The offset goes on both outcomes of the first stump: one of them is always taken, so
// each sum moves by exactly that amount while the bound keeps its fixed value.
template <typename T>
void fillVerifier(T& t, int32_t bound, const StumpModel& m, int32_t offset)
{
    const int n = static_cast<int>(m.feats.size());
    t.stages = 1;
    t.count = n;
    t.bound = bound;
    for (int i = 0; i < n; ++i) {
        t.threshold[i] = m.thr[i];
        t.above[i] = m.above[i] + (i == 0 ? offset : 0);
        t.atOrBelow[i] = m.below[i] + (i == 0 ? offset : 0);
        t.type[i] = m.feats[i].type;
        t.X[i] = m.feats[i].X;
        t.Y[i] = m.feats[i].Y;
        t.DX[i] = m.feats[i].DX;
        t.DY[i] = m.feats[i].DY;
    }
}

// Verifier negatives: the false positives of the finished cascade first, then
// windows that pass all but its last stages, until `want` windows (each with
// its twin view, which the twin member sees). Returns the false positives.
size_t verifierNegatives(const Cascade& c, const NegPool& pool, void (*twin)(const uint8_t*, uint8_t*), size_t want,
                         std::vector<VerifierSample>& vn)
{
    uint8_t codes[kPositions], win[400], tw[400];
    size_t fps = 0;
    // Pass 0 uses the full cascade, passes 1 to 3 drop that many of its last stages. The cascade
    // therefore needs more than three stages.
    for (int relax = 0; relax < 4 && vn.size() < want; ++relax) {
        Cascade cut = c;
        cut.cuts.resize(c.cuts.size() - relax);
        cut.ends.resize(c.ends.size() - relax);
        cut.feats.resize(cut.ends.back());
        // Goes through the pool from its beginning and leaves the mining cursor alone.
        for (size_t i = 0; i < pool.order.size() && vn.size() < want; ++i) {
            pool.window(pool.order[i], win);
            windowCodes(win, codes);
            // Relaxed passes skip windows that the full cascade accepts, since pass 0 has already
            // taken those.
            if (!passes(cut, codes) || (relax > 0 && passes(c, codes)))
                continue;
            // Counts windows, not samples, and stops with the loop once `want` is reached, so on a
            // full quota it is a lower bound.
            fps += relax == 0;
            VerifierSample a;
            if (makeVerifierSample(win, a))
                vn.push_back(a);
            // A window can give two samples, so the set may end one above `want`. Negatives need
            // no pairing, hence each view is added on its own.
            twin(win, tw);
            if (makeVerifierSample(tw, a))
                vn.push_back(a);
        }
    }
    return fps;
}

// ---- sample sets ----------------------------------------------------------------

void renderSet(const std::vector<const Face*>& faces, int perFace, double roll, double eyeDist, uint32_t seed,
               CodeSet& codes, std::vector<std::array<uint8_t, 400>>* windows, const DetectorOptions& opt)
{
    codes.positions = kPositions;
    // Rendering is per face with its own seed, so the result does not depend on threads.
    std::vector<std::vector<std::array<uint8_t, 400>>> per(faces.size());
#pragma omp parallel for schedule(dynamic)
    for (long fi = 0; fi < static_cast<long>(faces.size()); ++fi) {
        Rng rng(seed + 7919u * static_cast<uint32_t>(fi));
        for (int r = 0; r < perFace; ++r) {
            std::array<uint8_t, 400> w;
            renderDetectorWindow(*faces[fi], rng, roll, eyeDist, true, w.data(), opt.scaleJitter,
                                 opt.largerJitter > 0 ? opt.largerJitter : opt.scaleJitter, opt.shiftJitter);
            int nz = 0;
            for (uint8_t v : w)
                nz += v != 0;
            if (nz < 300)
                continue;
            per[fi].push_back(w);
        }
    }
    uint8_t c[kPositions];
    for (auto& v : per)
        for (auto& w : v) {
            windowCodes(w.data(), c);
            codes.add(c, 0);
            if (windows)
                windows->push_back(w);
        }
}

CascadeSpec uprightSpec(const DetectorOptions& opt)
{
    return CascadeSpec{{18, 41, 62, 96, 150, 227, 324, 509}, 8, 18, 1.0, opt.stageMiss};
}

// Trains the tilted cascade and its verifier into m45/a45. `pos` holds the
// upright training windows (negatives of the tilted selector and cascade);
// rng continues the run's stream.
void trainTilted(const std::vector<const Face*>& trainFaces, const std::vector<const Face*>& valFaces,
                 const DetectorOptions& opt, NegPool& pool, const CodeSet& pos, Rng& rng, FD_Model45* m45,
                 FD_AddModel45* a45, std::ostringstream& log)
{
    std::memset(m45, 0, sizeof(FD_Model45));
    const int32_t h45[10] = {9, 11, 26, 45, 71, 124, 191, 283, 424, 634};
    std::memcpy(m45->header, h45, sizeof h45);
    std::memset(a45, 0, sizeof(FD_AddModel45));
    bool tiltedTrained = false;
    if (opt.tilted) {
        CodeSet tp, tv;
        std::vector<std::array<uint8_t, 400>> tWin;
        renderSet(trainFaces, opt.rendersPerFace, 45.0, 7.5, opt.seed + 11, tp, &tWin, opt);
        renderSet(valFaces, opt.rendersPerFace, 45.0, 7.5, opt.seed + 12, tv, nullptr, opt);
        // Upright faces count as negatives of the tilted selector and cascade.
        CodeSet upNeg;
        upNeg.positions = kPositions;
        for (size_t i = 0; i < pos.size(); ++i)
            upNeg.add(pos.at(i), 0);
        log << "tilted: " << tp.size() << " training windows, " << tv.size() << " validation windows\n";
        CascadeSpec ts{{11, 26, 45, 71, 124, 191, 283, 424, 634}, 9, 5, 2.0, 0.003};
        Cascade c45 = trainCascade(ts, tp, tv, pool, opt.negativesPerStage, {upNeg}, NearNegatives(), log);
        // int16 tables: the running sums must fit.
        bool fits = c45.feats.size() == 634;
        int32_t view45 = static_cast<int32_t>(c45.viewCut);
        const int32_t k45 = view45 - static_cast<int32_t>(c45.cuts[1]);
        for (int k = 0; k < FD_MODEL45_FEATURES && fits; ++k) {
            const int p = c45.feats[k].position;
            m45->x[k] = static_cast<uint8_t>(p % 18 + 1);
            m45->y[k] = static_cast<uint8_t>(p / 18 + 1);
            for (int cd = 0; cd < 256; ++cd) {
                int32_t v = c45.feats[k].value[cd] + (k == 11 ? k45 : 0);
                fits = fits && v >= -32768 && v <= 32767;
                m45->lookup[k][cd] = static_cast<int16_t>(v);
            }
        }
        int32_t thr[9];
        thr[0] = std::min<int32_t>(static_cast<int32_t>(c45.cuts[0]), 32767);
        thr[1] = view45;
        for (int st = 2; st < 9; ++st)
            thr[st] = static_cast<int32_t>(c45.cuts[st]) + k45;
        for (int st = 0; st < 9; ++st) {
            fits = fits && thr[st] >= -32768 && thr[st] <= 32767;
            m45->threshold[st] = static_cast<int16_t>(std::max(-32768, std::min(32767, thr[st])));
        }
        log << "model45 thresholds:";
        for (int st = 0; st < 9; ++st)
            log << ' ' << thr[st];
        log << (fits ? "" : " (do not fit int16: tilted cascade disabled)") << "\n";
        if (fits) {
            // Verifier on the tilted cascade's false positives; the twin sees the transpose.
            std::vector<VerifierSample> tpv, tpt, tn;
            uint8_t codes[kPositions], tr[400];
            Cascade chk = c45;
            for (size_t i = 0; i < tWin.size(); ++i) {
                windowCodes(tWin[i].data(), codes);
                if (!passes(chk, codes))
                    continue;
                VerifierSample a, b;
                transposeWindow(tWin[i].data(), tr);
                if (makeVerifierSample(tWin[i].data(), a) && makeVerifierSample(tr, b)) {
                    tpv.push_back(a);
                    tpt.push_back(b);
                }
            }
            const size_t fps = verifierNegatives(c45, pool, transposeWindow, 40000, tn);
            log << "tilted cascade false positives: " << fps << " of " << pool.order.size()
                << "; verifier negatives " << tn.size() << "\n";
            std::vector<VerifierSample> tAll = tpv;
            tAll.insert(tAll.end(), tpt.begin(), tpt.end());
            if (tn.size() >= 100 && tAll.size() >= 100) {
                StumpModel s45 = trainStumps(tAll, tn, FD_ADDMODEL45_STUMPS, kStumpUnit, rng, log);
                const double T = -2323600.0;
                // The tilted pair keeps fewer faces (5% may go) for fewer false detections.
                const int32_t off =
                    verifierOffset(s45, tpv, tpt, T + 0.45 * std::fabs(T), T + 0.4 * std::fabs(T), 0.05) - opt.verifierMargin;
                fillVerifier(*a45, -2323600, s45, off);
                tiltedTrained = true;
            }
        }
    }
    if (!tiltedTrained) {
        // A tilted cascade that never wins the view and accepts nothing.
        for (int k = 0; k < FD_MODEL45_FEATURES; ++k) {
            m45->x[k] = static_cast<uint8_t>(k % 18 + 1);
            m45->y[k] = static_cast<uint8_t>((k / 18) % 18 + 1);
            for (int cd = 0; cd < 256; ++cd)
                m45->lookup[k][cd] = 0;
        }
        for (int st = 0; st < 9; ++st)
            m45->threshold[st] = 32767;
        StumpModel none;
        for (int i = 0; i < FD_ADDMODEL45_STUMPS; ++i) {
            none.feats.push_back({1, 0, 0, 1, 1});
            none.thr.push_back(0);
            none.above.push_back(-100000);
            none.below.push_back(-100000);
        }
        fillVerifier(*a45, -2323600, none, 0);
        log << "tilted tables: disabled (never selected, accept nothing)\n";
    }

}

}  // namespace

bool trainDetector(const DataSet& data, const DetectorOptions& opt, const std::string& outDir, std::string& logOut)
{
    std::ostringstream log;
    Rng rng(opt.seed);
    std::vector<const Face*> trainFaces, valFaces;
    for (const Face& f : data.faces)
        (f.id % 7 == 3 ? valFaces : trainFaces).push_back(&f);
    // Validation faces are rendered too, from distinct faces, to set the stage cuts honestly.
    NegPool pool;
    buildNegPool(data, opt, pool, rng);
    log << "negative windows in the pool: " << pool.order.size() << "\n";

    // ---- upright cascade ----
    CodeSet pos, val;
    std::vector<std::array<uint8_t, 400>> posWin;
    renderSet(trainFaces, opt.rendersPerFace, 0.0, 8.0, opt.seed + 1, pos, &posWin, opt);
    renderSet(valFaces, opt.rendersPerFace, 0.0, 8.0, opt.seed + 2, val, nullptr, opt);
    // The videos' faces: real head turns and expressions, few renders each, so
    // that the two people stay a minority of the positives.
    std::vector<const Face*> videoTrain, videoVal;
    for (const Face& f : data.video.faces)
        ((f.id % 100000) % 7 == 3 ? videoVal : videoTrain).push_back(&f);
    renderSet(videoTrain, opt.rendersPerVideoFace, 0.0, 8.0, opt.seed + 3, pos, &posWin, opt);
    renderSet(videoVal, opt.rendersPerVideoFace, 0.0, 8.0, opt.seed + 4, val, nullptr, opt);
    // Near-face negatives of training composites and the videos' frames.
    std::vector<BoxedPhoto> nearPhotos;
    if (opt.nearShare > 0) {
        nearPhotos = trainingComposites(trainFaces, data.negatives, 300, opt.seed + 5);
        nearPhotos.insert(nearPhotos.end(), data.video.frames.begin(), data.video.frames.end());
    }
    const std::vector<Window> nearWin = nearFaceNegatives(nearPhotos, opt.seed + 6, opt.nearLarge);
    CodeSet nearSet;
    nearSet.positions = kPositions;
    {
        uint8_t c[kPositions];
        for (const Window& w : nearWin) {
            windowCodes(w.data(), c);
            nearSet.add(c, 0);
        }
    }
    log << "near-face negative windows: " << nearSet.size() << " of " << nearPhotos.size() << " photos\n";
    NearNegatives nearUp;
    nearUp.set = opt.nearShare > 0 ? &nearSet : nullptr;
    nearUp.from = opt.nearFromStage;
    nearUp.share = opt.nearShare;
    log << "upright: " << pos.size() << " training windows of " << trainFaces.size() << " faces, " << val.size()
        << " validation windows of " << valFaces.size() << " faces\n";
    Cascade c0 = trainCascade(uprightSpec(opt), pos, val, pool, opt.negativesPerStage, {}, nearUp, log);

    auto m0 = std::make_unique<FD_Model0>();
    std::memset(m0.get(), 0, sizeof(FD_Model0));
    const int32_t h0[10] = {9, 18, 41, 62, 96, 150, 227, 324, 509, 826};
    std::memcpy(m0->header, h0, sizeof h0);
    for (int k = 0; k < FD_MODEL0_FEATURES; ++k) {
        const int p = k < static_cast<int>(c0.feats.size()) ? c0.feats[k].position : (k % kPositions);
        m0->x[k] = static_cast<uint8_t>(p % 18 + 1);
        m0->y[k] = static_cast<uint8_t>(p / 18 + 1);
        if (k < static_cast<int>(c0.feats.size()))
            for (int cd = 0; cd < 256; ++cd)
                m0->lookup[k][cd] = c0.feats[k].value[cd];
    }
    // Thresholds: stage 0 and the selector share the view cut (threshold[1]);
    // a constant on feature 18 (stage 1, unseen by the selector) turns the
    // stage-1 cut into that same number; a constant on feature 324 (stage 7)
    // turns the stage-7 cut into 0, which threshold[7] = 0 gives.
    const int32_t view = static_cast<int32_t>(c0.viewCut);
    m0->threshold[0] = std::min<int32_t>(view, static_cast<int32_t>(c0.cuts[0]));
    m0->threshold[1] = view;
    const int32_t k1 = view - static_cast<int32_t>(c0.cuts[1]);
    for (int cd = 0; cd < 256; ++cd)
        m0->lookup[18][cd] += k1;
    for (int st = 2; st < 7; ++st)
        m0->threshold[st] = static_cast<int32_t>(c0.cuts[st]) + k1;
    const int32_t k7 = -(static_cast<int32_t>(c0.cuts[7]) + k1);
    for (int cd = 0; cd < 256; ++cd)
        m0->lookup[324][cd] += k7;
    m0->threshold[7] = 0;
    m0->threshold[8] = 0;
    log << "model0 thresholds:";
    for (int st = 0; st < 9; ++st)
        log << ' ' << m0->threshold[st];
    log << "\n";

    // Upright verifier on the cascade's false positives.
    auto upTable = [&](const uint8_t* codes) {
        int64_t s = 0;
        for (int k = 0; k < 18; ++k)
            s += m0->lookup[k][codes[posIndex(m0->x[k], m0->y[k])]];
        if (s - m0->threshold[1] < 0)
            return false;
        s = 0;
        for (int st = 0; st < 8; ++st) {
            for (int k = st ? m0->header[st] : 0; k < m0->header[st + 1]; ++k)
                s += m0->lookup[k][codes[posIndex(m0->x[k], m0->y[k])]];
            const double cut = st < 7 ? m0->threshold[st] : m0->threshold[7] - 1.5 * std::abs(m0->threshold[7]);
            if (static_cast<double>(s) < cut)
                return false;
        }
        return true;
    };
    std::vector<VerifierSample> vp, vpm, vn;
    {
        uint8_t codes[kPositions], mir[400];
        size_t passed = 0;
        for (const auto& w : posWin) {
            windowCodes(w.data(), codes);
            if (!upTable(codes))
                continue;
            ++passed;
            VerifierSample a, b;
            mirrorWindow(w.data(), mir);
            if (makeVerifierSample(w.data(), a) && makeVerifierSample(mir, b)) {
                vp.push_back(a);
                vpm.push_back(b);
            }
        }
        log << "upright cascade keeps " << passed << " of " << posWin.size() << " training windows\n";
        // Near-face windows that pass the whole cascade come first.
        size_t nearPass = 0;
        for (size_t i = 0; i < nearWin.size() && nearPass < 8000; ++i) {
            if (!passes(c0, nearSet.at(i)))
                continue;
            ++nearPass;
            VerifierSample a;
            if (makeVerifierSample(nearWin[i].data(), a))
                vn.push_back(a);
            mirrorWindow(nearWin[i].data(), mir);
            if (makeVerifierSample(mir, a))
                vn.push_back(a);
        }
        log << "near-face windows passing the upright cascade: " << nearPass << "\n";
        const size_t fps = verifierNegatives(c0, pool, mirrorWindow, opt.verifierNegatives + vn.size(), vn);
        log << "upright cascade false positives: " << fps << " of " << pool.order.size() << " pool windows ("
            << static_cast<double>(fps) / std::max<size_t>(1, pool.order.size()) << "); verifier negatives "
            << vn.size() << "\n";
    }
    std::vector<VerifierSample> vpAll = vp;
    vpAll.insert(vpAll.end(), vpm.begin(), vpm.end());
    StumpModel s0 = trainStumps(vpAll, vn, FD_ADDMODEL0_STUMPS, kStumpUnit, rng, log);
    const double T0 = -2214822.0;
    const int32_t off0 =
        verifierOffset(s0, vp, vpm, T0 - 0.25 * std::fabs(T0), T0 + 0.2 * std::fabs(T0), opt.verifierMiss) - opt.verifierMargin;
    auto a0 = std::make_unique<FD_AddModel0>();
    fillVerifier(*a0, -2214822, s0, off0);
    {
        size_t rej = 0;
        for (const auto& s : vn) {
            const double sum = static_cast<double>(stumpSum(s0, s) + off0);
            rej += sum < T0 - 0.25 * std::fabs(T0);
        }
        log << "upright verifier refuses " << rej << " of " << vn.size() << " false-positive windows (plain member)\n";
    }

    // ---- tilted cascade ----
    auto m45 = std::make_unique<FD_Model45>();
    auto a45 = std::make_unique<FD_AddModel45>();
    if (opt.tiltedAsShipped) {
        // The shipped settings for the tilted pair: their own pool, upright
        // windows and random stream, as a run with DetectorOptions() has them
        // at this point (the pool's shuffle, the pool's read position after
        // the upright cascade's mining, the upright verifier's Haar pool), so
        // that the tilted tables come out as the shipped ones.
        DetectorOptions shipped;
        shipped.tilted = opt.tilted;
        pool = NegPool();
        Rng trng(shipped.seed);
        NegPool tpool;
        buildNegPool(data, shipped, tpool, trng);
        CodeSet tpos, tval;
        renderSet(trainFaces, shipped.rendersPerFace, 0.0, 8.0, shipped.seed + 1, tpos, nullptr, shipped);
        renderSet(valFaces, shipped.rendersPerFace, 0.0, 8.0, shipped.seed + 2, tval, nullptr, shipped);
        std::ostringstream unused;
        trainCascade(uprightSpec(shipped), tpos, tval, tpool, shipped.negativesPerStage, {}, NearNegatives(), unused);
        haarPool(trng, 2000);
        log << "tilted pair with the shipped settings: " << tpool.order.size() << " pool windows\n";
        trainTilted(trainFaces, valFaces, shipped, tpool, tpos, trng, m45.get(), a45.get(), log);
    } else {
        trainTilted(trainFaces, valFaces, opt, pool, pos, rng, m45.get(), a45.get(), log);
    }

    bool ok = writeFile(outDir + "/model0.bin", m0.get(), sizeof(FD_Model0)) &&
              writeFile(outDir + "/AddModel_0.bin", a0.get(), sizeof(FD_AddModel0)) &&
              writeFile(outDir + "/model45.bin", m45.get(), sizeof(FD_Model45)) &&
              writeFile(outDir + "/AddModel_45.bin", a45.get(), sizeof(FD_AddModel45));
    logOut += log.str();
    return ok;
}

}  // namespace train
