// Grey conversion of the operation-8 frame and normalisation of one face from
// its eye pair to the 79 x 79 face that the histogram features work on.
#include <math.h>
#include <string.h>

#include "instance.h"
#include "normalize.h"
#include "ostrel/facerecognition.h"
#include "tkf.h"

namespace {

constexpr int kGrid = 80;       // sample grid, kGrid x kGrid
constexpr int kFace = 79;       // normalised face, kFace x kFace
constexpr int kGridSamples = kGrid * kGrid;

inline uint8_t greyOf(const int32_t* red, const int32_t* green, const int32_t* blue, const uint8_t* p)
{
    return static_cast<uint8_t>((red[p[0]] + green[p[1]] + blue[p[2]]) >> 14);
}

// Samples are 16-bit values in a byte buffer that the face later overwrites;
// they are reached byte-wise.
inline uint16_t sampleAt(const uint8_t* grid, int index)
{
    uint16_t v;
    memcpy(&v, grid + 2 * index, sizeof v);
    return v;
}

inline void setSample(uint8_t* grid, int index, uint16_t v)
{
    memcpy(grid + 2 * index, &v, sizeof v);
}

// Bilinear value at (X, Y), truncated; 0 outside the frame. A neighbour beyond
// the last row or column is not read: its weight is 0 there.
inline int sampleValue(const uint8_t* grey, int32_t width, int32_t height, double X, double Y)
{
    if (!(X >= 0.0 && Y >= 0.0 && X <= width - 1 && Y <= height - 1))
        return 0;
    const int ix = static_cast<int>(X);
    const int iy = static_cast<int>(Y);
    const double fx = X - ix;
    const double fy = Y - iy;
    const uint8_t* row = grey + static_cast<size_t>(iy) * static_cast<size_t>(width);
    const int pC = row[ix];
    const bool right = ix + 1 <= width - 1;
    const bool down = iy + 1 <= height - 1;
    const int pR = right ? row[ix + 1] : pC;
    const int pD = down ? row[width + ix] : pC;
    const int pDR = down ? (right ? row[width + ix + 1] : pD) : pR;
    const double v = pC + (pR - pC) * fx + (pD - pC) * fy + (pDR - pR + pC - pD) * fx * fy;
    const int value = static_cast<int>(v);
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

}  // namespace

void FaceRecognition_RGB2Gray(FaceRecognitionInstance* fr)
{
    const int32_t width = fr->settings.imageWidth;
    const int32_t height = fr->settings.imageHeight;
    if (width <= 0 || height <= 0 || !fr->framePixels || !fr->grey)
        return;
    const size_t stride = (3 * static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
    void* tables = TKF_malloc(3 * 256 * sizeof(int32_t));
    int32_t local[3 * 256];
    // Without the framework's block the same tables live on the stack.
    int32_t* red = tables ? static_cast<int32_t*>(tables) : local;
    int32_t* green = red + 256;
    int32_t* blue = green + 256;
    for (int v = 0; v < 256; ++v) {
        red[v] = 4899 * v;
        green[v] = 9617 * v;
        blue[v] = 8192 + 1868 * v;
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = fr->framePixels + static_cast<size_t>(y) * stride;
        uint8_t* dst = fr->grey + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x)
            dst[x] = greyOf(red, green, blue, src + 3 * x);
    }
    TKF_free(&tables);
}

double home_brew_sqrt_f64(double x)
{
    if (!(x > 0.0))
        return 0.0;
    double g = x > 1.0 ? x : 1.0;
    for (;;) {
        const double n = (x / g + g) * 0.5;
        if (!(g > n))
            return g;
        g = n;
    }
}

void PrepareFace(const uint8_t* grey, int32_t width, int32_t height, int32_t, int32_t x1, int32_t y1, int32_t x2,
                 int32_t y2, uint8_t* work)
{
    uint8_t* grid = work;
    uint16_t* counts = reinterpret_cast<uint16_t*>(work + FR_PREPARE_HISTOGRAM_OFFSET);
    uint8_t* table = work + FR_PREPARE_TABLE_OFFSET;

    // Differences and the squared distance are taken wide: eye coordinates
    // have no lower bound, so int32 would overflow.
    const int64_t dxi = static_cast<int64_t>(x2) - x1;
    const int64_t dyi = static_cast<int64_t>(y2) - y1;
    const double dx = static_cast<double>(dxi);
    const double dy = static_cast<double>(dyi);
    const double d = home_brew_sqrt_f64(dx * dx + dy * dy);
    const double a = (dy * 57.295780490442965) / dx;
    const double sinT = dy / d;
    const double cosT = dx / d;
    const double step = (d * 2.2) / 80.0;

    memset(counts, 0, 256 * sizeof(uint16_t));

    double rho = 0.0;
    for (int r = 0; r < kGrid; ++r) {
        double kappa = 0.0;
        for (int k = 0; k < kGrid; ++k) {
            double X, Y;
            int column = k;
            if (a < -2.0) {
                X = x1 - 0.6 * static_cast<double>(dxi - dyi) - rho * sinT + kappa * cosT;
                Y = y1 - 0.6 * static_cast<double>(dxi + dyi) + rho * cosT + kappa * sinT;
            } else if (a > 2.0) {
                X = x2 + 0.6 * static_cast<double>(dxi + dyi) - rho * sinT - kappa * cosT;
                Y = y2 - 0.6 * static_cast<double>(dxi - dyi) + rho * cosT - kappa * sinT;
                column = kGrid - 1 - k;
            } else {
                // Also when a is not a number (coinciding eyes).
                X = x1 - 0.6 * d + kappa;
                Y = y1 - 0.6 * d + rho;
            }
            const int v = sampleValue(grey, width, height, X, Y);
            setSample(grid, r * kGrid + column, static_cast<uint16_t>(v));
            ++counts[v];
            kappa += step;
        }
        rho += step;
    }

    int32_t cum = 0;
    for (int v = 0; v < 256; ++v) {
        cum += counts[v];
        table[v] = static_cast<uint8_t>((255 * cum) / kGridSamples);
    }

    // Each face byte lies before every sample still to be read.
    for (int r = 0; r < kFace; ++r) {
        for (int i = 0; i < kFace; ++i) {
            const int s = table[sampleAt(grid, r * kGrid + i)] + table[sampleAt(grid, r * kGrid + i + 1)] +
                          table[sampleAt(grid, (r + 1) * kGrid + i)] +
                          table[sampleAt(grid, (r + 1) * kGrid + i + 1)];
            work[r * kFace + i] = static_cast<uint8_t>((s + 2) >> 2);
        }
    }
}
