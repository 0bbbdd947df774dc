// Eye finding for the faces of a synthetic 1280 x 960 frame: all faces in one
// cycle, one cycle per face (as the face library runs it), and, with the face
// detector built, one detection plus eye finding for the faces it reports.
#include "ostrel/eyelocator.h"
#ifdef EL_BENCH_WITH_DETECTOR
#include "ostrel/facedetection.h"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 960;

struct Frame {
    std::vector<uint8_t> rgb;      // rows of 3 * kWidth bytes (already a multiple of 4)
    std::vector<FaceRect> faces;   // one past right and bottom
};

// Pixels outside the frame are dropped and channels are clamped to 0..255, so callers can add
// noise to a colour without checking the range or the frame edge themselves.
void put(Frame& f, int32_t x, int32_t y, int r, int g, int b)
{
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight)
        return;
    uint8_t* p = &f.rgb[(size_t(y) * kWidth + x) * 3];
    p[0] = uint8_t(std::clamp(r, 0, 255));
    p[1] = uint8_t(std::clamp(g, 0, 255));
    p[2] = uint8_t(std::clamp(b, 0, 255));
}

// Textured background and eight faces: a skin ellipse with brows, eyes and a
// mouth, on fixed positions and sizes.
const Frame& syntheticFrame()
{
    // Built on the first call and kept for the whole run. The benchmarks call this before their
    // timing loops, so drawing the frame is not measured.
    static const Frame frame = [] {
        Frame f;
        f.rgb.resize(size_t(kWidth) * kHeight * 3);
        uint32_t seed = 12345;
        // A linear congruential generator with a fixed seed; the unsigned arithmetic wraps by
        // definition. Bits 16 to 20 give 0..31, so the noise lies in -16..15.
        auto noise = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 16) & 31) - 16;
        };
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                put(f, x, y, 90 + (x / 7 + y / 5) % 40 + noise(), 110 + noise(), 130 + (y / 9) % 30 + noise());
        // Each entry is left, top and side length of a square. The squares lie inside the frame
        // and do not overlap; the rightmost ends at 960 + 220 = 1180.
        const int32_t faces[][3] = {{80, 90, 150},  {330, 120, 200}, {640, 60, 120},  {880, 100, 260},
                                    {100, 520, 240}, {420, 560, 180}, {700, 500, 130}, {960, 560, 220}};
        for (const auto& d : faces) {
            const int32_t fx = d[0], fy = d[1], s = d[2];
            const double cx = fx + s / 2.0, cy = fy + s / 2.0;
            for (int32_t y = fy; y < fy + s; ++y)
                for (int32_t x = fx; x < fx + s; ++x) {
                    // The half height 0.55 * s is more than half the square, so the loops cut the
                    // ellipse off at top and bottom. For s = 200 the half axes are 90 and 110,
                    // while the square reaches only 100 from its centre.
                    const double u = (x - cx) / (0.45 * s), v = (y - cy) / (0.55 * s);
                    if (u * u + v * v <= 1.0)
                        put(f, x, y, 205 + noise(), 160 + noise(), 130 + noise());
                }
            for (int side = 0; side < 2; ++side) {
                const double ex = fx + s * (side ? 0.68 : 0.32), ey = fy + s * 0.40;
                // The scanned patch covers the eye and its brow together: the brow's top is 0.11 *
                // s above the eye centre and the eye's lower edge 0.045 * s below it.
                for (int32_t y = int32_t(ey - 0.12 * s); y < int32_t(ey + 0.06 * s); ++y)
                    for (int32_t x = int32_t(ex - 0.12 * s); x < int32_t(ex + 0.12 * s); ++x) {
                        const double u = (x - ex) / (0.09 * s), v = (y - ey) / (0.045 * s);
                        const double bv = (y - (ey - 0.09 * s)) / (0.02 * s), bu = (x - ex) / (0.12 * s);
                        if (u * u + v * v <= 1.0)
                            put(f, x, y, 40 + noise(), 30 + noise(), 30 + noise());
                        else if (bu * bu + bv * bv <= 1.0)
                            put(f, x, y, 70 + noise(), 50 + noise(), 40 + noise());
                    }
            }
            // Drawn after the skin, because later calls to put() overwrite earlier pixels.
            for (int32_t y = int32_t(fy + 0.74 * s); y < int32_t(fy + 0.78 * s); ++y)
                for (int32_t x = int32_t(fx + 0.38 * s); x < int32_t(fx + 0.62 * s); ++x)
                    put(f, x, y, 150 + noise(), 60 + noise(), 60 + noise());
            f.faces.push_back({fx, fy, fx + s, fy + s});
        }
        return f;
    }();
    return frame;
}

// The record only borrows the pixels, so the Frame must outlive it. The cast is needed because the
// record's pointer is not const.
TKF_FRAMEBUFFERTYPE rgbFrame(const Frame& f)
{
    TKF_FRAMEBUFFERTYPE in{};
    in.pixels = const_cast<uint8_t*>(f.rgb.data());
    in.bytesPerLine = 3 * kWidth;
    in.width = kWidth;
    in.height = kHeight;
    in.bitsPerPixel = 24;
    return in;
}

