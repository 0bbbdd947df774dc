/*
 * Measures a face detector, an eye locator and a recognition model against labelled pictures. The
 * first half builds scenes, from rendered faces on backgrounds, listed photo crops or close-ups of
 * frames, each a picture with boxes and eyes in its own coordinates. scoreScene runs the detector
 * over a scene, pairs its boxes with the truth and, if asked, passes the paired ones to the eye
 * locator. The similarity half projects histograms to vector pairs, turns groups of them into
 * cluster records and compares query pairs with those records. The resulting values end in tally,
 * which gives counts and medians.
 */
#include "evaluate.h"

#include "model.h"
#include "render.h"

#include "ostrel/facerecognition.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <sstream>

namespace train {

// Scales the background to a longer side of about 1280, its width cut to a multiple of 4 (2560 x
// 1440 becomes 1280 x 720), then tries up to 20 random places for each face. A face that finds no
// place is left out, so the scene can hold fewer faces than were passed.
Scene makeComposite(const Image& background, const std::vector<const Face*>& faces, Rng& rng, double roll)
{
    Scene s;
    const Image bg = toRgb(background);
    const double k = 1280.0 / std::max(bg.w, bg.h);
    s.img = resizeBilinear(bg, static_cast<int>(bg.w * k) & ~3, static_cast<int>(bg.h * k));
    std::vector<TruthFace> placed;
    for (const Face* f : faces) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Box width 70..300 frame pixels (35..150 in the 640-pixel working image).
            const double bw = std::exp(rng.uniform(std::log(70.0), std::log(300.0)));
            // The eye distance is 0.4 of the box width, the proportion truthFromEyes inverts: a
            // box 100 wide has eyes 40 apart, 15 above its centre.
            const double d = 0.4 * bw;
            const double cx = rng.uniform(0.7 * bw, s.img.w - 0.7 * bw), cy = rng.uniform(0.7 * bw, s.img.h - 0.8 * bw);
            // In a picture narrower than 1.4 box widths the bounds of the draw above cross over,
            // so the centre is checked before use.
            if (cx < 0 || cy < 0 || cx >= s.img.w || cy >= s.img.h)
                continue;
            TruthFace t;
            t.roll = roll + rng.uniform(-5, 5);
            const double a = t.roll * 3.141592653589793 / 180.0;
            // Box centre (cx, cy); eyes 0.15 of the width above it, turned with the face.
            auto turn = [&](double x, double y, double& ox, double& oy) {
                // y grows downwards, so a positive roll lifts the right-hand eye. truthFromEyes
                // uses the same sign in its atan2, and the two must agree.
                ox = cx + x * std::cos(a) + y * std::sin(a);
                oy = cy - x * std::sin(a) + y * std::cos(a);
            };
            turn(-d / 2, -0.15 * bw, t.lx, t.ly);
            turn(d / 2, -0.15 * bw, t.rx, t.ry);
            // Beyond 90 degrees of roll the eyes change sides. Left and right mean the sides of
            // the picture here, so they are swapped to keep lx <= rx.
            if (t.rx < t.lx) {
                std::swap(t.lx, t.rx);
                std::swap(t.ly, t.ry);
            }
            // The box stays upright and keeps its size whatever the roll; only the eyes turn.
            t.x1 = cx - bw / 2;
            t.x2 = cx + bw / 2;
            t.y1 = cy - bw / 2;
            t.y2 = cy + bw / 2;
            // Two boxes are clear of each other when a gap of more than 0.3 of the new width
            // separates them on at least one axis. A new box from x = 200 to 300 needs its
            // neighbour to end before 170 or start after 330, or a like gap in y.
            bool clash = false;
            for (const TruthFace& o : placed)
                clash = clash || !(t.x2 + 0.3 * bw < o.x1 || o.x2 + 0.3 * bw < t.x1 || t.y2 + 0.3 * bw < o.y1 ||
                                   o.y2 + 0.3 * bw < t.y1);
            if (clash)
                continue;
            // Render a patch around the face and blend it in with a soft oval.
            const int P = static_cast<int>(1.6 * bw);
            const int px0 = static_cast<int>(cx - P / 2.0), py0 = static_cast<int>(cy - P / 2.0);
            // The blend below writes without clipping, so the whole patch must lie inside the
            // picture. Half a patch is 0.8 of the box width, so this also rejects centres drawn
            // between 0.7 and 0.8 from an edge.
            if (px0 < 0 || py0 < 0 || px0 + P > s.img.w || py0 + P > s.img.h)
                continue;
            Look look = randomLook(rng, f->colour);
            look.offset *= 0.5;
            look.noise = std::min(look.noise, 2.0);
            const Image patch =
                renderAligned(*f, P, P, t.lx - px0, t.ly - py0, t.rx - px0, t.ry - py0, look, rng, rng.chance(0.5));
            for (int y = 0; y < P; ++y)
                for (int x = 0; x < P; ++x) {
                    // r reaches 1 on an oval of half-axes 0.56 and 0.68 box widths. Both are less
                    // than the patch's 0.8, so the square border of the patch never shows in the
                    // picture.
                    const double ux = (x + 0.5 + px0 - cx) / (0.56 * bw), uy = (y + 0.5 + py0 - cy) / (0.68 * bw);
                    const double r = std::sqrt(ux * ux + uy * uy);
                    // The patch is opaque up to r = 0.85 and fades out linearly to r = 1: at r =
                    // 0.94 alpha is 0.06 / 0.15 = 0.4.
                    const double alpha = r < 0.85 ? 1.0 : r > 1.0 ? 0.0 : (1.0 - r) / 0.15;
                    if (alpha <= 0)
                        continue;
                    uint8_t* dst = s.img.row(py0 + y) + 3 * (px0 + x);
                    const uint8_t* src = patch.px.data() + (static_cast<size_t>(y) * P + x) * 3;
                    for (int c = 0; c < 3; ++c)
                        dst[c] = static_cast<uint8_t>(std::lround(alpha * src[c] + (1 - alpha) * dst[c]));
                }
            // Recorded only once the face is drawn, so that later faces keep clear of it and the
            // truth lists no face that is not in the picture.
            placed.push_back(t);
            break;
        }
    }
    s.faces = placed;
    return s;
}

