// The detect command's pieces: decoding an image for the detector, running
// the detector through its component handle, and mapping faces back.
#ifndef FACESCAN_DETECT_H
#define FACESCAN_DETECT_H

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

namespace facescan {

// The size the detector is given at most (the system's thumbnail size).
constexpr int kDetectWidth = 1280;
constexpr int kDetectHeight = 960;

// An image prepared for the detector.
struct DetectInput {
    QSize fileSize;     // pixels of the image file
    QSize decodedSize;  // after scaling down to fit 1280 x 960
    QImage rgb;         // RGB888, width cut to a multiple of 4 (may be empty)
};

// Decodes `path`; false with `error` set when it cannot be read as an image.
bool decodeForDetection(const QString& path, DetectInput* input, QString* error);

// Runs the face detector on `rgb` (RGB888, width a multiple of 4). Faces have
// inclusive corners in the pixels of `rgb`. False with `error` set on failure.
bool detectFaces(const QImage& rgb, QVector<QRect>* faces, QString* error);

// Maps an inclusive face rectangle of the decoded image to the image file,
// per axis, clamped into the file's pixels.
QRect mapToFile(const QRect& face, const QSize& decodedSize, const QSize& fileSize);

} // namespace facescan

#endif
