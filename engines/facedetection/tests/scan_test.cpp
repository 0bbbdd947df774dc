// Pyramid scan: level geometry, visiting order, early stops and merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "fd_test_support.h"
#include "tkf_testing.h"

using fdtest::Detector;
using fdtest::Hooks;
using fdtest::ScanFixture;
using fdtest::Tables;

namespace {

TEST(FaceDetectionScan, LevelGeometryOf640x480)
{
    ScanFixture f(640, 480);
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> levels;
    f.hooks.level = [&](int32_t s, int32_t sw, int32_t sh, int32_t step) { levels.emplace_back(s, sw, sh, step); };
    f.hooks.view = [](int32_t, int32_t, int32_t) { return -1; };
    EXPECT_EQ(f.scan(), 0);
    const std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> expected = {
        {425, 30, 22, 1},   {340, 37, 28, 1},   {272, 47, 35, 1},   {218, 58, 44, 1},  {175, 73, 54, 1},
        {140, 91, 68, 1},   {112, 114, 85, 1},  {90, 142, 106, 1},  {72, 177, 133, 1}, {58, 220, 165, 3},
        {47, 272, 204, 3},  {38, 336, 252, 3},  {31, 412, 309, 3},
    };
    EXPECT_EQ(levels, expected); // 531 gives 24 x 18 and is skipped
    EXPECT_EQ(SkinThreshold, 300);
    EXPECT_EQ(f.d.inst()->scanStep, 3);
}

TEST(FaceDetectionScan, ShorterSideBelow59GivesNoFaces)
{
    for (int32_t H : {58, 59}) {
        ScanFixture f(200, H);
        int32_t levels = 0;
        f.hooks.level = [&](int32_t, int32_t, int32_t, int32_t) { ++levels; };
        // Hits only at the last size, so that nothing lowers the last size first.
        f.hooks.decide = [](int32_t s, int32_t, int32_t, int32_t) { return s == 31 ? 1 : 0; };
        f.scan();
        if (H == 58) {
            EXPECT_EQ(levels, 3);
            EXPECT_EQ(f.d.inst()->faceCount, 0);
        } else {
            EXPECT_EQ(levels, 4); // size 58 is the fourth size and merges
            EXPECT_GT(f.d.inst()->faceCount, 0);
        }
    }
}

TEST(FaceDetectionScan, ResizeWritesExactlyTheLevelFromInsideTheImage)
{
    // ASan watches the reads; a sentinel after sw x sh shows nothing more is written.
    ScanFixture f(640, 1);
    for (int32_t W : {20, 59, 100, 333, 640}) {
        const int32_t H = 45;
        std::vector<uint8_t> img(size_t(W) * H);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                img[size_t(y) * W + x] = uint8_t((x * 254 / (W - 1)) & 0xFE); // even values
        f.d.inst()->grey = img.data();
        for (int32_t L = 0; L < 14; ++L) {
            const int32_t scale = (20 << 20) / faceSizeArray[L];
            const int32_t sw = int32_t((int64_t(W) * scale) >> 20);
            const int32_t sh = int32_t((int64_t(H) * scale) >> 20);
            if (sw < 1 || sh < 1)
                continue;
            uint8_t* level = f.d.inst()->level;
            memset(level, 0xCD, size_t(sw) * sh + 16);
            ResizeImage(f.d.inst(), W, H, scale);
            for (int32_t i = 0; i < sw * sh; ++i)
                ASSERT_EQ(level[i] & 1, 0) << W << " " << L << " " << i;
            EXPECT_EQ(level[sw * sh], 0xCD);
            for (int32_t c = 1; c < sw; ++c)
                EXPECT_LE(level[c - 1], level[c]); // columns in order
        }
    }
    f.d.inst()->grey = nullptr;
}

TEST(FaceDetectionScan, ResizeSamplesTheRoundedFixedPointPositions)
{
    // A 101 x 101 working image whose pixels hold their column (or row): the
    // level image shows which working column (row) each level pixel took.
    // Sample (px - 0x7FFFF) >> 20 with px = (f + 0x80000) / 2 + j f.
    ScanFixture f(640, 1);
    const struct {
        int32_t size;
        std::vector<int32_t> samples;
    } cases[] = {
        {425, {12, 37, 62, 88}},
        {140, {3, 10, 17, 24, 32, 39, 46, 53, 61, 68, 75, 82, 89, 97}},
        {340, {9, 30, 50, 70, 90}},
    };
    for (bool columns : {true, false}) {
        std::vector<uint8_t> img(101 * 101);
        for (int32_t y = 0; y < 101; ++y)
            for (int32_t x = 0; x < 101; ++x)
                img[size_t(y) * 101 + x] = uint8_t(columns ? x : y);
        f.d.inst()->grey = img.data();
        for (const auto& c : cases) {
            ResizeImage(f.d.inst(), 101, 101, (20 << 20) / c.size);
            const int32_t sw = int32_t(c.samples.size());
            std::vector<int32_t> got;
            for (int32_t j = 0; j < sw; ++j)
                got.push_back(f.d.inst()->level[columns ? j : j * sw]);
            EXPECT_EQ(got, c.samples) << c.size << (columns ? " columns" : " rows");
        }
    }
    f.d.inst()->grey = nullptr;
}

// LBP code of pixel (x, y): bit b set when that neighbour is strictly greater
// (0 top-left, then clockwise to 7 left).
uint8_t lbpOf(const std::vector<uint8_t>& img, int32_t w, int32_t x, int32_t y)
{
    static const int32_t dx[8] = {-1, 0, 1, 1, 1, 0, -1, -1}, dy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    uint8_t c = 0;
    for (int b = 0; b < 8; ++b)
        if (img[size_t(y + dy[b]) * w + x + dx[b]] > img[size_t(y) * w + x])
            c |= uint8_t(1 << b);
    return c;
}

TEST(FaceDetectionScan, CodeRowsStayInsideTheLevelImage)
{
    // 1280 x 800 works at 640 x 400; at size 31 the level is 412 x 258 in two
    // bands of 242 rows. Band 1's windows would read rows 242 .. 260, but the
    // level ends at row 257: codes exist for rows 242 .. 256 only, and the
    // level image here is sized exactly, so a read past it shows under ASan.
    const int32_t sw = 412, sh = 258, bandRows = 242;
    ScanFixture f(640, 1);
    FaceDetectionInstance* inst = f.d.inst();
    std::vector<uint8_t> level(size_t(sw) * sh);
    for (int32_t y = 0; y < sh; ++y)
        for (int32_t x = 0; x < sw; ++x)
            level[size_t(y) * sw + x] = fdtest::noise(uint32_t(x), uint32_t(y), 0, 255);
    // The instance owns its level buffer: lend it the exact one for the test only.
    struct Lend {
        FaceDetectionInstance* inst;
        uint8_t* own;
        ~Lend() { inst->level = own; }
    } lend{inst, inst->level};
    inst->level = level.data();
    uint8_t* codes = reinterpret_cast<uint8_t*>(inst->band);
    const size_t bandBytes = fd::kBandBufferInts * sizeof(int32_t);
    for (int32_t k : {0, 1}) {
        memset(codes, 0xAB, bandBytes);
        GenerateLBPCode(inst, sw, sh, bandRows, k, 1);
        for (int32_t rel = 0; rel < int32_t(bandBytes / sw); ++rel) {
            const int32_t y = k * bandRows + rel;
            const bool coded = y >= 1 && y <= sh - 2 && rel < bandRows + 19;
            for (int32_t x = 1; x < sw - 1; ++x) {
                const uint8_t got = codes[size_t(rel) * sw + x];
                if (coded) {
                    ASSERT_EQ(got, lbpOf(level, sw, x, y)) << k << ": " << x << "," << y;
                } else {
                    ASSERT_EQ(got, 0xAB) << "band " << k << " row " << y << " is not in the level image";
                }
            }
        }
    }
}

TEST(FaceDetectionScan, SkinMaskMarksWindowsWithTooFewNonZeroPixels)
{
    // Level 30 x 22: window positions x 0..9, y 0..1. The window at (0, 0)
    // holds n non-zero pixels; every other pixel of the level is 0.
    ScanFixture f(640, 1);
    FaceDetectionInstance* inst = f.d.inst();
    const int32_t sw = 30, sh = 22;
    for (int32_t n : {299, 300}) {
        memset(inst->level, 0, size_t(sw) * sh);
        for (int32_t i = 0; i < n; ++i)
            inst->level[(i / 20) * sw + i % 20] = 1;
        SkinThreshold = 300;
        GetII(inst, sw, sh);
        const int32_t stride = (sw + 1 + 7) / 8;
        EXPECT_EQ((inst->skinMask[0] & BitTable[0]) != 0, n < 300) << n;
        EXPECT_NE(inst->skinMask[0] & BitTable[1], 0) << "window (1, 0) has fewer";
        EXPECT_NE(inst->skinMask[stride + 1] & BitTable[1], 0) << "window (9, 1)";
        SkinThreshold = 10;
        GetII(inst, sw, sh);
        EXPECT_EQ(inst->skinMask[0] & BitTable[0], 0);
    }
}

// Visits of one level, in order.
struct Visits {
    std::vector<std::pair<int32_t, int32_t>> order; // (row, x)
    std::vector<std::pair<int32_t, int32_t>> views;
    std::vector<std::pair<int32_t, int32_t>> decided;
};

void record(ScanFixture& f, int32_t size, Visits& v, std::set<std::pair<int32_t, int32_t>> hits)
{
    f.hooks.visit = [&v, size](int32_t s, int32_t r, int32_t x) {
        if (s == size)
            v.order.emplace_back(r, x);
    };
    f.hooks.view = [&v, size](int32_t s, int32_t r, int32_t x) {
        if (s == size)
            v.views.emplace_back(r, x);
        return 0;
    };
    f.hooks.decide = [&v, size, hits](int32_t s, int32_t r, int32_t x, int32_t) {
        if (s != size)
            return 0;
        v.decided.emplace_back(r, x);
        return hits.count({r, x}) ? 1 : 0;
    };
}

// Every pass over a row starts at column 0.
std::vector<int32_t> rowsOf(const Visits& v)
{
    std::vector<int32_t> rows;
    for (auto& p : v.order)
        if (p.second == 0)
            rows.push_back(p.first);
    return rows;
}

std::vector<int32_t> columnsOf(const Visits& v, int32_t row, int32_t pass = 0)
{
    std::vector<int32_t> xs;
    int32_t seen = -1;
    for (auto& p : v.order) {
        if (p.first != row)
            continue;
        if (p.second == 0)
            ++seen;
        if (seen == pass)
            xs.push_back(p.second);
    }
    return xs;
}

TEST(FaceDetectionScan, VisitOrderWithoutHits)
{
    // 100 x 100 at size 58: level 34 x 34, step 3, rows below 14.
    ScanFixture f(100, 100);
    Visits v;
    record(f, 58, v, {});
    f.scan();
    EXPECT_EQ(rowsOf(v), (std::vector<int32_t>{0, 3, 5, 7, 9, 11, 13}));
    EXPECT_EQ(columnsOf(v, 0), (std::vector<int32_t>{0, 3, 6, 9, 12}));
    EXPECT_EQ(columnsOf(v, 13), (std::vector<int32_t>{0, 3, 6, 9, 12}));
    EXPECT_EQ(v.views.size(), v.order.size());
}

TEST(FaceDetectionScan, VisitOrderAfterAHit)
{
    ScanFixture f(100, 100);
    Visits v;
    record(f, 58, v, {{0, 6}});
    f.scan();
    EXPECT_EQ(columnsOf(v, 0), (std::vector<int32_t>{0, 3, 6, 4, 5, 7, 8, 9, 12}));
    // The re-examination sequence neither consults the mask nor recomputes the view.
    std::vector<int32_t> viewed;
    for (auto& p : v.views)
        if (p.first == 0)
            viewed.push_back(p.second);
    EXPECT_EQ(viewed, (std::vector<int32_t>{0, 3, 6, 12}));
    // A hit on row 0 lets row 2 follow.
    EXPECT_EQ(rowsOf(v), (std::vector<int32_t>{0, 2, 5, 7, 9, 11, 13}));
    const FaceRect& c = f.d.inst()->candidates[0];
    const int64_t sc = (int64_t(58) << 20) / 20;
    EXPECT_EQ(c.x1, int32_t((sc * 6 + 0x280000) >> 20)); // window corner + 2.5 px, rounded down
    EXPECT_EQ(c.x1, 19);
    EXPECT_EQ(c.x2, int32_t((sc * 25 + 0x280000) >> 20));
    EXPECT_EQ(c.y1, 2);
}

TEST(FaceDetectionScan, HitInColumnZeroCountsWindowsLeftOfTheImageAsMisses)
{
    ScanFixture f(100, 100);
    Visits v;
    record(f, 58, v, {{0, 0}});
    f.scan();
    EXPECT_EQ(columnsOf(v, 0), (std::vector<int32_t>{0, -2, -1, 1, 2, 3, 6, 9, 12}));
    for (auto& p : v.decided)
        EXPECT_GE(p.second, 0) << "no window left of the level image is classified";
    for (int32_t i = 0; i < f.d.inst()->faceCount; ++i)
        EXPECT_GE(f.d.inst()->faces[i].x1, 0);
    EXPECT_EQ(f.d.inst()->candidates[0].x1, 2);
}

TEST(FaceDetectionScan, EvenRowsFollowHitsAndAnEvenBandStartIsScannedTwice)
{
    // 640 x 480 at size 31: level 412 x 309, bands of 242 rows, row limit 252.
    ScanFixture f(640, 480);
    Visits v;
    record(f, 31, v, {{0, 3}, {2, 3}, {4, 3}, {242, 6}});
    f.scan();
    const auto rows = rowsOf(v);
    const std::vector<int32_t> start(rows.begin(), rows.begin() + 6);
    EXPECT_EQ(start, (std::vector<int32_t>{0, 2, 4, 6, 9, 11})); // hits on even rows keep even rows
    const std::vector<int32_t> band1(std::find(rows.begin(), rows.end(), 242), rows.end());
    EXPECT_EQ(band1, (std::vector<int32_t>{242, 242, 245, 247, 249, 251}));
    EXPECT_EQ(columnsOf(v, 242, 0), columnsOf(v, 242, 1));
}

// Face sizes of the levels a scan of f went through, in order.
std::vector<int32_t> recordSizes(ScanFixture& f)
{
    auto sizes = std::make_shared<std::vector<int32_t>>();
    f.hooks.level = [sizes](int32_t s, int32_t, int32_t, int32_t) { sizes->push_back(s); };
    f.scan();
    return *sizes;
}

TEST(FaceDetectionScan, HitAtTheLastStepOfTheSequenceGoesBackOneStep)
{
    // 200 x 100 at size 58: level 68 x 34, step 3, columns below 48. After
    // the hit at 6 the sequence visits 4, 5, 7, 8, 9; the hit at 9 (index 5)
    // sets index 4 (step 1): 10, then 11 (index 5), then back to step 3.
    ScanFixture f(200, 100);
    Visits v;
    record(f, 58, v, {{0, 6}, {0, 9}});
    f.scan();
    EXPECT_EQ(columnsOf(v, 0),
              (std::vector<int32_t>{0, 3, 6, 4, 5, 7, 8, 9, 10, 11, 14, 17, 20, 23, 26, 29, 32, 35, 38, 41, 44, 47}));
}

TEST(FaceDetectionScan, EvenRowMemoryDecidesTheRowAfterAHit)
{
    // 640 x 480 at size 31: bands of 242 rows. A hit on row 0 at a level start
    // (even-row memory 0) goes on to row 2 (rows up to 2 are never scanned
    // twice). Hits on every even row of band 0 leave the memory at 1, so the
    // hit on band 1's first row 242 moves on by 2 instead of repeating it.
    ScanFixture f(640, 480);
    Visits v;
    std::set<std::pair<int32_t, int32_t>> hits;
    for (int32_t r = 0; r <= 242; r += 2)
        hits.insert({r, 3});
    record(f, 31, v, hits);
    f.scan();
    const auto rows = rowsOf(v);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(rows[1], 2);
    const std::vector<int32_t> band1(std::find(rows.begin(), rows.end(), 242), rows.end());
    EXPECT_EQ(band1, (std::vector<int32_t>{242, 244, 247, 249, 251}));
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 240), 1);
}