// Derives box and roll from the eyes alone. Eyes at (100, 100) and (140, 100) give d = 40, a width
// of 100, roll 0 and centre (120, 115), hence a box from (70, 65) to (170, 165).
TruthFace truthFromEyes(double lx, double ly, double rx, double ry)
{
    TruthFace t;
    t.lx = lx;
    t.ly = ly;
    t.rx = rx;
    t.ry = ry;
    const double d = std::hypot(rx - lx, ry - ly), bw = d / 0.4;
    t.roll = std::atan2(ly - ry, rx - lx) * 180.0 / 3.141592653589793;
    // The box centre lies 0.15 of the width below the eyes' midpoint, across the eye line.
    const double a = t.roll * 3.141592653589793 / 180.0;
    const double cx = 0.5 * (lx + rx) + 0.15 * bw * std::sin(a), cy = 0.5 * (ly + ry) + 0.15 * bw * std::cos(a);
    t.x1 = cx - bw / 2;
    t.x2 = cx + bw / 2;
    t.y1 = cy - bw / 2;
    t.y2 = cy + bw / 2;
    return t;
}

// Each usable row names a photo, a crop rectangle and one eye pair. Blank, '#' and malformed rows
// are skipped, as are rows whose photo does not load.
std::vector<Scene> realPhotos(const std::string& fetched, const std::string& labels)
{
    std::vector<Scene> out;
    std::ifstream in(labels + "/eval_real.txt");
    std::string line, lastKey;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::string file;
        int x1, y1, x2, y2;
        double lx, ly, rx, ry;
        if (!(ls >> file >> x1 >> y1 >> x2 >> y2 >> lx >> ly >> rx >> ry))
            continue;
        // Rows belong to one scene while file and y1 repeat. The rows of a crop must therefore be
        // adjacent, and neighbouring crops of the same photo need different y1 values, or their
        // faces would land in one scene.
        const std::string key = file + " " + std::to_string(y1);
        if (key != lastKey) {
            Image img;
            if (!loadImage(fetched + "/" + file, img))
                continue;
            Scene s;
            s.img = cropImage(img, x1, y1, x2, y2);
            out.push_back(std::move(s));
            lastKey = key;
        }
        // Adding 0.5 moves a pixel index to the pixel's centre: an eye at 120 in a crop starting
        // at 100 lies at 20.5. out.back() exists here, because a key contains a space and so
        // cannot equal the empty initial lastKey.
        out.back().faces.push_back(truthFromEyes(lx + 0.5 - x1, ly + 0.5 - y1, rx + 0.5 - x1, ry + 0.5 - y1));
    }
    return out;
}

// Keeps the box stored with the frame instead of deriving one from the eyes; only the roll is
// computed.
TruthFace truthFromFrame(const VideoFrame& v)
{
    TruthFace t;
    t.x1 = v.x1;
    t.y1 = v.y1;
    t.x2 = v.x2;
    t.y2 = v.y2;
    t.lx = v.lx;
    t.ly = v.ly;
    t.rx = v.rx;
    t.ry = v.ry;
    t.roll = std::atan2(v.ly - v.ry, v.rx - v.lx) * 180.0 / 3.141592653589793;
    return t;
}

