/*
 * Turns a labelled face into synthetic training samples by mapping its two eye points onto chosen
 * target points, resampling and relighting. renderDetectorWindow picks a size, pose and Look, has
 * renderAligned draw an RGB patch at that size, then point-samples the patch down to 20 x 20 gated
 * grey values. renderAligned reads the source through sampleChannel. All randomness comes from the
 * caller's Rng, whose state advances with each draw, so adding or reordering draws changes every
 * later sample of a seeded run.
 */
#include "render.h"

#include <algorithm>
#include <cmath>

namespace train {

Look randomLook(Rng& rng, bool colourSource)
{
    // One contrast factor is shared by the three channels. Colour sources also get up to 10% of
    // separate gain per channel, while grey sources keep equal gains and may take their cast from
    // the tint below.
    Look l;
    const double contrast = std::exp(rng.uniform(-0.35, 0.3));
    for (double& g : l.gain)
        g = contrast * (colourSource ? rng.uniform(0.9, 1.1) : 1.0);
    l.offset = rng.uniform(-35, 30);
    l.gamma = std::exp(rng.uniform(-0.35, 0.35));
    l.noise = rng.chance(0.5) ? rng.uniform(0, 5) : 0;
    l.blur = rng.chance(0.3) ? rng.uniform(1.3, 2.2) : 1.0;
    if (!colourSource && rng.chance(0.75)) {
        l.tint = true;
        l.tintR = 1.0;
        l.tintG = rng.uniform(0.72, 0.9);
        // Blue is derived from green, so red > green > blue holds for every tint: green 0.8 gives
        // blue between 0.6 and 0.72.
        l.tintB = l.tintG - rng.uniform(0.08, 0.2);
    }
    return l;
}

namespace {

// Bilinear sample at pixel-index coordinates, where a whole number is a pixel centre. Positions
// outside the image are clamped, so the border pixels repeat outwards; in an image one pixel wide
// or high both neighbours are the same pixel.
inline double sampleChannel(const Image& img, double x, double y, int c)
{
    x = std::min(std::max(x, 0.0), img.w - 1.0);
    y = std::min(std::max(y, 0.0), img.h - 1.0);
    const int ix = std::min(static_cast<int>(x), std::max(img.w - 2, 0));
    const int iy = std::min(static_cast<int>(y), std::max(img.h - 2, 0));
    const double ax = x - ix, ay = y - iy;
    const int ix1 = std::min(ix + 1, img.w - 1), iy1 = std::min(iy + 1, img.h - 1);
    const int ch = img.channels;
    const double p = img.row(iy)[ix * ch + c] * (1 - ax) + img.row(iy)[ix1 * ch + c] * ax;
    const double q = img.row(iy1)[ix * ch + c] * (1 - ax) + img.row(iy1)[ix1 * ch + c] * ax;
    return p * (1 - ay) + q * ay;
}

}  // namespace

Image renderAligned(const Face& f, int outW, int outH, double elx, double ely, double erx, double ery,
                    const Look& look, Rng& rng, bool mirror)
{
    // Source eye points (continuous coordinates); mirroring flips the source.
    double slx = f.lx, sly = f.ly, srx = f.rx, sry = f.ry;
    // A mirrored face swaps its eyes as well as flipping x, so the left target still receives the
    // eye that appears on the left. With width 100 and eyes at x 30 and 60, the flipped eyes are
    // at 40 and 70.
    if (mirror) {
        slx = f.img.w - f.rx;
        sly = f.ry;
        srx = f.img.w - f.lx;
        sry = f.ly;
    }
    // Similarity output -> source: z_s = a * z_o + b (complex numbers).
    const double dox = erx - elx, doy = ery - ely, dsx = srx - slx, dsy = sry - sly;
    // Squared distance of the target eyes and the divisor below, so the two targets must not
    // coincide.
    const double den = dox * dox + doy * doy;
    // Source eye vector divided by output eye vector as complex numbers, which gives scale and
    // turn together. Level eyes 40 apart in the source and 10 apart in the output give ar = 4, ai
    // = 0: one output pixel spans 4 source pixels.
    const double ar = (dsx * dox + dsy * doy) / den, ai = (dsy * dox - dsx * doy) / den;
    const double br = slx - (ar * elx - ai * ely), bi = sly - (ai * elx + ar * ely);
    const double footprint = std::sqrt(ar * ar + ai * ai) * look.blur;
    // Samples per axis inside an output pixel, 1 to 4. The cap limits the cost to 16 samples, so
    // stronger reductions are averaged more sparsely.
    const int m = std::min(4, std::max(1, static_cast<int>(std::lround(footprint))));

    Image out;
    out.w = outW;
    out.h = outH;
    out.channels = 3;
    out.px.resize(static_cast<size_t>(outW) * outH * 3);
    const int srcCh = f.img.channels;
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) {
            double acc[3] = {0, 0, 0};
            for (int a = 0; a < m; ++a)
                for (int b = 0; b < m; ++b) {
                    const double ox = x + (b + 0.5) / m, oy = y + (a + 0.5) / m;
                    double sx = ar * ox - ai * oy + br, sy = ai * ox + ar * oy + bi;
                    // The transform was solved in flipped coordinates; flip back before reading
                    // the unflipped image.
                    if (mirror)
                        sx = f.img.w - sx;
                    sx -= 0.5;
                    sy -= 0.5;
                    for (int c = 0; c < 3; ++c)
                        acc[c] += sampleChannel(f.img, sx, sy, srcCh == 3 ? c : 0);
                }
            // One draw per pixel, shared by its three channels, so the noise changes brightness
            // rather than colour.
            const double n = look.noise > 0 ? look.noise * rng.normal() : 0.0;
            for (int c = 0; c < 3; ++c) {
                double v = acc[c] / (m * m);
                if (look.tint)
                    v *= (c == 0 ? look.tintR : c == 1 ? look.tintG : look.tintB);
                v = look.gain[c] * v + look.offset;
                // Clamping comes before the power because a negative base with a fractional
                // exponent gives NaN. Noise is added after gamma, so its strength does not depend
                // on the tone curve.
                v = 255.0 * std::pow(std::min(std::max(v, 0.0), 255.0) / 255.0, look.gamma) + n;
                out.px[(static_cast<size_t>(y) * outW + x) * 3 + c] =
                    static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::floor(v + 0.5))));
            }
        }
    return out;
}

