// The face region, the clustering of boxes into eye points and detectEye on
// whole frames.
#include "test_support.h"

#include <cmath>

namespace {

TEST(FaceRegion, MarginShrinksToTheFaceCornerAndRowsFollowTheWidth)
{
    struct Case {
        int32_t x, y, w;
        int32_t margin, top, bottom, width, height, left0, left1;
    } const cases[] = {
        {50, 50, 60, 6, 44, 80, 68, 37, 44, 49}, // m = (w + 1) / 10
        {3, 50, 60, 3, 47, 80, 65, 34, 0, 2},    // m shrinks to x: pass 0 starts at column 0
        {50, 2, 60, 2, 0, 32, 64, 33, 48, 49},   // m shrinks to y: the region starts at row 0
        {1, 0, 9, 0, 0, 5, 11, 6, 1, 0},         // y = 0 gives top 0, no margin
        {10, 10, 1, 0, 10, 11, 3, 2, 10, 9},     // the smallest face
    };
    for (const Case& c : cases) {
        ELRegion r{};
        ASSERT_EQ(el_face_region(200, 200, c.x, c.y, c.w, &r), 1) << c.x << "," << c.y << "," << c.w;
        EXPECT_EQ(r.margin, c.margin);
        EXPECT_EQ(r.top, c.top);
        EXPECT_EQ(r.bottom, c.bottom);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.left[0], c.left0);
        EXPECT_EQ(r.left[1], c.left1);
    }
}

TEST(FaceRegion, RegionsLeavingTheFrameAreNotSearched)
{
    struct Case {
        const char* what;
        int32_t x, y, w, searched;
    } const cases[] = {
        {"last row inside", 10, 59, 80, 1},     // bottom 99
        {"bottom below the frame", 10, 60, 80, 0},
        {"x = 0: the mirrored pass reads column -1", 0, 10, 40, 0},
        {"negative x", -5, 10, 40, 0},
        {"right edge wraps into the next row", 150, 10, 80, 1},
        {"wrap past the last row", 150, 59, 80, 0},
        {"no width", 10, 10, 0, 0},
        {"negative width", 10, 10, -8, 0},
        {"wider than the scale arithmetic", 10, 10, 2100, 0},
    };
    for (const Case& c : cases) {
        ELRegion r{};
        EXPECT_EQ(el_face_region(200, 100, c.x, c.y, c.w, &r), c.searched) << c.what;
    }
    ELRegion big{};
    EXPECT_EQ(el_face_region(4000, 4000, 300, 300, 1859, &big), 1) << "region of 2047 columns";
    EXPECT_EQ(big.width, 2047);
    EXPECT_EQ(el_face_region(4000, 4000, 300, 300, 1860, &big), 0) << "region of 2048 columns";
}

TEST(FrameBox, MapsWindowsOfBothPassesWithHalvesRoundedUp)
{
    auto v = [](ELBox b) { return std::vector<int32_t>{b.x1, b.y1, b.x2, b.y2}; };
    // f = 1.5: column 1 stands at 1.5 and rounds up to 2.
    const int32_t f = 180 * (1 << 20) / 120;
    EXPECT_EQ(v(el_frame_box(0, 10, 20, 120, f, {1, 1, 26, 26})), (std::vector<int32_t>{12, 22, 49, 59}));
    // Mirrored: columns s - bx - 25 = 94 and s - bx = 119 of the plain image.
    EXPECT_EQ(v(el_frame_box(1, 10, 20, 120, f, {1, 1, 26, 26})), (std::vector<int32_t>{151, 22, 189, 59}));
    // f = 68 / 120 in 12.20: 6.17 -> 6, 20.33 -> 20, 3.9 -> 3, 18.07 -> 18.
    const int32_t g = 68 * (1 << 20) / 120;
    EXPECT_EQ(v(el_frame_box(0, 44, 30, 120, g, {10, 6, 35, 31})), (std::vector<int32_t>{50, 33, 64, 48}));
}

