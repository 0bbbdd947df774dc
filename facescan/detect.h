// The detect command's pieces: decoding an image for detection, running the
// face library's detection pipeline and its eye and feature step on it, and
// mapping faces and eyes back to the image file.
#ifndef FACESCAN_DETECT_H
#define FACESCAN_DETECT_H

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <vector>

#include "imagedecode.h"

class QImageAlgo_wrapped;

namespace facescan {

// The size the detector is given at most (the system's thumbnail size).
constexpr int kDetectWidth = kThumbnailWidth;
constexpr int kDetectHeight = kThumbnailHeight;

// An image prepared for the detector.
struct DetectInput {
    QSize fileSize;     // pixels of the upright image at full size
    QSize decodedSize;  // upright, after scaling down to fit 1280 x 960
    QImage rgb;         // RGB888, width cut to a multiple of 4 (may be empty)
};

// Decodes the file `fileName` (its bytes) as decodeUpright does; false with
// `error` set when it cannot be read as an image or is too large.
bool decodeForDetection(const QByteArray& fileName, DetectInput* input, QString* error);

// One detected face, in the pixels of the detected image.
struct ScannedFace {
    QRect box;  // the detector's box, inclusive corners
    bool hasEyes = false;
    QPoint leftEye, rightEye;
    bool hasNorms = false;  // the feature record was extracted
    float norm1 = 0, norm2 = 0;
};

// Runs the face library's detection pipeline (QFaceDetection) on `rgb`, then
// the eye and feature step of `bridge` (a face-store bridge, mode 3) on each
// face. The pipeline's face rectangle is one pixel narrower and shorter than
// the detector's box; the eye locator works on it. False with `error` set
// when the bridge has no engines.
bool scanFaces(const QImage& rgb, QImageAlgo_wrapped* bridge, std::vector<ScannedFace>* faces, QString* error);

// Maps an inclusive face rectangle of the decoded image to the upright image
// at full size, per axis, clamped into its pixels.
QRect mapToFile(const QRect& face, const QSize& decodedSize, const QSize& fileSize);
// Maps a point (a pixel of the decoded image) to the file pixel under its centre.
QPoint mapToFile(const QPoint& point, const QSize& decodedSize, const QSize& fileSize);

// The JSON line of one image: faces and eyes, and with `features` the two
// norms of each face.
QJsonObject detectObject(const QString& path, const DetectInput& input, const std::vector<ScannedFace>& faces,
                         bool features);

} // namespace facescan

#endif
