// Shared helpers of the eye locator tests: a handle with its cycle, and small
// brow cascades for the table seam.
#ifndef EYELOCATOR_TEST_SUPPORT_H
#define EYELOCATOR_TEST_SUPPORT_H

#include "eyelocator_internal.h"
#include "tkf_testing.h"

#include <gtest/gtest.h>

#include <vector>

// A one-feature, one-stage cascade: every window scores values[code at
// (row 1, column 1)] and passes when the score is at least `cut`.
struct SmallCascade {
    int32_t stageEnds[2] = {0, 1};
    std::vector<int16_t> values = std::vector<int16_t>(256, 0);
    int32_t positions[1] = {(1 << 8) | 1};
    int32_t base[1] = {0};
    int32_t margin[1] = {0};
    EyeLocatorBrowTables tables{stageEnds, 1, nullptr, positions, base, margin};

    explicit SmallCascade(int16_t score = 0) : values(256, score) { tables.values = values.data(); }
    SmallCascade(const SmallCascade&) = delete;
    SmallCascade& operator=(const SmallCascade&) = delete;
};

// Accepts every window / rejects every window.
struct AcceptAll : SmallCascade {
    AcceptAll() : SmallCascade(0) {}
};
struct RejectAll : SmallCascade {
    RejectAll() : SmallCascade(-1) {}
};

// A created handle; the destructor runs the engine's destructor.
struct EyeLocator {
    ComponentHandle handle{};

    EyeLocator() { EXPECT_EQ(EyeLocator_Create(&handle, 24, 24), ENGINE_OK); }
    ~EyeLocator()
    {
        if (handle.Destructor)
            handle.Destructor(&handle);
    }
    EyeLocator(const EyeLocator&) = delete;
    EyeLocator& operator=(const EyeLocator&) = delete;

    EyeLocatorInstance* instance() const { return static_cast<EyeLocatorInstance*>(handle.instance); }

    OstrelStatus set(uint32_t key, int32_t value) { return handle.SetConfig(&handle, key, &value); }

    // Sets the four keys and prepares.
    OstrelStatus prepare(int32_t width, int32_t height, const FaceRect* rects, int32_t count)
    {
        EXPECT_EQ(set(EL_CFG_WIDTH, width), ENGINE_OK);
        EXPECT_EQ(set(EL_CFG_HEIGHT, height), ENGINE_OK);
        EXPECT_EQ(set(EL_CFG_FACE_COUNT, count), ENGINE_OK);
        EXPECT_EQ(handle.SetConfig(&handle, EL_CFG_FACE_RECTS, const_cast<FaceRect*>(rects)), ENGINE_OK);
        return handle.PrepareProcessing(&handle);
    }

    OstrelStatus process(TKF_FRAMEBUFFERTYPE* frame)
    {
        int32_t scratch1 = 0, scratch2 = 0;
        TKF_FRAMEBUFFERTYPE out = *frame;
        out.pixels = nullptr;
        return handle.Process(&handle, frame, &scratch1, &out, &scratch2);
    }

    int32_t faceCount()
    {
        int32_t n = -7;
        EXPECT_EQ(handle.GetConfig(&handle, EL_CFG_FACE_COUNT, &n), ENGINE_OK);
        return n;
    }

    const EyePair* eyePairs()
    {
        void* storage = nullptr;
        EXPECT_EQ(handle.GetConfig(&handle, EL_CFG_EYE_PAIRS, reinterpret_cast<int32_t*>(&storage)), ENGINE_OK);
        return static_cast<const EyePair*>(storage);
    }
};

// An 8-bit grey frame record over `pixels`.
inline TKF_FRAMEBUFFERTYPE greyFrame(std::vector<uint8_t>& pixels, int32_t width, int32_t height)
{
    TKF_FRAMEBUFFERTYPE f{};
    f.pixels = pixels.data();
    f.bytesPerLine = width;
    f.width = width;
    f.height = height;
    f.bitsPerPixel = 8;
    return f;
}

// Deterministic textured grey image.
inline std::vector<uint8_t> noiseImage(int32_t width, int32_t height, uint32_t seed = 1)
{
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (auto& p : pixels) {
        seed = seed * 1103515245u + 12345u;
        p = uint8_t(seed >> 16);
    }
    return pixels;
}

#endif
