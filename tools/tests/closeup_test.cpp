// The close-ups of the evaluation program: cut at the picture's own
// resolution, the teacher's box filling the asked share of the shorter side.
#include "common.h"
#include "evaluate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

train::Image pattern(int w, int h)
{
    train::Image im;
    im.w = w;
    im.h = h;
    im.px.resize(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                im.row(y)[3 * x + c] = uint8_t((x * 7 + y * 13 + c * 50) & 255);
    return im;
}

train::TruthFace box(double x1, double y1, double side)
{
    train::TruthFace t{};
    t.x1 = x1;
    t.y1 = y1;
    t.x2 = x1 + side;
    t.y2 = y1 + side;
    t.lx = x1 + 0.3 * side;
    t.rx = x1 + 0.7 * side;
    t.ly = t.ry = y1 + 0.35 * side;
    return t;
}

// The crop's pixels are the source's at one offset (the face of box(150, 100, ...) moved by it).
bool unscaledCut(const train::Image& src, const train::Scene& s, int& ox, int& oy)
{
    const train::TruthFace& f = s.faces.at(0);
    // The face moved by the cut's offset.
    ox = static_cast<int>(std::lround(150.0 - f.x1));
    oy = static_cast<int>(std::lround(100.0 - f.y1));
    for (int y = 0; y < s.img.h; ++y)
        for (int x = 0; x < s.img.w; ++x)
            for (int c = 0; c < 3; ++c)
                if (s.img.row(y)[3 * x + c] != src.row(y + oy)[3 * (x + ox) + c])
                    return false;
    return true;
}

TEST(NativeCloseUp, CutsAtTheSourceResolutionWithTheAskedFill)
{
    const train::Image src = pattern(400, 300);
    const train::TruthFace t = box(150, 100, 100);
    for (int centred = 0; centred < 2; ++centred)
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            train::Rng rng(seed);
            train::Scene s;
            ASSERT_TRUE(train::nativeCloseUp(src, t, 0.8, centred != 0, rng, s)) << seed;
            const int shorter = std::min(s.img.w, s.img.h);
            EXPECT_EQ(shorter, 125) << seed;
            EXPECT_LE(std::max(s.img.w, s.img.h), 167) << seed;
            int ox = 0, oy = 0;
            EXPECT_TRUE(unscaledCut(src, s, ox, oy)) << seed;
            const train::TruthFace& f = s.faces[0];
            EXPECT_DOUBLE_EQ(f.x2 - f.x1, 100.0);
            EXPECT_DOUBLE_EQ(f.lx - f.x1, 30.0);
            // The box stays inside the cut.
            EXPECT_GE(f.x1, 0.0);
            EXPECT_GE(f.y1, 0.0);
            EXPECT_LE(f.x2, s.img.w);
            EXPECT_LE(f.y2, s.img.h);
            const double dx = 0.5 * (f.x1 + f.x2) - 0.5 * s.img.w, dy = 0.5 * (f.y1 + f.y2) - 0.5 * s.img.h;
            if (centred) {
                EXPECT_LE(std::fabs(dx), 0.5) << seed;
                EXPECT_LE(std::fabs(dy), 0.5) << seed;
            } else {
                // Near a corner: at least 0.3 of the free room off the centre on each axis.
                EXPECT_GE(std::fabs(dx), 0.3 * (s.img.w - 100)) << seed;
                EXPECT_GE(std::fabs(dy), 0.3 * (s.img.h - 100)) << seed;
            }
        }
}

TEST(NativeCloseUp, RefusesACutThatLeavesThePicture)
{
    const train::Image src = pattern(200, 160);
    train::Rng rng(7);
    train::Scene s;
    // 100 / 0.62 = 161 rows: one more than the picture has.
    EXPECT_FALSE(train::nativeCloseUp(src, box(50, 30, 100), 0.62, true, rng, s));
    // Centred on a face near the left edge, the cut would start left of the picture.
    EXPECT_FALSE(train::nativeCloseUp(src, box(5, 30, 100), 0.8, true, rng, s));
    EXPECT_TRUE(train::nativeCloseUp(src, box(50, 30, 100), 0.63, true, rng, s));
}

}  // namespace
