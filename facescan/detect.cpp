// facescan detect [--features] IMAGE...: decode each image scaled to fit
// 1280 x 960, run the face library's detection pipeline and its eye and
// feature step on it, and print one JSON line per image.
#include "detect.h"

#include <stdio.h>

#include <QImageReader>
#include <algorithm>
#include <cmath>

#include "commands.h"
#include "json.h"
#include "facecore/qfacedetection.h"
#include "facecore/qimagealgo_wrapped.h"

namespace facescan {

bool decodeForDetection(const QString& path, DetectInput* input, QString* error)
{
    QImageReader reader(path);
    reader.setAutoTransform(false); // coordinates refer to the pixels as stored
    QImage image = reader.read();
    if (image.isNull()) {
        *error = reader.errorString();
        return false;
    }
    input->fileSize = image.size();
    // Fit means scale down only; smaller images keep their size.
    if (image.width() > kDetectWidth || image.height() > kDetectHeight)
        image = image.scaled(kDetectWidth, kDetectHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    input->decodedSize = image.size();
    const int width = image.width() & ~3;
    input->rgb = width > 0 ? image.copy(0, 0, width, image.height()).convertToFormat(QImage::Format_RGB888)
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

namespace {

QByteArray numbers(std::initializer_list<int> values)
{
    QByteArray out = "[";
    for (const int v : values) {
        if (out.size() > 1)
            out += ", ";
        out += QByteArray::number(v);
    }
    return out + "]";
}

} // namespace

QByteArray detectLine(const QString& path, const DetectInput& input, const std::vector<ScannedFace>& faces,
                      bool features)
{
    QByteArray boxes, eyes, norms;
    for (size_t i = 0; i < faces.size(); ++i) {
        const ScannedFace& f = faces[i];
        const char* sep = i > 0 ? ", " : "";
        const QRect r = mapToFile(f.box, input.decodedSize, input.fileSize);
        boxes += sep + numbers({r.left(), r.top(), r.right(), r.bottom()});
        if (f.hasEyes) {
            const QPoint l = mapToFile(f.leftEye, input.decodedSize, input.fileSize);
            const QPoint re = mapToFile(f.rightEye, input.decodedSize, input.fileSize);
            eyes += sep + numbers({l.x(), l.y(), re.x(), re.y()});
        } else {
            eyes += QByteArray(sep) + "null";
        }
        if (f.hasNorms)
            norms += QByteArray(sep) + "[" + QByteArray::number(double(f.norm1), 'g', 9) + ", " +
                     QByteArray::number(double(f.norm2), 'g', 9) + "]";
        else
            norms += QByteArray(sep) + "null";
    }
    QByteArray line = "{\"image\": " + jsonString(path) + ", \"width\": " + QByteArray::number(input.fileSize.width()) +
                      ", \"height\": " + QByteArray::number(input.fileSize.height()) + ", \"faces\": [" + boxes +
                      "], \"eyes\": [" + eyes + "]";
    if (features)
        line += ", \"norms\": [" + norms + "]";
    return line + "}\n";
}

int runDetect(const QStringList& arguments)
{
    QStringList args = arguments;
    bool features = false;
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (option != QLatin1String("--features")) {
            fprintf(stderr, "facescan: unknown option '%s'\n", option.toLocal8Bit().constData());
            return kExitUsage;
        }
        features = true;
    }
    if (args.isEmpty()) {
        fprintf(stderr, "usage: facescan detect [--features] IMAGE...\n");
        return kExitUsage;
    }
    // One eye locator and recognition engine for the whole run, as the face store keeps them.
    QImageAlgo_wrapped bridge(3);
    int status = kExitOk;
    for (const QString& path : args) {
        DetectInput input;
        QString error;
        if (!decodeForDetection(path, &input, &error)) {
            fprintf(stderr, "facescan: cannot read image '%s': %s\n", path.toLocal8Bit().constData(),
                    error.toLocal8Bit().constData());
            status = kExitFailed;
            continue;
        }
        std::vector<ScannedFace> faces;
        if (!scanFaces(input.rgb, &bridge, &faces, &error)) {
            fprintf(stderr, "facescan: detection failed for '%s': %s\n", path.toLocal8Bit().constData(),
                    error.toLocal8Bit().constData());
            status = kExitFailed;
            continue;
        }
        const QByteArray line = detectLine(path, input, faces, features);
        fwrite(line.constData(), 1, size_t(line.size()), stdout);
        fflush(stdout);
    }
    return status;
}

} // namespace facescan
