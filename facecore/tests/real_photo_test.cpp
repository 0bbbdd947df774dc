// The face library over the real engines and their shipped tables on a real
// photo: the astronaut of the scikit-image sample data (installed, or unpacked
// by test.sh, which names the folder in FACELIB_SKIMAGE_DATA). Without the
// photo the test skips on a developer's machine and fails under CI.
#include <QFileInfo>

#include <cstdlib>
#include <cstdint>

#include "facecore/qfacedetection.h"
#include "ostrel/eyelocator.h"
#include "qfacedatabase_fixture.h"
#include "../../tests/support/test_data.h"

namespace {

QString astronaut()
{
    const QByteArray unpacked = qgetenv("FACELIB_SKIMAGE_DATA");
    for (const QString& dir : {QString::fromLocal8Bit(unpacked), QStringLiteral("/usr/lib/python3/dist-packages/skimage/data")}) {
        const QString path = dir + QStringLiteral("/astronaut.png");
        if (!dir.isEmpty() && QFileInfo::exists(path))
            return path;
    }
    return QString();
}


// Her pupils, read off the photo by eye: (202, 101) and (246, 103).
const QPoint kLeftPupil(202, 101);
const QPoint kRightPupil(246, 103);

// The eye locator's pair for one face, through its component handle; false
// when it finds none.
bool locateEyes(const QImage& photo, const QRect& face, EyePair* eyes)
{
    const QImage rgb = photo.convertToFormat(QImage::Format_RGB888);
    ComponentHandle h{};
    bool found = false;
    if (EyeLocator_Create(&h, 24, 24) == ENGINE_OK) {
        int32_t width = rgb.width(), height = rgb.height(), count = 1;
        FaceRect rect{face.left(), face.top(), face.right() + 1, face.bottom() + 1};
        h.SetConfig(&h, EL_CFG_WIDTH, &width);
        h.SetConfig(&h, EL_CFG_HEIGHT, &height);
        h.SetConfig(&h, EL_CFG_FACE_COUNT, &count);
        h.SetConfig(&h, EL_CFG_FACE_RECTS, &rect);
        TKF_FRAMEBUFFERTYPE in{};
        in.pixels = const_cast<uchar*>(rgb.constBits());
        in.bytesPerLine = rgb.bytesPerLine();
        in.width = width;
        in.height = height;
        in.bitsPerPixel = 24;
        TKF_FRAMEBUFFERTYPE out = in;
        out.pixels = nullptr;
        if (h.PrepareProcessing(&h) == ENGINE_OK && h.Process(&h, &in, nullptr, &out, nullptr) == ENGINE_OK) {
            int32_t pairs = 0;
            int32_t address[sizeof(void*) / sizeof(int32_t)] = {};
            if (h.GetConfig(&h, EL_CFG_FACE_COUNT, &pairs) == ENGINE_OK && pairs == 1 &&
                h.GetConfig(&h, EL_CFG_EYE_PAIRS, address) == ENGINE_OK) {
                *eyes = *static_cast<const EyePair*>(ostrel_read_address(address));
                found = true;
            }
        }
        h.CloseProcessing(&h);
    }
    if (h.Destructor)
        h.Destructor(&h);
    return found;
}

bool near(int x, int y, const QPoint& p)
{
    return std::abs(x - p.x()) <= 6 && std::abs(y - p.y()) <= 6;
}

using RealPhoto = FaceStoreTest;

TEST_F(RealPhoto, TheAstronautsFaceAndEyesAreFoundAndStoredWithFeatures)
{
    const QString path = astronaut();
    FACELIB_REQUIRE_DATA(!path.isEmpty(), "astronaut.png not found (scripts/fetch-test-data.sh unpacks it; "
                                          "FACELIB_SKIMAGE_DATA)");
    const QImage photo(path);
    ASSERT_FALSE(photo.isNull()) << path.toStdString();
    open();

    QFaceDetection detection;
    const QList<QFaceInfo> found = detection.detectFaces(photo, nullptr);
    ASSERT_FALSE(found.isEmpty()) << "the shipped detector tables find no face in " << path.toStdString();

    // Her face holds both pupils, and the eye locator puts its pair on them.
    int faces = 0, withFeatures = 0;
    for (const QFaceInfo& f : found) {
        const QRect r = f.faceCoordinates();
        if (r.contains(kLeftPupil) && r.contains(kRightPupil) && r.width() >= 70 && r.width() <= 180) {
            ++faces;
            EyePair eyes{};
            ASSERT_TRUE(locateEyes(photo, r, &eyes)) << "no eyes in her face";
            EXPECT_TRUE(near(eyes.leftX, eyes.leftY, kLeftPupil)) << eyes.leftX << "," << eyes.leftY;
            EXPECT_TRUE(near(eyes.rightX, eyes.rightY, kRightPupil)) << eyes.rightX << "," << eyes.rightY;
        }
        QFaceInfo face(photo, r);
        withFeatures += store->addFaceforClustering(path, &face) ? 1 : 0;
    }
    EXPECT_EQ(faces, 1) << "the detector finds her face once";
    // Stored with features: the eye locator found both eyes of the face.
    EXPECT_GE(withFeatures, 1) << "no face of " << path.toStdString() << " got its eyes and features";
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE Data IS NOT NULL")).toInt(), withFeatures);
    EXPECT_EQ(store->clusterId(path).size(), found.size());
}

} // namespace
