// The component: handle, configuration, preparation, Process and its
// refusals, the validity rule and the packing of eye pairs.
#include "test_support.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

using Eyes = std::array<int32_t, 4>;

// Scripted eye search: face j reports script[j]; records what it was given.
std::vector<Eyes> g_script;
// Pixel address handed over for each searched face, in call order. Its size counts the searches
// since the last clear, so an empty vector proves that no face was searched.
std::vector<const uint8_t*> g_greySeen;

// Installed through the instance's eyeSearch pointer. The status is ENGINE_OK even when the script
// says -1: an eye that was not found is reported in the coordinates, not in the status. Frame size
// and rectangle are ignored, so a test's rectangle need not lie inside its frame.
OstrelStatus scriptedSearch(EyeLocatorInstance*, const uint8_t* grey, int32_t, int32_t, int32_t face, int32_t,
                            int32_t, int32_t, int32_t, int32_t* lx, int32_t* ly, int32_t* rx, int32_t* ry)
{
    g_greySeen.push_back(grey);
    // at() throws when a face index has no script entry, so a script needs at least as many
    // entries as faces that will be examined.
    const Eyes e = g_script.at(size_t(face));
    *lx = e[0];
    *ly = e[1];
    *rx = e[2];
    *ry = e[3];
    return ENGINE_OK;
}

// Tests call prepare, then script, then process. script leaves the face count alone, so after a
// Process that lowered it the next run examines fewer faces unless the test sets EL_CFG_FACE_COUNT
// again.
struct Scripted : ::testing::Test {
    EyeLocator el;
    std::vector<FaceRect> rects;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(100 * 100, 0);
    // Must stay declared after pixels: members are initialised in declaration order, and the frame
    // holds the address of that vector's data.
    TKF_FRAMEBUFFERTYPE frame = greyFrame(pixels, 100, 100);

    void script(const std::vector<Eyes>& eyes)
    {
        g_script = eyes;
        g_greySeen.clear();
        rects.assign(eyes.size(), FaceRect{10, 10, 60, 60});
        // assign may have moved the vector's storage, so the instance is given the address again.
        el.instance()->faceRects = rects.data();
    }
    void prepare(int32_t count)
    {
        rects.assign(size_t(count), FaceRect{10, 10, 60, 60});
        ASSERT_EQ(el.prepare(100, 100, rects.data(), count), ENGINE_OK);
        el.instance()->eyeSearch = scriptedSearch;
    }
    // Reads n slots without comparing n to the face count, which lets tests look at slots behind
    // the packed pairs.
    std::vector<Eyes> pairs(int32_t n)
    {
        std::vector<Eyes> out;
        for (int32_t i = 0; i < n; ++i) {
            const EyePair& p = el.eyePairs()[i];
            out.push_back({p.leftX, p.leftY, p.rightX, p.rightY});
        }
        return out;
    }
};

