// The detection pipeline over the scriptable stub detector.
#include "facecore/qfacedetection.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ostrel/facedetection.h"
#include "stubs/stub_engines.h"
#include "stubs/stub_fixture.h"

namespace {

using Calls = std::vector<std::string>;
// The log of one complete detection. Creation is missing because the detector is made once, with
// the detection object. Both reads appear even when one of them fails, and the close ends failed
// runs too.
const Calls kDetectorRun = {"FD.Prepare", "FD.Process", "FD.Get 0x20000009", "FD.Get 0x2000000a", "FD.Close"};

// Opaque pixels that differ from column to column and row to row.
QImage pattern(int w, int h, QImage::Format format)
{
    // Drawn in RGB32, where setPixel takes a colour, and converted afterwards, so that each format
    // shows the same picture.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 0xff, (y * 3) & 0xff, (x + y) & 0xff));
    return image.convertToFormat(format);
}

// The image's rows packed to 3 x width bytes, as the detector reads them.
std::vector<uint8_t> packedRows(const QImage& rgb888)
{
    std::vector<uint8_t> bytes;
    // QImage pads its lines to a multiple of four bytes: 642 RGB888 pixels take 1926 bytes in a
    // line of 1928. Copying 3 x width bytes per line leaves the padding out.
    for (int y = 0; y < rgb888.height(); ++y) {
        const uint8_t* line = rgb888.constScanLine(y);
        bytes.insert(bytes.end(), line, line + 3 * rgb888.width());
    }
    return bytes;
}

class Detection : public StubEngineTest {};

}  // namespace

// A width of 642 is cut to 640 by dropping the two rightmost columns. A line then has 640 x 3 =
// 1920 bytes, already a multiple of four, so it needs no padding.
TEST_F(Detection, WidthIsCutToAMultipleOfFour)
{
    QFaceDetection detection;
    stub::detector().faces = {{1, 2, 30, 40}};
    const QImage image = pattern(642, 480, QImage::Format_RGB888);

    const QList<QFaceInfo> faces = detection.detectFaces(image, nullptr);

    const stub::DetectorScript& fd = stub::detector();
    ASSERT_EQ(fd.processCalls, 1);
    EXPECT_EQ(fd.input.width, 640);
    EXPECT_EQ(fd.input.height, 480);
    EXPECT_EQ(fd.input.bytesPerLine, 1920);
    EXPECT_EQ(fd.input.bitsPerPixel, 24);
    // The OR is zero only if each of these words is zero, so one check covers them all.
    EXPECT_EQ(fd.input.word1 | fd.input.word2 | fd.input.word3 | fd.input.word5 | fd.input.word6 | fd.input.word7 |
                  fd.input.word11,
              0);
    const QImage left = image.copy(0, 0, 640, 480);
    EXPECT_EQ(fd.pixels, packedRows(left));
    // The output record: the same words with a null pixel pointer.
    ASSERT_TRUE(fd.outputGiven);
    EXPECT_EQ(fd.output.pixels, nullptr);
    EXPECT_EQ(fd.output.width, 640);
    EXPECT_EQ(fd.output.height, 480);
    EXPECT_EQ(fd.output.bytesPerLine, 1920);
    EXPECT_EQ(fd.output.bitsPerPixel, 24);

    ASSERT_EQ(faces.size(), 1);
    // The face carries the cropped picture, the same one the detector saw, and not the 642-pixel
    // original.
    EXPECT_EQ(faces[0].image().size(), QSize(640, 480));
    EXPECT_EQ(faces[0].image().format(), QImage::Format_RGB888);
    EXPECT_EQ(faces[0].image(), left);
}

TEST_F(Detection, PackedRgb888GoesToTheDetectorWithoutACopy)
{
    QFaceDetection detection;
    const QImage image = pattern(640, 480, QImage::Format_RGB888);
    // Equal pointers prove that the detector read the caller's own pixels. constBits is needed
    // here, since bits could detach the image and change the address. At 640 pixels the lines have
    // no padding, so the buffer can be passed on as it is.
    const uchar* bits = image.constBits();
    detection.detectFaces(image, nullptr);
    EXPECT_EQ(stub::detector().input.pixels, static_cast<const void*>(bits));
    EXPECT_EQ(image.constBits(), bits);
}

