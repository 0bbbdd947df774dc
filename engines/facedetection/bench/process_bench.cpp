// Process of the face detector on deterministic synthetic frames (and on a
// real photo when one is found at run time), through the component handle.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <QImage>
#include <cmath>
#include <vector>

#include "ostrel/facedetection.h"

namespace {

// Skin-toned smooth blobs with fine texture and some green areas that the
// skin gate blanks; the same bytes on every run.
std::vector<uint8_t> syntheticFrame(int W, int H)
{
    std::vector<uint8_t> rgb(size_t(3) * W * H);
    uint32_t state = 12345;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            state = state * 1664525u + 1013904223u;
            const double u = double(x) / W, v = double(y) / H;
            const double blob = 0.5 + 0.25 * std::sin(11 * u + 3 * v) + 0.25 * std::cos(7 * v - 5 * u);
            const int n = int(state >> 27) - 16;
            uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
            if (std::sin(4 * u) * std::cos(5 * v) > 0.6) { // foliage
                p[0] = uint8_t(60 + n);
                p[1] = uint8_t(140 + n);
                p[2] = uint8_t(50 + n);
            } else {
                const double level = 90 + 140 * blob;
                p[0] = uint8_t(std::min(255.0, level + n));
                p[1] = uint8_t(std::min(255.0, level * 0.72 + n));
                p[2] = uint8_t(std::min(255.0, level * 0.58 + n));
            }
        }
    return rgb;
}

void runProcess(benchmark::State& state, std::vector<uint8_t>& rgb, int W, int H)
{
    ComponentHandle h{};
    if (FaceDetection_Create(&h, 24, 24) != ENGINE_OK) {
        state.SkipWithError("create failed");
        return;
    }
    TKF_FRAMEBUFFERTYPE in{};
    in.pixels = rgb.data();
    in.bytesPerLine = 3 * W;
    in.width = W;
    in.height = H;
    in.bitsPerPixel = 24;
    int32_t faces = 0;
    for (auto _ : state) {
        h.PrepareProcessing(&h);
        if (h.Process(&h, &in, nullptr, nullptr, nullptr) != ENGINE_OK)
            state.SkipWithError("process failed");
        h.GetConfig(&h, FD_CFG_FACE_COUNT, &faces);
        h.CloseProcessing(&h);
    }
    state.counters["faces"] = faces;
    h.Destructor(&h);
}

void BM_ProcessSynthetic(benchmark::State& state)
{
    const int W = int(state.range(0)), H = int(state.range(1));
    auto rgb = syntheticFrame(W, H);
    runProcess(state, rgb, W, H);
}
BENCHMARK(BM_ProcessSynthetic)->Args({1280, 960})->Args({640, 480})->Unit(benchmark::kMillisecond);

// A real photo when the system has one (Debian's python3-skimage ships it).
void BM_ProcessPhoto(benchmark::State& state)
{
    QImage img(QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"));
    if (img.isNull()) {
        state.SkipWithError("no photo on this system");
        return;
    }
    const int W = int(state.range(0)), H = int(state.range(1));
    img = img.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> rgb(size_t(3) * W * H);
    for (int y = 0; y < H; ++y)
        memcpy(&rgb[size_t(y) * 3 * W], img.constScanLine(y), size_t(3) * W);
    runProcess(state, rgb, W, H);
}
BENCHMARK(BM_ProcessPhoto)->Args({1280, 960})->Args({640, 480})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