// Cuts a 4:3 or 3:4 picture whose shorter side is the face side divided by fill, and resamples it
// so that this side becomes about 480 pixels. A face 200 wide at fill 0.8 gives S = 250 and a
// scale of 1.92.
Scene closeUp(const Image& img, const TruthFace& t, double fill, Rng& rng)
{
    const double side = t.x2 - t.x1;
    const double S = side / fill;
    const bool portrait = rng.chance(0.5);
    const double cw = portrait ? S : S * 4.0 / 3.0, ch = portrait ? S * 4.0 / 3.0 : S;
    // The face anywhere inside the picture; then kept inside the source where it can be.
    double x0 = t.x1 - rng.uniform(0, std::max(0.0, cw - side));
    double y0 = t.y1 - rng.uniform(0, std::max(0.0, ch - (t.y2 - t.y1)));
    // The upper limit is applied first and the lower one last, so the lower one wins when the cut
    // is larger than the source. The cut then starts at 0, or at the box's own edge if that is
    // negative, and runs past the far side.
    x0 = std::max(std::min(x0, img.w - cw), std::min(t.x1, 0.0));
    y0 = std::max(std::min(y0, img.h - ch), std::min(t.y1, 0.0));
    x0 = std::max(x0, std::min(0.0, t.x1));
    const double k = 480.0 / S;
    const int W = static_cast<int>(cw * k) & ~3, H = static_cast<int>(ch * k);
    // Bilinear enlargement of the part (edge pixels repeat where it leaves the source).
    const Image src = toRgb(img);
    Scene s;
    s.img.w = W;
    s.img.h = H;
    s.img.px.resize(static_cast<size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Maps the centre of an output pixel back to a source index, hence the half added
            // before and taken off after the division. Clamping to the source is what repeats its
            // edge pixels.
            double fx = x0 + (x + 0.5) / k - 0.5, fy = y0 + (y + 0.5) / k - 0.5;
            fx = std::min(std::max(fx, 0.0), src.w - 1.0);
            fy = std::min(std::max(fy, 0.0), src.h - 1.0);
            // ix stops at w - 2 so that its right neighbour exists; at fx = w - 1 this gives ax =
            // 1, the last pixel in full. The outer max and the bound on ix1 cover a source one
            // pixel wide.
            const int ix = std::min(static_cast<int>(fx), std::max(0, src.w - 2));
            const int iy = std::min(static_cast<int>(fy), std::max(0, src.h - 2));
            const double ax = fx - ix, ay = fy - iy;
            const int ix1 = std::min(ix + 1, src.w - 1), iy1 = std::min(iy + 1, src.h - 1);
            for (int c = 0; c < 3; ++c) {
                const double p = src.row(iy)[3 * ix + c] * (1 - ax) + src.row(iy)[3 * ix1 + c] * ax;
                const double q = src.row(iy1)[3 * ix + c] * (1 - ax) + src.row(iy1)[3 * ix1 + c] * ax;
                s.img.row(y)[3 * x + c] = static_cast<uint8_t>(std::lround(p * (1 - ay) + q * ay));
            }
        }
    TruthFace o = t;
    // Truth coordinates have pixel centres at .5, so shift and scale suffice without a half-pixel
    // term. The scale is the same on both axes, which leaves the roll unchanged.
    auto map = [&](double& vx, double& vy) {
        vx = (vx - x0) * k;
        vy = (vy - y0) * k;
    };
    map(o.x1, o.y1);
    map(o.x2, o.y2);
    map(o.lx, o.ly);
    map(o.rx, o.ry);
    s.faces.push_back(o);
    return s;
}

