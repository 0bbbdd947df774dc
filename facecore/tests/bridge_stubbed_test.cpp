// The engine bridge over the scriptable stub engines: construction, tear-down
// and the eye and feature cycle.
#include "facecore/qimagealgo_wrapped.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ostrel/eyelocator.h"
#include "ostrel/facerecognition.h"
#include "stubs/stub_engines.h"
#include "stubs/stub_fixture.h"

namespace {

using Calls = std::vector<std::string>;

// The frames built here borrow this object's pixel array instead of owning one, so they must not
// outlive the test that made them.
class Bridge : public StubEngineTest {
protected:
    // A 100 x 80 RGB888 frame (the stubs do not read its pixels).
    void frames(TKF_FRAMEBUFFERTYPE* in, TKF_FRAMEBUFFERTYPE* out)
    {
        // Zeroing first gives every field not assigned below a defined value before the struct is
        // copied to the output frame.
        std::memset(in, 0, sizeof *in);
        in->pixels = pixels;
        // 100 pixels of 3 bytes each, with no padding at the end of a row.
        in->bytesPerLine = 300;
        in->width = 100;
        in->height = 80;
        in->bitsPerPixel = 24;
        *out = *in;
        // The output keeps the input's geometry but has no pixels. The bridge takes width and
        // height from the input frame only.
        out->pixels = nullptr;
    }

