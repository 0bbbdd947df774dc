/*
 * Finds faces by lending two stack frames to the bridge for one detector call and turning the
 * returned corners into face entries. The public class forwards to an implementation it owns,
 * which in turn owns the bridge. The rectangle array is freed only after the entries are built.
 */
#include "facecore/qfacedetection.h"

#include "engineframe_p.h"

QFaceDetection_Impl::QFaceDetection_Impl() : bridge(new QImageAlgo_wrapped(1)) {}

QFaceDetection_Impl::~QFaceDetection_Impl()
{
    delete bridge;
    bridge = nullptr;
}

QList<QFaceInfo> QFaceDetection_Impl::detectFaces(QImage image, QFaceDataBase* db, QList<int>* ids,
                                                  FaceCordsInfo* coords)
{
    QList<QFaceInfo> faces;
    detectionStatus = 0;
    if (image.isNull() || image.height() <= 0 || image.width() <= 0 || image.format() == QImage::Format_Invalid ||
        bridge->geterror() != 0)
        return faces;

    // The detector reads packed rows of exactly 3 x width bytes; at a width
    // that is a multiple of 4 a 24-bit image's rows are exactly that long.
    const int cut = image.width() % 4;
    // Width 10 gives cut 2, so columns 0 to 7 are kept and the last two are not searched.
    if (cut != 0)
        image = image.copy(QRect(QPoint(0, 0), QPoint(image.width() - 1 - cut, image.height() - 1)));
    if (db != nullptr)
        return faces;
    image = facecore::engineRgb888(image);
    if (image.isNull())
        return faces;

    TKF_FRAMEBUFFERTYPE input;
    TKF_FRAMEBUFFERTYPE output;
    facecore::fillFrames(image, &input, &output);
    bridge->setBuffers(&input, &output);
    // A failure leaves count at 0; it is kept for this call only.
    detectionStatus = bridge->GetFaceCordinates(coords);
    // Both frames are locals, so the bridge must drop their addresses before this call returns.
    bridge->setBuffers(nullptr, nullptr);

    for (int i = 0; i < coords->count; ++i) {
        const FaceRect& r = coords->rects[i];
        ids->append(0);
        // x2 and y2 are exclusive, QRect corners inclusive: x1 = 10, x2 = 20 gives right edge 19,
        // width 10.
        faces.append(QFaceInfo(image, QRect(QPoint(r.x1, r.y1), QPoint(r.x2 - 1, r.y2 - 1))));
    }
    return faces;
}

int32_t QFaceDetection_Impl::lastDetectionStatus() const
{
    return detectionStatus;
}

QFaceDetection::QFaceDetection() : impl(new QFaceDetection_Impl) {}

QFaceDetection::~QFaceDetection()
{
    delete impl;
    impl = nullptr;
}

QList<QFaceInfo> QFaceDetection::detectFaces(QImage image, QFaceDataBase* db)
{
    FaceCordsInfo coords = {nullptr, 0};
    QList<int> ids;
    QList<QFaceInfo> faces = impl->detectFaces(image, db, &ids, &coords);
    void* rects = coords.rects;
    TKF_free(&rects);
    return faces;
}

// Also 0 when the latest call returned before reaching the detector.
int32_t QFaceDetection::lastDetectionStatus() const
{
    return impl->lastDetectionStatus();
}