// Like closeUp but without resampling: the pixels are copied from the source as they are. Returns
// false, with out untouched, when the cut does not fit in the picture.
bool nativeCloseUp(const Image& img, const TruthFace& t, double fill, bool centred, Rng& rng, Scene& out)
{
    const double side = t.x2 - t.x1;
    const int S = static_cast<int>(std::lround(side / fill));
    const bool portrait = rng.chance(0.5);
    // The shorter side along y for a landscape crop, along x for a portrait one.
    const int roomShort = portrait ? img.w : img.h, roomLong = portrait ? img.h : img.w;
    if (S > roomShort || S > roomLong)
        return false;
    // The longer side shrinks to what the picture offers, so the cut may be squarer than 4:3: S =
    // 400 asks for 533, but gets 480 if there is no more. It cannot fall below S after the test
    // above.
    const int L = std::min(roomLong, static_cast<int>(std::lround(S * 4.0 / 3.0)));
    const int cw = portrait ? S : L, ch = portrait ? L : S;
    const double cx = 0.5 * (t.x1 + t.x2), cy = 0.5 * (t.y1 + t.y2);
    double x0, y0;
    if (centred) {
        x0 = cx - 0.5 * cw;
        y0 = cy - 0.5 * ch;
    } else {
        // The box within the outer fifth of its free room on each axis, towards a random side.
        const double fx = rng.uniform(0.0, 0.2), fy = rng.uniform(0.0, 0.2);
        const double freeX = cw - side, freeY = ch - (t.y2 - t.y1);
        // With a free width of 333 and fx = 0.1 the cut starts 33 or 300 pixels left of the box,
        // placing the face near the left or the right edge.
        x0 = t.x1 - (rng.chance(0.5) ? fx : 1.0 - fx) * freeX;
        y0 = t.y1 - (rng.chance(0.5) ? fy : 1.0 - fy) * freeY;
    }
    const int ix = static_cast<int>(std::lround(x0)), iy = static_cast<int>(std::lround(y0));
    // A cut that leaves the picture is refused, not pushed back inside, since moving it would undo
    // the centred or off-centre position that was asked for.
    if (ix < 0 || iy < 0 || ix + cw > img.w || iy + ch > img.h)
        return false;
    out.img = toRgb(cropImage(img, ix, iy, ix + cw, iy + ch));
    // The shift is by whole pixels, so box size and roll carry over. The assign below replaces any
    // faces out held before.
    TruthFace f = t;
    f.x1 -= ix;
    f.x2 -= ix;
    f.y1 -= iy;
    f.y2 -= iy;
    f.lx -= ix;
    f.rx -= ix;
    f.ly -= iy;
    f.ry -= iy;
    out.faces.assign(1, f);
    return true;
}

std::vector<CloseUp> nativeCloseUps(const std::vector<VideoFrame>& frames, const std::vector<const Face*>& faces,
                                    const std::string& data)
{
    std::vector<CloseUp> out;
    // The fills beyond 85% draw on a stream of their own, so that the cuts up to 85% stay the same.
    Rng rng(4712), beyond(4713);
    // Tries every fill band twice, centred first and then off-centre, and keeps the cuts that fit.
    // The order of these loops fixes the sequence of random draws, so changing it changes the set
    // of cuts.
    auto cut = [&](const Image& img, const TruthFace& t, int source) {
        for (int band = 0; band < kFillBandCount; ++band)
            for (int centred = 1; centred >= 0; --centred) {
                Rng& r = band < 3 ? rng : beyond;
                const double fill = r.uniform(kFillBands[band], kFillBands[band + 1]);
                CloseUp c;
                if (nativeCloseUp(img, t, fill, centred != 0, r, c.scene)) {
                    c.source = source;
                    c.band = band;
                    c.centred = centred != 0;
                    // Measured from the finished cut, because the shorter side was rounded to
                    // whole pixels and the fill differs slightly from the one drawn.
                    c.fill = (t.x2 - t.x1) / std::min(c.scene.img.w, c.scene.img.h);
                    out.push_back(std::move(c));
                }
            }
    };
    for (size_t i = 0; i < frames.size(); i += 4) {
        Image im;
        if (loadVideoImage(data, frames[i], im))
            cut(im, truthFromFrame(frames[i]), 0);
    }
    for (const Face* f : faces)
        if (f->colour)
            cut(f->img, truthFromEyes(f->lx, f->ly, f->rx, f->ry), 1);
    return out;
}

// The strict test of box quality: for a true width of 100 the detected width must be 80 to 125 and
// the centre at most 15 away. Detected corners are inclusive, hence the + 1.
bool fits(const FaceRect& det, const TruthFace& t)
{
    const double dw = det.x2 - det.x1 + 1, tw = t.x2 - t.x1;
    const double dcx = 0.5 * (det.x1 + det.x2 + 1), dcy = 0.5 * (det.y1 + det.y2 + 1);
    const double tcx = 0.5 * (t.x1 + t.x2), tcy = 0.5 * (t.y1 + t.y2);
    return dw >= 0.8 * tw && dw <= 1.25 * tw && std::hypot(dcx - tcx, dcy - tcy) <= 0.15 * tw;
}

// Overlap area over joint area, with the inclusive corners first made exclusive. Two 100 x 100
// boxes shifted by 20 along x share 8000 of 12000, giving 0.67; boxes apart give 0.
double iou(const FaceRect& det, const TruthFace& t)
{
    const double ax1 = det.x1, ay1 = det.y1, ax2 = det.x2 + 1, ay2 = det.y2 + 1;
    const double ix = std::max(0.0, std::min(ax2, t.x2) - std::max(ax1, t.x1));
    const double iy = std::max(0.0, std::min(ay2, t.y2) - std::max(ay1, t.y1));
    const double inter = ix * iy;
    const double uni = (ax2 - ax1) * (ay2 - ay1) + (t.x2 - t.x1) * (t.y2 - t.y1) - inter;
    return uni > 0 ? inter / uni : 0.0;
}

