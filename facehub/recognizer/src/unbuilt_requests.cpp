// Placeholders for the requests with face rectangles or a face id and for
// recognition without storing, replaced as they are built: each answers empty.
#include "facerecognizerprivate.h"

void FaceRecognizerPrivate::handleProcessRequestWithFaceRects(const QString& sourceId, const QImage& image,
                                                              QList<QRect>)
{
    notifyRecognizeCompletion(sourceId, image, {});
}

void FaceRecognizerPrivate::handleProcessRequestWithFaceId(const QString& sourceId, const QImage& image,
                                                           const QRect&, const QString&)
{
    notifyRecognizeCompletion(sourceId, image, {});
}

void FaceRecognizerPrivate::recognizeFaces(const QString& sourceId, const QImage& image, const QList<QRect>&)
{
    notifyRecognizeCompletion(sourceId, image, {});
}
