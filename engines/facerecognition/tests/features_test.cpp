// Histogram features, the projection and operation 8 end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "histogram.h"
#include "instance.h"
#include "ostrel/facerecognition.h"
#include "reference_features.h"
#include "tkf_testing.h"

namespace {

constexpr int kFace = 79;

// Small repeatable generator: the same seed gives the same sequence on each run, so a failure can
// be reproduced from its seed.
struct Lcg {
    uint32_t state;
    explicit Lcg(uint32_t seed) : state(seed) {}
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped and 24 bits are returned.
        return state >> 8;
    }
    // Both ends are included: range(0, 255) takes the remainder by 256 and can give 0 as well as
    // 255. It needs lo <= hi, since the span is used as a divisor.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// Lays out the buffer GenerateHistogram expects, with the face pixels at the front. The rest is
// 0xCD, so bins that are added to without being cleared, or never written, give wrong counts
// instead of passing by luck.
std::vector<uint8_t> workWithFace(const std::vector<uint8_t>& face)
{
    std::vector<uint8_t> work(FR_WORK_BUFFER_SIZE, 0xCD);
    memcpy(work.data(), face.data(), face.size());
    return work;
}

std::vector<uint8_t> randomFace(uint32_t seed)
{
    Lcg rng(seed);
    std::vector<uint8_t> face(kFace * kFace);
    for (auto& v : face)
        v = static_cast<uint8_t>(rng.range(0, 255));
    return face;
}

// Points into the work buffer itself, so it is valid only while that vector lives and is not
// resized.
const uint8_t* bins(const std::vector<uint8_t>& work) { return work.data() + FR_WORK_BINS_OFFSET; }

// With all pixels equal each comparison is a tie, and ties set their bit, so all 225 pixels of a
// cell land in code 15. Bins are ordered block, cell, code: block 1, cell 2, code 15 is bin 416 +
// 32 + 15 = 463.
TEST(Histogram, ConstantFaceFillsCodeFifteen)
{
    std::vector<uint8_t> work = workWithFace(std::vector<uint8_t>(kFace * kFace, 131));
    GenerateHistogram(work.data());
    for (int b = 0; b < 10; ++b)
        for (int n = 0; n < 26; ++n)
            for (int code = 0; code < 16; ++code)
                ASSERT_EQ(bins(work)[416 * b + 16 * n + code], code == 15 ? 225 : 0) << b << "," << n << "," << code;
    EXPECT_EQ(std::vector<uint8_t>(work.begin(), work.begin() + kFace * kFace),
              std::vector<uint8_t>(kFace * kFace, 131));  // the face is left as it was
}

// Each pixel of a cell adds one to exactly one of its 16 codes, so the sum is fixed whatever the
// face. As no bin can exceed 225, a count fits in a byte without saturating.
TEST(Histogram, EveryCellOfEveryBlockCounts225Pixels)
{
    std::vector<uint8_t> work = workWithFace(randomFace(7));
    GenerateHistogram(work.data());
    for (int g = 0; g < 260; ++g) {
        int sum = 0;
        for (int code = 0; code < 16; ++code)
            sum += bins(work)[16 * g + code];
        ASSERT_EQ(sum, 225) << g;
    }
}

// The second half of the bins describes the mirrored face. Mirroring the input must therefore swap
// the halves byte for byte, and the two vectors and norms with them.
TEST(Histogram, MirroredFaceSwapsHalvesVectorsAndNorms)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<uint8_t> face = randomFace(seed);
        std::vector<uint8_t> mirror(face.size());
        // Column x takes column 78 - x of the same row, so column 39 stays in place.
        for (int y = 0; y < kFace; ++y)
            for (int x = 0; x < kFace; ++x)
                mirror[kFace * y + x] = face[kFace * y + (kFace - 1 - x)];
        std::vector<uint8_t> w1 = workWithFace(face), w2 = workWithFace(mirror);
        GenerateHistogram(w1.data());
        GenerateHistogram(w2.data());
        ASSERT_EQ(memcmp(bins(w1), bins(w2) + FR_HISTOGRAM_HALF, FR_HISTOGRAM_HALF), 0);
        ASSERT_EQ(memcmp(bins(w1) + FR_HISTOGRAM_HALF, bins(w2), FR_HISTOGRAM_HALF), 0);
        // If both halves were equal, the two swap checks above would hold without proving
        // anything.
        ASSERT_NE(memcmp(bins(w1), bins(w1) + FR_HISTOGRAM_HALF, FR_HISTOGRAM_HALF), 0);