// A dark spot seen by the plain and the mirrored pass: the window centred on
// its darkest scale pixel maps back onto the spot in both passes.
TEST(FrameBox, BothPassesMapASpotBackOntoItself)
{
    const int32_t W = 200, H = 100, P = 90, Q = 50;
    std::vector<uint8_t> grey(size_t(W) * H, 128);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const double d = std::hypot(x - P, y - Q);
            if (d < 8)
                grey[size_t(y) * W + x] = uint8_t(128 - int((8 - d) * 12));
        }
    ELRegion region{};
    ASSERT_EQ(el_face_region(W, H, 40, 30, 120, &region), 1);
    std::vector<uint8_t> buffer(size_t(region.width) * region.height + EL_REGION_PADDING, 0);
    std::vector<uint8_t> scaled(120 * 120, 255);
    for (int32_t s : {120, 96}) {
        const int32_t f = (region.width << 20) / s;
        const int32_t sh = (region.height << 20) / f;
        for (int32_t pass = 0; pass < 2; ++pass) {
            el_copy_region(grey.data(), W, &region, pass, buffer.data());
            if (pass == 0)
                ResizeImageLeft(buffer.data(), scaled.data(), region.width, region.height, s, sh);
            else
                ResizeImageRight(buffer.data(), scaled.data(), region.width, region.height, s, sh);
            // Column 0 of the mirror reads past each row (past the region in
            // its last row): search the inner pixels.
            int32_t c = 1, r = 0;
            for (int32_t y = 0; y < sh - 1; ++y)
                for (int32_t x = 1; x < s - 1; ++x)
                    if (scaled[size_t(y) * s + x] < scaled[size_t(r) * s + c]) {
                        c = x;
                        r = y;
                    }
            const ELBox b = el_frame_box(pass, region.left[pass], region.top, s, f, {c - 12, r - 12, c + 13, r + 13});
            EXPECT_NEAR((b.x1 + b.x2) / 2.0, P, 1.0) << "pass " << pass << " scale " << s;
            EXPECT_NEAR((b.y1 + b.y2) / 2.0, Q, 1.0) << "pass " << pass << " scale " << s;
        }
    }
}

// Boxes straight into the instance, then the clustering of the eye search.
struct Clustering : ::testing::Test {
    EyeLocatorInstance inst{};
    ELBox boxes[EL_MAX_BOXES]{};
    int32_t counts[EL_MAX_BOXES]{};
    uint8_t flags[EL_MAX_BOXES]{};
    int32_t count = 0;

    Clustering()
    {
        inst.boxes = boxes;
        inst.overlapCounts = counts;
        inst.boxFlags = flags;
    }
    void add(ELBox b, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            boxes[count++] = b;
    }
    std::vector<int32_t> eyes(int32_t y, int32_t w, int32_t h)
    {
        int32_t e[4];
        el_pair_eyes(&inst, count, y, w, h, e);
        return {e[0], e[1], e[2], e[3]};
    }
};

const std::vector<int32_t> kNone = {-1, -1, -1, -1};

TEST_F(Clustering, FewerThanTwoBoxesFindNothing)
{
    EXPECT_EQ(eyes(0, 70, 70), kNone);
    add({10, 10, 35, 35});
    EXPECT_EQ(eyes(0, 70, 70), kNone);
}

TEST_F(Clustering, BoxesWithoutAnOverlappingPairFindNothing)
{
    add({0, 0, 25, 25});
    add({6, 0, 31, 25}); // 20/26 of the width: below 819/1024
    add({100, 0, 125, 25});
    EXPECT_EQ(eyes(0, 70, 70), kNone);
}

TEST_F(Clustering, NoSecondClusterOutsideTheExclusionGivesOneEye)
{
    add({50, 5, 75, 30}, 3);
    add({52, 5, 77, 30}, 2); // overlaps the first cluster and the exclusion box
    // Mean box {50, 5, 75, 30} (x1 = 254 / 5): eye (62, 24).
    EXPECT_EQ(eyes(0, 70, 70), (std::vector<int32_t>{62, 24, -1, -1}));
}

TEST_F(Clustering, EqualXKeepsTheFirstEyeLeft)
{
    add({50, 5, 75, 30}, 3);  // first eye (62, 24), exclusion {52, 0, 72, 35}
    add({50, 35, 75, 60}, 2); // second eye (62, 54), touching the exclusion box from below
    EXPECT_EQ(eyes(0, 70, 70), (std::vector<int32_t>{62, 24, 62, 54}));
}

TEST_F(Clustering, SmallerSecondXIsReportedLeft)
{
    add({50, 5, 75, 30}, 3);
    add({10, 8, 35, 33}, 2); // eye (22, 27)
    EXPECT_EQ(eyes(0, 70, 70), (std::vector<int32_t>{22, 27, 62, 24}));
}