    uint8_t pixels[300 * 80] = {};
};

// The two feature arrays follow different patterns (index 0 holds -300 in one and 0 in the other),
// so swapped halves would fail the byte comparison. Both norms are exact in binary floating point.
NormFData scriptedRecord()
{
    NormFData record{};
    record.norm1 = 12.5f;
    record.norm2 = 13.25f;
    for (int i = 0; i < FR_FEATURE_LENGTH; ++i) {
        record.feature[i] = static_cast<int16_t>(i - 300);
        record.mirroredFeature[i] = static_cast<int16_t>(7 * i);
    }
    return record;
}

// Width, height, face count and face rectangles, in the order the bridge sets them. All four are
// logged even when the first is refused, because the bridge ORs the statuses together and checks
// them only after the last call.
const Calls kElSettings = {"EL.Set 0x20000002", "EL.Set 0x20000003", "EL.Set 0x20000004", "EL.Set 0x20000005"};
// Operation, feature output, image width, image height, face count and eye pairs. As with the eye
// locator, a refusal does not cut the sequence short.
const Calls kFrSettings = {"FR.Set 0x1", "FR.Set 0x12", "FR.Set 0x22", "FR.Set 0x23", "FR.Set 0x24", "FR.Set 0x25"};

Calls concat(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

// Each bridge lives in its own block, so its destructor has logged its calls before the next one
// is constructed. The single log at the end therefore shows creation and tear-down order together.
TEST_F(Bridge, ModesCreateTheirEnginesAndTearDownInOrder)
{
    {
        QImageAlgo_wrapped none;
        EXPECT_EQ(none.geterror(), 0);
        EXPECT_EQ(none.normalizedFeatureData(), nullptr);
    }
    {
        QImageAlgo_wrapped detector(1);
        EXPECT_EQ(detector.geterror(), 0);
        EXPECT_NE(detector.normalizedFeatureData(), nullptr);
    }
    {
        QImageAlgo_wrapped store(3);
        EXPECT_EQ(store.geterror(), 0);
    }
    {
        QImageAlgo_wrapped unknown(2);  // creates nothing
        EXPECT_EQ(unknown.geterror(), 0);
    }
    // The default bridge and mode 2 leave no entries. In mode 3 the eye locator comes before the
    // recognition engine both when creating and when destroying.
    EXPECT_EQ(stub::calls(), Calls({"FD.Create", "FD.Destroy", "EL.Create", "FR.Create", "EL.Destroy", "FR.Destroy"}));
}

TEST_F(Bridge, AllocationFailuresDuringConstruction)
{
    struct Case {
        int mode;
        uint64_t failing;  // allocation that fails: 1 buffer, 2 handle, 3 instance, 4 second handle, 5 its instance
        int32_t error;
        Calls calls;
    };
    const int32_t noMemory = static_cast<int32_t>(ENGINE_ERR_NO_MEMORY);
    // A failed buffer gives -1 because the constructor returns before it creates any handle. A
    // failed handle gives the engine's memory code and no Create entry. A failed instance logs
    // Create and also Destroy, since the handle exists by then and the bridge's destructor still
    // calls its Destructor.
    const Case cases[] = {
        {1, 1, -1, {}},
        {3, 1, -1, {}},
        {1, 2, noMemory, {}},
        {1, 3, noMemory, {"FD.Create", "FD.Destroy"}},
        {3, 2, noMemory, {}},
        {3, 3, noMemory, {"EL.Create", "EL.Destroy"}},  // no recognition handle after a failed eye locator
        {3, 4, noMemory, {"EL.Create", "EL.Destroy"}},
        {3, 5, noMemory, {"EL.Create", "FR.Create", "EL.Destroy", "FR.Destroy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", failing allocation " << c.failing);
        stub::reset();
        {
            // The failure is armed just before construction and lifted right after it, so only the
            // constructor's own allocations are counted.
            TKF_TestFailAllocation(c.failing, 0);
            QImageAlgo_wrapped bridge(c.mode);
            TKF_TestReset();
            EXPECT_EQ(bridge.geterror(), c.error);
            if (c.error == -1) {
                EXPECT_EQ(bridge.normalizedFeatureData(), nullptr);
            }
            // A bridge without its engines refuses the feature step without calling any engine.
            if (c.mode == 3) {
                TKF_FRAMEBUFFERTYPE in, out;
                frames(&in, &out);
                EXPECT_EQ(bridge.ExtraceFeatureNormalized(&in, &out, QRect(10, 10, 50, 50)), noMemory);
            }
        }
        // Checked after the inner block so that the destructor's calls are in the log. A Close
        // entry here would mean the refused feature step had reached an engine.
        EXPECT_EQ(stub::calls(), c.calls);
    }
}

TEST_F(Bridge, FeatureCycleDrivesBothEnginesInOrder)
{
    QImageAlgo_wrapped bridge(3);
    ASSERT_EQ(bridge.geterror(), 0);
    // Drops the Create entries, leaving only the feature cycle in the log.
    stub::calls().clear();
    stub::eyeLocator().eyes = {30, 40, 60, 41};
    stub::recognition().record = scriptedRecord();
    TKF_FRAMEBUFFERTYPE in, out;
    frames(&in, &out);

    // QRect corners are inclusive: right 69 and bottom 79 reach the eye locator as 70 and 80.
    const QRect face(QPoint(10, 20), QPoint(69, 79));
    ASSERT_EQ(bridge.ExtraceFeatureNormalized(&in, &out, face), 0);

    // The eye locator is closed only after recognition has processed, because the eye pair array
    // it hands over is valid only until that close.
    EXPECT_EQ(stub::calls(), concat({kElSettings,
                                     {"EL.Prepare", "EL.Process", "EL.Get 0x20000006", "EL.Get 0x20000004"},
                                     kFrSettings,
                                     {"FR.Prepare", "FR.Process", "EL.Close", "FR.Close"}}));
    // The eye locator got the frame size, one face, and a rectangle one past the face.
    const stub::EyeLocatorScript& el = stub::eyeLocator();
    EXPECT_EQ(el.width, 100);
    EXPECT_EQ(el.height, 80);
    EXPECT_EQ(el.faceCount, 1);
    EXPECT_EQ(el.rectAtProcess.x1, 10);
    EXPECT_EQ(el.rectAtProcess.y1, 20);
    EXPECT_EQ(el.rectAtProcess.x2, 70);
    EXPECT_EQ(el.rectAtProcess.y2, 80);
    EXPECT_EQ(el.input.pixels, static_cast<void*>(pixels));

    // Operation 8 on the eye pair, written into the bridge's own feature buffer.
    const stub::RecognitionScript& fr = stub::recognition();
    EXPECT_EQ(fr.operation, FR_OP_EXTRACT_FEATURE_NORM);
    EXPECT_EQ(fr.width, 100);
    EXPECT_EQ(fr.height, 80);
    EXPECT_EQ(fr.faceCount, 1);
    EXPECT_EQ(fr.outputAddress, static_cast<void*>(bridge.normalizedFeatureData()));
    // Addresses travel whole (pointer-sized): the eye locator's array reached the recognition engine.
    EXPECT_EQ(fr.eyesAddress, el.pairsAddress);
    EXPECT_EQ(fr.eyesAtProcess.leftX, 30);
    EXPECT_EQ(fr.eyesAtProcess.rightY, 41);
    const NormFData expected = scriptedRecord();
    EXPECT_EQ(std::memcmp(bridge.normalizedFeatureData(), &expected, sizeof expected), 0);
    // The eye pair outlives the eye locator's close.
    EyePair eyes{};
    ASSERT_TRUE(bridge.lastEyePair(&eyes));
    EXPECT_EQ(eyes.leftX, 30);
    EXPECT_EQ(eyes.leftY, 40);
    EXPECT_EQ(eyes.rightX, 60);
    EXPECT_EQ(eyes.rightY, 41);

    // A face reaching the end of the int range keeps its edge there.
    ASSERT_EQ(bridge.ExtraceFeatureNormalized(&in, &out, QRect(QPoint(10, 20), QPoint(INT32_MAX, INT32_MAX))), 0);
    EXPECT_EQ(el.rectAtProcess.x2, INT32_MAX);
    EXPECT_EQ(el.rectAtProcess.y2, INT32_MAX);

    // The next face without eyes reports none, not the previous pair.
    stub::eyeLocator().eyesFound = false;
    // With no eyes the face count passed on is 0. The bridge still runs the recognition engine,
    // and the error comes from there.
    EXPECT_EQ(static_cast<OstrelStatus>(bridge.ExtraceFeatureNormalized(&in, &out, face)), ENGINE_ERR_BAD_INPUT);
    EXPECT_FALSE(bridge.lastEyePair(&eyes));
}

TEST_F(Bridge, FeatureCycleFailuresCloseBothEngines)
{
    const OstrelStatus refused = ENGINE_ERR_KEY_REFUSED;
    const OstrelStatus noMemory = ENGINE_ERR_NO_MEMORY;
    const OstrelStatus badInput = ENGINE_ERR_BAD_INPUT;
    const Calls closes = {"EL.Close", "FR.Close"};
    const Calls elRun = {"EL.Prepare", "EL.Process", "EL.Get 0x20000006", "EL.Get 0x20000004"};
    struct Case {
        const char* name;
        void (*script)();
        OstrelStatus result;
        Calls calls;
        bool eyes = false;  // the eye pair is still reported
    };
    // When the eye pair address cannot be read, the failed status is carried through the six
    // recognition settings and stops the run before FR.Prepare. Rows marked true fail after the
    // eye pair was copied, so it is still reported.
    const Case cases[] = {
        {"first eye-locator setting refused", [] { stub::eyeLocator().setStatus[EL_CFG_WIDTH] = ENGINE_ERR_KEY_REFUSED; },
         refused, concat({kElSettings, closes})},
        {"eye-locator preparation fails", [] { stub::eyeLocator().prepare = ENGINE_ERR_NO_MEMORY; }, noMemory,
         concat({kElSettings, {"EL.Prepare"}, closes})},
        {"eye-locator processing fails", [] { stub::eyeLocator().process = ENGINE_ERR_NO_MEMORY; }, noMemory,
         concat({kElSettings, {"EL.Prepare", "EL.Process"}, closes})},
        {"eye pair address unreadable", [] { stub::eyeLocator().getPairs = ENGINE_ERR_UNKNOWN_KEY; },
         ENGINE_ERR_UNKNOWN_KEY, concat({kElSettings, elRun, kFrSettings, closes})},
        {"recognition setting refused", [] { stub::recognition().setStatus[FR_CFG_EYE_PAIRS] = ENGINE_ERR_KEY_REFUSED; },
         refused, concat({kElSettings, elRun, kFrSettings, closes}), true},
        {"recognition preparation fails", [] { stub::recognition().prepare = ENGINE_ERR_NO_MEMORY; }, noMemory,
         concat({kElSettings, elRun, kFrSettings, {"FR.Prepare"}, closes}), true},
        {"recognition processing fails", [] { stub::recognition().process = ENGINE_ERR_NO_MEMORY; }, noMemory,
         concat({kElSettings, elRun, kFrSettings, {"FR.Prepare", "FR.Process"}, closes}), true},
        {"no eyes found", [] { stub::eyeLocator().eyesFound = false; }, badInput,
         concat({kElSettings, elRun, kFrSettings, {"FR.Prepare", "FR.Process"}, closes})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub::reset();
        // Constructed before the script is applied, so the scripted failure meets only the feature
        // step.
        QImageAlgo_wrapped bridge(3);
        c.script();
        stub::recognition().record = scriptedRecord();
        NormFData before;
        // A fill that differs from both zeros and the scripted record shows whether the buffer was
        // written at all.
        std::memset(&before, 0x5a, sizeof before);
        std::memcpy(bridge.normalizedFeatureData(), &before, sizeof before);
        stub::calls().clear();
        TKF_FRAMEBUFFERTYPE in, out;
        frames(&in, &out);

        EXPECT_EQ(static_cast<OstrelStatus>(bridge.ExtraceFeatureNormalized(&in, &out, QRect(10, 10, 50, 50))),
                  c.result);
        EXPECT_EQ(stub::calls(), c.calls);
        EXPECT_EQ(std::memcmp(bridge.normalizedFeatureData(), &before, sizeof before), 0) << "no new record";
        EXPECT_EQ(bridge.geterror(), 0) << "a failed feature step is not latched";
        EyePair eyes{};
        EXPECT_EQ(bridge.lastEyePair(&eyes), c.eyes);
    }
}

TEST_F(Bridge, ErrorAndTableAccessors)
{
    QImageAlgo_wrapped bridge(3);
    bridge.SetTable(QStringLiteral("Table5"));
    bridge.seterror(-7);
    EXPECT_EQ(bridge.geterror(), -7);
    // Not a detection bridge: the detection run does nothing.
    FaceCordsInfo coords = {nullptr, 0};
    stub::calls().clear();
    // The mode check returns 0 before the detector or the coordinates are touched, and the -7 set
    // above does not show through.
    EXPECT_EQ(bridge.GetFaceCordinates(&coords), 0);
    EXPECT_TRUE(stub::calls().empty());
    EXPECT_EQ(coords.rects, nullptr);
}