        NormFData r1, r2;
        // One call writes 1120 values starting at feature. The second 560 run on into
        // mirroredFeature, which works only because the two arrays lie directly behind each other.
        DoDimensionReduction(&Model[0][0], w1.data(), r1.feature);
        DoDimensionReduction(&Model[0][0], w2.data(), r2.feature);
        EXPECT_EQ(memcmp(r1.feature, r2.mirroredFeature, sizeof r1.feature), 0);
        EXPECT_EQ(memcmp(r1.mirroredFeature, r2.feature, sizeof r1.feature), 0);
        // Exact float equality is right here: both norms come from identical integers through the
        // same function.
        EXPECT_EQ(normOpt_F32(r1.feature, 560), normOpt_F32(r2.mirroredFeature, 560));
        EXPECT_GT(normOpt_F32(r1.feature, 560), 0.0f);
    }
}

// Sums are divided by 2048 and rounded down, except that -2048 to 0 gives 0. So -2049 becomes -2
// and -4097 becomes -3, while -1 is never a result: the sums that would round to it are the ones
// set to 0.
TEST(Projection, QuantiserEdges)
{
    const struct {
        int32_t s;
        int16_t v;
    } cases[] = {{-2049, -2}, {-2048, 0}, {-1, 0}, {0, 0}, {2047, 0}, {2048, 1}, {4095, 1}, {-4097, -3}, {-4096, -2}};
    for (const auto& c : cases)
        EXPECT_EQ(projectionValue(c.s), c.v) << c.s;

    // The same through the projection: bin 0 of the face half holds 1 and bin
    // 0 of the mirror half 2, row j weights them with entry s_j.
    std::vector<int16_t> table(560 * 2080, 0);
    const int16_t entries[] = {-2049, -2048, 0, 2047, 2048, -1};
    // Only column 0 of the first six rows is filled, so each sum is a single product: row 0 gives
    // -2049 * 1 for the face half and -2049 * 2 = -4098 for the mirror half.
    for (int j = 0; j < 6; ++j)
        table[2080 * j] = entries[j];
    std::vector<uint8_t> work(FR_WORK_BUFFER_SIZE, 0);
    work[FR_WORK_BINS_OFFSET] = 1;
    work[FR_WORK_BINS_OFFSET + FR_HISTOGRAM_HALF] = 2;
    // The fill value is not an expected result, so an output the projection skips is noticed.
    std::vector<int16_t> out(1120, 0x5555);
    DoDimensionReduction(table.data(), work.data(), out.data());
    const int16_t face[] = {-2, 0, 0, 0, 1, 0};
    const int16_t mirror[] = {-3, -2, 0, 1, 2, 0};  // sums -4098, -4096, 0, 4094, 4096, -2
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(out[j], face[j]) << j;
        EXPECT_EQ(out[560 + j], mirror[j]) << j;
    }
    for (int j = 6; j < 560; ++j)
        ASSERT_TRUE(out[j] == 0 && out[560 + j] == 0) << j;
}

