// facescan's detect pieces over the face library built on scriptable stub
// engines: the faces come from the pipeline, the eyes and norms from its
// eye and feature step, and the JSON line maps them to the file's pixels.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "detect.h"
#include "facecore/qimagealgo_wrapped.h"
#include "stubs/stub_engines.h"

namespace {

// The JSON line that detect prints for these faces.
QByteArray detectLine(const QString& path, const facescan::DetectInput& input,
                      const std::vector<facescan::ScannedFace>& faces, bool features)
{
    return QJsonDocument(facescan::detectObject(path, input, faces, features)).toJson(QJsonDocument::Compact) + "\n";
}

class DetectStubbed : public ::testing::Test {
protected:
    void SetUp() override
    {
        stub::reset();
        stub::detector().faces = {{10, 20, 49, 59}};
        stub::eyeLocator().eyes = {20, 30, 40, 31};
        stub::recognition().record.norm1 = 12.5f;
        stub::recognition().record.norm2 = 1013.25f;
    }
    void TearDown() override { stub::reset(); }

    static QImage image()
    {
        QImage rgb(640, 480, QImage::Format_RGB888);
        rgb.fill(qRgb(90, 100, 110));
        return rgb;
    }
};

} // namespace

TEST_F(DetectStubbed, FacesEyesAndNormsOfEachFace)
{
    QImageAlgo_wrapped bridge(3);
    std::vector<facescan::ScannedFace> faces;
    QString error;
    ASSERT_TRUE(facescan::scanFaces(image(), &bridge, &faces, &error));
    ASSERT_EQ(faces.size(), 1u);
    // The detector's box as it reported it; the eye locator got the pipeline's
    // one pixel smaller face, read one past: the same corners.
    EXPECT_EQ(faces[0].box, QRect(QPoint(10, 20), QPoint(49, 59)));
    EXPECT_EQ(stub::eyeLocator().rectAtProcess.x2, 49);
    EXPECT_EQ(stub::eyeLocator().rectAtProcess.y2, 59);
    EXPECT_TRUE(faces[0].hasEyes);
    EXPECT_EQ(faces[0].leftEye, QPoint(20, 30));
    EXPECT_EQ(faces[0].rightEye, QPoint(40, 31));
    EXPECT_TRUE(faces[0].hasNorms);

    // A 1280 x 960 file decoded at half size: coordinates double.
    facescan::DetectInput input;
    input.fileSize = QSize(1280, 960);
    input.decodedSize = QSize(640, 480);
    EXPECT_EQ(detectLine(QStringLiteral("a.jpg"), input, faces, false),
              QByteArray("{\"eyes\":[[41,61,81,63]],\"faces\":[[20,40,99,119]],\"height\":960,\"image\":\"a.jpg\",\"width\":1280}\n"));
    EXPECT_EQ(detectLine(QStringLiteral("a.jpg"), input, faces, true),
              QByteArray("{\"eyes\":[[41,61,81,63]],\"faces\":[[20,40,99,119]],\"height\":960,\"image\":\"a.jpg\",\"norms\":[[12.5,1013.25]],\"width\":1280}\n"));
}

TEST_F(DetectStubbed, MissingEyesAndFeaturesPrintNull)
{
    QImageAlgo_wrapped bridge(3);
    facescan::DetectInput input;
    input.fileSize = input.decodedSize = QSize(640, 480);
    std::vector<facescan::ScannedFace> faces;
    QString error;

    // Eyes found, feature extraction failed: eyes, but no norms.
    stub::recognition().process = ENGINE_ERR_NO_MEMORY;
    ASSERT_TRUE(facescan::scanFaces(image(), &bridge, &faces, &error));
    EXPECT_EQ(detectLine(QStringLiteral("b.png"), input, faces, true),
              QByteArray("{\"eyes\":[[20,30,40,31]],\"faces\":[[10,20,49,59]],\"height\":480,\"image\":\"b.png\",\"norms\":[null],\"width\":640}\n"));

    // No eyes: neither.
    stub::eyeLocator().eyesFound = false;
    ASSERT_TRUE(facescan::scanFaces(image(), &bridge, &faces, &error));
    EXPECT_EQ(detectLine(QStringLiteral("b.png"), input, faces, true),
              QByteArray("{\"eyes\":[null],\"faces\":[[10,20,49,59]],\"height\":480,\"image\":\"b.png\",\"norms\":[null],\"width\":640}\n"));

    // No faces: empty lists.
    stub::detector().faces.clear();
    ASSERT_TRUE(facescan::scanFaces(image(), &bridge, &faces, &error));
    EXPECT_EQ(detectLine(QStringLiteral("b.png"), input, faces, true),
              QByteArray("{\"eyes\":[],\"faces\":[],\"height\":480,\"image\":\"b.png\",\"norms\":[],\"width\":640}\n"));
}

TEST_F(DetectStubbed, ABridgeWithoutEnginesFails)
{
    QImageAlgo_wrapped none;  // no handles
    none.seterror(-1);
    std::vector<facescan::ScannedFace> faces;
    QString error;
    EXPECT_FALSE(facescan::scanFaces(image(), &none, &faces, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(faces.empty());
}

TEST(DetectMapping, EyePointsMapToTheFilePixelUnderTheirCentre)
{
    EXPECT_EQ(facescan::mapToFile(QPoint(20, 30), QSize(640, 480), QSize(1280, 960)), QPoint(41, 61));
    EXPECT_EQ(facescan::mapToFile(QPoint(5, 6), QSize(302, 201), QSize(302, 201)), QPoint(5, 6));
    EXPECT_EQ(facescan::mapToFile(QPoint(1279, 959), QSize(1280, 960), QSize(2000, 1500)), QPoint(1999, 1499));
    // Clamped into the file.
    EXPECT_EQ(facescan::mapToFile(QPoint(-3, 2000), QSize(1280, 960), QSize(2000, 1500)), QPoint(0, 1499));
}