TEST_F(Clustering, SecondClusterInsideTheExclusionIsSkipped)
{
    // Exclusion box {62 - 70/7, 0, 62 + 70/7, 70/2} = {52, 0, 72, 35}.
    add({50, 5, 75, 30}, 3);
    add({72, 5, 97, 30}, 2); // touches the exclusion box: taken
    EXPECT_EQ(eyes(0, 70, 70), (std::vector<int32_t>{62, 24, 84, 24}));
    count = 0;
    add({50, 5, 75, 30}, 3);
    add({71, 5, 96, 30}, 2); // one column inside it: skipped
    EXPECT_EQ(eyes(0, 70, 70), (std::vector<int32_t>{62, 24, -1, -1}));
    count = 0;
    add({50, 5, 75, 30}, 3);
    add({50, 34, 75, 59}, 2); // one row inside it from below: skipped
    EXPECT_EQ(eyes(0, 70, 70), (std::vector<int32_t>{62, 24, -1, -1}));
}

// A frame, prepared and searched through detectEye with a cascade of the test's
// choosing.
struct Search {
    EyeLocator el;
    std::vector<uint8_t> grey;
    int32_t width, height;

    Search(int32_t w, int32_t h, const EyeLocatorBrowTables* tables) : grey(noiseImage(w, h)), width(w), height(h)
    {
        const FaceRect rect{1, 1, 2, 2};
        EXPECT_EQ(el.prepare(w, h, &rect, 1), ENGINE_OK);
        EXPECT_EQ(Ostrel_EyeLocator_SetBrowTables(&el.handle, tables), ENGINE_OK);
    }
    std::vector<int32_t> eyes(int32_t x, int32_t y, int32_t w, int32_t h, OstrelStatus expected = ENGINE_OK)
    {
        int32_t e[4] = {7, 7, 7, 7};
        EXPECT_EQ(detectEye(el.instance(), grey.data(), width, height, 0, x, y, w, h, &e[0], &e[1], &e[2], &e[3]),
                  expected);
        return {e[0], e[1], e[2], e[3]};
    }
};

TEST(DetectEye, AcceptingCascadeFindsEyesInsideTheRegion)
{
    AcceptAll all;
    Search search(200, 200, &all.tables);
    const std::vector<int32_t> e = search.eyes(40, 40, 100, 100);
    ASSERT_NE(e[0], -1);
    ASSERT_NE(e[2], -1);
    EXPECT_LE(e[0], e[2]);
    // Region: columns 30..141 (pass 0) and 39..150 (pass 1), rows 30..90.
    for (int i : {0, 2}) {
        EXPECT_GE(e[i], 30);
        EXPECT_LE(e[i], 151);
        EXPECT_GE(e[i + 1], 30);
        EXPECT_LE(e[i + 1], 91);
    }
}

TEST(DetectEye, RejectingCascadeOrRegionOutsideFindsNothing)
{
    RejectAll none;
    Search rejecting(200, 200, &none.tables);
    EXPECT_EQ(rejecting.eyes(40, 40, 100, 100), kNone);

    AcceptAll all;
    Search accepting(200, 100, &all.tables);
    EXPECT_EQ(accepting.eyes(40, 60, 100, 100), kNone) << "bottom row 110 below the frame";
    EXPECT_EQ(accepting.eyes(0, 10, 60, 60), kNone) << "mirrored pass would read column -1";
    EXPECT_EQ(accepting.eyes(150, 69, 60, 30), kNone) << "wrap past the last row";
    EXPECT_NE(accepting.eyes(150, 60, 60, 30)[0], -1) << "wrap into the next row stays searched";
}