TEST(FaceDetectionScan, CountdownStartsAtThreeAndDropsAtOddLPlusOne)
{
    // Clusters of hits at every size from `first` on, so that neither the
    // early stop nor the lowest size ends the scan. The merge after `first`
    // finds the first faces and the countdown becomes 3; it drops at sizes
    // whose L + 1 is odd, in the same step when that size set it.
    const struct {
        int32_t first;
        std::vector<int32_t> sizes;
    } cases[] = {
        // 218 is L = 9: 3, then 175 (L 8) 2, 112 (L 6) 1, 72 (L 4) 0.
        {425, {425, 340, 272, 218, 175, 140, 112, 90, 72}},
        // 175 is L = 8: 3 and at once 2; 112: 1; 72: 0.
        {175, {425, 340, 272, 218, 175, 140, 112, 90, 72}},
        // 140 is L = 7: 3; 112: 2; 72: 1; 47: 0.
        {140, {425, 340, 272, 218, 175, 140, 112, 90, 72, 58, 47}},
    };
    for (const auto& c : cases) {
        ScanFixture f(640, 480);
        f.hooks.decide = [&c](int32_t s, int32_t r, int32_t x, int32_t) {
            return s <= c.first && x % 30 < 3 && r % 30 < 3 ? 1 : 0;
        };
        EXPECT_EQ(recordSizes(f), c.sizes) << c.first;
        EXPECT_GT(f.d.inst()->faceCount, 0) << c.first;
    }
}

