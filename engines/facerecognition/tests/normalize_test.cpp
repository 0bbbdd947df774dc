// Face normalisation: the engine's square root and the resampling of a face
// along its eye line. The lower half of the 80 x 80 sample grid (rows 40..79),
// the counts and the equalisation table are still intact after PrepareFace,
// so the tests read the sampling there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "normalize.h"
#include "ostrel/facerecognition.h"

namespace {

constexpr int kGrid = 80;

struct Work {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(FR_WORK_BUFFER_SIZE, 0xCD);
    int sample(int r, int k) const
    {
        uint16_t v;
        memcpy(&v, bytes.data() + 2 * (r * kGrid + k), sizeof v);
        return v;
    }
    int count(int v) const
    {
        uint16_t c;
        memcpy(&c, bytes.data() + FR_PREPARE_HISTOGRAM_OFFSET + 2 * v, sizeof c);
        return c;
    }
    int table(int v) const { return bytes[FR_PREPARE_TABLE_OFFSET + v]; }
    int face(int r, int i) const { return bytes[79 * r + i]; }
};

struct Image {
    int32_t w, h;
    std::vector<uint8_t> pixels;
    Image(int32_t width, int32_t height, int value = 0) : w(width), h(height), pixels(width * height, value) {}
};

Work prepare(const Image& img, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    Work work;
    PrepareFace(img.pixels.data(), img.w, img.h, 0, x1, y1, x2, y2, work.bytes.data());
    return work;
}

TEST(HomeBrewSqrt, Values)
{
    EXPECT_EQ(home_brew_sqrt_f64(0.0), 0.0);
    EXPECT_EQ(home_brew_sqrt_f64(-4.0), 0.0);
    EXPECT_EQ(home_brew_sqrt_f64(0.25), 0.5);
    EXPECT_EQ(home_brew_sqrt_f64(4.0), 2.0);
    EXPECT_EQ(home_brew_sqrt_f64(1.0), 1.0);
    // One unit in the last place below the correctly rounded root.
    EXPECT_EQ(home_brew_sqrt_f64(2.0), 1.414213562373095);
    EXPECT_EQ(home_brew_sqrt_f64(2.0), std::nextafter(std::sqrt(2.0), 0.0));
    EXPECT_NEAR(home_brew_sqrt_f64(3.6e9), 60000.0, 1e-9);
}

// A linear image v = x + 2y: bilinear sampling reproduces it, so each sample
// tells where it was taken.
Image ramp()
{
    Image img(120, 60);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            img.pixels[img.w * y + x] = static_cast<uint8_t>(x + 2 * y);
    return img;
}

enum class Grid { Axis, FromFirstEye, FromSecondEye };

// Where sample (r, c) should lie, from the grid's geometry: columns along the
// eye direction u, rows along its normal n, starting 0.6 d before the first
// eye and 0.6 d above the eye line, spaced 2.2 d / 80.
void expectedPosition(Grid grid, int x1, int y1, int x2, int y2, int r, int c, double* X, double* Y)
{
    const double dx = x2 - x1, dy = y2 - y1;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double step = d * 2.2 / 80.0;
    const double ux = dx / d, uy = dy / d, nx = -uy, ny = ux;
    switch (grid) {
    case Grid::Axis:
        *X = x1 - 0.6 * d + c * step;
        *Y = y1 - 0.6 * d + r * step;
        break;
    case Grid::FromFirstEye:
        *X = x1 - 0.6 * d * (ux + nx) + r * step * nx + c * step * ux;
        *Y = y1 - 0.6 * d * (uy + ny) + r * step * ny + c * step * uy;
        break;
    case Grid::FromSecondEye:
        *X = x2 + 0.6 * d * (ux - nx) + r * step * nx - (79 - c) * step * ux;
        *Y = y2 + 0.6 * d * (uy - ny) + r * step * ny - (79 - c) * step * uy;
        break;
    }
}

TEST(PrepareFace, GridFollowsTheEyeLineByBranch)
{
    const Image img = ramp();
    const struct {
        int x1, y1, x2, y2;
        Grid grid;
    } cases[] = {
        {40, 30, 60, 30, Grid::Axis},           // dy = 0
        {40, 30, 80, 31, Grid::Axis},           // a = 1.43: small tilts are not rotated
        {40, 31, 80, 30, Grid::Axis},           // a = -1.43
        {40, 30, 60, 34, Grid::FromSecondEye},  // a > 2
        {40, 34, 60, 30, Grid::FromFirstEye},   // a < -2
        {60, 20, 60, 40, Grid::FromSecondEye},  // dx = 0, dy > 0: a = +inf, a quarter turn
        {60, 40, 60, 20, Grid::FromFirstEye},   // dx = 0, dy < 0: a = -inf
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
        const Work work = prepare(img, c.x1, c.y1, c.x2, c.y2);
        int inside = 0;
        for (int r = 40; r < kGrid; ++r) {
            for (int k = 0; k < kGrid; ++k) {
                double X = 0, Y = 0;
                expectedPosition(c.grid, c.x1, c.y1, c.x2, c.y2, r, k, &X, &Y);
                const double margin = 1e-6;
                if (X > margin && Y > margin && X < img.w - 1 - margin && Y < img.h - 1 - margin) {
                    EXPECT_NEAR(work.sample(r, k), std::trunc(X + 2 * Y), 1.0) << r << "," << k;
                    ++inside;
                } else if (X < -margin || Y < -margin || X > img.w - 1 + margin || Y > img.h - 1 + margin) {
                    EXPECT_EQ(work.sample(r, k), 0) << r << "," << k;
                }
            }
        }
        EXPECT_GT(inside, 200);
    }
}

TEST(PrepareFace, EqualisesAndAveragesIntoTheFace)
{
    const Work work = prepare(ramp(), 40, 30, 60, 34);
    int cum = 0;
    for (int v = 0; v < 256; ++v) {
        cum += work.count(v);
        EXPECT_EQ(work.table(v), 255 * cum / 6400) << v;
    }
    EXPECT_EQ(cum, 6400);
    // Rows whose samples are still intact.
    for (int r = 40; r < 79; ++r)
        for (int i = 0; i < 79; ++i) {
            const int s = work.table(work.sample(r, i)) + work.table(work.sample(r, i + 1)) +
                          work.table(work.sample(r + 1, i)) + work.table(work.sample(r + 1, i + 1));
            EXPECT_EQ(work.face(r, i), (s + 2) >> 2) << r << "," << i;
        }
}

TEST(PrepareFace, CoincidingEyesSampleOnePoint)
{
    Image img(50, 40);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = static_cast<uint8_t>(i % 251);
    // Inside, on the last column, on the last row, in the last corner (the
    // image is exactly W x H bytes, so a read beyond it is caught by ASan).
    const int points[][2] = {{20, 10}, {49, 10}, {20, 39}, {49, 39}};
    for (const auto& p : points) {
        SCOPED_TRACE(::testing::Message() << p[0] << "," << p[1]);
        const Work work = prepare(img, p[0], p[1], p[0], p[1]);
        const int value = img.pixels[img.w * p[1] + p[0]];
        for (int r = 40; r < kGrid; ++r)
            for (int k = 0; k < kGrid; ++k)
                ASSERT_EQ(work.sample(r, k), value);
        EXPECT_EQ(work.count(value), 6400);
        for (int i = 0; i < 79 * 79; ++i)
            ASSERT_EQ(work.bytes[i], 255);
    }
}

TEST(PrepareFace, GridOutsideTheFrameGivesAWhiteFace)
{
    const Image img(60, 60, 123);
    const int cases[][4] = {{-500, 30, -450, 30}, {30, 900, 60, 900}, {61, 61, 61, 61}, {-1, 0, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c[0] << "," << c[1] << " - " << c[2] << "," << c[3]);
        const Work work = prepare(img, c[0], c[1], c[2], c[3]);
        EXPECT_EQ(work.count(0), 6400);
        EXPECT_EQ(work.table(0), 255);
        for (int i = 0; i < 79 * 79; ++i)
            ASSERT_EQ(work.bytes[i], 255);
    }
}

// a is exactly +-2.0 for dy = +-15707963, dx = 450000000: the grid is not
// rotated. One unit less of dx gives a just beyond 2 and a rotated grid. In
// the axis-aligned grid sample (40, 40) lies at (x1 + 0.5 d, y1 + 0.5 d),
// placed here inside an 8 x 8 frame; every other sample is far outside.
TEST(PrepareFace, SlopeOfExactlyTwoIsNotRotated)
{
    const Image img(8, 8, 77);
    const int32_t dyAbs = 15707963;
    for (int sign : {1, -1}) {
        for (int32_t dx : {450000000, 450000000 - 1}) {
            const int32_t dy = sign * dyAbs;
            const double a = (dy * 57.295780490442965) / dx;
            const bool axis = a >= -2.0 && a <= 2.0;
            ASSERT_EQ(axis, dx == 450000000) << a;
            const double d = std::sqrt(double(dx) * dx + double(dy) * dy);
            const int32_t x1 = static_cast<int32_t>(std::lround(3.5 - 0.5 * d));
            const int32_t y1 = x1;
            const Work work = prepare(img, x1, y1, x1 + dx, y1 + dy);
            SCOPED_TRACE(::testing::Message() << "dy " << dy << " dx " << dx);
            EXPECT_EQ(work.count(77), axis ? 1 : 0);
            EXPECT_EQ(work.sample(40, 40), axis ? 77 : 0);
        }
    }
}

// Eyes 60000 pixels apart: dx * dx no longer fits 32 bits, and the distance
// must still be 60000 (a step of 1650), which puts sample (40, 40) at
// (x1 + 30000, y1 + 30000).
TEST(PrepareFace, FarApartEyesKeepTheirDistance)
{
    const Image img(8, 8, 77);
    const Work work = prepare(img, -29997, -29997, 30003, -29997);
    EXPECT_EQ(work.sample(40, 40), 77);
    EXPECT_EQ(work.count(77), 1);
}

}  // namespace
