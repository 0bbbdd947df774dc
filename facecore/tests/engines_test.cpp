// The bridge and the detection pipeline over the real engines.
#include "facecore/qfacedetection.h"
#include "facecore/qimagealgo_wrapped.h"

#include <gtest/gtest.h>

#include "tkf_testing.h"

namespace {

// Each test must end with as many live blocks as it began with. Engines, bridges and images are
// locals of the test body, so they are gone before TearDown compares the counts.
class RealEngines : public ::testing::Test {
protected:
    void SetUp() override { liveBefore = TKF_TestLiveBlocks(); }
    void TearDown() override { EXPECT_EQ(TKF_TestLiveBlocks(), liveBefore) << "engine or bridge blocks leaked"; }

    TkfTestScope scope;
    int64_t liveBefore = 0;
};

QImage flat(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

// Both frames describe the image without copying it, so the image must outlive them. The output
// frame gets the same geometry but null pixels.
void framesOf(const QImage& rgb888, TKF_FRAMEBUFFERTYPE* in, TKF_FRAMEBUFFERTYPE* out)
{
    *in = TKF_FRAMEBUFFERTYPE{};
    in->pixels = const_cast<uchar*>(rgb888.constBits());
    in->bytesPerLine = rgb888.bytesPerLine();
    in->width = rgb888.width();
    in->height = rgb888.height();
    in->bitsPerPixel = 24;
    *out = *in;
    out->pixels = nullptr;
}

}  // namespace

TEST_F(RealEngines, FlatImagesHaveNoFacesAndLeaveNothingBehind)
{
    QFaceDetection detection;
    // QImage pads rows to 4 bytes: 642 pixels need 1926 bytes and take 1928, 97 need 291 and take
    // 292, while 1280 need 3840 and no padding.
    for (const QSize size : {QSize(642, 480), QSize(1280, 960), QSize(97, 61)}) {
        SCOPED_TRACE(size.width());
        EXPECT_TRUE(detection.detectFaces(flat(size.width(), size.height(), qRgb(128, 128, 128)), nullptr).isEmpty());
    }
    // Still detecting: no run failed.
    QList<int> ids;
    FaceCordsInfo coords = {nullptr, 0};
    QFaceDetection_Impl impl;
    EXPECT_TRUE(impl.detectFaces(flat(64, 64, qRgb(200, 150, 120)), nullptr, &ids, &coords).isEmpty());
    EXPECT_EQ(coords.count, 0);
    // TKF_free takes the address of a void pointer, hence the copy. Without this call the block
    // would count as leaked in TearDown.
    void* rects = coords.rects;
    TKF_free(&rects);
}

TEST_F(RealEngines, FeatureStepWithoutEyesEndsAsBadInput)
{
    QImageAlgo_wrapped bridge(3);
    ASSERT_EQ(bridge.geterror(), 0);
    const QImage image = flat(200, 200, qRgb(90, 90, 90));
    TKF_FRAMEBUFFERTYPE in, out;
    framesOf(image, &in, &out);
    // Twice: both engines were closed after the first call.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(static_cast<uint32_t>(bridge.ExtraceFeatureNormalized(&in, &out, QRect(50, 50, 100, 100))),
                  ENGINE_ERR_BAD_INPUT);
}

TEST_F(RealEngines, FailedEngineCreationIsRecordedAndTornDown)
{
    // Allocation 1 is the feature buffer, 2 the handle, 3 the engine's instance.
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        // The failure is armed just before the constructor and reset right after it, so nothing
        // but the construction runs short of memory.
        TKF_TestFailAllocation(3, 0);
        QImageAlgo_wrapped bridge(mode);
        TKF_TestReset();
        EXPECT_EQ(static_cast<uint32_t>(bridge.geterror()), ENGINE_ERR_NO_MEMORY);
    }
    TKF_TestFailAllocation(3, 0);
    QFaceDetection detection;
    TKF_TestReset();
    EXPECT_TRUE(detection.detectFaces(flat(640, 480, qRgb(128, 128, 128)), nullptr).isEmpty());
}