TEST(FaceDetectionScan, CandidatesOfAScanCutShortByTheRaisedLowestSizeAreMerged)
{
    // 200 x H: the largest level is 72 (below 91 rows, 90 gives fewer than 20 rows). Three
    // hits at 72 raise the lowest size index by 2, which leaves 58 and 47:
    // three processed sizes, and no fourth one to merge them. Hits at 31 only
    // raise nothing, so that 58 rows still give no faces; nor do they with
    // hits at 47, whose raise leaves 47 and 38 of the three sizes there are.
    const struct {
        int32_t H;
        int32_t hitSize;
        std::vector<int32_t> sizes;
        int32_t faces;
    } cases[] = {
        {80, 72, {72, 58, 47}, 1},
        {90, 72, {72, 58, 47}, 1},
        {64, 58, {58, 47}, 1},     // 58 is the largest size: two processed
        {91, 72, {90, 72, 58, 47}, 1},   // the fourth size merges as before
        {58, 31, {47, 38, 31}, 0},
        {58, 47, {47, 38}, 0},
    };
    for (const auto& c : cases) {
        ScanFixture f(200, c.H);
        const int32_t hitSize = c.hitSize;
        f.hooks.decide = [hitSize](int32_t s, int32_t r, int32_t x, int32_t) {
            return s == hitSize && r == 0 && x < 3 ? 1 : 0;
        };
        EXPECT_EQ(recordSizes(f), c.sizes) << c.H;
        EXPECT_EQ(f.d.inst()->faceCount, c.faces) << c.H;
    }
}