TEST_F(Detection, OtherFormatsAndStridesArePackedFirst)
{
    const QImage rgb32 = pattern(640, 480, QImage::Format_RGB32);
    // RGB888 over an external buffer whose lines carry 8 spare bytes.
    const QImage packed = pattern(320, 200, QImage::Format_RGB888);
    // 968 bytes per line, still a multiple of four as QImage requires for an external buffer. The
    // filler 0xee would show up among the detector's pixels if the spare bytes were read as
    // picture data.
    const int stride = 320 * 3 + 8;
    std::vector<uchar> buffer(size_t(stride) * 200, 0xee);
    for (int y = 0; y < 200; ++y)
        std::memcpy(buffer.data() + y * stride, packed.constScanLine(y), 320 * 3);
    // This image only refers to the buffer, which must outlive it and whatever shares its data.
    const QImage padded(buffer.data(), 320, 200, stride, QImage::Format_RGB888);

    const struct {
        const char* name;
        QImage image;
        QImage expected;
    } cases[] = {
        {"RGB32", rgb32, rgb32.convertToFormat(QImage::Format_RGB888)},
        {"grey", pattern(64, 48, QImage::Format_Grayscale8),
         pattern(64, 48, QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB888)},
        {"padded RGB888", padded, packed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stub's script and call log are shared by all cases, so they are cleared before a new
        // detection object is built.
        stub::reset();
        stub::detector().faces = {{5, 5, 20, 20}};
        QFaceDetection detection;
        const QList<QFaceInfo> faces = detection.detectFaces(c.image, nullptr);
        const stub::DetectorScript& fd = stub::detector();
        EXPECT_EQ(fd.input.width, c.expected.width());
        EXPECT_EQ(fd.input.bytesPerLine, 3 * c.expected.width());
        EXPECT_EQ(fd.pixels, packedRows(c.expected));
        ASSERT_EQ(faces.size(), 1);
        EXPECT_EQ(faces[0].image(), c.expected);
    }
}

TEST_F(Detection, DetectorBoxesBecomeOnePixelSmallerFaceRectangles)
{
    // The implementation class is called directly because it hands out the face ids and the raw
    // boxes.
    QFaceDetection_Impl impl;
    stub::detector().faces = {{10, 20, 49, 59}, {100, 110, 180, 200}};
    FaceCordsInfo coords = {nullptr, 0};
    QList<int> ids;

    const QList<QFaceInfo> faces = impl.detectFaces(pattern(320, 240, QImage::Format_RGB888), nullptr, &ids, &coords);

    EXPECT_EQ(stub::calls(), Calls({"FD.Create", "FD.Prepare", "FD.Process", "FD.Get 0x20000009",
                                    "FD.Get 0x2000000a", "FD.Close"}));
    ASSERT_EQ(faces.size(), 2);
    // The detector's right and bottom edges lie just outside the face, while QRect counts its
    // corner points as inside. Subtracting one keeps the size: 49 - 10 = 39 pixels, and the QRect
    // from 10 to 48 is also 39 wide.
    EXPECT_EQ(faces[0].faceCoordinates(), QRect(QPoint(10, 20), QPoint(48, 58)));
    EXPECT_EQ(faces[0].faceCoordinates().width(), 39);
    EXPECT_EQ(faces[0].faceCoordinates().height(), 39);
    EXPECT_EQ(faces[1].faceCoordinates(), QRect(QPoint(100, 110), QPoint(179, 199)));
    EXPECT_EQ(faces[0].clusterId(), -1);
    EXPECT_EQ(ids, QList<int>({0, 0}));
    // coords holds the bridge's own copy of the detector's boxes, which outlives the detector's close.
    ASSERT_EQ(coords.count, 2);
    ASSERT_NE(coords.rects, nullptr);
    EXPECT_EQ(coords.rects[1].x2, 180);
    EXPECT_EQ(coords.rects[1].y2, 200);
    // The caller owns the copied boxes and has to free them, or the block leaks. TKF_free takes
    // the address of a void pointer, hence the local variable; coords.rects must not be used
    // afterwards.
    void* rects = coords.rects;
    TKF_free(&rects);
}

// A null image, an image of zero width and a call with a store each end before the detector is
// prepared. A face is scripted all the same, so an empty list cannot come from a detector that
// found nothing.
TEST_F(Detection, UnusableInputGivesAnEmptyListWithoutEngineCalls)
{
    QFaceDetection detection;
    int storage = 0;
    QFaceDataBase* store = reinterpret_cast<QFaceDataBase*>(&storage);  // never dereferenced
    stub::detector().faces = {{10, 20, 49, 59}};
    // Building the detection object already logged the detector's creation, which would spoil the
    // check for an empty log.
    stub::calls().clear();
    EXPECT_TRUE(detection.detectFaces(QImage(), nullptr).isEmpty());
    EXPECT_TRUE(detection.detectFaces(QImage(0, 10, QImage::Format_RGB888), nullptr).isEmpty());
    EXPECT_TRUE(detection.detectFaces(pattern(640, 480, QImage::Format_RGB888), store).isEmpty());
    EXPECT_TRUE(detection.detectFaces(pattern(642, 480, QImage::Format_RGB32), store).isEmpty());
    EXPECT_TRUE(stub::calls().empty());
    // None of these is an error: the next detection runs.
    EXPECT_EQ(detection.detectFaces(pattern(64, 64, QImage::Format_RGB888), nullptr).size(), 1);
}

// A failing step skips the steps that depend on it but not the close, as the expected calls show:
// after a failed preparation there is no processing, yet the close still follows. Each case then
// runs the same object again to show that no failure sticks.
TEST_F(Detection, AFailedRunEndsThatDetectionOnly)
{
    struct Case {
        const char* name;
        void (*script)();
        uint64_t failingAllocation;  // 0: none; counted from the detection's start
        Calls calls;
    };
    const Case cases[] = {
        {"preparation fails", [] { stub::detector().prepare = ENGINE_ERR_NO_MEMORY; }, 0, {"FD.Prepare", "FD.Close"}},
        {"processing fails", [] { stub::detector().process = ENGINE_ERR_NO_MEMORY; }, 0,
         {"FD.Prepare", "FD.Process", "FD.Close"}},
        {"face count unreadable", [] { stub::detector().getCount = ENGINE_ERR_UNKNOWN_KEY; }, 0, kDetectorRun},
        {"face array unreadable", [] { stub::detector().getRects = ENGINE_ERR_UNKNOWN_KEY; }, 0, kDetectorRun},
        {"faces without an array", [] { stub::detector().nullRects = true; }, 0, kDetectorRun},
        {"negative face count",
         [] {
             // The override separates the reported count from the single scripted box, so the
             // count alone has to be rejected.
             stub::detector().overrideCount = true;
             stub::detector().count = -3;
         },
         0, kDetectorRun},
        {"face count beyond any copy",
         [] {
             stub::detector().overrideCount = true;
             // This count times the size of a box no longer fits in 32 bits, so the copy has to
             // fail instead of being made too small.
             stub::detector().count = 0x7fffffff;
         },
         0, kDetectorRun},
        // Allocation 1 is the stub detector's work buffer, 2 the bridge's copy of the faces.
        {"copy of the faces not allocated", [] {}, 2, kDetectorRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub::reset();
        QFaceDetection detection;
        stub::detector().faces = {{10, 20, 49, 59}};
        // The script runs after the detection object is built, so the fault hits the run and not
        // the detector's creation.
        c.script();
        stub::calls().clear();
        if (c.failingAllocation)
            TKF_TestFailAllocation(c.failingAllocation, 0);
        EXPECT_TRUE(detection.detectFaces(pattern(640, 480, QImage::Format_RGB888), nullptr).isEmpty());
        TKF_TestReset();
        EXPECT_EQ(stub::calls(), c.calls);
        // An empty list is also the normal result for a picture without faces; only the status
        // tells the two apart.
        EXPECT_NE(detection.lastDetectionStatus(), 0) << "the failure is reported";

        // The detector works again, and so does the same detection object.
        const std::vector<FaceRect> faces = stub::detector().faces;
        // The reset removes the fault but also the scripted boxes, which is why they were copied
        // first. It empties the call log as well, so the log ends up with exactly the two runs
        // that follow.
        stub::reset();
        stub::detector().faces = faces;
        EXPECT_EQ(detection.detectFaces(pattern(640, 480, QImage::Format_RGB888), nullptr).size(), 1);
        EXPECT_EQ(detection.lastDetectionStatus(), 0);
        EXPECT_EQ(detection.detectFaces(pattern(320, 240, QImage::Format_RGB32), nullptr).size(), 1);
        Calls twice = kDetectorRun;
        twice.insert(twice.end(), kDetectorRun.begin(), kDetectorRun.end());
        EXPECT_EQ(stub::calls(), twice);
    }
}

// Copying zero boxes asks for a block of size zero, for which null is a valid answer and not a
// lack of memory. The detection runs once with that answer forced and once without, and then has
// to find a face as usual.
TEST_F(Detection, NoFacesIsNotAFailure)
{
    QFaceDetection detection;
    TKF_TestZeroSizeReturnsNull(1);  // the copy of no faces may come back null
    EXPECT_TRUE(detection.detectFaces(pattern(640, 480, QImage::Format_RGB888), nullptr).isEmpty());
    TKF_TestReset();
    EXPECT_TRUE(detection.detectFaces(pattern(640, 480, QImage::Format_RGB888), nullptr).isEmpty());
    stub::detector().faces = {{10, 20, 49, 59}};
    EXPECT_EQ(detection.detectFaces(pattern(640, 480, QImage::Format_RGB888), nullptr).size(), 1);
}

TEST_F(Detection, FailedDetectorCreationMakesEveryDetectionEmpty)
{
    TKF_TestFailAllocation(3, 0);  // buffer, handle, then the detector's instance
    QFaceDetection detection;
    // Allocation works again from here on, so the empty result below comes from the missing
    // detector and not from a second failure. The face is scripted for the same reason.
    TKF_TestReset();
    stub::detector().faces = {{10, 20, 49, 59}};
    stub::calls().clear();
    EXPECT_TRUE(detection.detectFaces(pattern(640, 480, QImage::Format_RGB888), nullptr).isEmpty());
    EXPECT_TRUE(stub::calls().empty());
}