// Two dark spots on a flat face: a cascade that accepts every window whose
// middle pixel has a brighter neighbour fires only around the spots, in both
// passes and at all scales, and the two clusters give the two eyes.
TEST(DetectEye, TwoDarkSpotsGiveTwoEyesBelowTheirCentres)
{
    SmallCascade spots(0);
    spots.values[0] = -1; // code 0: no brighter neighbour
    spots.positions[0] = (12 << 8) | 12;
    EyeLocator el;
    const int32_t W = 200, H = 200;
    std::vector<uint8_t> pixels(size_t(W) * H, 128);
    for (const int32_t cx : {70, 130})
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const double d = std::hypot(x - cx, y - 60);
                if (d < 8)
                    pixels[size_t(y) * W + x] = uint8_t(128 - int((8 - d) * 12));
            }
    TKF_FRAMEBUFFERTYPE frame = greyFrame(pixels, W, H);
    const FaceRect face{40, 40, 160, 160};
    ASSERT_EQ(el.prepare(W, H, &face, 1), ENGINE_OK);
    ASSERT_EQ(Ostrel_EyeLocator_SetBrowTables(&el.handle, &spots.tables), ENGINE_OK);
    ASSERT_EQ(el.process(&frame), ENGINE_OK);
    ASSERT_EQ(el.faceCount(), 1);
    const EyePair e = el.eyePairs()[0];
    // A 25-pixel window spans about 30 frame pixels: the eye point sits about a
    // quarter of that below the spot's centre.
    EXPECT_NEAR(e.leftX, 70, 2);
    EXPECT_NEAR(e.rightX, 130, 2);
    EXPECT_NEAR(e.leftY, 67, 3);
    EXPECT_NEAR(e.rightY, 67, 3);
}

// The six scales run from 120 down to 96, the mirrored pass last: the work
// image ends holding the mirrored region at width 96 and its LBP codes.
TEST(DetectEye, LastScaleImageIsTheMirroredRegionAtWidth96)
{
    RejectAll none;
    Search search(200, 200, &none.tables);
    ASSERT_EQ(search.eyes(40, 40, 100, 100), kNone);
    ELRegion region{};
    ASSERT_EQ(el_face_region(200, 200, 40, 40, 100, &region), 1);
    std::vector<uint8_t> buffer(size_t(region.width) * region.height + EL_REGION_PADDING, 0);
    el_copy_region(search.grey.data(), 200, &region, 1, buffer.data());
    const int32_t f = (region.width << 20) / 96;
    const int32_t sh = (region.height << 20) / f;
    std::vector<uint8_t> expected(size_t(96) * sh, 0);
    ResizeImageRight(buffer.data(), expected.data(), region.width, region.height, 96, sh);
    const uint8_t* work = search.el.instance()->work;
    const int32_t produced = sh - 1; // at least these rows are written when shrinking
    for (int32_t r = 0; r < produced; ++r)
        for (int32_t c = 0; c < 95; ++c)
            ASSERT_EQ(work[r * 96 + c], expected[size_t(r) * 96 + c]) << r << "," << c;
    ELBox boxes[EL_MAX_BOXES];
    int32_t count = 0;
    std::vector<uint8_t> codes(size_t(96) * sh, 0);
    BrowInRegion(nullptr, work, codes.data(), 96, sh, boxes, &count, 0);
    for (int32_t r = 1; r < sh - 1; ++r)
        for (int32_t c = 1; c < 95; ++c)
            ASSERT_EQ(search.el.instance()->code[r * 96 + c], codes[size_t(r) * 96 + c]) << r << "," << c;
}

// Scale images larger than the frame, and flat rectangles whose region is far
// larger than (w + 5)(h + 5): checked by ASan.
TEST(DetectEye, SmallFramesAndFlatRectanglesStayInTheirBuffers)
{
    AcceptAll all;
    {
        Search search(60, 60, &all.tables);
        EXPECT_GE(search.el.instance()->codeBytes, 120u * 120u);
        EXPECT_GE(search.el.instance()->workBytes, 120u * 120u);
        search.eyes(1, 1, 58, 58); // scale image 120 x 60 in a 60 x 60 frame
        search.eyes(1, 1, 3, 3);
    }
    {
        Search search(300, 300, &all.tables);
        search.eyes(1, 1, 199, 10); // region 202 x 102
        search.eyes(5, 5, 280, 1);
    }
    RejectAll none;
    Search sweep(130, 130, &none.tables);
    for (int32_t w = 1; w <= 120; ++w)
        for (int32_t y : {1, 3, 7})
            sweep.eyes(1 + w % 5, y, w, 1);
}

TEST(DetectEye, RegionBufferFailureIsOutOfMemory)
{
    AcceptAll all;
    Search search(200, 200, &all.tables);
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    TKF_TestFailAllocation(1, 0);
    EXPECT_EQ(search.eyes(40, 40, 100, 100, ENGINE_ERR_NO_MEMORY), kNone);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
    EXPECT_NE(search.eyes(40, 40, 100, 100)[0], -1);
    EXPECT_EQ(TKF_TestLiveBlocks(), live) << "the region buffer is released";
}

} // namespace