TEST(FaceDetectionScan, LowestSizeRisesOnceAfterTheFirstThreeCandidates)
{
    // The first time more than two candidates stand after a size, the lowest
    // size index rises by 1 for sizes above 35 and by 2 above 50. Hits in row
    // 0 of 640 x 480 (step 1 from size 72 up, step 3 below).
    using Hits = std::map<int32_t, std::set<int32_t>>; // size -> columns of row 0
    const struct {
        const char* name;
        Hits hits;
        int32_t last;
    } cases[] = {
        {"three at 72: up by 2, sizes down to 47", {{72, {0, 1, 2}}}, 47},
        {"three at 47: up by 1, down to 38", {{47, {3, 4, 5}}}, 38},
        {"two at 72 are not enough; the third at 47 raises by 1", {{72, {0, 1}}, {47, {3}}}, 38},
        {"only once: more hits at 58 do not raise it again", {{72, {0, 1, 2}}, {58, {3, 4, 5}}}, 47},
        {"no hits: every size", {}, 31},
    };
    for (const auto& c : cases) {
        ScanFixture f(640, 480);
        const Hits hits = c.hits;
        f.hooks.decide = [hits](int32_t s, int32_t r, int32_t x, int32_t) {
            const auto it = hits.find(s);
            return r == 0 && it != hits.end() && it->second.count(x) ? 1 : 0;
        };
        const auto sizes = recordSizes(f);
        ASSERT_FALSE(sizes.empty());
        EXPECT_EQ(sizes.back(), c.last) << c.name;
    }
}