// The loose test that decides whether a face counts as found: width ratio between 0.6 and 1.6,
// centre within 0.3 of the true width on each axis. fits and iou then grade the box.
bool matches(const FaceRect& det, const TruthFace& t)
{
    const double dw = det.x2 - det.x1 + 1, tw = t.x2 - t.x1;
    const double dcx = 0.5 * (det.x1 + det.x2), dcy = 0.5 * (det.y1 + det.y2);
    const double tcx = 0.5 * (t.x1 + t.x2), tcy = 0.5 * (t.y1 + t.y2);
    const double ratio = dw / tw;
    return ratio > 0.6 && ratio < 1.6 && std::fabs(dcx - tcx) < 0.3 * tw && std::fabs(dcy - tcy) < 0.3 * tw;
}

// Only counts are summed; text() works out the percentages from the totals, so large scenes weigh
// more than small ones.
void DetectionScore::add(const DetectionScore& o)
{
    faces += o.faces;
    found += o.found;
    falseDetections += o.falseDetections;
    images += o.images;
    fitted += o.fitted;
    iou50 += o.iou50;
    eyesTried += o.eyesTried;
    eyesGood += o.eyesGood;
}

// The box and eye parts are added only when their divisors are not zero. snprintf cuts each part
// off at the buffer size.
std::string DetectionScore::text(const std::string& what) const
{
    char b[400];
    std::snprintf(b, sizeof b,
                  "%s: %d images, faces found %d of %d (%.1f%%), false detections %d (%.2f per image)", what.c_str(),
                  images, found, faces, faces ? 100.0 * found / faces : 0.0, falseDetections,
                  images ? static_cast<double>(falseDetections) / images : 0.0);
    std::string s = b;
    if (found) {
        std::snprintf(b, sizeof b, "; box fit %d of %d found (%.1f%%), IoU >= 0.5 %d (%.1f%%)", fitted, found,
                      100.0 * fitted / found, iou50, 100.0 * iou50 / found);
        s += b;
    }
    if (eyesTried) {
        std::snprintf(b, sizeof b, "; eyes within 10%% of the eye distance on %d of %d found faces (%.1f%%)",
                      eyesGood, eyesTried, 100.0 * eyesGood / eyesTried);
        s += b;
    }
    return s;
}

DetectionScore scoreScene(const Scene& s, const DetectorTables* dt, const BrowTables* bt, bool eyes)
{
    DetectionScore r;
    r.images = 1;
    r.faces = static_cast<int>(s.faces.size());
    const std::vector<FaceRect> det = detectFaces(s.img, dt);
    std::vector<char> used(det.size(), 0);
    for (const TruthFace& t : s.faces) {
        int hit = -1;
        // Takes the first unused detection that matches, in the detector's order, not the closest
        // one.
        for (size_t i = 0; i < det.size() && hit < 0; ++i)
            if (!used[i] && matches(det[i], t))
                hit = static_cast<int>(i);
        if (hit < 0)
            continue;
        // A detection serves one face only, so a second box on the same face stays unused and
        // counts as false below.
        used[hit] = 1;
        ++r.found;
        r.fitted += fits(det[hit], t);
        if (std::getenv("FACELIB_EVAL_DEBUG")) {
            const double tw = t.x2 - t.x1;
            std::fprintf(stderr, "box side %.2f centre (%.2f, %.2f) [units of the teacher's side]\n",
                         (det[hit].x2 - det[hit].x1 + 1) / tw, (0.5 * (det[hit].x1 + det[hit].x2 + 1) - 0.5 * (t.x1 + t.x2)) / tw,
                         (0.5 * (det[hit].y1 + det[hit].y2 + 1) - 0.5 * (t.y1 + t.y2)) / tw);
        }
        r.iou50 += iou(det[hit], t) >= 0.5;
        if (eyes) {
            ++r.eyesTried;
            EyePair e;
            // The eyes are sought in the detected box, not the true one, so box errors affect the
            // result. A failed search still counts in eyesTried.
            if (locateEyes(s.img, det[hit], bt, e)) {
                const double d = std::hypot(t.rx - t.lx, t.ry - t.ly);
                // Eye centres in pixel indices of the frame.
                const double el = std::hypot(e.leftX + 0.5 - t.lx, e.leftY + 0.5 - t.ly);
                const double er = std::hypot(e.rightX + 0.5 - t.rx, e.rightY + 0.5 - t.ry);
                // Both eyes must be within the limit: for eyes 60 apart, each may be off by 6
                // pixels at most.
                r.eyesGood += (el <= 0.1 * d && er <= 0.1 * d);
                if (std::getenv("FACELIB_EVAL_DEBUG"))
                    std::fprintf(stderr, "eyes d=%.1f box=%d: left err (%.2f, %.2f) right err (%.2f, %.2f) [units of d]\n", d,
                                 det[hit].x2 - det[hit].x1, (e.leftX + 0.5 - t.lx) / d, (e.leftY + 0.5 - t.ly) / d,
                                 (e.rightX + 0.5 - t.rx) / d, (e.rightY + 0.5 - t.ry) / d);
            } else if (std::getenv("FACELIB_EVAL_DEBUG")) {
                std::fprintf(stderr, "eyes not found\n");
            }
        }
    }
    for (size_t i = 0; i < det.size(); ++i)
        r.falseDetections += !used[i];
    return r;
}

