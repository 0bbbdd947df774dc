// Grey conversion, resamplers, LBP codes, the brow cascade, the window scan
// and the overlap functions.
#include "test_support.h"

#include <cmath>
#include <cstdlib>

namespace {

// Checks the pixel, cascade and box functions behind the eye search, mostly on inputs small enough
// to work out by hand. Output buffers are often filled with kUntouched first, so an expected
// kUntouched means that the function must leave that byte alone. The cascade and scan tests use a
// local instance with nothing but browTables set, and the overlap tests pass boxes and counts in
// directly. The tests share no state, so they can run in any order.
constexpr uint8_t kUntouched = 0xEE;

TEST(BuiltinBrowTables, KeepTheirLayoutAndFixedValues)
{
    // 691 features with 256 two-byte values each take 691 x 256 x 2 = 353792 bytes, and one
    // four-byte position each takes 691 x 4 = 2764.
    EXPECT_EQ(sizeof(ClassifieirValBrow), 353792u);
    EXPECT_EQ(sizeof(FeaXYBrow), 2764u);
    EXPECT_EQ(LayerThreshBrow[0], -15395);
    EXPECT_EQ(LayerThreshBrow1[0], 10776);
    for (int i = 0; i < EL_BROW_STAGES; ++i) {
        EXPECT_LT(LayerThreshBrow[i], 0) << i;
        // The margin is 0.7 of the base's size with the fraction dropped: 0.7 x 15395 = 10776.5
        // gives 10776.
        EXPECT_EQ(LayerThreshBrow1[i], int32_t(std::trunc(0.7 * std::abs(double(LayerThreshBrow[i]))))) << i;
    }
    for (int k = 0; k < EL_BROW_FEATURES; ++k) {
        const int32_t row = FeaXYBrow[k] & 0xff, column = (FeaXYBrow[k] >> 8) & 0xff;
        // validTables sees only tables handed to SetBrowTables, so the built-in ones have their
        // position bounds checked here.
        ASSERT_TRUE(row >= 1 && row <= 23 && column >= 1 && column <= 23 && (FeaXYBrow[k] >> 16) == 0) << k;
        for (int c = 0; c < 256; ++c)
            ASSERT_TRUE(ClassifieirValBrow[k][c] >= -9999 && ClassifieirValBrow[k][c] <= 10000) << k << " " << c;
    }
    const EyeLocatorBrowTables* t = el_builtin_brow_tables();
    // Neighbouring ends delimit a stage: the first uses features 0 to 2, the second 3 to 9, and
    // the last stops at 691, the number of features.
    const int32_t ends[16] = {0, 3, 10, 15, 25, 44, 70, 110, 162, 224, 311, 372, 445, 547, 649, 691};
    ASSERT_EQ(t->stageCount, 15);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(t->stageEnds[i], ends[i]);
}

TEST(GreyConversion, WeightsRoundingAndRowAlignment)
{
    EyeLocator el;
    const FaceRect rect{1, 1, 2, 2};
    // Prepare fills the colour tables that the conversion reads; the rectangle is there because a
    // face count of zero would be refused.
    ASSERT_EQ(el.prepare(3, 2, &rect, 1), ENGINE_OK);
    // Rows of 9 bytes padded to 12 (source alignment); junk in the padding.
    const uint8_t src[24] = {0,   0,   0,   255, 255, 255, 255, 0, 0, 7, 7, 7,
                             0,   255, 0,   0,   0,   255, 10,  20, 30, 7, 7, 7};
    uint8_t dst[8];
    std::fill(std::begin(dst), std::end(dst), kUntouched);
    // Red comes first in each pixel: {255, 0, 0} gives (4899 x 255 + 8192) >> 14 = 76, and {10,
    // 20, 30} gives 305562 >> 14 = 18. The fourth byte of each destination row is padding and must
    // stay as it was.
    EL_RGB2Gray(src, dst, el.instance(), 3, 2, 1, 1);
    // (4899 R + 9617 G + 1868 B + 8192) >> 14; destination rows of 4.
    const uint8_t expected[8] = {0, 255, 76, kUntouched, 150, 29, 18, kUntouched};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(dst[i], expected[i]) << i;

    // Unaligned rows: source stride 9, destination stride 3.
    const uint8_t packed[18] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    uint8_t tight[6];
    EL_RGB2Gray(packed, tight, el.instance(), 3, 2, 0, 0);
    const uint8_t expectedTight[6] = {0, 255, 76, 150, 29, 18};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tight[i], expectedTight[i]) << i;
}

