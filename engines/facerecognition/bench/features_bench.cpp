// Feature extraction for one face: operation 8 through the component on a
// 320 x 240 grey frame, and its three steps alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ostrel/facerecognition.h"

namespace {

// Times feature extraction end to end and step by step on one fixed synthetic frame and eye pair,
// so the timings share the same input. The end-to-end run configures a component handle once and
// calls Process in its loop. The step runs work directly on a work buffer, where PrepareFace
// writes the face, GenerateHistogram derives the bins and DoDimensionReduction projects them; what
// a step needs from earlier ones is built before its timed loop.
constexpr int32_t kW = 320, kH = 240;

std::vector<uint8_t> greyFrame()
{
    std::vector<uint8_t> grey(kW * kH);
    // Sums wrap modulo 256: at x = 10, y = 20 the sum is 70 + 260 + 200 % 31 = 344, stored as 88.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            grey[kW * y + x] = static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 31) & 255);
    return grey;
}

const EyePair kEyes = {130, 100, 190, 104};

// A work buffer holding the normalised face, and its histogram when asked.
std::vector<uint8_t> preparedWork(bool histogram)
{
    const std::vector<uint8_t> grey = greyFrame();
    std::vector<uint8_t> work(FR_WORK_BUFFER_SIZE);
    PrepareFace(grey.data(), kW, kH, 0, kEyes.leftX, kEyes.leftY, kEyes.rightX, kEyes.rightY, work.data());
    if (histogram)
        GenerateHistogram(work.data());
    return work;
}

void BM_ExtractOneFace(benchmark::State& state)
{
    std::vector<uint8_t> grey = greyFrame();
    ComponentHandle h;
    FaceRecognition_Create(&h, 24, 24);
    int32_t op = FR_OP_EXTRACT_FEATURE_NORM, w = kW, hh = kH;
    h.SetConfig(&h, FR_CFG_OPERATION, &op);
    h.SetConfig(&h, FR_CFG_IMAGE_WIDTH, &w);
    h.SetConfig(&h, FR_CFG_IMAGE_HEIGHT, &hh);
    // SetConfig keeps the addresses of eyes and out, so both must outlive the last Process call.
    EyePair eyes = kEyes;
    NormFData out;
    h.SetConfig(&h, FR_CFG_EYE_PAIRS, &eyes);
    h.SetConfig(&h, FR_CFG_FEATURE_OUTPUT, &out);
    h.PrepareProcessing(&h);
    TKF_FRAMEBUFFERTYPE in{}, dummy{};
    in.pixels = grey.data();
    in.width = kW;
    in.height = kH;
    in.bitsPerPixel = 1;
    for (auto _ : state) {
        int32_t count = 1;
        h.SetConfig(&h, FR_CFG_IMAGE_FACE_COUNT, &count);
        if (h.Process(&h, &in, nullptr, &dummy, nullptr) != ENGINE_OK)
            state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(out);
    }
    h.CloseProcessing(&h);
    h.Destructor(&h);
}
BENCHMARK(BM_ExtractOneFace);

void BM_PrepareFace(benchmark::State& state)
{
    std::vector<uint8_t> grey = greyFrame();
    std::vector<uint8_t> work(FR_WORK_BUFFER_SIZE);
    for (auto _ : state) {
        PrepareFace(grey.data(), kW, kH, 0, kEyes.leftX, kEyes.leftY, kEyes.rightX, kEyes.rightY, work.data());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_PrepareFace);

void BM_GenerateHistogram(benchmark::State& state)
{
    std::vector<uint8_t> work = preparedWork(false);
    // The 79 x 79 face fills the first 6241 bytes of the buffer. Copying it back before each run
    // gives every iteration the same input, and the timing includes that copy.
    std::vector<uint8_t> face(work.begin(), work.begin() + 79 * 79);
    for (auto _ : state) {
        memcpy(work.data(), face.data(), face.size());
        GenerateHistogram(work.data());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_GenerateHistogram);

void BM_DoDimensionReduction(benchmark::State& state)
{
    // The projection takes the buffer as const, so one histogram serves all iterations without
    // being restored.
    const std::vector<uint8_t> work = preparedWork(true);
    NormFData out;
    for (auto _ : state) {
        DoDimensionReduction(&Model[0][0], work.data(), out.feature);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DoDimensionReduction);

}  // namespace