// Checks the projection against a direct sum. Entries are centred on 0, which keeps typical sums
// at a few million, well below the roughly 67 million at which a quotient by 2048 would no longer
// fit in 16 bits.
TEST(Projection, MatchesAPlainSumWithARandomTable)
{
    Lcg rng(99);
    std::vector<int16_t> table(560 * 2080);
    for (auto& v : table)
        v = static_cast<int16_t>(rng.range(-2294, 2294));
    std::vector<uint8_t> work(FR_WORK_BUFFER_SIZE, 0);
    // 225 is the largest count a real histogram can hold, so the bins cover the full range the
    // projection has to handle.
    for (int k = 0; k < FR_HISTOGRAM_BINS; ++k)
        work[FR_WORK_BINS_OFFSET + k] = static_cast<uint8_t>(rng.range(0, 225));
    std::vector<int16_t> out(1120);
    DoDimensionReduction(table.data(), work.data(), out.data());
    for (int half = 0; half < 2; ++half)
        for (int j = 0; j < 560; ++j) {
            // The plain sum uses 64 bits so that it cannot overflow, and v is compared without
            // narrowing, so a wrapped output would show as a difference.
            int64_t s = 0;
            for (int k = 0; k < 2080; ++k)
                s += int64_t(work[FR_WORK_BINS_OFFSET + 2080 * half + k]) * table[2080 * j + k];
            // Rounds down rather than towards zero: -3000 / 2048.0 is about -1.46 and gives -2,
            // where integer division would give -1.
            const int64_t v = (s >= -2048 && s <= 0) ? 0 : static_cast<int64_t>(std::floor(s / 2048.0));
            ASSERT_EQ(out[560 * half + j], v) << half << "," << j;
        }
}