TEST(Resampler, SameSizeCopiesAndLeavesLastRowAndColumn)
{
    const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0};
    std::vector<uint8_t> dst(12, kUntouched);
    ASSERT_EQ(ResizeImageLeft(src.data(), dst.data(), 4, 3, 4, 3), 0);
    // At equal size each written pixel is a plain copy, but only dw - 1 columns and dh - 1 rows
    // are written.
    const std::vector<uint8_t> expected = {1, 2, 3, kUntouched, 5, 6, 7, kUntouched,
                                           kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(dst, expected);
}

TEST(Resampler, RoundsWithElevenNotHalf)
{
    struct Case {
        std::vector<uint8_t> src; // 2 x 2, plus 2 bytes of padding
        int32_t dw, dh;
        std::vector<uint8_t> expected;
    };
    // Going from 2 to 4 columns steps half a source pixel, so columns 0, 1 and 2 sample positions
    // 0, 0.5 and 1. In units of 1/1024 the middle of 0 and 3 is 1536; adding 11 and shifting by 10
    // gives 1, while adding 512 would give 2. In the last case the centre is 0 + 5 + 5 - 20 / 4 =
    // 5.
    const Case cases[] = {
        // Halfway between 0 and 3 gives 1 (a rounding term of 512 would give 2).
        {{0, 3, 0, 3, 0, 0}, 4, 2, {0, 1, 3, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched}},
        // Halfway between 0 and 1 gives 0.
        {{0, 1, 0, 1, 0, 0}, 4, 2, {0, 0, 1, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched}},
        // Both fractions at one half, with the cross term negative: 5.
        {{0, 10, 10, 0, 0, 0}, 4, 4, {0, 5, 10, kUntouched, 5, 5, 5, kUntouched,
                                      kUntouched, kUntouched, kUntouched, kUntouched,
                                      kUntouched, kUntouched, kUntouched, kUntouched}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> dst(size_t(c.dw) * c.dh, kUntouched);
        ASSERT_EQ(ResizeImageLeft(c.src.data(), dst.data(), 2, 2, c.dw, c.dh), 0);
        EXPECT_EQ(dst, c.expected);
    }
}

TEST(Resampler, MirrorStartsJustRightOfTheCrop)
{
    // Column 0 of the mirror samples column w, the first pixel after the row.
    const std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    std::vector<uint8_t> dst(8, kUntouched);
    ASSERT_EQ(ResizeImageRight(src.data(), dst.data(), 4, 2, 4, 2), 0);
    // Column c samples source column 4 - c, so 50 is really the first byte of the next row,
    // followed by 40 and 30. This is why el_face_region starts the mirrored pass one column
    // further left than the face.
    const std::vector<uint8_t> expected = {50, 40, 30, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(dst, expected);
}

TEST(Resampler, NullBufferReturnsMinusOneAndWritesNothing)
{
    const uint8_t src[8] = {};
    uint8_t dst[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(ResizeImageLeft(nullptr, dst, 2, 2, 2, 2), -1);
    EXPECT_EQ(ResizeImageRight(nullptr, dst, 2, 2, 2, 2), -1);
    EXPECT_EQ(resampleBufferLeft(src, 2, 2, 2, 2, 0, 0, nullptr, 2, 2), -1);
    EXPECT_EQ(resampleBufferRight(src, 2, 2, 2, 2, 0, 0, nullptr, 2, 2), -1);
    // dst is the destination of the first two calls, so this shows that a null source is noticed
    // before anything is written.
    for (uint8_t b : dst)
        EXPECT_EQ(b, kUntouched);
}

// The region buffer carries two bytes past its last row; every scale of every
// region shape must read within them (checked by ASan on exact-size blocks).
TEST(Resampler, ReadsStayWithinTwoBytesPastTheSource)
{
    static const int32_t scales[6] = {120, 114, 108, 104, 100, 96};
    std::vector<uint8_t> dst(120 * 120);
    // Small sizes are tried one by one and larger ones in steps. Heights stay below the width, the
    // shape for which a scale image is never higher than wide.
    for (int32_t w = 2; w <= 260; w += (w < 70 ? 1 : 13)) {
        for (int32_t h = 1; h < w; h += (h < 8 ? 1 : 9)) {
            std::vector<uint8_t> src(size_t(w) * h + EL_REGION_PADDING, 7);
            for (int32_t s : scales) {
                // The same fixed-point arithmetic as in detectEye: w = 60 at s = 120 gives f =
                // 524288, half a source pixel per step, and h = 31 then becomes sh = 62.
                const int32_t f = (w << 20) / s;
                const int32_t sh = (h << 20) / f;
                // With sh at most s, the result fits the 120 x 120 destination at each scale.
                ASSERT_LE(sh, s);
                ASSERT_EQ(ResizeImageLeft(src.data(), dst.data(), w, h, s, sh), 0);
                ASSERT_EQ(ResizeImageRight(src.data(), dst.data(), w, h, s, sh), 0);
            }
        }
    }
}

TEST(BrowInRegion, CodesSetABitForEachStrictlyBrighterNeighbour)
{
    // Neighbours: TL 101, T 100, TR 99, L 255, R 200, BL 100, B 101, BR 0.
    const uint8_t image[9] = {101, 100, 99, 255, 100, 200, 100, 101, 0};
    uint8_t code[9];
    std::fill(std::begin(code), std::end(code), kUntouched);
    ELBox boxes[EL_MAX_BOXES];
    int32_t count = 0;
    // No window fits into 3 x 3, so the cascade is not consulted and a null instance will do.
    EXPECT_EQ(BrowInRegion(nullptr, image, code, 3, 3, boxes, &count, 8), 0);
    // The neighbours 101, 255, 200 and 101 beat the centre's 100 and set one bit each; the two
    // that equal 100 set none.
    EXPECT_EQ(code[4], 1 + 8 + 32 + 128);
    for (int i = 0; i < 9; ++i)
        if (i != 4) {
            EXPECT_EQ(code[i], kUntouched) << "border code " << i << " written";
        }
}

TEST(IsBrow, ComparesTheRunningScoreWithEachStageCut)
{
    // Two stages of one feature each: feature 0 at (row 1, column 1), feature 1
    // at (row 2, column 3).
    int32_t ends[3] = {0, 1, 2};
    std::vector<int16_t> values(2 * 256, 0);
    // A feature's value is found at feature x 256 + code: code 5 at its position gives feature 0 a
    // score of -100, and code 7 gives feature 1 another -50.
    values[0 * 256 + 5] = -100;
    values[1 * 256 + 7] = -50;
    int32_t positions[2] = {(1 << 8) | 1, (3 << 8) | 2};
    std::vector<uint8_t> codes(25 * 25, 0);
    codes[1 * 25 + 1] = 5;
    codes[2 * 25 + 3] = 7;
    struct Case {
        int32_t base[2], margin[2], stages, accepted;
    };
    // A stage's cut is base minus margin, here -60 - 40 = -100 and -90 - 60 = -150, and a score
    // equal to the cut passes. Asking for 99 stages evaluates just the two that exist, so it is
    // refused like the third case.
    const Case cases[] = {
        {{-60, -90}, {40, 60}, 2, 1},  // -100 at cut -100, then -150 at cut -150
        {{-60, -90}, {39, 60}, 2, 0},  // stage 0 cut -99
        {{-60, -90}, {40, 59}, 2, 0},  // stage 1 cut -149: the score is not reset
        {{-60, -90}, {40, 59}, 1, 1},  // stage 1 not evaluated
        {{-60, -90}, {40, 59}, 0, 1},  // no stage
        {{-60, -90}, {40, 59}, 99, 0}, // more stages than the cascade has
    };
    for (const Case& c : cases) {
        int32_t base[2] = {c.base[0], c.base[1]}, margin[2] = {c.margin[0], c.margin[1]};
        EyeLocatorBrowTables tables{ends, 2, values.data(), positions, base, margin};
        EyeLocatorInstance inst{};
        inst.browTables = &tables;
        EXPECT_EQ(IsBrow(&inst, codes.data(), c.stages, 25), c.accepted)
            << c.base[0] << "/" << c.margin[0] << " " << c.base[1] << "/" << c.margin[1] << " stages " << c.stages;
    }
}

struct ScanResult {
    int32_t added;
    int32_t count;
};

ScanResult scan(const EyeLocatorBrowTables& tables, int32_t s, int32_t sh, ELBox* boxes, int32_t start = 0)
{
    EyeLocatorInstance inst{};
    inst.browTables = &tables;
    // In a flat image no neighbour is brighter, so each code is 0 and the outcome depends on the
    // tables alone.
    std::vector<uint8_t> image(size_t(s) * sh, 9), code(size_t(s) * sh, 0);
    // A start above zero stands for boxes already pooled by earlier scales; new ones are appended
    // after them.
    int32_t count = start;
    const int32_t added = BrowInRegion(&inst, image.data(), code.data(), s, sh, boxes, &count, 8);
    return {added, count};
}

TEST(BrowInRegion, NeedsTwentySixPixelsEachWay)
{
    AcceptAll all;
    static ELBox boxes[EL_MAX_BOXES];
    struct Case {
        // Windows start at every second column and every third row, strictly below the side minus
        // 25. Width 27 therefore allows only column 0, width 28 also column 2, and height 29 is
        // the first to allow row 3.
        int32_t s, sh, windows;
    } const cases[] = {{26, 25, 0}, {25, 26, 0}, {26, 26, 1}, {27, 26, 1}, {28, 26, 2}, {26, 28, 1}, {26, 29, 2}};
    for (const Case& c : cases) {
        const ScanResult r = scan(all.tables, c.s, c.sh, boxes);
        EXPECT_EQ(r.added, c.windows) << c.s << " x " << c.sh;
        EXPECT_EQ(r.count, c.windows) << c.s << " x " << c.sh;
    }
}

TEST(BrowInRegion, ExpandsThirtyAcceptedWindowsAwayFromTheTopLeft)
{
    AcceptAll all;
    static ELBox boxes[EL_MAX_BOXES];
    // 60 x 40: rows 0, 3, 6, 9, 12 by columns 0, 2, ..., 34 = 90 windows; 48 of
    // them lie at bx > 3 and by > 3, the first 30 add 8 neighbours each.
    const ScanResult r = scan(all.tables, 60, 40, boxes);
    EXPECT_EQ(r.added, 90 + 30 * 8);
    EXPECT_EQ(r.count, 330);
    auto at = [&](int i) { return std::vector<int32_t>{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2}; };
    // Rows 0 and 3 are not expanded; (0, 6) and (2, 6) neither; (4, 6) is.
    EXPECT_EQ(at(35), (std::vector<int32_t>{34, 3, 59, 28}));
    // Rows 0 and 3 fill slots 0 to 35 with 18 windows each, so row 6 begins at slot 36 and column
    // 2 is at 37.
    EXPECT_EQ(at(37), (std::vector<int32_t>{2, 6, 27, 31}));
    EXPECT_EQ(at(38), (std::vector<int32_t>{4, 6, 29, 31}));
    const int32_t neighbours[8][2] = {{3, 5}, {4, 5}, {5, 5}, {3, 6}, {5, 6}, {3, 7}, {4, 7}, {5, 7}};
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(at(39 + n), (std::vector<int32_t>{neighbours[n][0], neighbours[n][1], neighbours[n][0] + 25,
                                                   neighbours[n][1] + 25}))
            << n;
    // Neighbours are stored right behind their window: 38 holds (4, 6), 39 to 46 its eight
    // neighbours, and the next grid window follows at 47.
    EXPECT_EQ(at(47), (std::vector<int32_t>{6, 6, 31, 31}));
    // The last grid window, after the cap, adds its own box only.
    EXPECT_EQ(at(329), (std::vector<int32_t>{34, 12, 59, 37}));
    // Row 6 uses 16 of the 30 expansions and row 9 the other 14, so row 12 adds just its 18
    // windows, in slots 312 to 329.
    EXPECT_EQ(at(328), (std::vector<int32_t>{32, 12, 57, 37}));
}

TEST(BrowInRegion, CountsAtMost1999BoxesAndLosesTheRest)
{
    AcceptAll all;
    static ELBox boxes[EL_MAX_BOXES];
    // Starting at 1990 leaves nine countable slots, and row 0 fills them with columns 0 to 16
    // before any expansion could happen.
    const ScanResult r = scan(all.tables, 60, 40, boxes, 1990);
    EXPECT_EQ(r.added, 9);
    EXPECT_EQ(r.count, 1999);
    // The ninth box of the scan is the last one kept: (16, 0).
    EXPECT_EQ(boxes[1998].x1, 16);
    EXPECT_EQ(boxes[1998].y1, 0);
    // Later windows go to the spare slot, uncounted; the last is (34, 12).
    EXPECT_EQ(boxes[1999].x1, 34);
    EXPECT_EQ(boxes[1999].y1, 12);

    // A full pool stays at 1999, so detectEye can go on calling the scan for its remaining scales
    // and passes.
    const ScanResult full = scan(all.tables, 60, 40, boxes, 1999);
    EXPECT_EQ(full.added, 0);
    EXPECT_EQ(full.count, 1999);
}

TEST(BrowInRegion, RejectingCascadeAddsNothing)
{
    RejectAll none;
    static ELBox boxes[EL_MAX_BOXES];
    // This size offers 48 x 12 = 576 windows, so the empty result comes from the cascade and not
    // from a lack of room.
    const ScanResult r = scan(none.tables, 120, 60, boxes);
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(r.count, 0);
}

TEST(Overlap, CountsPairsByTheShareOfTheSmallerBox)
{
    // The threshold is a share of the smaller box in 1/1024, with both edge pixels belonging to
    // the box. Shifted by 5, 21 of 26 columns are shared: 21 x 1024 / 26 = 827 reaches 819.
    // Shifted by 6, 20 columns give 787 and fall short. Boxes that merely share an edge coordinate
    // do not overlap, even at threshold 0.
    struct Case {
        const char* what;
        ELBox a, b;
        int32_t threshold;
        int32_t overlap;
    } const cases[] = {
        {"touching at threshold 0", {0, 0, 10, 10}, {10, 0, 20, 10}, 0, 0},
        {"touching rows", {0, 0, 10, 10}, {0, 10, 10, 20}, 0, 0},
        {"equal boxes at 1024", {3, 4, 28, 29}, {3, 4, 28, 29}, 1024, 1},
        {"equal boxes above 1024", {3, 4, 28, 29}, {3, 4, 28, 29}, 1025, 0},
        {"shift 5 of a 26-pixel box at 819", {0, 0, 25, 25}, {5, 0, 30, 25}, 819, 1},
        {"shift 6 of a 26-pixel box at 819", {0, 0, 25, 25}, {6, 0, 31, 25}, 819, 0},
        {"small box inside a large one", {0, 0, 100, 100}, {40, 40, 50, 50}, 1024, 1},
        {"one pixel of intersection", {0, 0, 10, 10}, {9, 9, 19, 19}, 0, 1},
    };
    for (const Case& c : cases) {
        const ELBox boxes[2] = {c.a, c.b};
        int32_t counts[2] = {-1, -1};
        const uint8_t flags[2] = {1, 1};
        FindOverlap(boxes, counts, flags, 2, c.threshold);
        EXPECT_EQ(counts[0], c.overlap) << c.what;
        EXPECT_EQ(counts[1], c.overlap) << c.what;
        // The mean is taken over the boxes that overlap the reference by the same rule: at shift 5
        // it is (0 + 5) / 2 = 2, and without overlap the reference stands alone.
        const ELBox mean = FindExpectEye(boxes, 2, c.a, c.threshold);
        // The reference box counts itself at any threshold up to 1024.
        EXPECT_EQ(mean.x1, c.overlap ? (c.a.x1 + c.b.x1) / 2 : c.threshold <= 1024 ? c.a.x1 : 0) << c.what;
    }
}

TEST(Overlap, FlagsExcludeBoxesFromTheCount)
{
    const ELBox boxes[3] = {{0, 0, 25, 25}, {0, 0, 25, 25}, {1, 0, 26, 25}};
    // The starting 9s show that each count is overwritten, including that of an excluded box.
    int32_t counts[3] = {9, 9, 9};
    const uint8_t flags[3] = {1, 0, 1};
    FindOverlap(boxes, counts, flags, 3, 819);
    // Box 1 equals box 0 but is flagged out, so the single count comes from box 2; a box does not
    // count itself.
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], 1);
}

TEST(Overlap, BestBoxIsTheFirstOfTheLargestCount)
{
    int32_t index = -5;
    const int32_t a[3] = {0, 3, 3};
    // A later equal count does not replace the best one, so index 1 wins over 2.
    EXPECT_EQ(FindMaxOverlap(a, 3, &index), 3);
    EXPECT_EQ(index, 1);
    const int32_t zeros[3] = {0, 0, 0};
    EXPECT_EQ(FindMaxOverlap(zeros, 3, &index), 0);
    EXPECT_EQ(index, 0);
    const int32_t negative[2] = {-4, -1};
    // The best count starts at zero, so negative counts never win. el_pair_eyes reads a result of
    // 0 as no cluster and reports no eyes.
    EXPECT_EQ(FindMaxOverlap(negative, 2, &index), 0);
    EXPECT_EQ(index, 0);
    index = 7;
    // With no counts to read, the index is still written, replacing the 7.
    EXPECT_EQ(FindMaxOverlap(a, 0, &index), 0);
    EXPECT_EQ(index, 0);
}

TEST(Overlap, MeanBoxIncludesTheReferenceAndTruncatesTowardZero)
{
    const ELBox boxes[4] = {{-1, 0, 24, 25}, {-2, 1, 23, 26}, {-2, 0, 23, 25}, {200, 200, 225, 225}};
    const ELBox mean = FindExpectEye(boxes, 4, boxes[0], 819);
    // Rounding down would give -2 here; integer division drops the fraction toward zero. The far
    // box at 200 takes no part in the mean.
    EXPECT_EQ(mean.x1, -1); // -5 / 3
    EXPECT_EQ(mean.y1, 0);  // 1 / 3
    EXPECT_EQ(mean.x2, 23); // 70 / 3
    EXPECT_EQ(mean.y2, 25); // 76 / 3
    // When nothing overlaps the reference there is nothing to divide by, and a zero box comes
    // back.
    const ELBox none = FindExpectEye(boxes, 4, {500, 500, 510, 510}, 819);
    EXPECT_EQ(none.x1 | none.y1 | none.x2 | none.y2, 0);
}

TEST(Overlap, SecondEyeSkipsTheFirstZeroCountsAndTheExclusion)
{
    EyeLocatorInstance inst{};
    // The exclusion spans columns 20 to 40, so it meets boxes 0 and 3 and leaves 1, 2 and 4 as
    // candidates.
    ELBox boxes[5] = {{0, 0, 25, 25}, {100, 0, 125, 25}, {60, 0, 85, 25}, {30, 0, 55, 25}, {140, 0, 165, 25}};
    inst.boxes = boxes;
    const ELBox exclusion = {20, 0, 40, 30};
    struct Case {
        int32_t counts[5];
        int32_t first;
        int32_t index, best;
    } const cases[] = {
        {{5, 0, 3, 4, 3}, 0, 2, 3},  // box 3 (count 4) intersects the exclusion
        {{5, 9, 3, 4, 3}, 1, 2, 3},  // the first eye's box is never chosen
        {{5, 0, 0, 4, 0}, 0, -1, 0}, // nothing with a positive count outside
        {{1, 0, 2, 0, 2}, 0, 2, 2},  // the first of equal counts
    };
    for (const Case& c : cases) {
        // The index goes in as the first eye's box and comes out as the second's, or as -1, which
        // el_pair_eyes takes to mean a single eye.
        int32_t index = c.first;
        EXPECT_EQ(FindSecondEye(&inst, c.counts, 5, &index, exclusion), c.best);
        EXPECT_EQ(index, c.index);
    }
    int32_t index = 0;
    const int32_t counts[1] = {3};
    EXPECT_EQ(FindSecondEye(&inst, counts, 0, &index, exclusion), 0);
    EXPECT_EQ(index, -1);
    // Sharing just an edge is no intersection, so a box that touches the exclusion can still
    // become the second eye.
    EXPECT_EQ(FindOverlapRect({0, 0, 10, 10}, {10, 0, 20, 10}), 0);
    EXPECT_EQ(FindOverlapRect({0, 0, 10, 10}, {9, 9, 20, 10}), 1);
}

} // namespace
