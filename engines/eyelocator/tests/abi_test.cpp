// The shared library as the face library binds it: the create function alone,
// every other entry through the handle.
#include "ostrel/eyelocator.h"

#include <gtest/gtest.h>

#include <vector>

TEST(EyeLocatorLibrary, RunsOneCycleThroughTheHandle)
{
    ComponentHandle h{};
    ASSERT_EQ(EyeLocator_Create(&h, 24, 24), ENGINE_OK);
    // The second face's region leaves the frame (x = 0): no eyes for it.
    int32_t w = 160, hgt = 120, n = 2;
    const FaceRect rect[2] = {{40, 20, 101, 81}, {0, 20, 61, 81}};
    std::vector<uint8_t> rgb(size_t(w) * 3 * hgt);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t((i * 2654435761u) >> 24);
    const OstrelStatus set = h.SetConfig(&h, EL_CFG_WIDTH, &w) | h.SetConfig(&h, EL_CFG_HEIGHT, &hgt) |
                             h.SetConfig(&h, EL_CFG_FACE_COUNT, &n) | h.SetConfig(&h, EL_CFG_FACE_RECTS, const_cast<FaceRect*>(rect));
    ASSERT_EQ(set, ENGINE_OK);
    ASSERT_EQ(h.PrepareProcessing(&h), ENGINE_OK);
    TKF_FRAMEBUFFERTYPE in{}, out{};
    in.pixels = rgb.data();
    in.bytesPerLine = w * 3;
    in.width = w;
    in.height = hgt;
    in.bitsPerPixel = 24;
    out = in;
    out.pixels = nullptr;
    int32_t scratch = 0;
    ASSERT_EQ(h.Process(&h, &in, &scratch, &out, &scratch), ENGINE_OK);
    void* pairs = nullptr;
    ASSERT_EQ(h.GetConfig(&h, EL_CFG_EYE_PAIRS, reinterpret_cast<int32_t*>(&pairs)), ENGINE_OK);
    EXPECT_NE(pairs, nullptr);
    ASSERT_EQ(h.GetConfig(&h, EL_CFG_FACE_COUNT, &n), ENGINE_OK);
    // At most the first face's pair, packed at index 0, inside that face.
    ASSERT_TRUE(n == 0 || n == 1) << n;
    if (n == 1) {
        const EyePair& e = *static_cast<const EyePair*>(pairs);
        EXPECT_TRUE(e.leftX >= 40 && e.rightX <= 101 && e.leftY >= 20 && e.rightY <= 81 && e.leftX <= e.rightX)
            << e.leftX << "," << e.leftY << " " << e.rightX << "," << e.rightY;
    }
    EXPECT_EQ(h.CloseProcessing(&h), ENGINE_OK);
    h.Destructor(&h);
    EXPECT_EQ(LayerThreshBrow[0] - LayerThreshBrow1[0], -26171);
}
