// Component of the recognition engine: creation, settings, the operation
// table, the frame intake of operation 8 and closing.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "dispatch.h"
#include "instance.h"
#include "ostrel/facerecognition.h"
#include "tkf_testing.h"

namespace {

// Owns one created component for a test. Construction expects success, so tests of a failing
// creation use a bare ComponentHandle instead.
struct Handle {
    ComponentHandle h;
    Handle()
    {
        // Filled with a pattern first, so that a field which creation leaves unwritten shows up as
        // 0xA5 bytes and not as a lucky zero.
        memset(&h, 0xA5, sizeof h);
        EXPECT_EQ(FaceRecognition_Create(&h, 24, 24), ENGINE_OK);
    }
    // Closing comes first because it still needs the instance, which the destructor releases.
    ~Handle()
    {
        h.CloseProcessing(&h);
        h.Destructor(&h);
    }
    FaceRecognitionInstance* fr() { return static_cast<FaceRecognitionInstance*>(h.instance); }
    // Hands over the address of a parameter that dies on return, so SetConfig has to read the
    // value during the call. setAddress differs: there the pointer itself is the setting.
    OstrelStatus set(uint32_t key, int32_t value) { return h.SetConfig(&h, key, &value); }
    OstrelStatus setAddress(uint32_t key, void* address) { return h.SetConfig(&h, key, address); }
    OstrelStatus process(TKF_FRAMEBUFFERTYPE* in = nullptr)
    {
        TKF_FRAMEBUFFERTYPE out{};
        return h.Process(&h, in, nullptr, &out, nullptr);
    }
};

TEST(FaceRecognitionComponent, CreateFillsTheHandle)
{
    TkfTestScope scope;
    // Taken before the inner block, whose end runs both CloseProcessing and Destructor; the
    // comparison after it therefore covers the component's whole life.
    const int64_t live = TKF_TestLiveBlocks();
    {
        Handle handle;
        const ComponentHandle& h = handle.h;
        EXPECT_EQ(h.Destructor, &Ostrel_FaceRecognition_Destructor);
        EXPECT_EQ(h.SetConfig, &Ostrel_FaceRecognition_SetConfig);
        EXPECT_EQ(h.PrepareProcessing, &Ostrel_FaceRecognition_PrepareProcessing);
        EXPECT_EQ(h.Process, &Ostrel_FaceRecognition_Process);
        EXPECT_EQ(h.CloseProcessing, &Ostrel_FaceRecognition_CloseProcessing);
        // These zeros and the null GetConfig must have been written by creation, since the handle
        // was full of 0xA5 before.
        EXPECT_EQ(h.word2, 0u);
        EXPECT_EQ(h.word3, 0u);
        EXPECT_EQ(h.GetConfig, nullptr);
        EXPECT_EQ(h.word6, 0u);
        ASSERT_NE(handle.fr(), nullptr);
        EXPECT_EQ(handle.fr()->faceLimit, -1);
        EXPECT_EQ(handle.fr()->settings.operation, 0);
        // Operation 0 right after creation does nothing.
        EXPECT_EQ(handle.process(), ENGINE_OK);
    }
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

TEST(FaceRecognitionComponent, CreateWithoutMemory)
{
    TkfTestScope scope;
    ComponentHandle h;
    memset(&h, 0xA5, sizeof h);
    // Makes the first allocation fail, the one for the instance. The handle must still receive its
    // functions, so that a caller can close and destroy it without looking at the creation status.
    TKF_TestFailAllocation(1, 0);
    EXPECT_EQ(FaceRecognition_Create(&h, 24, 24), ENGINE_ERR_NO_MEMORY);
    EXPECT_EQ(h.instance, nullptr);
    EXPECT_EQ(h.Destructor, &Ostrel_FaceRecognition_Destructor);
    EXPECT_EQ(h.Process, &Ostrel_FaceRecognition_Process);
    EXPECT_EQ(h.GetConfig, nullptr);
    EXPECT_EQ(h.CloseProcessing(&h), ENGINE_OK);
    h.Destructor(&h);  // releases nothing
    EXPECT_EQ(h.instance, nullptr);
    EXPECT_EQ(Ostrel_FaceRecognition_CloseProcessing(nullptr), ENGINE_OK);
}

// Value keys and the FrSettings field each one fills.
struct ValueKey {
    uint32_t key;
    // A pointer to member lets one loop set a key and read back the matching field.
    int32_t FrSettings::*field;
};

// Two value keys are absent and tested by hand: the threshold is a float, and the face limit lies
// in the instance, outside FrSettings. Dispatch::SetUp walks this table too, so a key added here
// also gets its marker value there.
const ValueKey kValueKeys[] = {
    {FR_CFG_OPERATION, &FrSettings::operation},
    {FR_CFG_RESERVED_4, &FrSettings::reserved4},
    {FR_CFG_RESERVED_5, &FrSettings::reserved5},
    {FR_CFG_MERGE_COUNT_A, &FrSettings::mergeCountA},
    {FR_CFG_MERGE_COUNT_B, &FrSettings::mergeCountB},
    {FR_CFG_PINDEX_COUNT, &FrSettings::pindexCount},
    {FR_CFG_GENERATE_CLUSTER_ID, &FrSettings::generateClusterId},
    {FR_CFG_CLUSTER_ID, &FrSettings::clusterId},
    {FR_CFG_MERGED_ID_A, &FrSettings::mergedIdA},
    {FR_CFG_MERGED_ID_B, &FrSettings::mergedIdB},
    {FR_CFG_FACE_PINDEX, &FrSettings::facePindex},
    {FR_CFG_CLUSTERING_MODE, &FrSettings::clusteringMode},
    {FR_CFG_CANDIDATE_COUNT, &FrSettings::candidateCount},
    {FR_CFG_FACE_COUNT, &FrSettings::faceCount},
    {FR_CFG_MANUAL_MERGE_A, &FrSettings::manualMergeA},
    {FR_CFG_MANUAL_MERGE_B, &FrSettings::manualMergeB},
    {FR_CFG_MATCH_COUNT, &FrSettings::matchCount},
    {FR_CFG_IMAGE_WIDTH, &FrSettings::imageWidth},
    {FR_CFG_IMAGE_HEIGHT, &FrSettings::imageHeight},
    {FR_CFG_IMAGE_FACE_COUNT, &FrSettings::imageFaceCount},
};

// Address keys: the stored pointer, read back as bytes.
struct AddressKey {
    uint32_t key;
    // The address settings have different pointer types, which a single pointer to member cannot
    // cover. The offset lets the test copy the stored pointer out as bytes.
    size_t offset;
};

#define ADDRESS_KEY(key, field) {key, offsetof(FrSettings, field)}
const AddressKey kAddressKeys[] = {
    ADDRESS_KEY(FR_CFG_DATABASE, database),
    ADDRESS_KEY(FR_CFG_RESERVED_3, reserved3),
    ADDRESS_KEY(FR_CFG_MERGE_FLAG, mergeFlag),
    ADDRESS_KEY(FR_CFG_MERGE_OUT_A, mergeOutA),
    ADDRESS_KEY(FR_CFG_MERGE_OUT_B, mergeOutB),
    ADDRESS_KEY(FR_CFG_PINDEX_LIST, pindexList),
    ADDRESS_KEY(FR_CFG_FEATURE_OUTPUT, featureOutput),
    ADDRESS_KEY(FR_CFG_RESERVED_19, reserved19),
    ADDRESS_KEY(FR_CFG_FACE_PINDEX_LIST, facePindexList),
    ADDRESS_KEY(FR_CFG_CANDIDATE_IDS, candidateIds),
    ADDRESS_KEY(FR_CFG_FACE_RESULT_IDS, faceResultIds),
    ADDRESS_KEY(FR_CFG_FACE_RESULT_SCORES, faceResultScores),
    ADDRESS_KEY(FR_CFG_MATCH_IDS, matchIds),
    ADDRESS_KEY(FR_CFG_QUERY_FEATURE, queryFeature),
    ADDRESS_KEY(FR_CFG_MATCH_SCORES, matchScores),
    ADDRESS_KEY(FR_CFG_EYE_PAIRS, eyePairs),
};
#undef ADDRESS_KEY

TEST(FaceRecognitionComponent, EveryKeyStoresItsSetting)
{
    Handle handle;
    FrSettings& s = handle.fr()->settings;
    // Counts up before each use, so the 20 keys get 1001 to 1020. A key that wrote into another
    // key's field would leave its own without the expected number.
    int32_t value = 1000;
    for (const ValueKey& k : kValueKeys) {
        SCOPED_TRACE(k.key);
        ++value;
        ASSERT_EQ(handle.set(k.key, value), ENGINE_OK);
        EXPECT_EQ(s.*k.field, value);
    }
    const float threshold = 0.059f;
    ASSERT_EQ(handle.h.SetConfig(&handle.h, FR_CFG_THRESHOLD, const_cast<float*>(&threshold)), ENGINE_OK);
    EXPECT_EQ(s.threshold, 0.059f);
    ASSERT_EQ(handle.set(FR_CFG_FACE_LIMIT, 2), ENGINE_OK);
    EXPECT_EQ(handle.fr()->faceLimit, 2);

    // One byte per key is enough: the addresses are compared, and nothing is read through them.
    std::vector<char> targets(std::size(kAddressKeys));
    for (size_t i = 0; i < std::size(kAddressKeys); ++i) {
        SCOPED_TRACE(kAddressKeys[i].key);
        ASSERT_EQ(handle.setAddress(kAddressKeys[i].key, &targets[i]), ENGINE_OK);
        void* stored;
        memcpy(&stored, reinterpret_cast<char*>(&s) + kAddressKeys[i].offset, sizeof stored);
        EXPECT_EQ(stored, &targets[i]);
    }
}

TEST(FaceRecognitionComponent, RefusedIgnoredAndUnknownKeysChangeNothing)
{
    Handle handle;
    // A setting that differs from its initial value, so a key that wrongly reset the settings
    // would be noticed as well.
    ASSERT_EQ(handle.set(FR_CFG_IMAGE_WIDTH, 7), ENGINE_OK);
    // A byte copy of the whole instance. The memcmp calls below thus also catch a change in fields
    // that this test does not name.
    FaceRecognitionInstance before;
    memcpy(&before, handle.fr(), sizeof before);
    // Three outcomes: the first two keys are refused, 0x1000003 reports success but stores
    // nothing, and the rest are unknown.
    const struct {
        uint32_t key;
        OstrelStatus status;
    } cases[] = {
        {0x1000001u, ENGINE_ERR_KEY_REFUSED}, {0x1000002u, ENGINE_ERR_KEY_REFUSED},
        {0x1000003u, ENGINE_OK},              {0u, ENGINE_ERR_UNKNOWN_KEY},
        {38u, ENGINE_ERR_UNKNOWN_KEY},        {0x20000000u, ENGINE_ERR_UNKNOWN_KEY},
        {0x20000002u, ENGINE_ERR_UNKNOWN_KEY}, {0xFFFFFFFFu, ENGINE_ERR_UNKNOWN_KEY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(handle.set(c.key, 12345), c.status);
        EXPECT_EQ(memcmp(&before, handle.fr(), sizeof before), 0);
    }
    // A value key given no address to read from is refused, not dereferenced.
    for (uint32_t key : {FR_CFG_IMAGE_WIDTH, FR_CFG_THRESHOLD, FR_CFG_FACE_LIMIT}) {
        EXPECT_EQ(handle.setAddress(key, nullptr), ENGINE_ERR_BAD_INPUT) << key;
        EXPECT_EQ(memcmp(&before, handle.fr(), sizeof before), 0);
    }
    // For an address key null is an ordinary value to store, so it succeeds where the value keys
    // above fail.
    EXPECT_EQ(handle.setAddress(FR_CFG_EYE_PAIRS, nullptr), ENGINE_OK);
}

// Records the worker each Process reaches and its arguments.
struct Call {
    std::string worker;
    // Pointers, integers and scaled floats all become intptr_t, so a whole argument list compares
    // with one ==.
    std::vector<intptr_t> args;
};
// Global because the recorders below capture nothing and have no other place to write.
// Dispatch::run empties it before each Process.
std::vector<Call> g_calls;

intptr_t ptr(const void* p) { return reinterpret_cast<intptr_t>(p); }
// Keeps thousandths, so 0.5 becomes 500. The cast cuts off the rest, so use thresholds that are
// exact in binary, or the recorded number may be one too low.
intptr_t flt(float f) { return static_cast<intptr_t>(f * 1000.0f); }

const FrWorkers kRecorders = {
    [](QSqlDatabase* db, int32_t mode) -> OstrelStatus {
        g_calls.push_back({"Clustering", {ptr(db), mode}});
        return 107;
    },
    [](FaceRecognitionInstance* fr) -> OstrelStatus {
        g_calls.push_back({"ExtractFeatureNorm", {ptr(fr)}});
        return 108;
    },
    [](QSqlDatabase* db, int32_t nA, int32_t nB, int32_t* flag, float t, int32_t* a, int32_t* b) -> OstrelStatus {
        g_calls.push_back({"mergeClusterAlgo_kernel", {ptr(db), nA, nB, ptr(flag), flt(t), ptr(a), ptr(b)}});
        return 109;
    },
    [](QSqlDatabase* db, const int32_t* p, int32_t n, int32_t cid, int32_t tag) -> OstrelStatus {
        g_calls.push_back({"appendClusterInfo", {ptr(db), ptr(p), n, cid, tag}});
        return 110;
    },
    [](QSqlDatabase* db, const int32_t* p, int32_t n, int32_t lo, int32_t hi, int32_t tag) -> OstrelStatus {
        g_calls.push_back({"updateClusterInfo", {ptr(db), ptr(p), n, lo, hi, tag}});
        return 114;
    },
    [](QSqlDatabase* db, int32_t nc, int32_t nf, const int32_t* f, float t, const int32_t* c, int32_t* oi,
       int32_t* os) -> OstrelStatus {
        g_calls.push_back({"kernelBasedFR", {ptr(db), nc, nf, ptr(f), flt(t), ptr(c), ptr(oi), ptr(os)}});
        return 115;
    },
    [](QSqlDatabase* db, int32_t a, int32_t b) -> OstrelStatus {
        g_calls.push_back({"manualClusterMerge", {ptr(db), a, b}});
        return 116;
    },
    [](QSqlDatabase* db, int32_t* ids, int32_t n, int32_t nc, float t, const int32_t* c, int32_t q,
       float* sc) -> OstrelStatus {
        g_calls.push_back({"kernelBasedFRFromClusterID", {ptr(db), ptr(ids), n, nc, flt(t), ptr(c), q, ptr(sc)}});
        return 117;
    },
    [](QSqlDatabase* db, int32_t* ids, int32_t n, int32_t nc, float t, const int32_t* c, const NormFData* q,
       float* sc) -> OstrelStatus {
        g_calls.push_back(
            {"kernelBasedFRFromFeatureVec", {ptr(db), ptr(ids), n, nc, flt(t), ptr(c), ptr(q), ptr(sc)}});
        return 118;
    },
    [](QSqlDatabase* db, const int32_t* p, int32_t n, int32_t cid, int32_t tag, int32_t face) -> OstrelStatus {
        g_calls.push_back({"reCalculateClusterInfo", {ptr(db), ptr(p), n, cid, tag, face}});
        return 119;
    },
    [](QSqlDatabase* db, int32_t cid) -> OstrelStatus {
        g_calls.push_back({"deleteClusterInfo", {ptr(db), cid}});
        return 120;
    },
    [](QSqlDatabase* db, int32_t cid, int32_t tag, int32_t face) -> OstrelStatus {
        g_calls.push_back({"reCalcClusterInfo", {ptr(db), cid, tag, face}});
        return 121;
    },
};

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // frWorkers is shared by the whole program: it is saved here and put back in TearDown, so
        // later tests do not run into the recorders.
        saved_ = frWorkers;
        frWorkers = kRecorders;
        g_calls.clear();
        // Every value key gets its own number (key * 10), every address key
        // its own target.
        for (const ValueKey& k : kValueKeys)
            ASSERT_EQ(handle_.set(k.key, static_cast<int32_t>(k.key) * 10), ENGINE_OK);
        const float threshold = 0.5f;
        ASSERT_EQ(handle_.h.SetConfig(&handle_.h, FR_CFG_THRESHOLD, const_cast<float*>(&threshold)), ENGINE_OK);
        for (const AddressKey& k : kAddressKeys)
            ASSERT_EQ(handle_.setAddress(k.key, at(k.key)), ENGINE_OK);
    }
    void TearDown() override { frWorkers = saved_; }

    // Indexed directly by key, so address keys must stay below the 64 entries of targets_.
    void* at(uint32_t key) { return &targets_[key]; }
    // Must match the key * 10 that SetUp stores: value(21) is 210.
    intptr_t value(uint32_t key) { return static_cast<intptr_t>(key) * 10; }
    intptr_t address(uint32_t key) { return ptr(at(key)); }

    // Sets the operation, processes once and returns the call that was recorded. An empty worker
    // name means that none was reached; the status is left in status_ for the caller.
    Call run(int32_t op, TKF_FRAMEBUFFERTYPE* frame = nullptr)
    {
        EXPECT_EQ(handle_.set(FR_CFG_OPERATION, op), ENGINE_OK);
        // Cleared after the setting and just before Process, so whatever is recorded comes from
        // this one call.
        g_calls.clear();
        status_ = handle_.process(frame);
        EXPECT_LE(g_calls.size(), 1u);
        return g_calls.empty() ? Call{} : g_calls[0];
    }

    Handle handle_;
    char targets_[64] = {};
    OstrelStatus status_ = 0;
    FrWorkers saved_;
};

TEST_F(Dispatch, EachOperationReachesItsWorkerWithItsSettings)
{
    const intptr_t db = address(FR_CFG_DATABASE);
    const intptr_t t = 500;  // threshold 0.5, as recorded
    // The plain numbers are configuration keys, listed in the order of the worker's parameters.
    // Operations 19 and 21 pass key 15 twice, as cluster and as tag, while operation 10 takes them
    // from keys 14 and 15. Operation 8 is missing because it needs a prepared image and a frame;
    // FrameIntake covers it.
    const struct {
        int32_t op;
        Call expected;
    } cases[] = {
        {7, {"Clustering", {db, value(21)}}},
        {9, {"mergeClusterAlgo_kernel", {db, value(6), value(7), address(9), t, address(10), address(11)}}},
        {10, {"appendClusterInfo", {db, address(12), value(13), value(14), value(15)}}},
        {14, {"updateClusterInfo", {db, address(12), value(13), value(16), value(17), value(15)}}},
        {15,
         {"kernelBasedFR", {db, value(26), value(27), address(22), t, address(23), address(24), address(25)}}},
        {16, {"manualClusterMerge", {db, value(28), value(29)}}},
        {17,
         {"kernelBasedFRFromClusterID",
          {db, address(30), value(31), value(26), t, address(23), value(15), address(33)}}},
        {18,
         {"kernelBasedFRFromFeatureVec",
          {db, address(30), value(31), value(26), t, address(23), address(32), address(33)}}},
        {19, {"reCalculateClusterInfo", {db, address(12), value(13), value(15), value(15), value(20)}}},
        {20, {"deleteClusterInfo", {db, value(15)}}},
        {21, {"reCalcClusterInfo", {db, value(15), value(15), value(20)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const Call call = run(c.op);
        EXPECT_EQ(call.worker, c.expected.worker);
        EXPECT_EQ(call.args, c.expected.args);
        EXPECT_EQ(status_, static_cast<OstrelStatus>(100 + c.op));  // the worker's status, unchanged
    }
}

TEST_F(Dispatch, CodesWithoutOperationReturnZero)
{
    // Gaps between the operations, a code after the last one, and both ends of the range. A code
    // without an operation is no error: it returns ENGINE_OK and calls no worker.
    for (int32_t op : {0, 1, 6, 11, 12, 13, 22, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(run(op).worker, "");
        EXPECT_EQ(status_, ENGINE_OK);
    }
}

TEST_F(Dispatch, MergedClustersReachTheWorkerLowerFirst)
{
    ASSERT_EQ(handle_.set(FR_CFG_MERGED_ID_A, 9), ENGINE_OK);
    ASSERT_EQ(handle_.set(FR_CFG_MERGED_ID_B, 4), ENGINE_OK);
    // The identifiers were set as 9 and 4 and arrive as 4 and 9. The table test cannot show this
    // swap, since its values 160 and 170 are already in order.
    Call call = run(14);
    EXPECT_EQ(call.args[3], 4);
    EXPECT_EQ(call.args[4], 9);
    // The comparison is signed: -3 stays in front of 4, whereas an unsigned one would treat it as
    // a huge number and put it last.
    ASSERT_EQ(handle_.set(FR_CFG_MERGED_ID_A, -3), ENGINE_OK);
    call = run(14);
    EXPECT_EQ(call.args[3], -3);
    EXPECT_EQ(call.args[4], 4);
}

TEST_F(Dispatch, DatabaseOperationsNeedNoPreparationAndIgnoreTheFrame)
{
    TkfTestScope scope;
    ASSERT_EQ(handle_.set(FR_CFG_OPERATION, 17), ENGINE_OK);
    EXPECT_EQ(handle_.h.PrepareProcessing(&handle_.h), ENGINE_OK);
    // Preparation allocates nothing for operation 17; the grey image belongs to operation 8.
    EXPECT_EQ(TKF_TestAllocationCalls(), 0u);
    EXPECT_EQ(handle_.fr()->grey, nullptr);
    uint8_t pixels[4] = {1, 2, 3, 4};
    // A well-formed grey frame, so that it is the operation and not a bad frame that leaves grey
    // and framePixels null.
    TKF_FRAMEBUFFERTYPE grey{};
    grey.pixels = pixels;
    grey.width = 2;
    grey.height = 2;
    grey.bitsPerPixel = 1;
    EXPECT_EQ(run(17, &grey).worker, "kernelBasedFRFromClusterID");
    EXPECT_EQ(handle_.fr()->grey, nullptr);
    EXPECT_EQ(handle_.fr()->framePixels, nullptr);
}

// Operation 8's frame intake, with the extraction worker recorded.
class FrameIntake : public Dispatch {
protected:
    void SetUp() override
    {
        // The base class goes first: it stores key * 10 under all value keys, including the
        // operation and the image size that are set to real values next.
        Dispatch::SetUp();
        ASSERT_EQ(handle_.set(FR_CFG_OPERATION, 8), ENGINE_OK);
        ASSERT_EQ(handle_.set(FR_CFG_IMAGE_WIDTH, kW), ENGINE_OK);
        ASSERT_EQ(handle_.set(FR_CFG_IMAGE_HEIGHT, kH), ENGINE_OK);
    }
    // Describes a frame without owning its pixels. Depth 24 stands for three bytes per pixel, and
    // depth 1 for grey with one byte per pixel.
    TKF_FRAMEBUFFERTYPE frame(void* pixels, int32_t bpp, int32_t w = kW, int32_t h = kH)
    {
        TKF_FRAMEBUFFERTYPE f{};
        f.pixels = pixels;
        f.width = w;
        f.height = h;
        f.bitsPerPixel = bpp;
        f.bytesPerLine = 999;  // not used
        return f;
    }
    OstrelStatus prepare() { return handle_.h.PrepareProcessing(&handle_.h); }
    // The width of 5 is chosen to need padding: a colour row has 15 bytes, which a width of 4 with
    // its 12 would not show.
    static constexpr int32_t kW = 5, kH = 3;
};

TEST_F(FrameIntake, ColourFrameIsConvertedWithRowsRoundedToFourBytes)
{
    ASSERT_EQ(prepare(), ENGINE_OK);
    EXPECT_EQ(handle_.fr()->model, &Model[0][0]);
    // 3 x 5 = 15 bytes a row, padded to 16.
    std::vector<uint8_t> rgb(16 * kH, 0xEE);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Colour rows start 16 bytes apart, while the grey rows compared below are packed at
            // kW. The padding keeps its 0xEE, so a conversion that stepped by 15 bytes would read
            // wrong pixels from the second row on.
            uint8_t* p = &rgb[16 * y + 3 * x];
            p[0] = static_cast<uint8_t>(50 * x);
            p[1] = static_cast<uint8_t>(255 - 40 * y);
            p[2] = static_cast<uint8_t>(13 * (x + y));
        }
    TKF_FRAMEBUFFERTYPE f = frame(rgb.data(), 24);
    EXPECT_EQ(handle_.process(&f), 108u);
    // The instance keeps the caller's pointer and not a copy, so the pixels must stay alive while
    // the worker uses them.
    EXPECT_EQ(handle_.fr()->framePixels, rgb.data());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* p = &rgb[16 * y + 3 * x];
            // The weights add up to 16384, which is 2 to the 14th, and 8192 is half of that, for
            // rounding to nearest. Pixel x = 1, y = 0 is (50, 255, 13): 244950 + 2452335 + 24284 +
            // 8192 = 2729761, and shifted by 14 this gives 166.
            const int expected = (4899 * p[0] + 9617 * p[1] + 1868 * p[2] + 8192) >> 14;
            EXPECT_EQ(handle_.fr()->grey[kW * y + x], expected) << x << "," << y;
        }
    // White is 255, not more.
    std::vector<uint8_t> white(16 * kH, 255);
    f = frame(white.data(), 24);
    handle_.process(&f);
    // 255 * 16384 + 8192 is still below 256 * 16384, so the rounding term cannot push white over
    // the byte range.
    for (int i = 0; i < kW * kH; ++i)
        EXPECT_EQ(handle_.fr()->grey[i], 255);
}

TEST_F(FrameIntake, ConversionWithoutTableMemoryGivesTheSameGrey)
{
    TkfTestScope scope;
    ASSERT_EQ(prepare(), ENGINE_OK);
    std::vector<uint8_t> rgb(16 * kH);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 37);
    TKF_FRAMEBUFFERTYPE f = frame(rgb.data(), 24);
    handle_.process(&f);
    const std::vector<uint8_t> withTables(handle_.fr()->grey, handle_.fr()->grey + kW * kH);
    // Wiped so that the second pass has to write the image again; otherwise the result of the
    // first would pass the comparison.
    memset(handle_.fr()->grey, 0, kW * kH);
    // The next allocation is the one for the conversion tables. Without them the conversion must
    // take its other path and still give the same bytes.
    TKF_TestFailAllocation(1, 0);
    handle_.process(&f);
    EXPECT_EQ(std::vector<uint8_t>(handle_.fr()->grey, handle_.fr()->grey + kW * kH), withTables);
}

TEST_F(FrameIntake, GreyFrameIsCopiedOtherDepthsAndNoFrameAreRefused)
{
    ASSERT_EQ(prepare(), ENGINE_OK);
    // Exactly 15 bytes: unlike colour rows, grey rows of width 5 follow each other without
    // padding.
    std::vector<uint8_t> grey(kW * kH);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<uint8_t>(10 + i);
    TKF_FRAMEBUFFERTYPE f = frame(grey.data(), 1);
    EXPECT_EQ(handle_.process(&f), 108u);
    EXPECT_EQ(std::vector<uint8_t>(handle_.fr()->grey, handle_.fr()->grey + kW * kH), grey);

    // A depth it cannot convert, or no frame at all, would leave the grey
    // image as it was and extract from it: refused, nothing extracted.
    std::vector<uint8_t> other(kW * kH, 99);
    for (int depth : {16, 8, 32, 0}) {
        f = frame(other.data(), depth);
        EXPECT_EQ(handle_.process(&f), ENGINE_ERR_BAD_INPUT) << depth;
    }
    EXPECT_EQ(handle_.process(nullptr), ENGINE_ERR_BAD_INPUT);
    // Still the picture with values 10 to 24: none of the refused frames, filled with 99, reached
    // the grey image.
    EXPECT_EQ(std::vector<uint8_t>(handle_.fr()->grey, handle_.fr()->grey + kW * kH), grey);
}

TEST_F(FrameIntake, RefusesWithoutPreparedImageOrWithAnotherSize)
{
    // 128 bytes cover the largest frame tried here, 8 x 3 in colour with 72 bytes, so a frame
    // accepted by mistake would fail the test without reading past the buffer.
    std::vector<uint8_t> rgb(16 * 8, 1);
    TKF_FRAMEBUFFERTYPE f = frame(rgb.data(), 24);
    // Not prepared: no grey image to write.
    EXPECT_EQ(handle_.process(&f), ENGINE_ERR_BAD_INPUT);
    f = frame(rgb.data(), 16);
    EXPECT_EQ(handle_.process(&f), ENGINE_ERR_BAD_INPUT);

    ASSERT_EQ(prepare(), ENGINE_OK);
    // Too wide, too high and too narrow: the size must match exactly, so a smaller frame that
    // would fit is refused too. Both depths are tried because each has its own way into the image.
    for (auto [w, h] : {std::pair{kW + 1, kH}, std::pair{kW, kH + 1}, std::pair{kW - 1, kH}}) {
        f = frame(rgb.data(), 24, w, h);
        EXPECT_EQ(handle_.process(&f), ENGINE_ERR_BAD_INPUT) << w << "x" << h;
        f = frame(rgb.data(), 1, w, h);
        EXPECT_EQ(handle_.process(&f), ENGINE_ERR_BAD_INPUT) << w << "x" << h;
    }
    f = frame(nullptr, 24);
    EXPECT_EQ(handle_.process(&f), ENGINE_ERR_BAD_INPUT);
    // The size setting changed after preparation.
    ASSERT_EQ(handle_.set(FR_CFG_IMAGE_WIDTH, kW + 3), ENGINE_OK);
    // This frame agrees with the new setting of 8 x 3, but the image was prepared for 5 x 3. Its
    // 24 pixels would not fit into 15 bytes, so the new setting alone must not let it in.
    f = frame(rgb.data(), 24, kW + 3, kH);
    EXPECT_EQ(handle_.process(&f), ENGINE_ERR_BAD_INPUT);
    // None of the refusals above went on to the extraction worker.
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(FrameIntake, PreparationWithoutMemory)
{
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    // The grey image is the first allocation of the preparation. After the failure, closing must
    // still succeed and find nothing to free.
    TKF_TestFailAllocation(1, 0);
    EXPECT_EQ(prepare(), ENGINE_ERR_NO_MEMORY);
    EXPECT_EQ(handle_.fr()->grey, nullptr);
    EXPECT_EQ(handle_.h.CloseProcessing(&handle_.h), ENGINE_OK);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
    // A size that cannot be allocated.
    ASSERT_EQ(handle_.set(FR_CFG_IMAGE_WIDTH, -5), ENGINE_OK);
    // A negative width is reported as missing memory, not as bad input, and leaves no image.
    EXPECT_EQ(prepare(), ENGINE_ERR_NO_MEMORY);
    EXPECT_EQ(handle_.fr()->grey, nullptr);
}

TEST_F(FrameIntake, CloseFreesTheImageWhateverTheOperationIsNow)
{
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    ASSERT_EQ(prepare(), ENGINE_OK);
    ASSERT_EQ(prepare(), ENGINE_OK);  // a second preparation replaces the image
    // Two preparations but one more live block: the second released the image of the first.
    EXPECT_EQ(TKF_TestLiveBlocks(), live + 1);
    // Operation 10 needs no image. Closing must go by whether an image exists and not by the
    // current operation, or this one would leak.
    ASSERT_EQ(handle_.set(FR_CFG_OPERATION, 10), ENGINE_OK);
    EXPECT_EQ(handle_.h.CloseProcessing(&handle_.h), ENGINE_OK);
    EXPECT_EQ(handle_.fr()->grey, nullptr);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
    // With grey already null, a second close has nothing to free and still reports success.
    // Handle's destructor relies on this after tests that closed the component themselves.
    EXPECT_EQ(handle_.h.CloseProcessing(&handle_.h), ENGINE_OK);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

TEST(FaceRecognitionComponent, CloseTurnsAPositiveFaceCountIntoMinusOne)
{
    Handle handle;
    // Pairs of the count before and after closing: 3 becomes -1, while 0 and negative counts stay
    // as they are.
    for (auto [count, after] : {std::pair{3, -1}, std::pair{0, 0}, std::pair{-7, -7}}) {
        ASSERT_EQ(handle.set(FR_CFG_IMAGE_FACE_COUNT, count), ENGINE_OK);
        EXPECT_EQ(handle.h.CloseProcessing(&handle.h), ENGINE_OK);
        EXPECT_EQ(handle.fr()->settings.imageFaceCount, after);
    }
}

}  // namespace

TEST(FaceRecognitionComponent, DestructorWithoutCloseReleasesTheGreyImage)
{
    TkfTestScope scope;
    const int64_t live = TKF_TestLiveBlocks();
    // A bare handle, because the Handle helper would call CloseProcessing before the destructor
    // and hide what is tested here.
    ComponentHandle h;
    ASSERT_EQ(FaceRecognition_Create(&h, 24, 24), ENGINE_OK);
    int32_t value = 8;
    ASSERT_EQ(h.SetConfig(&h, FR_CFG_OPERATION, &value), ENGINE_OK);
    // Reusing the variable is fine: SetConfig has already copied the 8 into the settings.
    value = 16;
    ASSERT_EQ(h.SetConfig(&h, FR_CFG_IMAGE_WIDTH, &value), ENGINE_OK);
    ASSERT_EQ(h.SetConfig(&h, FR_CFG_IMAGE_HEIGHT, &value), ENGINE_OK);
    ASSERT_EQ(h.PrepareProcessing(&h), ENGINE_OK);
    // Makes sure that there is an image to release; without one the comparison of live blocks
    // would prove nothing about it.
    ASSERT_NE(static_cast<FaceRecognitionInstance*>(h.instance)->grey, nullptr);
    h.Destructor(&h);
    EXPECT_EQ(h.instance, nullptr);
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}