TEST(Create, FillsTheHandleAndAZeroedInstance)
{
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    ComponentHandle h;
    // The fill pattern tells words that Create writes from words it leaves alone; with zeroed
    // memory both would look the same.
    std::memset(&h, 0xAB, sizeof h);
    ASSERT_EQ(EyeLocator_Create(&h, 24, 24), ENGINE_OK);
    EXPECT_NE(h.instance, nullptr);
    EXPECT_EQ(h.Destructor, &Ostrel_EyeLocator_Destructor);
    EXPECT_EQ(h.GetConfig, &Ostrel_EyeLocator_GetConfig);
    EXPECT_EQ(h.SetConfig, &Ostrel_EyeLocator_SetConfig);
    EXPECT_EQ(h.PrepareProcessing, &Ostrel_EyeLocator_PrepareProcessing);
    EXPECT_EQ(h.Process, &Ostrel_EyeLocator_Process);
    EXPECT_EQ(h.CloseProcessing, &Ostrel_EyeLocator_CloseProcessing);
    // The OR is zero only if all three words are zero.
    EXPECT_EQ(h.word2 | h.word3 | h.word6, 0u);
    uintptr_t pattern;
    std::memset(&pattern, 0xAB, sizeof pattern);
    EXPECT_EQ(h.word10, pattern) << "word 10 is not written";
    // Starting from -1 shows that the 0 read below was really written by GetConfig.
    int32_t n = -1;
    EXPECT_EQ(h.GetConfig(&h, EL_CFG_FACE_COUNT, &n), ENGINE_OK);
    EXPECT_EQ(n, 0);
    h.Destructor(&h);
    EXPECT_EQ(h.instance, nullptr);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

// Create fills the function pointers even when it fails, and the null instance marks the handle as
// empty. Callers may therefore still run CloseProcessing and the destructor on it.
TEST(Create, FailedInstanceAllocationIsOutOfMemoryAndHarmlessLater)
{
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    ComponentHandle h;
    std::memset(&h, 0xAB, sizeof h);
    TKF_TestFailAllocation(1, 0);
    EXPECT_EQ(EyeLocator_Create(&h, 24, 24), ENGINE_ERR_NO_MEMORY);
    EXPECT_EQ(h.instance, nullptr);
    EXPECT_EQ(h.Process, &Ostrel_EyeLocator_Process);
    EXPECT_EQ(h.CloseProcessing(&h), ENGINE_OK);
    h.Destructor(&h);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
    EXPECT_EQ(Ostrel_EyeLocator_CloseProcessing(nullptr), ENGINE_OK);
}

// Each key is tried in both directions on one locator, with the address of v as the value. Setting
// runs before reading within a case, so the face count already holds 5 when it is read.
// ENGINE_ERR_KEY_REFUSED differs from ENGINE_ERR_UNKNOWN_KEY and occurs here for setting alone.
TEST(Config, KeysAndRefusals)
{
    EyeLocator el;
    int32_t v = 5;
    struct Case {
        uint32_t key;
        OstrelStatus set, get;
    } const cases[] = {
        {EL_CFG_WIDTH, ENGINE_OK, ENGINE_ERR_UNKNOWN_KEY},
        {EL_CFG_HEIGHT, ENGINE_OK, ENGINE_ERR_UNKNOWN_KEY},
        {EL_CFG_FACE_COUNT, ENGINE_OK, ENGINE_OK},
        {EL_CFG_FACE_RECTS, ENGINE_OK, ENGINE_ERR_UNKNOWN_KEY},
        {EL_CFG_EYE_PAIRS, ENGINE_ERR_UNKNOWN_KEY, ENGINE_OK},
        {0x1000001u, ENGINE_ERR_KEY_REFUSED, ENGINE_ERR_UNKNOWN_KEY},
        {0x1000002u, ENGINE_ERR_KEY_REFUSED, ENGINE_ERR_UNKNOWN_KEY},
        {0x20000001u, ENGINE_ERR_UNKNOWN_KEY, ENGINE_ERR_UNKNOWN_KEY},
        {0x20000007u, ENGINE_ERR_UNKNOWN_KEY, ENGINE_ERR_UNKNOWN_KEY},
        {1u, ENGINE_ERR_UNKNOWN_KEY, ENGINE_ERR_UNKNOWN_KEY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(el.handle.SetConfig(&el.handle, c.key, &v), c.set) << std::hex << c.key;
        // Two pointers wide because EL_CFG_EYE_PAIRS stores a whole address through the int32_t
        // pointer; a lone int32_t would be overrun where pointers take 8 bytes. The marker value
        // reveals writes made by a refused read.
        void* out[2] = {reinterpret_cast<void*>(uintptr_t(0x5A5A)), reinterpret_cast<void*>(uintptr_t(0x5A5A))};
        EXPECT_EQ(el.handle.GetConfig(&el.handle, c.key, reinterpret_cast<int32_t*>(out)), c.get) << std::hex << c.key;
        if (c.get != ENGINE_OK) {
            EXPECT_EQ(out[0], reinterpret_cast<void*>(uintptr_t(0x5A5A))) << "out written for " << std::hex << c.key;
        }
    }
    // Refused and unknown keys change nothing; the count reads back as set.
    EXPECT_EQ(el.faceCount(), 5);
    EXPECT_EQ(el.instance()->width, 5);
    EXPECT_EQ(el.instance()->faceRects, reinterpret_cast<const FaceRect*>(&v)) << "the address itself is kept";
    EXPECT_EQ(el.handle.SetConfig(&el.handle, EL_CFG_WIDTH, nullptr), ENGINE_ERR_BAD_INPUT);
}

TEST(Config, EyePairAddressIsWrittenPointerSized)
{
    EyeLocator el;
    const FaceRect rect{10, 10, 60, 60};
    ASSERT_EQ(el.prepare(100, 100, &rect, 2), ENGINE_OK);
    void* out[2] = {nullptr, reinterpret_cast<void*>(uintptr_t(0x77))};
    ASSERT_EQ(el.handle.GetConfig(&el.handle, EL_CFG_EYE_PAIRS, reinterpret_cast<int32_t*>(out)), ENGINE_OK);
    EXPECT_EQ(out[0], el.instance()->eyePairs);
    EXPECT_EQ(ostrel_read_address(reinterpret_cast<int32_t*>(out)), el.instance()->eyePairs);
    EXPECT_EQ(out[1], reinterpret_cast<void*>(uintptr_t(0x77))) << "only one pointer written";
    // Checks the first field of slot 0 and the last field of slot 1, the two ends of an array for
    // two faces.
    EXPECT_EQ(el.eyePairs()[0].leftX | el.eyePairs()[1].rightY, 0) << "pairs start zeroed";
}

TEST(Prepare, RefusesEmptySizesWithoutAllocating)
{
    TkfTestScope scope;
    EyeLocator el;
    const FaceRect rect{10, 10, 60, 60};
    // Taken after the locator exists, so its instance is part of the baseline and a single block
    // left by a refused preparation would show.
    const int64_t live = TKF_TestLiveBlocks();
    const int32_t cases[][3] = {{0, 100, 1}, {100, 0, 1}, {100, 100, 0}, {-4, 100, 1}, {100, -4, 1}, {100, 100, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(el.prepare(c[0], c[1], &rect, c[2]), ENGINE_ERR_BAD_INPUT) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_EQ(TKF_TestLiveBlocks(), live);
    }
}

// Fails the n-th allocation of a preparation, for n from 1 to 9. Rounds 1 to 8 each hit one of the
// eight allocations. In round 9 the failure is not reached and preparation succeeds, which proves
// that there is no ninth. If preparation gains or loses a buffer, the loop bound and both eights
// must change together.
TEST(Prepare, AllocationFailureReleasesEverythingAndLeavesItUnprepared)
{
    TkfTestScope scope;
    std::vector<uint8_t> pixels(100 * 100, 0);
    TKF_FRAMEBUFFERTYPE frame = greyFrame(pixels, 100, 100);
    const FaceRect rect{10, 10, 60, 60};
    for (uint64_t n = 1; n <= 9; ++n) {
        EyeLocator el;
        const int64_t live = TKF_TestLiveBlocks();
        TKF_TestFailAllocation(n, 0);
        const OstrelStatus status = el.prepare(100, 100, &rect, 1);
        // Disarms the injection. In round 9 it is still pending and would otherwise strike a
        // later, unrelated allocation.
        TKF_TestFailAllocation(0, 0);
        if (n == 9) {
            EXPECT_EQ(status, ENGINE_OK) << "eight allocations";
            EXPECT_EQ(TKF_TestLiveBlocks(), live + 8);
            continue;
        }
        EXPECT_EQ(status, ENGINE_ERR_NO_MEMORY) << n;
        EXPECT_EQ(TKF_TestLiveBlocks(), live) << n;
        // A failed preparation must not leave a half-prepared state that Process would accept,
        // even though the configured sizes are kept.
        EXPECT_EQ(el.process(&frame), ENGINE_ERR_BAD_INPUT) << n;
        EXPECT_EQ(el.handle.CloseProcessing(&el.handle), ENGINE_OK);
        EXPECT_EQ(el.instance()->width, 100) << "settings kept";
    }
}

TEST(Prepare, RepeatedPreparationAndDestructorWithoutCloseDoNotLeak)
{
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    const FaceRect rect{10, 10, 60, 60};
    {
        EyeLocator el;
        ASSERT_EQ(el.prepare(100, 100, &rect, 1), ENGINE_OK);
        ASSERT_EQ(el.prepare(200, 100, &rect, 1), ENGINE_OK);
        // One block for the instance and eight for the second preparation. Had the first set not
        // been released, the difference would be 17.
        EXPECT_EQ(TKF_TestLiveBlocks(), live + 1 + 8);
        EXPECT_EQ(el.handle.CloseProcessing(&el.handle), ENGINE_OK);
        EXPECT_EQ(el.handle.CloseProcessing(&el.handle), ENGINE_OK);
        EXPECT_EQ(TKF_TestLiveBlocks(), live + 1);
        // Prepared once more so that the destructor has buffers to release when the scope ends.
        ASSERT_EQ(el.prepare(100, 100, &rect, 1), ENGINE_OK);
    } // destructor without CloseProcessing
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

TEST_F(Scripted, ProcessRefusesWhatDoesNotMatchThePreparation)
{
    std::vector<FaceRect> three(3, FaceRect{10, 10, 60, 60});
    struct Case {
        const char* what;
        std::function<void()> change;
    } const cases[] = {
        {"unprepared", [&] { el.handle.CloseProcessing(&el.handle); }},
        {"width changed", [&] { el.set(EL_CFG_WIDTH, 101); }},
        {"height changed", [&] { el.set(EL_CFG_HEIGHT, 99); }},
        {"count above the prepared count", [&] { el.set(EL_CFG_FACE_COUNT, 3); }},
        {"negative count", [&] { el.set(EL_CFG_FACE_COUNT, -1); }},
        {"null rectangles", [&] { el.handle.SetConfig(&el.handle, EL_CFG_FACE_RECTS, nullptr); }},
        {"null frame pixels", [&] { frame.pixels = nullptr; }},
    };
    for (const Case& c : cases) {
        // Every round starts from a valid state, since the previous change may have closed the
        // locator, altered a setting or cleared the frame's pixels. Exactly one condition is then
        // broken, so the refusal can be put down to it.
        prepare(2);
        script({{1, 1, 30, 1}, {1, 1, 30, 1}});
        frame = greyFrame(pixels, 100, 100);
        c.change();
        EXPECT_EQ(el.process(&frame), ENGINE_ERR_BAD_INPUT) << c.what;
        // The refusal has to come before the first search, not after some faces were already
        // handled.
        EXPECT_TRUE(g_greySeen.empty()) << c.what;
    }
    prepare(2);
    EXPECT_EQ(el.handle.Process(&el.handle, nullptr, nullptr, nullptr, nullptr), ENGINE_ERR_BAD_INPUT);
    EXPECT_EQ(el.faceCount(), 2);
}

// Both eyes must be found, and |dy| may be at most 3 * (rightX - leftX) / 5 in integer arithmetic.
// The found check is separate from the slope: {-1, -1, -1, -1} has dy 0 and limit 0, and {-1, 50,
// 60, 50} has dy 0 and limit 3 * 61 / 5 = 36, so both would pass on slope alone.
TEST_F(Scripted, ValidityRuleAtItsBoundary)
{
    struct Case {
        Eyes eyes;
        bool kept;
    } const cases[] = {
        {{10, 50, 60, 80}, true},   // |dy| = 30 = (3 * 50) / 5
        {{10, 50, 60, 81}, false},  // one pixel more
        {{10, 50, 60, 20}, true},   // the same upwards
        {{10, 50, 60, 19}, false},
        {{10, 50, 17, 54}, true},   // (3 * 7) / 5 truncates to 4
        {{10, 50, 17, 55}, false},
        {{10, 50, 10, 50}, true},   // equal x: only equal y
        {{10, 50, 10, 51}, false},
        {{-1, -1, -1, -1}, false},  // not found
        {{10, 50, -1, -1}, false},  // one eye
        {{-1, 50, 60, 50}, false},
    };
    std::vector<Eyes> eyes, kept;
    for (const Case& c : cases) {
        // All cases run as faces of a single frame, so the comparison at the end also checks that
        // kept pairs close up in their original order.
        eyes.push_back(c.eyes);
        if (c.kept)
            kept.push_back(c.eyes);
    }
    prepare(int32_t(eyes.size()));
    script(eyes);
    ASSERT_EQ(el.process(&frame), ENGINE_OK);
    EXPECT_EQ(el.faceCount(), int32_t(kept.size()));
    EXPECT_EQ(pairs(int32_t(kept.size())), kept);
}

// Process uses the face count as input and output: it reads how many faces to examine and
// overwrites it with the number of valid pairs. Callers must set the count again before the next
// frame.
TEST_F(Scripted, ValidPairsArePackedAndLaterSlotsKeepTheirContents)
{
    const Eyes a = {10, 20, 40, 22}, b = {50, 20, 80, 21}, c = {12, 60, 44, 61};
    prepare(3);
    script({a, b, c});
    ASSERT_EQ(el.process(&frame), ENGINE_OK);
    ASSERT_EQ(pairs(3), (std::vector<Eyes>{a, b, c}));

    ASSERT_EQ(el.set(EL_CFG_FACE_COUNT, 3), ENGINE_OK);
    script({a, {-1, -1, -1, -1}, c});
    ASSERT_EQ(el.process(&frame), ENGINE_OK);
    EXPECT_EQ(el.faceCount(), 2);
    EXPECT_EQ(pairs(3), (std::vector<Eyes>{a, c, c})) << "faces 0 and 2 at 0 and 1; slot 2 as it was";

    // Without a new count only the two faces found are examined.
    script({b, a, a});
    ASSERT_EQ(el.process(&frame), ENGINE_OK);
    EXPECT_EQ(g_greySeen.size(), 2u);
    // Slot 2 still holds c from the first run. Had the third face been examined, its script entry
    // would have put a there.
    EXPECT_EQ(pairs(3), (std::vector<Eyes>{b, a, c}));

    ASSERT_EQ(el.set(EL_CFG_FACE_COUNT, 3), ENGINE_OK);
    script({{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}});
    ASSERT_EQ(el.process(&frame), ENGINE_OK);
    EXPECT_EQ(el.faceCount(), 0);
}

TEST_F(Scripted, RgbFramesAreConvertedAndGreyFramesReadInPlace)
{
    prepare(1);
    script({{10, 20, 40, 22}});
    // 3 x 100 = 300 bytes per row, already a multiple of 4: use a width of 99
    // to see the row alignment: 297 bytes padded to 300.
    EyeLocator odd;
    const FaceRect rect{10, 10, 60, 60};
    ASSERT_EQ(odd.prepare(99, 2, &rect, 1), ENGINE_OK);
    // The fixture's prepare installs the scripted search in el alone, so this second locator needs
    // it too.
    odd.instance()->eyeSearch = scriptedSearch;
    std::vector<uint8_t> rgb(300 * 2, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 99; ++x) {
            // Row 0 has three equal channels, so its grey value is x itself. Row 1 raises just the
            // third byte by one, which tests that byte's weight and the rounding.
            rgb[size_t(y) * 300 + 3 * x + 0] = uint8_t(x);
            rgb[size_t(y) * 300 + 3 * x + 1] = uint8_t(x);
            rgb[size_t(y) * 300 + 3 * x + 2] = uint8_t(x + y);
        }
    // The other fields stay zero, so the size of 99 x 2 has to come from the instance.
    TKF_FRAMEBUFFERTYPE f{};
    f.pixels = rgb.data();
    f.bitsPerPixel = 24;
    g_greySeen.clear();
    ASSERT_EQ(odd.process(&f), ENGINE_OK);
    ASSERT_EQ(g_greySeen.size(), 1u);
    EXPECT_EQ(g_greySeen[0], odd.instance()->grey);
    for (int x = 0; x < 99; ++x) {
        EXPECT_EQ(odd.instance()->grey[x], x) << x;
        // The weights are 14-bit fractions that sum to 16384; 1868 belongs to the third byte and
        // 8192 rounds to nearest. For x = 10: 163840 + 1868 + 8192 = 173900, and shifted right by
        // 14 that is 10. The grey rows are packed at 99 bytes, without the padding of the source
        // rows.
        EXPECT_EQ(odd.instance()->grey[99 + x], uint8_t((16384 * x + 1868 + 8192) >> 14)) << x;
    }

    g_greySeen.clear();
    ASSERT_EQ(el.process(&frame), ENGINE_OK);
    ASSERT_EQ(g_greySeen.size(), 1u);
    EXPECT_EQ(g_greySeen[0], pixels.data()) << "grey frames are read in place";
}

// Results are committed after the last face has been searched. A failure at the third allocation
// comes after the first face is done, yet neither the count nor the pairs may have changed.
TEST(Process, AllocationFailureKeepsCountAndPairs)
{
    AcceptAll all;
    EyeLocator el;
    std::vector<uint8_t> pixels = noiseImage(200, 200);
    TKF_FRAMEBUFFERTYPE frame = greyFrame(pixels, 200, 200);
    const FaceRect rects[2] = {{40, 40, 140, 140}, {30, 30, 130, 130}};
    ASSERT_EQ(el.prepare(200, 200, rects, 2), ENGINE_OK);
    ASSERT_EQ(Ostrel_EyeLocator_SetBrowTables(&el.handle, &all.tables), ENGINE_OK);
    ASSERT_EQ(el.process(&frame), ENGINE_OK);
    const int32_t found = el.faceCount();
    // A copy, because later runs write to the same slot.
    const EyePair first = el.eyePairs()[0];

    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    // 1: the work records; 2: the first face's region buffer; 3: the second's.
    for (uint64_t n : {1, 2, 3}) {
        ASSERT_EQ(el.set(EL_CFG_FACE_COUNT, 2), ENGINE_OK);
        // -9 is neither a pixel position nor the -1 of an eye that was not found, so any write to
        // the slot shows.
        el.instance()->eyePairs[0] = {-9, -9, -9, -9};
        TKF_TestFailAllocation(n, 0);
        EXPECT_EQ(el.process(&frame), ENGINE_ERR_NO_MEMORY) << n;
        TKF_TestFailAllocation(0, 0);
        EXPECT_EQ(el.faceCount(), 2) << n;
        EXPECT_EQ(el.eyePairs()[0].leftX, -9) << n;
        EXPECT_EQ(TKF_TestLiveBlocks(), live) << n;
    }
    ASSERT_EQ(el.set(EL_CFG_FACE_COUNT, 2), ENGINE_OK);
    ASSERT_EQ(el.process(&frame), ENGINE_OK);
    EXPECT_EQ(el.faceCount(), found);
    EXPECT_EQ(el.eyePairs()[0].leftX, first.leftX) << "deterministic for a preparation";
}

TEST(Process, WorkRecordsForAHugeFaceCountAreNotUndersized)
{
    // 20-byte work records for 0x0CCCCCCD faces wrap a 32-bit size to 4 bytes;
    // such a count must fail as out of memory before any face is read.
    EyeLocator el;
    std::vector<uint8_t> pixels = noiseImage(100, 100);
    TKF_FRAMEBUFFERTYPE frame = greyFrame(pixels, 100, 100);
    const FaceRect rect = {10, 10, 60, 60};
    ASSERT_EQ(el.prepare(100, 100, &rect, 1), ENGINE_OK);
    const int32_t huge = 0x0CCCCCCD;
    // Process refuses a count above the prepared one with ENGINE_ERR_BAD_INPUT. Raising the
    // prepared count gets past that check and reaches the size calculation: 214748365 * 20 =
    // 4294967300, which is 2^32 + 4.
    el.instance()->preparedCount = huge; // as if prepared for that many faces
    ASSERT_EQ(el.set(EL_CFG_FACE_COUNT, huge), ENGINE_OK);
    EXPECT_EQ(el.process(&frame), ENGINE_ERR_NO_MEMORY);
    EXPECT_EQ(el.faceCount(), huge);
}

TEST(Process, BrowTablesSeamRefusesMalformedTables)
{
    EyeLocator el;
    AcceptAll good;
    EXPECT_EQ(Ostrel_EyeLocator_SetBrowTables(&el.handle, &good.tables), ENGINE_OK);
    // The address is stored, not a copy, so the tables must outlive their use by the locator.
    // Passing null takes them out again.
    EXPECT_EQ(el.instance()->browTables, &good.tables);
    EXPECT_EQ(Ostrel_EyeLocator_SetBrowTables(&el.handle, nullptr), ENGINE_OK);
    EXPECT_EQ(el.instance()->browTables, nullptr);
    AcceptAll badPosition;
    // A position packs two window coordinates, here 1 and 24, in the high and low byte. 24 is the
    // last index of a 25-pixel window, whose middle is 12, and is refused.
    badPosition.positions[0] = (1 << 8) | 24;
    EXPECT_EQ(Ostrel_EyeLocator_SetBrowTables(&el.handle, &badPosition.tables), ENGINE_ERR_BAD_INPUT);
    AcceptAll badEnds;
    badEnds.stageEnds[0] = 1;
    EXPECT_EQ(Ostrel_EyeLocator_SetBrowTables(&el.handle, &badEnds.tables), ENGINE_ERR_BAD_INPUT);
    EXPECT_EQ(Ostrel_EyeLocator_SetBrowTables(nullptr, &good.tables), ENGINE_ERR_BAD_INPUT);
}

// The built-in cascade on frames whose faces reach the frame's edges, with the
// face library's kind of rectangles: a 60 x 60 frame with a 58-pixel face gives
// a 120 x 60 scale image.
TEST(Process, BuiltinCascadeOnSmallAndEdgeFaces)
{
    // A pair found must pass the validity rule inside the frame; a region
    // that leaves the frame yields none.
    struct Case {
        int32_t width, height;
        FaceRect rect;
        bool mayFind;
    } const cases[] = {
        {60, 60, {1, 1, 59, 59}, true},
        {64, 48, {1, 1, 63, 47}, true},
        {200, 120, {1, 1, 199, 21}, true},     // wide and flat
        {200, 120, {150, 70, 199, 119}, true}, // wraps into the following rows
        {200, 120, {0, 10, 60, 70}, false},    // x = 0
        {200, 120, {10, 80, 90, 119}, false},  // bottom below the frame
    };
    // The images are noise, so a case that may find a pair is also allowed to find none; what
    // counts is that any pair reported obeys the rules.
    for (const Case& c : cases) {
        EyeLocator el;
        std::vector<uint8_t> pixels = noiseImage(c.width, c.height, 7);
        TKF_FRAMEBUFFERTYPE frame = greyFrame(pixels, c.width, c.height);
        ASSERT_EQ(el.prepare(c.width, c.height, &c.rect, 1), ENGINE_OK);
        ASSERT_EQ(el.process(&frame), ENGINE_OK);
        const int32_t found = el.faceCount();
        // For the last case the face is 80 wide, and the region reaches half of that below its
        // top: 80 + 40 = 120, while the last row of the frame is 119.
        if (!c.mayFind) {
            EXPECT_EQ(found, 0) << c.rect.x1 << "," << c.rect.y1;
        } else if (found == 1) {
            const EyePair& e = el.eyePairs()[0];
            // leftX is checked against the left edge and rightX against the right edge; together
            // with leftX <= rightX below, this keeps both inside the frame.
            EXPECT_TRUE(e.leftX >= 0 && e.rightX < c.width && e.leftY >= 0 && e.leftY < c.height && e.rightY >= 0 &&
                        e.rightY < c.height)
                << c.rect.x1 << "," << c.rect.y1;
            EXPECT_LE(e.leftX, e.rightX);
            EXPECT_LE(std::abs(e.rightY - e.leftY), 3 * (e.rightX - e.leftX) / 5);
        } else {
            EXPECT_EQ(found, 0);
        }
        EXPECT_EQ(el.handle.CloseProcessing(&el.handle), ENGINE_OK);
    }
}

} // namespace
