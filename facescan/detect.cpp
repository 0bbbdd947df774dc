// facescan detect [--features] IMAGE...: decode each image upright, scaled to
// fit 1280 x 960, run the face library's detection pipeline and its eye and
// feature step on it, and print one JSON line per image.
#include "detect.h"

#include <algorithm>
#include <cmath>

#include "cli.h"
#include "imagedecode.h"
#include "facecore/qfacedetection.h"
#include "facecore/qimagealgo_wrapped.h"

namespace facescan {

bool decodeForDetection(const QByteArray& fileName, DetectInput* input, QString* error)
{
    // Upright and scaled as the file thumbnailer decodes it, so that detect
    // sees what the recogniser is given.
    UprightImage decoded;
    if (!decodeUpright(fileName, QSize(kDetectWidth, kDetectHeight), &decoded, error))
        return false;
    warnOfDamage(fileName, decoded);
    input->fileSize = decoded.fullSize;
    input->decodedSize = decoded.image.size();
    const int width = decoded.image.width() & ~3;
    input->rgb = width > 0 ? decoded.image.copy(0, 0, width, decoded.image.height()).convertToFormat(QImage::Format_RGB888)
                           : QImage();
    return true;
}

bool scanFaces(const QImage& rgb, QImageAlgo_wrapped* bridge, std::vector<ScannedFace>* faces, QString* error)
{
    faces->clear();
    if (bridge->geterror() != 0) {
        *error = QStringLiteral("eye locator and recognition engine unavailable (error %1)").arg(bridge->geterror());
        return false;
    }
    if (rgb.isNull())
        return true;
    // A fresh pipeline per image, as the recognizer builds one per request:
    // a failed detector run makes its pipeline's later detections empty.
    QFaceDetection detection;
    const QList<QFaceInfo> found = detection.detectFaces(rgb, nullptr);
    for (const QFaceInfo& info : found) {
        ScannedFace face;
        const QRect r = info.faceCoordinates();
        face.box = QRect(r.topLeft(), r.bottomRight() + QPoint(1, 1));

        // The eye and feature step on the image the pipeline detected on (RGB888, packed rows).
        const QImage image = info.image();
        TKF_FRAMEBUFFERTYPE in{}, out{};
        in.pixels = const_cast<uchar*>(image.constBits());
        in.bytesPerLine = image.bytesPerLine();
        in.width = image.width();
        in.height = image.height();
        in.bitsPerPixel = 24;
        out = in;
        out.pixels = nullptr;
        const int32_t status = bridge->ExtraceFeatureNormalized(&in, &out, r);
        EyePair eyes{};
        if (bridge->lastEyePair(&eyes)) {
            face.hasEyes = true;
            face.leftEye = QPoint(eyes.leftX, eyes.leftY);
            face.rightEye = QPoint(eyes.rightX, eyes.rightY);
        }
        if (status == 0) {
            face.hasNorms = true;
            face.norm1 = bridge->normalizedFeatureData()->norm1;
            face.norm2 = bridge->normalizedFeatureData()->norm2;
        }
        faces->push_back(face);
    }
    return true;
}

QRect mapToFile(const QRect& face, const QSize& decodedSize, const QSize& fileSize)
{
    const double fx = double(fileSize.width()) / decodedSize.width();
    const double fy = double(fileSize.height()) / decodedSize.height();
    // Pixel i of the decoded image covers file pixels [i * f, (i + 1) * f).
    auto first = [](int c, double f) { return int(std::floor(c * f)); };
    auto last = [](int c, double f) { return int(std::ceil((c + 1) * f)) - 1; };
    const int x1 = std::clamp(first(face.left(), fx), 0, fileSize.width() - 1);
    const int y1 = std::clamp(first(face.top(), fy), 0, fileSize.height() - 1);
    const int x2 = std::clamp(last(face.right(), fx), x1, fileSize.width() - 1);
    const int y2 = std::clamp(last(face.bottom(), fy), y1, fileSize.height() - 1);
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

QPoint mapToFile(const QPoint& point, const QSize& decodedSize, const QSize& fileSize)
{
    const double fx = double(fileSize.width()) / decodedSize.width();
    const double fy = double(fileSize.height()) / decodedSize.height();
    const int x = std::clamp(int(std::floor((point.x() + 0.5) * fx)), 0, fileSize.width() - 1);
    const int y = std::clamp(int(std::floor((point.y() + 0.5) * fy)), 0, fileSize.height() - 1);
    return QPoint(x, y);
}

QJsonObject detectObject(const QString& path, const DetectInput& input, const std::vector<ScannedFace>& faces,
                         bool features)
{
    QJsonArray boxes, eyes, norms;
    for (const ScannedFace& f : faces) {
        boxes.append(jsonRect(mapToFile(f.box, input.decodedSize, input.fileSize)));
        if (f.hasEyes) {
            const QPoint l = mapToFile(f.leftEye, input.decodedSize, input.fileSize);
            const QPoint r = mapToFile(f.rightEye, input.decodedSize, input.fileSize);
            eyes.append(QJsonArray{l.x(), l.y(), r.x(), r.y()});
        } else {
            eyes.append(QJsonValue::Null);
        }
        norms.append(f.hasNorms ? QJsonValue(QJsonArray{double(f.norm1), double(f.norm2)}) : QJsonValue::Null);
    }
    QJsonObject line{{QStringLiteral("image"), path},
                     {QStringLiteral("width"), input.fileSize.width()},
                     {QStringLiteral("height"), input.fileSize.height()},
                     {QStringLiteral("faces"), boxes},
                     {QStringLiteral("eyes"), eyes}};
    if (features)
        line.insert(QStringLiteral("norms"), norms);
    return line;
}

int runDetect(const Arguments& arguments)
{
    CommandLine cli("detect [--features] IMAGE...");
    cli.addFlag(QStringLiteral("features"), QStringLiteral("also print the two norms of each face's feature record"));
    if (!cli.parse(arguments, 1))
        return kExitUsage;
    const bool features = cli.isSet(QStringLiteral("features"));
    // One eye locator and recognition engine for the whole run, as the face store keeps them.
    QImageAlgo_wrapped bridge(3);
    int status = kExitOk;
    for (const Argument& image : cli.positional()) {
        DetectInput input;
        QString error;
        if (!decodeForDetection(image.bytes, &input, &error)) {
            printError(QStringLiteral("cannot read image %1: %2").arg(quotedPath(image), error));
            status = kExitFailed;
            continue;
        }
        std::vector<ScannedFace> faces;
        if (!scanFaces(input.rgb, &bridge, &faces, &error)) {
            printError(QStringLiteral("detection failed for %1: %2").arg(quotedPath(image), error));
            status = kExitFailed;
            continue;
        }
        printJson(detectObject(image.text, input, faces, features));
    }
    return status;
}

} // namespace facescan
