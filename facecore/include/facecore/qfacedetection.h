/*
 * The detection pipeline: a Qt image in, one QFaceInfo per detected face out.
 *
 * Each QFaceDetection owns a QFaceDetection_Impl, which owns a bridge of mode
 * 1 with its own face detector instance. The image is cut to a width that is a
 * multiple of 4 (the rightmost width % 4 columns are dropped) and converted to
 * RGB888; the records carry that image, and their rectangles are in its
 * pixels. A failed detector run ends that detection only: it gives no faces,
 * lastDetectionStatus() reports its status, and the next detection starts
 * clean.
 *
 * One object is used by one thread; no two detections may run at the same
 * time in the process (the detector shares one process-wide value).
 */
#ifndef FACECORE_QFACEDETECTION_H
#define FACECORE_QFACEDETECTION_H

#include <QImage>
#include <QList>

#include "facecore/facecore_export.h"
#include "facecore/qfaceinfo.h"
#include "facecore/qimagealgo_wrapped.h"

class QFaceDataBase;

class FACECORE_EXPORT QFaceDetection_Impl {
public:
    /* Creates the bridge with mode 1 (its error, if any, makes every detection empty). */
    QFaceDetection_Impl();
    ~QFaceDetection_Impl();

    QFaceDetection_Impl(const QFaceDetection_Impl&) = delete;
    QFaceDetection_Impl& operator=(const QFaceDetection_Impl&) = delete;

    /*
     * The pipeline. Empty for a null, empty or invalid image, a bridge with an
     * error, a non-null db, or an image that cannot be converted to RGB888.
     * ids receives one 0 per face; coords (passed as {nullptr, 0}) receives
     * the bridge's copy of the detector's rectangles, which the caller frees
     * with TKF_free. Each face's rectangle runs from the detector's (x1, y1)
     * to (x2 - 1, y2 - 1): one pixel narrower and shorter than the detector's
     * inclusive box.
     */
    QList<QFaceInfo> detectFaces(QImage image, QFaceDataBase* db, QList<int>* ids, FaceCordsInfo* coords);

    /* The detector's status in the last detectFaces call: 0 when it ran and
     * succeeded or did not run, else its failing status. */
    int32_t lastDetectionStatus() const;

private:
    QImageAlgo_wrapped* bridge;
    int32_t detectionStatus = 0;
};

class FACECORE_EXPORT QFaceDetection {
public:
    QFaceDetection();
    ~QFaceDetection();

    QFaceDetection(const QFaceDetection&) = delete;
    QFaceDetection& operator=(const QFaceDetection&) = delete;

    /* The faces of image (db is null in every use; a non-null db gives an
     * empty list). */
    QList<QFaceInfo> detectFaces(QImage image, QFaceDataBase* db);

    /* The detector's status in the last detectFaces call (0: no failure);
     * a failure there gave an empty list. */
    int32_t lastDetectionStatus() const;

private:
    QFaceDetection_Impl* impl;
};

#endif