void renderDetectorWindow(const Face& f, Rng& rng, double roll, double eyeDist, bool jitter, uint8_t* win,
                          double scaleJitter, double largerJitter, double shiftJitter)
{
    // Face size in working pixels and the level sampler's phase.
    const double s = std::exp(rng.uniform(std::log(31.0), std::log(240.0)));
    // Patch pixels per window pixel. A face size of 100 gives k = 5 and a patch 102 pixels wide;
    // the log-uniform draw above gives each doubling of size the same weight.
    const double k = s / 20.0;
    double rho = 1, theta = roll, tx = 0, ty = 0;
    if (jitter) {
        rho = std::exp(rng.uniform(-scaleJitter, largerJitter));
        // Roll jitter has a standard deviation of 4 degrees and is cut at 9 either way.
        theta += std::max(-9.0, std::min(9.0, 4.0 * rng.normal()));
        tx = rng.uniform(-shiftJitter, shiftJitter);
        ty = rng.uniform(-shiftJitter, shiftJitter);
    }
    const double t = theta * 3.141592653589793 / 180.0, c = std::cos(t) * rho, sn = std::sin(t) * rho;
    // Canonical eyes about the window centre (10, 10), turned on screen.
    auto place = [&](double x, double y, double& ox, double& oy) {
        x -= 10;
        y -= 10;
        // Image y points down, so a positive angle lifts points right of the centre, which is a
        // counter-clockwise turn on screen.
        ox = 10 + x * c + y * sn + tx;
        oy = 10 - x * sn + y * c + ty;
    };
    double lx, ly, rx, ry;
    place(10 - eyeDist / 2, 7, lx, ly);
    place(10 + eyeDist / 2, 7, rx, ry);
    if (rx < lx) {
        std::swap(lx, rx);
        std::swap(ly, ry);
    }
    const int pw = static_cast<int>(std::ceil(s)) + 2;
    const Look look = randomLook(rng, f.colour);
    const bool mirror = rng.chance(0.5);
    const Image patch = renderAligned(f, pw, pw, lx * k, ly * k, rx * k, ry * k, look, rng, mirror);
    // The phase is drawn once per window, so the whole sampling grid shifts together by a fraction
    // of a patch pixel. With k = 5 and phase 0.25, columns 0 and 19 read patch columns 2 and 97.
    const double phx = rng.uniform(), phy = rng.uniform();
    for (int i = 0; i < 20; ++i) {
        const int row = std::min(pw - 1, std::max(0, static_cast<int>(std::floor(i * k + k / 2 + phy - 0.5))));
        for (int j = 0; j < 20; ++j) {
            const int col = std::min(pw - 1, std::max(0, static_cast<int>(std::floor(j * k + k / 2 + phx - 0.5))));
            const uint8_t* p = patch.px.data() + (static_cast<size_t>(row) * pw + col) * 3;
            win[i * 20 + j] = gatedGrey(p[0], p[1], p[2]);
        }
    }
}

}  // namespace train
