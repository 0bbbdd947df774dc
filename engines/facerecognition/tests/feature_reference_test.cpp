// The histogram and the projection against the plain reference of
// reference_features.h, on faces whose patterns differ in every block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "histogram.h"
#include "ostrel/facerecognition.h"
#include "reference_features.h"

namespace {

struct NamedFace {
    const char* name;
    std::vector<uint8_t> pixels;  // 79 x 79
};

std::vector<NamedFace> faces()
{
    std::vector<NamedFace> out;
    std::vector<uint8_t> f(79 * 79);
    uint32_t state = 12345;
    for (auto& v : f) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(state >> 24);
    }
    out.push_back({"noise", f});
    // A ramp that rises to the right and falls downwards: every displacement
    // has a difference of one sign, so a reversed difference changes codes.
    for (int y = 0; y < 79; ++y)
        for (int x = 0; x < 79; ++x)
            f[79 * y + x] = static_cast<uint8_t>(40 + 2 * x - y);
    out.push_back({"ramp", f});
    // Blobs and stripes, not symmetric left to right.
    for (int y = 0; y < 79; ++y)
        for (int x = 0; x < 79; ++x)
            f[79 * y + x] = static_cast<uint8_t>(
                128 + 60 * std::sin(x * 0.31 + y * 0.07) + 50 * std::cos(y * 0.23 - x * 0.05 * (x > 40 ? 2 : 1)));
    out.push_back({"waves", f});
    // Noise of a small range on a ramp: many equal neighbours (ties count).
    for (int y = 0; y < 79; ++y)
        for (int x = 0; x < 79; ++x) {
            state = state * 1664525u + 1013904223u;
            f[79 * y + x] = static_cast<uint8_t>(x / 9 + (state >> 30));
        }
    out.push_back({"coarse", f});
    return out;
}

TEST(FeatureReference, HistogramBinForBin)
{
    for (const NamedFace& face : faces()) {
        SCOPED_TRACE(face.name);
        std::vector<uint8_t> work(FR_WORK_BUFFER_SIZE, 0xA5);
        memcpy(work.data(), face.pixels.data(), face.pixels.size());
        GenerateHistogram(work.data());
        const std::vector<uint8_t> expected = reffeat::histogram(face.pixels.data());
        int differing = 0;
        for (int k = 0; k < FR_HISTOGRAM_BINS; ++k)
            differing += work[FR_WORK_BINS_OFFSET + k] != expected[k] ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

// The shipped table end to end: bins, both vectors and both norms.
TEST(FeatureReference, ProjectedVectorsAndNorms)
{
    for (const NamedFace& face : faces()) {
        SCOPED_TRACE(face.name);
        std::vector<uint8_t> work(FR_WORK_BUFFER_SIZE, 0);
        memcpy(work.data(), face.pixels.data(), face.pixels.size());
        GenerateHistogram(work.data());
        NormFData r;
        DoDimensionReduction(&Model[0][0], work.data(), r.feature);
        const std::vector<int16_t> expected = reffeat::project(&Model[0][0], reffeat::histogram(face.pixels.data()));
        EXPECT_EQ(std::vector<int16_t>(r.feature, r.feature + 560),
                  std::vector<int16_t>(expected.begin(), expected.begin() + 560));
        EXPECT_EQ(std::vector<int16_t>(r.mirroredFeature, r.mirroredFeature + 560),
                  std::vector<int16_t>(expected.begin() + 560, expected.end()));
        EXPECT_EQ(normOpt_F32(r.feature, 560), reffeat::norm(expected.data()));
        EXPECT_EQ(normOpt_F32(r.mirroredFeature, 560), reffeat::norm(expected.data() + 560));
    }
}

}  // namespace