TEST(FaceDetectionScan, FacesOfAMergeAreBlankedOutOfTheWorkingImage)
{
    // Hits only at 218, the fourth processed size: its merge finds the faces
    // and blanks rows y1..y2-1, columns x1..x2-1; the early stop at 72 ends
    // with a final merge of the same candidates.
    ScanFixture f(640, 480);
    std::vector<int32_t> sizes;
    f.hooks.level = [&](int32_t s, int32_t, int32_t, int32_t) { sizes.push_back(s); };
    f.hooks.decide = [](int32_t s, int32_t, int32_t, int32_t) { return s == 218 ? 1 : 0; };
    f.scan();
    EXPECT_EQ(sizes, (std::vector<int32_t>{425, 340, 272, 218, 175, 140, 112, 90}));
    ASSERT_GT(f.d.inst()->faceCount, 0);
    for (int32_t i = 0; i < f.d.inst()->faceCount; ++i) {
        const FaceRect face = f.d.inst()->faces[i];
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x) {
                const bool inside = y >= face.y1 && y < face.y2 && x >= face.x1 && x < face.x2;
                if (inside) {
                    ASSERT_EQ(f.grey[size_t(y) * 640 + x], 0) << x << "," << y;
                }
            }
        EXPECT_NE(f.grey[size_t(face.y2) * 640 + face.x2], 0) << "the last row and column stay";
    }
}

