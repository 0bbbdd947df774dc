// Component side of the face detector: handle, configuration keys, buffers
// and their failure paths, frame sizes, grey conversion and skin gate.
#include <gtest/gtest.h>

#include <functional>

#include "fd_test_support.h"
#include "tkf_testing.h"

using fdtest::Detector;
using fdtest::Tables;

namespace {

// GetConfig hands out every value through an int32_t, so a float setting arrives as its bit
// pattern. Copying the bytes avoids reading a float through an integer pointer.
int32_t floatBits(float f)
{
    int32_t v;
    memcpy(&v, &f, sizeof v);
    return v;
}

TEST(FaceDetectionComponent, CreateFillsHandleAndDefaults)
{
    ComponentHandle h;
    memset(&h, 0xAB, sizeof h); // the caller leaves its storage uncleared
    ASSERT_EQ(FaceDetection_Create(&h, 24, 24), ENGINE_OK);
    EXPECT_NE(h.instance, nullptr);
    EXPECT_EQ(h.Destructor, &Ostrel_FaceDetection_Destructor);
    EXPECT_EQ(h.GetConfig, &Ostrel_FaceDetection_GetConfig);
    EXPECT_EQ(h.PrepareProcessing, &Ostrel_FaceDetection_PrepareProcessing);
    EXPECT_EQ(h.Process, &Ostrel_FaceDetection_Process);
    EXPECT_EQ(h.CloseProcessing, &Ostrel_FaceDetection_CloseProcessing);
    EXPECT_EQ(h.word2, 0u);
    EXPECT_EQ(h.word3, 0u);
    // There is no setter, and the slot is cleared rather than left at the caller's 0xAB bytes, so
    // a caller can test it before use.
    EXPECT_EQ(h.SetConfig, nullptr);
    EXPECT_EQ(h.word6, 0u);

    const struct {
        uint32_t key;
        int32_t value;
    } keys[] = {
        {0x20000002, 20}, {0x20000003, 2}, {0x20000004, 1024},          {0x20000005, floatBits(1.25f)},
        {0x20000006, 0},  {0x20000007, 0}, {0x20000008, floatBits(0.f)}, {FD_CFG_FACE_COUNT, 0},
    };
    for (const auto& k : keys) {
        // The start value equals none of the expected ones, so a key that reports success without
        // writing is caught.
        int32_t out = 12345;
        EXPECT_EQ(h.GetConfig(&h, k.key, &out), ENGINE_OK) << std::hex << k.key;
        EXPECT_EQ(out, k.value) << std::hex << k.key;
    }
    for (uint32_t key : {0x20000001u, 0x2000000bu, 0u, 0x10000001u}) {
        int32_t out = 777;
        EXPECT_EQ(h.GetConfig(&h, key, &out), ENGINE_ERR_UNKNOWN_KEY);
        EXPECT_EQ(out, 777) << "out untouched for " << std::hex << key;
    }
    // Clearing the instance pointer matters because the handle belongs to the caller and outlives
    // the instance.
    h.Destructor(&h);
    EXPECT_EQ(h.instance, nullptr);
}

TEST(FaceDetectionComponent, FailedCreateReportsNoMemoryAndDestructorFreesNothing)
{
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    ComponentHandle h{};
    // Makes the first allocation fail. Create must still fill in the function pointers, so that a
    // caller can run the same cleanup whether or not creation worked.
    TKF_TestFailAllocation(1, 0);
    EXPECT_EQ(FaceDetection_Create(&h, 24, 24), ENGINE_ERR_NO_MEMORY);
    EXPECT_EQ(h.instance, nullptr);
    EXPECT_EQ(h.Destructor, &Ostrel_FaceDetection_Destructor);
    EXPECT_EQ(h.Process, &Ostrel_FaceDetection_Process);
    h.Destructor(&h);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

TEST(FaceDetectionComponent, EveryPrepareAllocationFailureReleasesAll)
{
    TkfTestScope scope;
    Detector d;
    // Counted after the detector exists, so its instance is part of the baseline and only what
    // prepare adds has to disappear.
    const int64_t live = TKF_TestLiveBlocks();
    int failures = 0;
    // Each round fails a later allocation, until n is beyond the last one and prepare succeeds.
    // Each allocation in prepare thus fails once, and failures ends up as their number.
    for (uint64_t n = 1;; ++n) {
        TKF_TestReset();
        TKF_TestFailAllocation(n, 0);
        const OstrelStatus st = d.prepare();
        if (st == ENGINE_OK)
            break;
        ++failures;
        ASSERT_EQ(st, ENGINE_ERR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(TKF_TestLiveBlocks(), live) << "allocation " << n;
        EXPECT_EQ(d.close(), ENGINE_OK); // the face library closes after a failed prepare
        EXPECT_EQ(TKF_TestLiveBlocks(), live);
        // Ends the loop if prepare keeps failing for a reason other than the injected one.
        ASSERT_LT(n, 100u);
    }
    EXPECT_GE(failures, 15); // eleven work buffers, three merge arrays, the candidates
    EXPECT_EQ(d.inst()->candidateCapacity, 1024);
    EXPECT_EQ(d.close(), ENGINE_OK);
    // Closing again must be harmless and free nothing twice.
    EXPECT_EQ(d.close(), ENGINE_OK);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

TEST(FaceDetectionComponent, LifecycleFaultsNeitherCrashNorLeak)
{
    TkfTestScope scope;
    // Taken before the detector is created; the inner block destroys it before the last check, so
    // the instance itself has to be gone as well.
    const int64_t live = TKF_TestLiveBlocks();
    auto rgb = fdtest::greyFrame(64, 48);
    {
        Detector d;
        EXPECT_EQ(d.process(rgb, 64, 48), ENGINE_ERR_BAD_INPUT) << "unprepared";
        ASSERT_EQ(d.prepare(), ENGINE_OK);
        const int64_t prepared = TKF_TestLiveBlocks();
        // A second prepare must leave the same number of blocks, so the first set of buffers is
        // reused or released, not abandoned.
        ASSERT_EQ(d.prepare(), ENGINE_OK) << "prepared twice";
        EXPECT_EQ(TKF_TestLiveBlocks(), prepared);
        EXPECT_EQ(d.process(rgb, 64, 48), ENGINE_OK);
        EXPECT_EQ(d.close(), ENGINE_OK);
        EXPECT_EQ(d.process(rgb, 64, 48), ENGINE_ERR_BAD_INPUT) << "after close";
        ASSERT_EQ(d.prepare(), ENGINE_OK);
        // destroyed while prepared: the destructor releases the work buffers
    }
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

TEST(FaceDetectionComponent, BadInputFramesAreRefused)
{
    Detector d;
    ASSERT_EQ(d.prepare(), ENGINE_OK);
    std::vector<uint8_t> rgb(30);
    EXPECT_EQ(d.process(rgb, 0, 10), ENGINE_ERR_BAD_INPUT);
    EXPECT_EQ(d.process(rgb, 10, -1), ENGINE_ERR_BAD_INPUT);
    // Zero-initialised, so the size is valid but the pixel pointer is null.
    TKF_FRAMEBUFFERTYPE in{};
    in.width = in.height = 4;
    EXPECT_EQ(d.handle.Process(&d.handle, &in, nullptr, nullptr, nullptr), ENGINE_ERR_BAD_INPUT);
    EXPECT_EQ(d.handle.Process(&d.handle, nullptr, nullptr, nullptr, nullptr), ENGINE_ERR_BAD_INPUT);
    // A frame so narrow that its working width computes to 0 gives no faces.
    std::vector<uint8_t> thin(size_t(3) * 1 * 2000, 128);
    // The height sets a factor of 2000 * 1024 / 640 = 3200, and 1 * 1024 / 3200 truncates to 0
    // columns. That counts as a frame without faces, not as an error.
    EXPECT_EQ(d.process(thin, 1, 2000), ENGINE_OK);
    EXPECT_TRUE(d.faces().empty());
}

TEST(FaceDetectionComponent, MalformedTablesAreRefused)
{
    // Each case spoils one value of otherwise valid tables. A stump or feature
    // position outside the window would make the scan or a verifier read
    // outside its buffers.
    const struct {
        const char* name;
        // Takes valid tables and breaks one rule in them, so a refusal can be traced to that rule.
        std::function<void(Tables&)> spoil;
    } cases[] = {
        {"upright header", [](Tables& t) { t.m0->header[3] = 63; }},
        {"tilted header", [](Tables& t) { t.m45->header[9] = 633; }},
        {"upright verifier count", [](Tables& t) { t.a0->count = 535; }},
        {"tilted verifier stages", [](Tables& t) { t.a45->stages = 2; }},
        {"upright feature column 0", [](Tables& t) { t.m0->x[825] = 0; }},
        {"upright feature row 19", [](Tables& t) { t.m0->y[17] = 19; }},
        {"tilted feature column 19", [](Tables& t) { t.m45->x[0] = 19; }},
        {"tilted feature row 0", [](Tables& t) { t.m45->y[633] = 0; }},
        {"stump type 0", [](Tables& t) { t.a0->type[5] = 0; }},
        {"stump type 5", [](Tables& t) { t.a45->type[584] = 5; }},
        {"type 1 pair one column too wide", [](Tables& t) { t.a0->X[0] = 18; }}, // 18 + 2 > 19
        {"type 3 triple one column too wide", [](Tables& t) { t.a0->type[1] = 3, t.a0->DX[1] = 6, t.a0->X[1] = 2; }},
        {"type 4 triple one row too tall", [](Tables& t) { t.a45->type[2] = 4, t.a45->DY[2] = 6, t.a45->Y[2] = 2; }},
        {"type 2 pair below the window", [](Tables& t) { t.a45->type[3] = 2, t.a45->DY[3] = 9, t.a45->Y[3] = 2; }},
        {"negative corner", [](Tables& t) { t.a45->X[4] = -1; }},
        {"empty block", [](Tables& t) { t.a0->DY[7] = 0; }},
        {"huge block", [](Tables& t) { t.a0->DX[8] = 0x40000000; }},
    };
    {
        // Largest patterns that still fit are accepted.
        Tables t;
        // These touch the limit from inside: 1 + 3 * 6 = 19 across for type 3 and the same
        // downwards for type 4. Moving either by one gives 20, which the cases above expect to be
        // refused.
        t.a0->type[1] = 3, t.a0->DX[1] = 6, t.a0->X[1] = 1;
        t.a45->type[2] = 4, t.a45->DY[2] = 6, t.a45->Y[2] = 1;
        // The default stump is a pair of 1 x 1 blocks, so 17 + 2 = 19 still fits.
        t.a0->X[0] = 17;
        t.m0->x[0] = t.m45->y[0] = 18;
        Detector d(&t);
        EXPECT_EQ(d.tablesStatus, ENGINE_OK);
        EXPECT_EQ(d.prepare(), ENGINE_OK);
        // The instance keeps the caller's pointer and makes no copy, so the tables have to outlive
        // the detector.
        EXPECT_EQ(d.inst()->upright, t.m0.get());
    }
    // The huge block needs care in the check itself: 2 * 0x40000000 is 2^31, which in 32 bits
    // would wrap to a negative width and pass a plain comparison with 19.
    for (const auto& c : cases) {
        Tables t;
        c.spoil(t);
        Detector d(&t);
        EXPECT_EQ(d.tablesStatus, ENGINE_ERR_BAD_INPUT) << c.name;
        // Refused tables are not taken: the built-in ones stay.
        ASSERT_EQ(d.prepare(), ENGINE_OK) << c.name;
        // Tables are taken all together or not at all: one bad table also keeps the three good
        // ones out, which is why an upright and a tilted pointer are both checked.
        EXPECT_EQ(d.inst()->upright, &model0) << c.name;
        EXPECT_EQ(d.inst()->tiltedVerifier, &AddModel_45) << c.name;
    }
    EXPECT_EQ(FaceDetection_UseTables(nullptr, nullptr, nullptr, nullptr, nullptr), ENGINE_ERR_BAD_INPUT);
}

TEST(FaceDetectionComponent, TablesSpoiledAfterTheyWereChosenAreRefusedWithoutBuffers)
{
    TkfTestScope scope;
    Tables t;
    Detector d(&t);
    ASSERT_EQ(d.tablesStatus, ENGINE_OK);
    const int64_t live = TKF_TestLiveBlocks();
    // The unary plus turns each lambda into a plain function pointer; without it the four would
    // have different types and could not share one list.
    for (auto spoil : {+[](Tables& u) { u.m45->header[9] = 633; }, +[](Tables& u) { u.a0->count = 535; },
                       +[](Tables& u) { u.m0->x[3] = 19; }, +[](Tables& u) { u.a45->DX[9] = 19; }}) {
        Tables fresh;
        // Changes the tables behind the detector's back. As it holds pointers, the check made when
        // they were chosen no longer covers them, and prepare has to check again.
        spoil(t);
        EXPECT_EQ(d.prepare(), ENGINE_ERR_BAD_INPUT);
        // From the second round on, the detector is still prepared from the round before, so a
        // refusal must also release those older buffers.
        EXPECT_EQ(TKF_TestLiveBlocks(), live);
        // Restored in place, because the detector still points at these very objects.
        memcpy(t.m0.get(), fresh.m0.get(), sizeof *t.m0);
        memcpy(t.m45.get(), fresh.m45.get(), sizeof *t.m45);
        memcpy(t.a0.get(), fresh.a0.get(), sizeof *t.a0);
        memcpy(t.a45.get(), fresh.a45.get(), sizeof *t.a45);
        EXPECT_EQ(d.prepare(), ENGINE_OK);
    }
}

TEST(FaceDetectionComponent, ProcessAllocationFailuresReleaseAll)
{
    // Accept-all tables on a textured frame: the scan gathers more than 1024
    // candidates, so the capacity doubling fails too at some n.
    TkfTestScope scope;
    Tables t;
    auto rgb = fdtest::greyFrame(200, 150);
    Detector d(&t);
    const int64_t live = TKF_TestLiveBlocks();
    for (uint64_t n = 1;; ++n) {
        // Every round closes the detector, so it needs new buffers. Preparing before the failure
        // is armed keeps n on the allocations of process.
        ASSERT_EQ(d.prepare(), ENGINE_OK);
        TKF_TestReset();
        TKF_TestFailAllocation(n, 0);
        const OstrelStatus st = d.process(rgb, 200, 150);
        TKF_TestReset();
        d.close();
        EXPECT_EQ(TKF_TestLiveBlocks(), live) << "allocation " << n;
        if (st == ENGINE_OK) {
            // Success in round n means that process made n - 1 allocations. One grey image, three
            // offset tables and at least one doubling are five, hence 6.
            EXPECT_GE(n, 6u); // grey image, three offset tables, doublings
            break;
        }
        ASSERT_EQ(st, ENGINE_ERR_NO_MEMORY) << "allocation " << n;
        ASSERT_LT(n, 50u);
    }
    // At least one doubling from 1024 took place, and the figure can still be read after close.
    EXPECT_GE(d.inst()->candidateCapacity, 2048);
    int32_t capacity = 0;
    d.handle.GetConfig(&d.handle, FD_CFG_CANDIDATE_CAPACITY, &capacity);
    EXPECT_EQ(capacity, d.inst()->candidateCapacity);
}

TEST(FaceDetectionComponent, ResultsThroughGetConfig)
{
    Tables t;
    Detector d(&t);
    ASSERT_EQ(d.prepare(), ENGINE_OK);
    auto rgb = fdtest::greyFrame(160, 120);
    ASSERT_EQ(d.process(rgb, 160, 120), ENGINE_OK);
    int32_t step = 0;
    d.handle.GetConfig(&d.handle, FD_CFG_SCAN_STEP, &step);
    EXPECT_EQ(step, 3);
    void* address = nullptr;
    // For this key GetConfig stores a whole pointer, so the target must be pointer-sized; a plain
    // int32_t would be overrun on a 64-bit platform.
    ASSERT_EQ(d.handle.GetConfig(&d.handle, FD_CFG_FACE_RECTS, reinterpret_cast<int32_t*>(&address)), ENGINE_OK);
    EXPECT_EQ(address, d.inst()->faces);
    const auto faces = d.faces();
    EXPECT_FALSE(faces.empty()) << "accept-all tables find faces on texture";
    // Corners are inclusive: x2 and y2 name the last column and row of a face, so they stay below
    // the frame size.
    for (const FaceRect& f : faces) {
        EXPECT_LE(0, f.x1);
        EXPECT_LE(f.x1, f.x2);
        EXPECT_LT(f.x2, 160);
        EXPECT_LE(0, f.y1);
        EXPECT_LE(f.y1, f.y2);
        EXPECT_LT(f.y2, 120);
    }
    // After close the count reads 0, so the faces found earlier are no longer reported.
    d.close();
    int32_t count = -1;
    d.handle.GetConfig(&d.handle, FD_CFG_FACE_COUNT, &count);
    EXPECT_EQ(count, 0);
}

TEST(FaceDetectionComponent, FrameSizeTable)
{
    const struct {
        int32_t W, H, nw, nh, s;
    } cases[] = {
        {640, 480, 640, 480, 1024},  {1280, 960, 640, 480, 2048}, {641, 480, 640, 479, 1025},
        {480, 641, 480, 640, 1025},  {399, 641, 400, 640, 1025},  {404, 1000, 260, 640, 1600},
        {640, 640, 640, 640, 1024},  {100, 50, 100, 50, 1024},    {1, 2000, 0, 0, 3200},
    };
    // Frames whose longer side is over 640 shrink. For 641 x 480 the factor is 641 * 1024 / 640 =
    // 1025, and 480 * 1024 / 1025 truncates to 479 rows. In the portrait rows the width ends on a
    // multiple of 4: 398 becomes 400 and 258 becomes 260.
    for (const auto& c : cases) {
        // Starting at -1 shows that both outputs are written even when the result is 0.
        int32_t nw = -1, nh = -1;
        fd::workingSize(c.W, c.H, &nw, &nh);
        EXPECT_EQ(nw, c.nw) << c.W << "x" << c.H;
        EXPECT_EQ(nh, c.nh) << c.W << "x" << c.H;
        EXPECT_EQ(fd::scaleBackFactor(c.W, c.H), c.s) << c.W << "x" << c.H;
    }
}

TEST(FaceDetectionComponent, PortraitFrameFitsItsGreyImage)
{
    // 399 x 641 works at 400 x 640: more grey bytes than the frame has pixels.
    Detector d;
    ASSERT_EQ(d.prepare(), ENGINE_OK);
    auto rgb = fdtest::greyFrame(399, 641);
    // The grey image has to be sized from the working size: 400 * 640 = 256000 bytes, against 399
    // * 641 = 255759 pixels in the frame.
    EXPECT_EQ(d.process(rgb, 399, 641), ENGINE_OK);
    EXPECT_EQ(d.inst()->workWidth, 400);
    EXPECT_EQ(d.inst()->workHeight, 640);
}

TEST(FaceDetectionComponent, FacesAreClippedToTheFrameAfterScalingBack)
{
    // 404 x 1000 works at 260 x 640 and scales back by 1600 on both axes:
    // working column 259 would map to 404. Hits along the right edge only.
    Tables t;
    Detector d(&t);
    ASSERT_EQ(d.prepare(), ENGINE_OK);
    fdtest::Hooks hooks;
    int32_t levelWidth = 0;
    // Remembers the width of the level being scanned, which the decide hook needs to find the
    // right edge.
    hooks.level = [&](int32_t, int32_t sw, int32_t, int32_t) { levelWidth = sw; };
    // A window is 20 wide, so its last start is levelWidth - 20; this accepts only starts within
    // the last few columns.
    hooks.decide = [&](int32_t s, int32_t, int32_t x, int32_t) { return s == 31 && x >= levelWidth - 24 ? 1 : 0; };
    d.inst()->hooks = &hooks.raw;
    auto rgb = fdtest::greyFrame(404, 1000);
    ASSERT_EQ(d.process(rgb, 404, 1000), ENGINE_OK);
    const auto faces = d.faces();
    // Without a face the limits checked in the loop would hold trivially.
    ASSERT_FALSE(faces.empty());
    int32_t rightmost = 0;
    for (const FaceRect& f : faces) {
        EXPECT_GE(f.x1, 0);
        EXPECT_GE(f.y1, 0);
        EXPECT_LT(f.y2, 1000);
        rightmost = std::max(rightmost, f.x2);
    }
    EXPECT_LE(rightmost, 403);
    // Shows that the hits really came close to the edge, so the upper limit was put to the test.
    EXPECT_GE(rightmost, 390);

    // Working column 259 of that frame: (259 * 1600) >> 10 = 404, clipped to 403.
    FaceRect f{0, 0, 259, 639};
    // The overshoot comes from the width having been raised from 258 to 260: column 257 would map
    // to 401, inside the frame, while 259 lands past it.
    fd::scaleFacesBack(&f, 1, 404, 1000);
    EXPECT_EQ(f.x2, 403);
    EXPECT_EQ(f.y2, 998); // (639 * 1600) >> 10
    FaceRect g{10, 20, 100, 200};
    fd::scaleFacesBack(&g, 1, 1280, 960); // doubled
    EXPECT_EQ(g.x1, 20);
    EXPECT_EQ(g.y2, 400);
}

TEST(FaceDetectionComponent, OutputCopyTakesNoMoreThanTheInputHolds)
{
    Detector d;
    ASSERT_EQ(d.prepare(), ENGINE_OK);
    auto rgb = fdtest::greyFrame(40, 30);
    std::vector<uint8_t> out(size_t(3) * 40 * 60, 0xEE);
    TKF_FRAMEBUFFERTYPE o{};
    o.pixels = out.data();
    o.bytesPerLine = 120;
    // Copying bytesPerLine * height would take 7200 bytes from an input of 3600, so the copy has
    // to stop at the smaller of the two.
    o.height = 60; // twice the input's rows
    ASSERT_EQ(d.process(rgb, 40, 30, &o), ENGINE_OK);
    EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), out.begin()));
    // The first byte after the copied rows still holds the fill value, so the copy ended exactly
    // with the input.
    EXPECT_EQ(out[rgb.size()], 0xEE);
    EXPECT_EQ(out.back(), 0xEE);
}

TEST(FaceDetectionComponent, SkinGateTable)
{
    // Three tables of 256 entries, one for each colour channel.
    int32_t t[768];
    fd::fillGreyTables(t);
    const struct {
        uint8_t r, g, b, grey;
    } cases[] = {
        {100, 100, 100, 100}, // grey kept
        {0, 0, 0, 0},         {255, 255, 255, 255},
        {100, 120, 90, 0},    // G above R
        {100, 90, 120, 0},    // B above R
        {150, 150, 100, 0},   // R equal to G, above B: the hue test blanks it
        {200, 100, 120, 132}, // R > B >= G kept
        {200, 150, 120, 162}, // a skin tone kept
        {200, 190, 100, 0},   // yellowish: 15d < t < 80d
        {117, 114, 100, 113}, // t = 15d exactly: kept
        {117, 115, 100, 0},   // t just above 15d
        {150, 100, 100, 115}, // G = B: second branch of h
    };
    // A blanked pixel comes out as 0, the same as black. Kept greys agree with the usual luma
    // weights: 200, 100, 120 gives 59.8 + 58.7 + 13.7 = 132.2, so 132. Raising G from 114 to 115
    // at R = 117, B = 100 crosses the hue limit and blanks the pixel.
    for (const auto& c : cases)
        EXPECT_EQ(fd::skinGatedGrey(t, c.r, c.g, c.b), c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

TEST(FaceDetectionComponent, DownscaleSamplesSourceColumnsAndRows)
{
    int32_t t[768];
    fd::fillGreyTables(t);
    // R = G = B = source column (mod 256) or row gives the sampled index as grey.
    auto sampled = [&](int32_t W, int32_t H, bool columns) {
        // The three channels are equal, so the skin gate keeps each pixel and its grey is the
        // source index itself. Indices over 255 wrap, which is why the expected values are masked.
        std::vector<uint8_t> rgb(size_t(3) * W * H);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                memset(&rgb[(size_t(y) * W + x) * 3], (columns ? x : y) & 255, 3);
        int32_t nw, nh;
        fd::workingSize(W, H, &nw, &nh);
        std::vector<uint8_t> grey(size_t(nw) * nh);
        fd::convertToGrey(t, rgb.data(), W, H, nw, nh, grey.data());
        std::vector<int32_t> line;
        // Columns are read along the first row and rows down the first column, one working width
        // apart.
        for (int32_t i = 0; i < (columns ? nw : nh); ++i)
            line.push_back(columns ? grey[i] : grey[size_t(i) * nw]);
        return line;
    };
    const auto c1280 = sampled(1280, 960, true);
    EXPECT_EQ(c1280[0], 0);
    // Halving the frame takes every second source column.
    EXPECT_EQ(c1280[1], 2);
    EXPECT_EQ(c1280[100], 200 & 255);
    const auto c641 = sampled(641, 480, true); // sx = 1025
    EXPECT_EQ(c641[0], 0);
    EXPECT_EQ(c641[320], 320 & 255);
    // With a step of 1025 / 1024, column 639 samples 639 * 1025 >> 10 = 639; the fraction has not
    // yet added up to a whole column.
    EXPECT_EQ(c641[639], 639 & 255);
    const auto r641 = sampled(641, 480, false); // 479 rows, sy = 1026
    EXPECT_EQ(r641.size(), 479u);
    // The last working row reaches row 479, the last of the 480 source rows.
    EXPECT_EQ(r641[478], 479 & 255);
    const auto c399 = sampled(399, 641, true); // upsampled to 400 columns
    EXPECT_EQ(c399.size(), 400u);
    // There are more working columns than source columns here, so the last one must stay on column
    // 398, the final one of 399, and not read into the next row.
    EXPECT_EQ(c399[399], 398 & 255);
}

} // namespace