// One eye locator cycle over `faces`; the number of eye pairs found.
int32_t findEyes(ComponentHandle& h, TKF_FRAMEBUFFERTYPE& in, const FaceRect* faces, int32_t count)
{
    // SetConfig takes a non-const pointer and reads these values through it, hence the local
    // copies.
    int32_t w = kWidth, hgt = kHeight, n = count;
    h.SetConfig(&h, EL_CFG_WIDTH, &w);
    h.SetConfig(&h, EL_CFG_HEIGHT, &hgt);
    h.SetConfig(&h, EL_CFG_FACE_COUNT, &n);
    // Here the pointer itself is the value, so the array has to stay alive until Process returns.
    h.SetConfig(&h, EL_CFG_FACE_RECTS, const_cast<FaceRect*>(faces));
    int32_t found = 0;
    TKF_FRAMEBUFFERTYPE out = in;
    out.pixels = nullptr;
    int32_t scratch = 0;
    // Process runs only after a successful preparation. If either call fails, the count stays 0.
    if (h.PrepareProcessing(&h) == ENGINE_OK && h.Process(&h, &in, &scratch, &out, &scratch) == ENGINE_OK) {
        // The pair array belongs to the instance and is valid only until CloseProcessing, so it is
        // fetched before that call.
        void* pairs = nullptr;
        h.GetConfig(&h, EL_CFG_EYE_PAIRS, reinterpret_cast<int32_t*>(&pairs));
        h.GetConfig(&h, EL_CFG_FACE_COUNT, &found);
        benchmark::DoNotOptimize(pairs);
    }
    // Reached after a failure too, so that each cycle gives back its work buffers.
    h.CloseProcessing(&h);
    return found;
}

struct EyeLocatorHandle {
    ComponentHandle h{};
    EyeLocatorHandle() { EyeLocator_Create(&h, 24, 24); }
    ~EyeLocatorHandle() { h.Destructor(&h); }
};

void BM_EyesOfGivenFaces_OneCycle(benchmark::State& state)
{
    const Frame& f = syntheticFrame();
    TKF_FRAMEBUFFERTYPE in = rgbFrame(f);
    EyeLocatorHandle el;
    int32_t found = 0;
    for (auto _ : state)
        found = findEyes(el.h, in, f.faces.data(), int32_t(f.faces.size()));
    state.counters["faces"] = double(f.faces.size());
    state.counters["pairs"] = found;
}
BENCHMARK(BM_EyesOfGivenFaces_OneCycle)->Unit(benchmark::kMillisecond);

// Each face goes through its own PrepareProcessing, Process and CloseProcessing, so the eight
// faces cost eight preparations per iteration, against one in the single-cycle benchmark.
void BM_EyesOfGivenFaces_CyclePerFace(benchmark::State& state)
{
    const Frame& f = syntheticFrame();
    TKF_FRAMEBUFFERTYPE in = rgbFrame(f);
    EyeLocatorHandle el;
    int32_t found = 0;
    for (auto _ : state) {
        found = 0;
        // The address of one rectangle serves as an array of length 1.
        for (const FaceRect& r : f.faces)
            found += findEyes(el.h, in, &r, 1);
    }
    state.counters["faces"] = double(f.faces.size());
    state.counters["pairs"] = found;
}
BENCHMARK(BM_EyesOfGivenFaces_CyclePerFace)->Unit(benchmark::kMillisecond);

#ifdef EL_BENCH_WITH_DETECTOR
void BM_DetectionThenEyes(benchmark::State& state)
{
    const Frame& f = syntheticFrame();
    TKF_FRAMEBUFFERTYPE in = rgbFrame(f);
    ComponentHandle fd{};
    FaceDetection_Create(&fd, 24, 24);
    EyeLocatorHandle el;
    int32_t faces = 0, found = 0;
    std::vector<FaceRect> rects;
    for (auto _ : state) {
        rects.clear();
        // When detection fails, rects stays empty and the iteration reports no faces and no pairs.
        if (fd.PrepareProcessing(&fd) == ENGINE_OK && fd.Process(&fd, &in, nullptr, nullptr, nullptr) == ENGINE_OK) {
            int32_t n = 0;
            void* storage = nullptr;
            fd.GetConfig(&fd, FD_CFG_FACE_COUNT, &n);
            fd.GetConfig(&fd, FD_CFG_FACE_RECTS, reinterpret_cast<int32_t*>(&storage));
            const FaceRect* detected = static_cast<const FaceRect*>(storage);
            // The detector's inclusive corners, read as one past (as the face library passes them).
            if (detected)
                rects.assign(detected, detected + n);
        }
        // The rectangles were copied into rects above, so the eye search does not depend on the
        // detector's storage after this call.
        fd.CloseProcessing(&fd);
        faces = int32_t(rects.size());
        // PrepareProcessing refuses a face count of 0, so an empty result skips the eye locator.
        found = rects.empty() ? 0 : findEyes(el.h, in, rects.data(), faces);
    }
    fd.Destructor(&fd);
    state.counters["faces"] = faces;
    state.counters["pairs"] = found;
}
BENCHMARK(BM_DetectionThenEyes)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
