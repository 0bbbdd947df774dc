// facescan find [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE...: the faces
// of each image as the recogniser's detect request finds them on the image
// as the thumbnailer decodes it (its source id the image's absolute path, so
// faces the user hid are left out); nothing is stored. One JSON line per
// image:
//   {"image": ..., "imageSize": [w, h], "faces": [[x1, y1, x2, y2], ...]}
// in the pixels of the upright image at full size.
#include <QFileInfo>
#include <QJsonArray>

#include "detect.h"
#include "recognition.h"

namespace facescan {

int runFind(const Arguments& arguments)
{
    return runOverImages("find [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE...", arguments,
                         [](KwFaceRecognizer& recognizer, const Argument& image, const QImage& decoded,
                            const QSize& fileSize, int waitSeconds) {
                             QList<QRect> faces;
                             QSize detectedSize;
                             if (!awaitDetected(recognizer, QFileInfo(image.text).absoluteFilePath(), image, decoded,
                                                waitSeconds, &faces, &detectedSize))
                                 return false;
                             QJsonArray boxes;
                             for (const QRect& face : faces)
                                 boxes.append(jsonRect(mapToFile(face, detectedSize, fileSize)));
                             printJson({{QStringLiteral("image"), image.text},
                                        {QStringLiteral("imageSize"), jsonSize(fileSize)},
                                        {QStringLiteral("faces"), boxes}});
                             return true;
                         });
}

} // namespace facescan