TEST(FaceDetectionScan, DryingUpCandidatesEndTheScanWithAFinalMerge)
{
    // Hits only at 425 (level 30 x 22, rows 0 and 1). Checked before every
    // second size: more than 3 new candidates arm the early stop, a check
    // without them then ends the scan with a final merge (after 140). Exactly
    // 3 do not arm it: the countdown of their face ends the scan at 72.
    const struct {
        std::set<std::pair<int32_t, int32_t>> hits;
        int32_t j;
        std::vector<int32_t> sizes;
    } cases[] = {
        {{}, 20, {425, 340, 272, 218, 175, 140}}, // every window: 2 rows x 10 columns
        {{{0, 0}, {0, 1}, {0, 2}, {0, 3}}, 4, {425, 340, 272, 218, 175, 140}},
        {{{0, 0}, {0, 1}, {0, 2}}, 3, {425, 340, 272, 218, 175, 140, 112, 90, 72}},
    };
    for (const auto& c : cases) {
        ScanFixture f(640, 480);
        const auto hits = c.hits;
        f.hooks.decide = [hits](int32_t s, int32_t r, int32_t x, int32_t) {
            return s == 425 && (hits.empty() || hits.count({r, x})) ? 1 : 0;
        };
        auto sizes = std::make_shared<std::vector<int32_t>>();
        f.hooks.level = [sizes](int32_t s, int32_t, int32_t, int32_t) { sizes->push_back(s); };
        EXPECT_EQ(f.scan(), c.j);
        EXPECT_EQ(*sizes, c.sizes) << c.j;
        EXPECT_EQ(f.d.inst()->faceCount, 1) << c.j;
    }
}

TEST(FaceDetectionScan, SkinThresholdIs300BelowSize72And10From72)
{
    // Every fourth pixel of every fourth row is bright: a window holds far
    // fewer than 300 non-zero pixels but more than 10. The mask therefore
    // passes windows from size 72 up and none below.
    ScanFixture f(640, 480, [](int32_t x, int32_t y) { return uint8_t(x % 4 == 0 && y % 4 == 0 ? 200 : 0); });
    std::map<int32_t, int32_t> threshold, viewed;
    f.hooks.level = [&](int32_t s, int32_t, int32_t, int32_t) { threshold[s] = SkinThreshold; };
    f.hooks.view = [&](int32_t s, int32_t, int32_t) {
        viewed[s] += 1;
        return -1;
    };
    f.scan();
    const std::map<int32_t, int32_t> expected = {{425, 10}, {340, 10}, {272, 10}, {218, 10}, {175, 10},
                                                 {140, 10}, {112, 10}, {90, 10},  {72, 10},  {58, 300},
                                                 {47, 300}, {38, 300}, {31, 300}};
    EXPECT_EQ(threshold, expected);
    EXPECT_GT(viewed[72], 0);
    EXPECT_EQ(viewed.count(58), 0u);
    EXPECT_EQ(viewed.count(31), 0u);
}

