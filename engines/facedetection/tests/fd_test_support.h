// Shared fixtures of the face detector tests: a handle wrapper, test tables
// and synthetic frames.
#ifndef FD_TEST_SUPPORT_H
#define FD_TEST_SUPPORT_H

#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "fd_internal.h"
#include "ostrel/facedetection.h"
#include "ostrel/facedetection_scan.h"

namespace fdtest {

// Tables with the fixed header words and every score and threshold zero:
// every cascade stage passes (sum 0 >= threshold 0) and every verifier
// accepts a window that is not flat (sum 0 >= negative bound). Feature
// positions are (1, 1); stumps are one-pixel type 1 blocks at the corner.
struct Tables {
    std::unique_ptr<FD_Model0> m0{new FD_Model0()};
    std::unique_ptr<FD_Model45> m45{new FD_Model45()};
    std::unique_ptr<FD_AddModel0> a0{new FD_AddModel0()};
    std::unique_ptr<FD_AddModel45> a45{new FD_AddModel45()};
    Tables()
    {
        static const int32_t h0[10] = {9, 18, 41, 62, 96, 150, 227, 324, 509, 826};
        static const int32_t h45[10] = {9, 11, 26, 45, 71, 124, 191, 283, 424, 634};
        memset(m0.get(), 0, sizeof *m0);
        memset(m45.get(), 0, sizeof *m45);
        memset(a0.get(), 0, sizeof *a0);
        memset(a45.get(), 0, sizeof *a45);
        memcpy(m0->header, h0, sizeof h0);
        memcpy(m45->header, h45, sizeof h45);
        for (int k = 0; k < FD_MODEL0_FEATURES; ++k)
            m0->x[k] = m0->y[k] = 1;
        for (int k = 0; k < FD_MODEL45_FEATURES; ++k)
            m45->x[k] = m45->y[k] = 1;
        for (int i = 0; i < FD_ADDMODEL0_STUMPS; ++i)
            a0->type[i] = a0->DX[i] = a0->DY[i] = 1;
        for (int i = 0; i < FD_ADDMODEL45_STUMPS; ++i)
            a45->type[i] = a45->DX[i] = a45->DY[i] = 1;
        a0->stages = 1;
        a0->count = FD_ADDMODEL0_STUMPS;
        a0->bound = -2214822;
        a45->stages = 1;
        a45->count = FD_ADDMODEL45_STUMPS;
        a45->bound = -2323600;
    }
};

// One detector through its component handle.
struct Detector {
    ComponentHandle handle{};
    OstrelStatus created = 0;
    OstrelStatus tablesStatus = 0;
    explicit Detector(const Tables* tables = nullptr)
    {
        created = FaceDetection_Create(&handle, 24, 24);
        if (tables && handle.instance)
            tablesStatus = FaceDetection_UseTables(handle.instance, tables->m0.get(), tables->m45.get(),
                                                   tables->a0.get(), tables->a45.get());
    }
    ~Detector()
    {
        if (handle.Destructor)
            handle.Destructor(&handle);
    }
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;
    FaceDetectionInstance* inst() { return static_cast<FaceDetectionInstance*>(handle.instance); }
    OstrelStatus prepare() { return handle.PrepareProcessing(&handle); }
    OstrelStatus close() { return handle.CloseProcessing(&handle); }
    OstrelStatus process(std::vector<uint8_t>& rgb, int32_t W, int32_t H, TKF_FRAMEBUFFERTYPE* output = nullptr)
    {
        TKF_FRAMEBUFFERTYPE in{};
        in.pixels = rgb.data();
        in.bytesPerLine = 3 * W;
        in.width = W;
        in.height = H;
        in.bitsPerPixel = 24;
        return handle.Process(&handle, &in, nullptr, output, nullptr);
    }
    std::vector<FaceRect> faces()
    {
        int32_t count = -1;
        int32_t address[sizeof(void*) / sizeof(int32_t)] = {};
        handle.GetConfig(&handle, FD_CFG_FACE_COUNT, &count);
        handle.GetConfig(&handle, FD_CFG_FACE_RECTS, address);
        const FaceRect* rects = static_cast<const FaceRect*>(ostrel_read_address(address));
        return count > 0 ? std::vector<FaceRect>(rects, rects + count) : std::vector<FaceRect>();
    }
};

// Deterministic noise in [lo, hi].
inline uint8_t noise(uint32_t x, uint32_t y, uint32_t lo, uint32_t hi)
{
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return uint8_t(lo + h % (hi - lo + 1));
}

// A grey (R = G = B) textured frame: every pixel passes the skin gate and no
// window is flat.
inline std::vector<uint8_t> greyFrame(int32_t W, int32_t H)
{
    std::vector<uint8_t> rgb(size_t(3) * W * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t v = noise(uint32_t(x), uint32_t(y), 30, 220);
            uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
            p[0] = p[1] = p[2] = v;
        }
    return rgb;
}

// Hooks built from std::function members.
struct Hooks {
    std::function<void(int32_t, int32_t, int32_t, int32_t)> level;
    std::function<void(int32_t, int32_t, int32_t)> visit;
    std::function<int32_t(int32_t, int32_t, int32_t)> view;
    std::function<int32_t(int32_t, int32_t, int32_t, int32_t)> decide;
    FD_ScanHooks raw{};
    Hooks()
    {
        raw.context = this;
        raw.level = [](void* c, int32_t s, int32_t sw, int32_t sh, int32_t step) {
            auto* h = static_cast<Hooks*>(c);
            if (h->level)
                h->level(s, sw, sh, step);
        };
        raw.visit = [](void* c, int32_t s, int32_t r, int32_t x) {
            auto* h = static_cast<Hooks*>(c);
            if (h->visit)
                h->visit(s, r, x);
        };
        raw.view = [](void* c, int32_t s, int32_t r, int32_t x) {
            auto* h = static_cast<Hooks*>(c);
            return h->view ? h->view(s, r, x) : 0;
        };
        raw.decide = [](void* c, int32_t s, int32_t r, int32_t x, int32_t v) {
            auto* h = static_cast<Hooks*>(c);
            return h->decide ? h->decide(s, r, x, v) : 0;
        };
    }
    Hooks(const Hooks&) = delete;
    Hooks& operator=(const Hooks&) = delete;
};

// A prepared detector whose working image is a grey W x H image (textured
// unless `pixel` is given), scanned directly with FindFace. `tune` adjusts the
// tables before the detector takes them. The hooks are installed; their view
// and decide members are cleared with realClassifiers().
struct ScanFixture {
    using Pixel = std::function<uint8_t(int32_t x, int32_t y)>;
    using Tune = std::function<void(Tables&)>;
    Tables tables;
    Detector d;
    std::vector<uint8_t> grey;
    Hooks hooks;
    ScanFixture(int32_t W, int32_t H, const Pixel& pixel = {}, const Tune& tune = {})
        : tables(tuned(tune)), d(&tables)
    {
        EXPECT_EQ(d.tablesStatus, ENGINE_OK);
        EXPECT_EQ(d.prepare(), ENGINE_OK);
        grey.resize(size_t(W) * H);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                grey[size_t(y) * W + x] = pixel ? pixel(x, y) : noise(uint32_t(x), uint32_t(y), 30, 220);
        FaceDetectionInstance* inst = d.inst();
        inst->grey = grey.data();
        inst->workWidth = W;
        inst->workHeight = H;
        inst->hooks = &hooks.raw;
    }
    ~ScanFixture() { d.inst()->grey = nullptr; }
    // The scan's own view selector, cascades and verifiers decide every window.
    void realClassifiers()
    {
        hooks.raw.view = nullptr;
        hooks.raw.decide = nullptr;
    }
    int32_t scan() { return FindFace(d.inst()); }
    std::vector<FaceRect> faces()
    {
        const FaceDetectionInstance* inst = d.inst();
        return std::vector<FaceRect>(inst->faces, inst->faces + inst->faceCount);
    }

private:
    static Tables tuned(const Tune& tune)
    {
        Tables t;
        if (tune)
            tune(t);
        return t;
    }
};

} // namespace fdtest

#endif