// The shipped table: rows of length 10000, entries in range, every row
// summing to 0 over each group of 16 bins.
TEST(Projection, ShippedTableCancelsTheConstantComponent)
{
    const int16_t* m = &Model[0][0];
    int lo = 0, hi = 0;
    for (int j = 0; j < 560; ++j) {
        int64_t sq = 0;
        // The 2080 bins of a half form 130 groups of 16, one group for each cell.
        for (int g = 0; g < 130; ++g) {
            int sum = 0;
            for (int k = 16 * g; k < 16 * g + 16; ++k) {
                const int v = m[2080 * j + k];
                sum += v;
                sq += v * v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            ASSERT_EQ(sum, 0) << j << "," << g;
        }
        // The entries are rounded to integers, so the row length can only be close to 10000, hence
        // the tolerance of 1.
        ASSERT_NEAR(std::sqrt(double(sq)), 10000.0, 1.0) << j;
    }
    // These bounds also limit the sums: 2080 bins * 225 * 1844 is 862,992,000, which fits in a
    // signed 32-bit integer.
    EXPECT_GE(lo, -1844);
    EXPECT_LE(hi, 1810);

    // The part every histogram shares (each group of 16 bins sums to 225)
    // cancels: a histogram that is constant within each group projects to 0.
    std::vector<uint8_t> work(FR_WORK_BUFFER_SIZE, 0);
    // Group g holds the same value from 1 to 14 in its 16 bins. Multiplied by entries that sum to
    // 0, each group adds nothing, although the values differ between groups.
    for (int g = 0; g < 260; ++g)
        memset(&work[FR_WORK_BINS_OFFSET + 16 * g], 1 + g % 14, 16);
    // Starts at 7 so that the zeros below must have been written by the call.
    std::vector<int16_t> out(1120, 7);
    DoDimensionReduction(m, work.data(), out.data());
    EXPECT_EQ(out, std::vector<int16_t>(1120, 0));
}

// Operation 8 through the component, on a grey frame.
class Extraction : public ::testing::Test {
protected:
    static constexpr int32_t kW = 120, kH = 100;

    void SetUp() override
    {
        memset(&h_, 0, sizeof h_);
        ASSERT_EQ(FaceRecognition_Create(&h_, 24, 24), ENGINE_OK);
        grey_.resize(kW * kH);
        // The x * y term keeps the picture from being a plain repeating ramp, so different eye
        // pairs should give different faces.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                grey_[kW * y + x] = static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 31) & 255);
        // Eight records, while the tests ask for five at most: those past the count act as guards
        // against writing too far.
        out_.assign(8, NormFData{});
        fillSentinel();
    }
    void TearDown() override
    {
        // Several tests have already closed by this point, so closing a second time has to be
        // accepted.
        h_.CloseProcessing(&h_);
        h_.Destructor(&h_);
    }
    // 0x5A differs from 0, which lets the tests tell a record that was zeroed from one that was
    // never written.
    void fillSentinel() { memset(out_.data(), 0x5A, out_.size() * sizeof(NormFData)); }
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on but
    // is marked as failed.
    void set(uint32_t key, int32_t v) { ASSERT_EQ(h_.SetConfig(&h_, key, &v), ENGINE_OK); }

    // Configures, prepares and processes in that order, and leaves closing to the caller. The face
    // limit is not set here, so one set by the test beforehand stays in force. EXPECT is used
    // because ASSERT cannot return from a function with a result.
    OstrelStatus run(int32_t count, int32_t width = kW)
    {
        set(FR_CFG_OPERATION, 8);
        set(FR_CFG_IMAGE_WIDTH, width);
        set(FR_CFG_IMAGE_HEIGHT, kH);
        set(FR_CFG_IMAGE_FACE_COUNT, count);
        EXPECT_EQ(h_.SetConfig(&h_, FR_CFG_EYE_PAIRS, eyes_.data()), ENGINE_OK);
        EXPECT_EQ(h_.SetConfig(&h_, FR_CFG_FEATURE_OUTPUT, out_.data()), ENGINE_OK);
        EXPECT_EQ(h_.PrepareProcessing(&h_), ENGINE_OK);
        return process(width);
    }
    OstrelStatus process(int32_t width = kW)
    {
        TKF_FRAMEBUFFERTYPE in{}, out{};
        std::vector<uint8_t> frame(static_cast<size_t>(width) * kH);
        // Copies as much of each row as fits; a frame wider than the pattern keeps zeros on the
        // right.
        for (int y = 0; y < kH; ++y)
            memcpy(&frame[static_cast<size_t>(width) * y], &grey_[kW * y], std::min(width, kW));
        in.pixels = frame.data();
        in.width = width;
        in.height = kH;
        in.bitsPerPixel = 1;
        return h_.Process(&h_, &in, nullptr, &out, nullptr);
    }
    // What one face should give: the normalised face, then the plain
    // reference histogram, projection and norms.
    NormFData expected(const EyePair& e)
    {
        std::vector<uint8_t> work(FR_WORK_BUFFER_SIZE);
        // PrepareFace puts the normalised face at the front of work, where the reference histogram
        // then reads it.
        PrepareFace(grey_.data(), kW, kH, 0, e.leftX, e.leftY, e.rightX, e.rightY, work.data());
        const std::vector<int16_t> v = reffeat::project(&Model[0][0], reffeat::histogram(work.data()));
        NormFData r;
        memcpy(r.feature, v.data(), sizeof r.feature);
        memcpy(r.mirroredFeature, v.data() + 560, sizeof r.mirroredFeature);
        // The norms are taken from the quantised vectors, not from the sums before rounding.
        r.norm1 = reffeat::norm(r.feature);
        r.norm2 = reffeat::norm(r.mirroredFeature);
        return r;
    }
    bool untouched(int i) const
    {
        std::vector<uint8_t> s(sizeof(NormFData), 0x5A);
        return memcmp(&out_[i], s.data(), sizeof(NormFData)) == 0;
    }
    bool zero(int i) const
    {
        std::vector<uint8_t> z(sizeof(NormFData), 0);
        return memcmp(&out_[i], z.data(), sizeof(NormFData)) == 0;
    }
    // 2240 bytes are both vectors of 560 values at two bytes each, compared as one run from
    // feature on. The norms are left out, so this also serves records whose norms were never
    // written.
    bool vectorsEqual(int i, const NormFData& e) const
    {
        return memcmp(out_[i].feature, e.feature, 2240) == 0;
    }

    ComponentHandle h_;
    std::vector<uint8_t> grey_;
    std::vector<EyePair> eyes_ = {{45, 45, 75, 46}, {40, 50, 80, 42}, {50, 40, 70, 40},
                                  {30, 60, 90, 60}, {44, 44, 76, 44}};
    std::vector<NormFData> out_;
};

TEST_F(Extraction, RecordsHoldTheFacesVectorsAndNorms)
{
    TkfTestScope scope;
    // Counted before anything is prepared, so the equal count after closing covers the blocks of
    // both preparation and processing.
    const int64_t live = TKF_TestLiveBlocks();
    ASSERT_EQ(run(3), ENGINE_OK);
    for (int i = 0; i < 3; ++i) {
        const NormFData e = expected(eyes_[i]);
        EXPECT_TRUE(vectorsEqual(i, e)) << i;
        EXPECT_EQ(out_[i].norm1, e.norm1) << i;
        EXPECT_EQ(out_[i].norm2, e.norm2) << i;
        EXPECT_GT(out_[i].norm1, 0.0f);
    }
    EXPECT_TRUE(untouched(3));
    EXPECT_EQ(h_.CloseProcessing(&h_), ENGINE_OK);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
    // After closing, the face count reads -1: an operation that does not set
    // it again fails as without memory.
    fillSentinel();
    ASSERT_EQ(h_.PrepareProcessing(&h_), ENGINE_OK);
    EXPECT_EQ(process(), ENGINE_ERR_NO_MEMORY);
    EXPECT_TRUE(untouched(0));
}

// A limit of 0 or more caps the count and a negative one means no limit. With limit 2 and count 5,
// records 0 and 1 get vectors, 2 to 4 are zeroed and 5 keeps its sentinel. Limit 0 zeroes all
// requested records and still succeeds.
TEST_F(Extraction, FaceLimitExtractsTheFirstFacesAndZeroesTheRest)
{
    const struct {
        int32_t limit, count;
    } cases[] = {{1, 3}, {2, 5}, {0, 2}, {5, 5}, {9, 2}, {-1, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " count " << c.count);
        fillSentinel();
        set(FR_CFG_FACE_LIMIT, c.limit);
        ASSERT_EQ(run(c.count), ENGINE_OK);
        const int extracted = (c.limit >= 0 && c.limit < c.count) ? c.limit : c.count;
        for (int i = 0; i < extracted; ++i)
            EXPECT_TRUE(vectorsEqual(i, expected(eyes_[i]))) << i;
        for (int i = extracted; i < c.count; ++i) {
            EXPECT_TRUE(zero(i)) << i;  // never extracted: zero vectors, norms 0
        }
        EXPECT_TRUE(untouched(c.count));
        h_.CloseProcessing(&h_);
    }
}

// A count of 0 is bad input, but -1 reports missing memory, the same status as a count left at -1
// by closing. Callers that tell the statuses apart depend on this difference.
TEST_F(Extraction, CountAndSizeChecksTouchNoRecord)
{
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    EXPECT_EQ(run(0), ENGINE_ERR_BAD_INPUT);
    h_.CloseProcessing(&h_);
    EXPECT_EQ(run(-1), ENGINE_ERR_NO_MEMORY);
    h_.CloseProcessing(&h_);
    EXPECT_EQ(run(2, 39), ENGINE_ERR_BAD_INPUT);
    h_.CloseProcessing(&h_);
    ASSERT_EQ(h_.SetConfig(&h_, FR_CFG_EYE_PAIRS, nullptr), ENGINE_OK);
    set(FR_CFG_IMAGE_FACE_COUNT, 2);
    ASSERT_EQ(h_.PrepareProcessing(&h_), ENGINE_OK);
    EXPECT_EQ(process(), ENGINE_ERR_BAD_INPUT);
    h_.CloseProcessing(&h_);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(untouched(i)) << i;
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

// Calls the extraction without Process. It needs the image made by preparation, and that image
// must match the width set now: raising the setting to 128 is refused, and setting it back to 120
// makes the same prepared image usable again.
TEST_F(Extraction, DirectCallNeedsAGreyImageOfTheSetSize)
{
    auto* fr = static_cast<FaceRecognitionInstance*>(h_.instance);
    set(FR_CFG_IMAGE_FACE_COUNT, 1);
    ASSERT_EQ(h_.SetConfig(&h_, FR_CFG_EYE_PAIRS, eyes_.data()), ENGINE_OK);
    ASSERT_EQ(h_.SetConfig(&h_, FR_CFG_FEATURE_OUTPUT, out_.data()), ENGINE_OK);
    set(FR_CFG_IMAGE_WIDTH, kW);
    set(FR_CFG_IMAGE_HEIGHT, kH);
    EXPECT_EQ(ExtractFeatureNorm(fr), ENGINE_ERR_BAD_INPUT);  // not prepared
    set(FR_CFG_OPERATION, 8);
    ASSERT_EQ(h_.PrepareProcessing(&h_), ENGINE_OK);
    set(FR_CFG_IMAGE_WIDTH, kW + 8);
    EXPECT_EQ(ExtractFeatureNorm(fr), ENGINE_ERR_BAD_INPUT);
    EXPECT_TRUE(untouched(0));
    set(FR_CFG_IMAGE_WIDTH, kW);
    EXPECT_EQ(ExtractFeatureNorm(fr), ENGINE_OK);
}

TEST_F(Extraction, EyeBeyondTheFrameStopsAtThatFace)
{
    // A coordinate equal to the width or height passes; one more is refused.
    // Faces before the failing one keep their vectors; no norm is written.
    for (int coordinate = 0; coordinate < 4; ++coordinate) {
        SCOPED_TRACE(coordinate);
        for (int beyond : {0, 1}) {
            fillSentinel();
            // The previous pass changed one coordinate, so the pair is restored to test one
            // coordinate at a time.
            eyes_[1] = {40, 50, 80, 42};
            // Steps through leftX, leftY, rightX and rightY, which relies on their being
            // consecutive 32-bit fields. Even steps are tested against the width, odd ones against
            // the height: step 0 tries 120, then 121.
            int32_t* c = &eyes_[1].leftX + coordinate;
            *c = (coordinate % 2 == 0 ? kW : kH) + beyond;
            const OstrelStatus status = run(3);
            h_.CloseProcessing(&h_);
            if (!beyond) {
                EXPECT_EQ(status, ENGINE_OK);
                EXPECT_TRUE(vectorsEqual(1, expected(eyes_[1])));
                continue;
            }
            EXPECT_EQ(status, ENGINE_ERR_BAD_INPUT);
            EXPECT_TRUE(vectorsEqual(0, expected(eyes_[0])));
            uint32_t sentinel;
            // Compares the bits of the norm, as the sentinel is a byte pattern and not a
            // meaningful float.
            memcpy(&sentinel, &out_[0].norm1, 4);
            EXPECT_EQ(sentinel, 0x5A5A5A5Au);
            // The failing face's own record is unchanged too, so its eyes are checked before
            // anything is written for it.
            EXPECT_TRUE(untouched(1));
            EXPECT_TRUE(untouched(2));
        }
    }
}

TEST_F(Extraction, NoMemoryForTheBuffersTouchesNoRecord)
{
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    // The grey frame is copied without allocating: the work buffer is the
    // first allocation of Process, the eye list the second.
    for (uint64_t n : {1u, 2u}) {
        SCOPED_TRACE(n);
        set(FR_CFG_OPERATION, 8);
        set(FR_CFG_IMAGE_WIDTH, kW);
        set(FR_CFG_IMAGE_HEIGHT, kH);
        set(FR_CFG_IMAGE_FACE_COUNT, 2);
        ASSERT_EQ(h_.SetConfig(&h_, FR_CFG_EYE_PAIRS, eyes_.data()), ENGINE_OK);
        ASSERT_EQ(h_.SetConfig(&h_, FR_CFG_FEATURE_OUTPUT, out_.data()), ENGINE_OK);
        ASSERT_EQ(h_.PrepareProcessing(&h_), ENGINE_OK);
        // Armed only after preparation, so that n counts the allocations of Process alone.
        TKF_TestFailAllocation(n, 0);
        EXPECT_EQ(process(), ENGINE_ERR_NO_MEMORY);
        TKF_TestFailAllocation(0, 0);
        h_.CloseProcessing(&h_);
        EXPECT_TRUE(untouched(0));
        EXPECT_TRUE(untouched(1));
        // With n = 2 the work buffer already exists when the eye list fails, so this also shows
        // that the buffer is released.
        EXPECT_EQ(TKF_TestLiveBlocks(), live);
    }
}

// The size is two 4-byte norms plus two vectors of 1120 bytes: 8 + 2240 = 2248. Padding or
// reordering would break the projection's single write across both vectors and the byte
// comparisons above.
TEST(NormFDataLayout, FieldsAtTheirOffsets)
{
    EXPECT_EQ(sizeof(NormFData), 2248u);
    EXPECT_EQ(offsetof(NormFData, norm1), 0u);
    EXPECT_EQ(offsetof(NormFData, norm2), 4u);
    EXPECT_EQ(offsetof(NormFData, feature), 8u);
    EXPECT_EQ(offsetof(NormFData, mirroredFeature), 1128u);
}

}  // namespace