TEST(FaceDetectionScan, ManyCandidatesGrowCapacityAndMergeArrays)
{
    // A 1280 x 800 frame works at 640 x 400. Hits every 15 columns at the
    // last size (412 x 257): thousands of candidates, doubled capacity, hits
    // in column 0, and a second band that starts past the row limit.
    Tables t;
    Detector d(&t);
    ASSERT_EQ(d.prepare(), ENGINE_OK);
    auto rgb = fdtest::greyFrame(1280, 800);
    Hooks hooks;
    int32_t hitsAtZero = 0;
    hooks.decide = [&](int32_t s, int32_t, int32_t x, int32_t) {
        const bool hit = s == 31 && x % 15 == 0;
        hitsAtZero += hit && x == 0;
        return hit ? 1 : 0;
    };
    d.inst()->hooks = &hooks.raw;
    ASSERT_EQ(d.process(rgb, 1280, 800), ENGINE_OK);
    EXPECT_GT(hitsAtZero, 0);
    EXPECT_GE(d.inst()->candidateCapacity, 2048);
    EXPECT_GE(d.inst()->mergeCapacity, d.inst()->candidateCapacity);
    const auto faces = d.faces();
    EXPECT_FALSE(faces.empty());
    for (const FaceRect& f : faces) {
        EXPECT_GE(f.x1, 0);
        EXPECT_LT(f.x2, 1280);
        EXPECT_LT(f.y2, 800);
    }
}

// Merge of hand-made rectangles, all flags 1.
std::vector<FaceRect> merge(const std::vector<FaceRect>& rects)
{
    Detector d;
    EXPECT_EQ(d.prepare(), ENGINE_OK);
    FaceDetectionInstance* inst = d.inst();
    EXPECT_TRUE(fd::growMergeArrays(inst, int32_t(rects.size())));
    std::copy(rects.begin(), rects.end(), inst->mergeRects);
    memset(inst->mergeFlags, 1, rects.size());
    mergefacerectangles(inst, int32_t(rects.size()), inst->mergeFlags);
    return std::vector<FaceRect>(inst->faces, inst->faces + inst->faceCount);
}

FaceRect box(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return FaceRect{x, y, x + w - 1, y + h - 1};
}

bool operator==(const FaceRect& a, const FaceRect& b)
{
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

TEST(FaceDetectionMerge, Cases)
{
    const FaceRect a = box(0, 0, 20, 20);
    const struct {
        const char* name;
        std::vector<FaceRect> in;
        std::vector<FaceRect> out;
    } cases[] = {
        {"three equal boxes make a face", {a, a, a}, {a}},
        {"two are not enough", {a, a}, {}},
        {"offset 7 joins (32*12 >= 19*20)", {a, a, box(7, 0, 20, 20)}, {FaceRect{2, 0, 21, 19}}},
        {"offset 8 does not join", {a, a, box(8, 0, 20, 20)}, {}},
        {"offset 7 in y joins", {a, box(0, 7, 20, 20), a}, {FaceRect{0, 2, 19, 21}}},
        {"twice the size joins", {a, a, box(0, 0, 40, 40)}, {FaceRect{0, 0, 25, 25}}},
        // A joins B and B joins C in the first pass (B as a seed with flag 0);
        // the second pass joins the two means: one face of flag 3.
        {"a chain A-B-C with A and C apart is one face",
         {a, box(7, 0, 20, 20), box(14, 0, 20, 20)},
         {FaceRect{6, 0, 25, 19}}},
        {"more than twice does not", {a, a, box(0, 0, 41, 41)}, {}},
        {"touching boxes do not join", {a, a, box(19, 0, 20, 20), box(19, 0, 20, 20)}, {}},
        {"equal groups: the earlier is suppressed",
         {a, a, a, box(10, 0, 20, 20), box(10, 0, 20, 20), box(10, 0, 20, 20)},
         {box(10, 0, 20, 20)}},
        {"the smaller group is suppressed",
         {box(10, 0, 20, 20), box(10, 0, 20, 20), box(10, 0, 20, 20), a, a, a, a},
         {a}},
        {"little overlap keeps both groups",
         {a, a, a, box(16, 0, 20, 20), box(16, 0, 20, 20), box(16, 0, 20, 20)},
         {a, box(16, 0, 20, 20)}},
    };
    for (const auto& c : cases) {
        const auto got = merge(c.in);
        ASSERT_EQ(got.size(), c.out.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i] == c.out[i]) << c.name << ": " << got[i].x1 << "," << got[i].y1 << "," << got[i].x2
                                            << "," << got[i].y2;
    }
}

TEST(FaceDetectionMerge, LargeGroupsSaturateInsteadOfWrapping)
{
    for (size_t n : {255u, 256u, 300u, 2000u}) {
        const auto got = merge(std::vector<FaceRect>(n, box(5, 5, 30, 30)));
        ASSERT_EQ(got.size(), 1u) << n;
        EXPECT_TRUE(got[0] == box(5, 5, 30, 30));
    }
}

} // namespace
