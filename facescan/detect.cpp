// facescan detect IMAGE...: decode each image scaled to fit 1280 x 960, run
// the face detector on it and print one JSON line per image.
#include "detect.h"

#include <stdio.h>
#include <string.h>

#include <QImageReader>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <vector>

#include "commands.h"
#include "json.h"
#include "ostrel/facedetection.h"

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

bool detectFaces(const QImage& rgb, QVector<QRect>* faces, QString* error)
{
    faces->clear();
    if (rgb.isNull())
        return true;
    const int W = rgb.width(), H = rgb.height();
    // The detector reads rows of exactly 3 * W bytes.
    std::vector<uint8_t> pixels(size_t(3) * W * H);
    for (int y = 0; y < H; ++y)
        memcpy(&pixels[size_t(y) * 3 * W], rgb.constScanLine(y), size_t(3) * W);

    ComponentHandle handle;
    memset(&handle, 0, sizeof handle);
    OstrelStatus status = FaceDetection_Create(&handle, 24, 24);
    if (status == ENGINE_OK)
        status = handle.PrepareProcessing(&handle);
    if (status == ENGINE_OK) {
        TKF_FRAMEBUFFERTYPE in{}, out{};
        in.pixels = pixels.data();
        in.bytesPerLine = 3 * W;
        in.width = W;
        in.height = H;
        in.bitsPerPixel = 24;
        out = in;
        out.pixels = nullptr;
        status = handle.Process(&handle, &in, nullptr, &out, nullptr);
    }
    if (status == ENGINE_OK) {
        int32_t count = 0;
        void* rects = nullptr; // pointer-sized storage for the address key
        status = handle.GetConfig(&handle, FD_CFG_FACE_COUNT, &count);
        if (status == ENGINE_OK)
            status = handle.GetConfig(&handle, FD_CFG_FACE_RECTS, reinterpret_cast<int32_t*>(&rects));
        const FaceRect* found = static_cast<const FaceRect*>(rects);
        for (int32_t i = 0; status == ENGINE_OK && found && i < count; ++i)
            faces->append(QRect(QPoint(found[i].x1, found[i].y1), QPoint(found[i].x2, found[i].y2)));
    }
    if (handle.CloseProcessing)
        handle.CloseProcessing(&handle);
    if (handle.Destructor)
        handle.Destructor(&handle);
    if (status != ENGINE_OK) {
        *error = QStringLiteral("face detector status 0x%1").arg(status, 8, 16, QLatin1Char('0'));
        return false;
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

int runDetect(const QStringList& args)
{
    if (args.isEmpty()) {
        fprintf(stderr, "usage: facescan detect IMAGE...\n");
        return kExitUsage;
    }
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
        QVector<QRect> faces;
        if (!detectFaces(input.rgb, &faces, &error)) {
            fprintf(stderr, "facescan: detection failed for '%s': %s\n", path.toLocal8Bit().constData(),
                    error.toLocal8Bit().constData());
            status = kExitFailed;
            continue;
        }
        QByteArray line = "{\"image\": " + jsonString(path) + ", \"width\": " +
                          QByteArray::number(input.fileSize.width()) + ", \"height\": " +
                          QByteArray::number(input.fileSize.height()) + ", \"faces\": [";
        for (int i = 0; i < faces.size(); ++i) {
            const QRect r = mapToFile(faces[i], input.decodedSize, input.fileSize);
            if (i > 0)
                line += ", ";
            line += "[" + QByteArray::number(r.left()) + ", " + QByteArray::number(r.top()) + ", " +
                    QByteArray::number(r.right()) + ", " + QByteArray::number(r.bottom()) + "]";
        }
        line += "]}\n";
        fwrite(line.constData(), 1, size_t(line.size()), stdout);
        fflush(stdout);
    }
    return status;
}

} // namespace facescan