// The limits named in this text are written out a second time in tally; change both together.
std::string SimilarityScore::text(const std::string& what) const
{
    char b[500];
    std::snprintf(b, sizeof b,
                  "%s: same face or person vs a 5-member cluster: %d of %d above 0.08 (%.1f%%), %d above 0.059, %d "
                  "above 0.10, %d above 0.15, median %.3f; other faces or person: %d of %d below 0.059 (%.1f%%), %d "
                  "below 0.08, median %.3f",
                  what.c_str(), sameAbove008, same, same ? 100.0 * sameAbove008 / same : 0.0, sameAbove0059,
                  sameAbove010, sameAbove015, sameMedian, otherBelow0059, other, other ? 100.0 * otherBelow0059 / other : 0.0, otherBelow008,
                  otherMedian);
    return b;
}

namespace {

struct Vec {
    std::vector<int16_t> v;
    float norm;
};

// Normalises the product by both norms, adds 0.2 and takes the fifth power. A normalised product
// of 1 gives 1.2 to the fifth, about 2.488, the value recordCoefficients puts on its diagonal.
float kernelValue(const Vec& a, const Vec& b)
{
    const float p = innerProductOnly_Fixed32_modified(a.v.data(), b.v.data(), 560);
    const float q = p / (a.norm * b.norm) + 0.2f;
    return static_cast<float>(std::pow(static_cast<double>(q), 5.0));
}

// A face variant's two vectors (face, mirror) with the engine's projection.
void project(const std::vector<uint8_t>& bins, const int16_t* model, Vec& f, Vec& m)
{
    // The engine reads the bins at a fixed offset of a larger work buffer, so the bins must fit
    // between that offset and the buffer's end.
    std::vector<uint8_t> work(FR_WORK_BUFFER_SIZE, 0);
    std::copy(bins.begin(), bins.end(), work.begin() + FR_WORK_BINS_OFFSET);
    std::vector<int16_t> out(1120);
    DoDimensionReduction(model, work.data(), out.data());
    // The output holds 560 values for the face followed by 560 for its mirror. The norms are
    // stored with them because kernelValue divides by them.
    f.v.assign(out.begin(), out.begin() + 560);
    m.v.assign(out.begin() + 560, out.end());
    f.norm = normOpt_F32(f.v.data(), 560);
    m.norm = normOpt_F32(m.v.data(), 560);
}

// Kernel record of members' vectors: coefficients whitening the kernel matrix.
Eigen::MatrixXf recordCoefficients(const std::vector<Vec>& v)
{
    const int n = static_cast<int>(v.size());
    Eigen::MatrixXd K(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            K(i, j) = i == j ? 2.488f : kernelValue(v[i], v[j]);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(K);
    Eigen::MatrixXf C(n, n);
    for (int j = 0; j < n; ++j) {
        // Each eigenvector is divided by the root of its eigenvalue, so that the transpose of C
        // times K times C is the identity on the directions kept. An eigenvalue of zero or less
        // gives a zero column, which drops that direction.
        const double d = es.eigenvalues()(j);
        for (int i = 0; i < n; ++i)
            C(i, j) = d > 0 ? static_cast<float>(es.eigenvectors()(i, j) / std::sqrt(d)) : 0.0f;
    }
    return C;
}

// Compares the space spanned by a record with the one spanned by the query's face and mirror
// vectors. C must come from recordCoefficients on the same rec in the same order, as its rows
// belong to those vectors.
float similarity(const std::vector<Vec>& rec, const Eigen::MatrixXf& C, const Vec& u, const Vec& w)
{
    const float kuw = kernelValue(u, w);
    // a and b scale the sum and the difference of the two query vectors to unit length under the
    // kernel; 0.7071 is one over the root of 2. If kuw exceeds 2.488, as for nearly identical
    // vectors, b is NaN and so is the result, which the callers skip.
    const float a = static_cast<float>(0.7071 / static_cast<float>(std::sqrt(2.488 + kuw)));
    const float b = static_cast<float>(0.7071 / static_cast<float>(std::sqrt(2.488 - kuw)));
    Eigen::Matrix2f Q;
    Q << a, -b, a, b;
    const int n = static_cast<int>(rec.size());
    Eigen::MatrixXf K(n, 2);
    for (int t = 0; t < n; ++t) {
        K(t, 0) = kernelValue(rec[t], u);
        K(t, 1) = kernelValue(rec[t], w);
    }
    const float S = (C.transpose() * K * Q).squaredNorm();
    // Five members give n = 10 vectors, so S = 2 yields x = 0.2 and a result of about 0.64.
    float x = S / static_cast<float>(std::max(n, 2));
    x = std::min(x, 1.0f);
    // The subtractions stay in float on purpose of matching values: 0.059 to the fifth is about
    // 7e-7, only some twelve float steps below 1, so double precision would shift results near the
    // limits.
    return static_cast<float>(std::pow(static_cast<double>(1.0f - std::sqrt(1.0f - x)), static_cast<double>(0.2f)));
}

}  // namespace

namespace {

struct Cluster {
    std::vector<Vec> rec;
    Eigen::MatrixXf C;
    int person;   // -1: a held-out face's variants
    int part;
};

// Values equal to 0.059 or 0.08 count as below, while 0.10 and 0.15 themselves count as above. NaN
// must be removed beforehand, since it would break the sort in median.
SimilarityScore tally(const std::vector<float>& same, const std::vector<float>& other)
{
    SimilarityScore s;
    for (float v : same) {
        s.sameAbove008 += v > 0.08f;
        s.sameAbove0059 += v > 0.059f;
        s.sameAbove010 += v >= 0.10f;
        s.sameAbove015 += v >= 0.15f;
    }
    for (float v : other) {
        s.otherBelow0059 += v <= 0.059f;
        s.otherBelow008 += v <= 0.08f;
    }
    s.same = static_cast<int>(same.size());
    s.other = static_cast<int>(other.size());
    // Works on a copy, so the caller's order survives. An even count gives the upper of the two
    // middle values, and an empty list gives 0.
    auto median = [](std::vector<float> v) {
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return static_cast<double>(v[v.size() / 2]);
    };
    s.sameMedian = median(same);
    s.otherMedian = median(other);
    return s;
}

}  // namespace

// Builds clusters from four parts of the held-out frames and from rendered faces, then compares
// every third frame with the clusters of the other parts. With located set, the eyes come from the
// detector and locator instead of the labels.
SimilarityScore scoreVideoSimilarity(const std::vector<VideoFrame>& held, const std::string& fetched,
                                     const std::vector<const Face*>& others, const int16_t* model, uint32_t seed,
                                     bool located, const DetectorTables* dt, const BrowTables* bt)
{
    // Parts: 0 / 1 the two halves of franck.mp4's held-out frames, 2 cap12_edit, 3 cap13_edit2.
    std::vector<std::vector<const VideoFrame*>> parts(4);
    {
        std::vector<const VideoFrame*> fr;
        for (const VideoFrame& v : held)
            if (v.video == "franck")
                fr.push_back(&v);
            else
                parts[v.video == "cap12_edit" ? 2 : 3].push_back(&v);
        for (size_t i = 0; i < fr.size(); ++i)
            parts[2 * i < fr.size() ? 0 : 1].push_back(fr[i]);
    }
    // partOther names the second part of the same person (0 with 1, 2 with 3) and must stay in
    // step with partPerson.
    const int partPerson[4] = {0, 0, 1, 1}, partOther[4] = {1, 0, 3, 2};
    std::vector<std::vector<Vec>> vf(4), vm(4);
    for (int p = 0; p < 4; ++p) {
        // Sized before the parallel loop so that each iteration writes only its own slots. A
        // skipped frame leaves its slot empty, which marks it for removal afterwards.
        vf[p].resize(parts[p].size());
        vm[p].resize(parts[p].size());
#pragma omp parallel for schedule(dynamic)
        for (long i = 0; i < static_cast<long>(parts[p].size()); ++i) {
            Image im;
            if (!loadVideoImage(fetched, *parts[p][i], im))
                continue;
            const VideoFrame& v = *parts[p][i];
            FaceShot shot = frameShot(im, v.lx, v.ly, v.rx, v.ry);
            EyePair e;
            if (located) {
                if (!locatedFrameEyes(im, v, dt, bt, 1e9, e))
                    continue;
                shot = {shot.grey, e.leftX, e.leftY, e.rightX, e.rightY};
            }
            project(shotHistogram(shot), model, vf[p][i], vm[p][i]);
        }
        // Frames without vectors (unreadable, or no eyes found) are left out.
        for (size_t i = parts[p].size(); i-- > 0;)
            if (vf[p][i].v.empty()) {
                // Walking backwards keeps the indices still to be visited valid. The three lists
                // share one index, so an entry must leave all of them.
                parts[p].erase(parts[p].begin() + i);
                vf[p].erase(vf[p].begin() + i);
                vm[p].erase(vm[p].begin() + i);
            }
    }
    // Six clusters per part, each of five frames spread over the part.
    std::vector<Cluster> clusters;
    for (int p = 0; p < 4; ++p) {
        const size_t n = parts[p].size();
        // Six clusters of five need 30 different frames. A smaller part forms no cluster, but its
        // frames still serve as queries.
        if (n < 30)
            continue;
        for (int c = 0; c < 6; ++c) {
            Cluster cl;
            cl.person = partPerson[p];
            cl.part = p;
            for (int k = 0; k < 5; ++k) {
                // Cluster c draws on the c-th sixth of the part. With n = 60 the first takes
                // frames 1, 3, 5, 7 and 9 and the last 51 to 59 in steps of two.
                const size_t i = (n * (5 * c + k)) / 30 + (n / 60);
                cl.rec.push_back(vf[p][i]);
                cl.rec.push_back(vm[p][i]);
            }
            cl.C = recordCoefficients(cl.rec);
            clusters.push_back(std::move(cl));
        }
    }
    for (size_t i = 0; i < others.size(); ++i) {
        Rng rng(seed + 15485863u * static_cast<uint32_t>(i));
        Cluster cl;
        // No query has person or part -1, so these clusters are never skipped and their values go
        // to the other list.
        cl.person = -1;
        cl.part = -1;
        for (int v = 0; v < 5; ++v) {
            Vec f, m;
            project(shotHistogram(renderShot(*others[i], rng, true)), model, f, m);
            cl.rec.push_back(f);
            cl.rec.push_back(m);
        }
        cl.C = recordCoefficients(cl.rec);
        clusters.push_back(std::move(cl));
    }
    // Queries: every third frame of each part.
    std::vector<float> same, other;
    int otherPerson = 0, otherPersonBelow = 0;
    for (int p = 0; p < 4; ++p)
        for (size_t i = 0; i < parts[p].size(); i += 3) {
            for (const Cluster& cl : clusters) {
                // Clusters of the query's own part may contain the query frame itself or its close
                // neighbours, which would inflate the same-person values.
                if (cl.part == p)
                    continue;
                const float sim = similarity(cl.rec, cl.C, vf[p][i], vm[p][i]);
                if (std::isnan(sim))
                    continue;
                if (cl.person == partPerson[p]) {
                    if (cl.part == partOther[p])
                        same.push_back(sim);
                } else {
                    other.push_back(sim);
                    if (cl.person >= 0) {
                        ++otherPerson;
                        otherPersonBelow += sim <= 0.059f;
                    }
                }
            }
        }
    if (std::getenv("FACELIB_EVAL_DEBUG"))
        std::fprintf(stderr, "video: against the other person's clusters %d of %d below 0.059\n", otherPersonBelow,
                     otherPerson);
    return tally(same, other);
}

// Entry [i][j] compares the query of face i with the cluster of face j, so the diagonal holds the
// same-face values and the matrix is not symmetric in general.
std::vector<std::vector<float>> similarityMatrix(const std::vector<const Face*>& faces, const int16_t* model,
                                                 uint32_t seed)
{
    // Per face: one query variant and a cluster of five other variants.
    const size_t n = faces.size();
    std::vector<std::vector<Vec>> records(n);
    std::vector<Eigen::MatrixXf> coeff(n);
    std::vector<Vec> qu(n), qw(n);
#pragma omp parallel for schedule(dynamic)
    for (long i = 0; i < static_cast<long>(n); ++i) {
        // Each face has a generator seeded from its index, so the variants do not depend on how
        // the threads share out the work.
        Rng rng(seed + 15485863u * static_cast<uint32_t>(i));
        for (int v = 0; v < 6; ++v) {
            const std::vector<uint8_t> h = shotHistogram(renderShot(*faces[i], rng, true));
            Vec f, m;
            project(h, model, f, m);
            // The first variant is the query and stays out of the record; otherwise the diagonal
            // would compare a picture with itself.
            if (v == 0) {
                qu[i] = f;
                qw[i] = m;
            } else {
                records[i].push_back(f);
                records[i].push_back(m);
            }
        }
        coeff[i] = recordCoefficients(records[i]);
    }
    std::vector<std::vector<float>> sim(n, std::vector<float>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            sim[i][j] = similarity(records[j], coeff[j], qu[i], qw[i]);
    return sim;
}

// The diagonal supplies the same-face values and the rest the others: five faces give at most 5
// and 20, fewer when NaN entries are dropped.
SimilarityScore scoreSimilarity(const std::vector<const Face*>& faces, const int16_t* model, uint32_t seed)
{
    const std::vector<std::vector<float>> sim = similarityMatrix(faces, model, seed);
    std::vector<float> same, other;
    for (size_t i = 0; i < sim.size(); ++i)
        for (size_t j = 0; j < sim.size(); ++j) {
            if (std::isnan(sim[i][j]))
                continue;
            (i == j ? same : other).push_back(sim[i][j]);
        }
    return tally(same, other);
}

}  // namespace train
