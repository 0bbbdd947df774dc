/*
 * QImageAlgo_wrapped: the face library's bridge to the three engines.
 *
 * It owns one component handle per engine it was built for, the feature
 * buffer into which the recognition engine writes one NormFData, and two
 * frame pointers (not owned) that every engine Process call receives. Each
 * engine is bound by its create function alone; every other call goes through
 * the handle's entry points, bracketed as one cycle: settings, prepare,
 * process, read results, close (also after a failure), so no engine holds
 * work buffers between calls.
 *
 * Modes: 0 none; 1 face detector (one per QFaceDetection); 3, 4, 5 or 6 eye
 * locator and recognition engine (the face store uses 3).
 *
 * geterror() only ever moves from 0 to a failure code: -1 when the feature
 * buffer could not be allocated, the failing status of a create function, or
 * the failing status of a detection run.
 *
 * Not thread-safe: a bridge must not run two engine calls at once.
 */
#ifndef FACECORE_QIMAGEALGO_WRAPPED_H
#define FACECORE_QIMAGEALGO_WRAPPED_H

#include <stdint.h>

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QSqlDatabase>
#include <QString>

#include "facecore/facecore_export.h"
#include "facecore/qfaceinfo.h"
#include "ostrel/component.h"
#include "ostrel/facerecognition.h" /* NormFData */
#include "tkf.h"

/*
 * The detector's faces as the bridge hands them to the detection front:
 * `count` FaceRect records with inclusive corners, in a block from TKF_malloc
 * that the front releases with TKF_free. Passed in as {nullptr, 0}.
 */
struct FaceCordsInfo {
    FaceRect* rects;
    int32_t count;
};

class FACECORE_EXPORT QImageAlgo_wrapped {
public:
    /* Mode 0: no feature buffer, no handles. */
    QImageAlgo_wrapped();
    /* Allocates the feature buffer (failure: error -1, mode 0, no handles),
     * then creates the handles of `mode`; a failed create's status becomes
     * the error and stops construction (mode 3..6: no recognition handle
     * after a failed eye-locator create). */
    explicit QImageAlgo_wrapped(int mode);
    /* Frees the feature buffer, then destroys and frees the detector, eye
     * locator and recognition handles, in that order. */
    ~QImageAlgo_wrapped();

    QImageAlgo_wrapped(const QImageAlgo_wrapped&) = delete;
    QImageAlgo_wrapped& operator=(const QImageAlgo_wrapped&) = delete;

    int32_t geterror();
    void seterror(int32_t error);
    /* Frames handed to the Process calls of the detection run. */
    void setBuffers(TKF_FRAMEBUFFERTYPE* in, TKF_FRAMEBUFFERTYPE* out);
    /* The recognition engine's output of the last successful
     * ExtraceFeatureNormalized; null in mode 0. */
    NormFData* normalizedFeatureData();
    void SetTable(QString tableName);

    /* Allocate a handle with TKF_malloc into its field and fill it with the
     * engine's create function: 0, the create function's status, or
     * ENGINE_ERR_NO_MEMORY when the handle itself cannot be allocated. */
    int32_t CreateFDHandle();
    int32_t CreateELHandle();
    int32_t CreateFRHandle();

    /*
     * The detection run (mode 1; other modes return 0 and do nothing): one
     * detector pass over the frames of setBuffers. On 0, coords holds a copy
     * of the faces (the caller frees coords->rects with TKF_free); a non-zero
     * status leaves no faces and is latched in geterror().
     */
    int32_t GetFaceCordinates(FaceCordsInfo* coords);
    /* One detector pass: prepare, process, read the face count and array,
     * copy them into coords, close. Returns 0 or the failing status. */
    int32_t FaceDetect(FaceCordsInfo* coords);

    /*
     * Eyes and features of one face of `in` (packed RGB888 rows, 24 bits per
     * pixel; `face` with inclusive corners in its pixels): the eye locator on
     * the face, then recognition operation 8 on the eye pair it found. On 0
     * the feature record is in normalizedFeatureData(). A face without a pair
     * of eyes, or a frame below 40 x 40, ends with ENGINE_ERR_BAD_INPUT. Both
     * engines are closed whatever happened. ENGINE_ERR_NO_MEMORY without an
     * eye-locator or recognition engine (no handle, or its create failed).
     */
    int32_t ExtraceFeatureNormalized(TKF_FRAMEBUFFERTYPE* in, TKF_FRAMEBUFFERTYPE* out, QRect face);
    /* The eye pair that the last ExtraceFeatureNormalized found (copied before
     * the eye locator was closed), in the frame's pixels: true and *eyes
     * filled when both eyes were found, whatever the recognition step did;
     * false otherwise. */
    bool lastEyePair(EyePair* eyes) const;

    /* ---- The recognition operations of the face store and the cluster
     * drivers go here, defined in their own src/qimagealgo_*.cpp files. ---- */

    /* ---- Face store statements (src/qimagealgo_store.cpp). They use no
     * bridge state and run on db; the caller holds the face store's lock. ---- */
    /* Writes a face with features: the marker row's PersonId -1, the Table3
     * row (the record's two vectors and rounded norms), the Table4 row under
     * the PIndex Table3 gave, counter 3 + 1. fileName is reversed; x2, y2 are
     * one past the face. 0, or -1 when a statement failed (the Table3 row is
     * removed again when its Table4 row cannot be written). */
    static int Addentry(QSqlDatabase db, NormFData* feature, QString fileName, int x1, int y1, int x2, int y2,
                        QImage image, const QString& thumbnailPath, const QSize& sourceSize);
    /* Writes a face without features under MAX(Table3.PIndex) + 1 in both
     * tables. 0, or -1 when a statement failed (nothing left behind). */
    static int AddentryforNoFD(QSqlDatabase db, QString fileName, int x1, int y1, int x2, int y2,
                               const QSize& sourceSize, const QString& thumbnailPath, QImage image);
    /* Runs ResolveUnclustered: 0 or -1. */
    static int DoClustering_StoreDist_SingletonMatch(QSqlDatabase db);
    /* Gives every face without a person (PersonId 0) a new single-face id
     * from counter 4, in PIndex order, and advances the counter. 0, or -1 when
     * the counter or the face list cannot be read. reserved is not touched. */
    static int ResolveUnclustered(QSqlDatabase db, int& assigned, int& reserved);
    /* The visible faces stored under the reversed file name, as
     * QFaceDataBase::clusterId returns them; empty when the statement fails. */
    static QList<QFaceInfo> getClusterids(QSqlDatabase db, QString fileName);

private:
    int32_t createHandle(ComponentHandle** field, OstrelCreateFn create);
    static void destroyHandle(ComponentHandle** field);
    uint32_t eyesAndFeatures(ComponentHandle* el, ComponentHandle* fr, TKF_FRAMEBUFFERTYPE* in,
                             TKF_FRAMEBUFFERTYPE* out, QRect face);

    int32_t mode;
    int32_t lastStatus;
    NormFData* featureBuffer;
    int32_t error;
    TKF_FRAMEBUFFERTYPE* inputFrame;
    TKF_FRAMEBUFFERTYPE* outputFrame;
    QString tableName;
    ComponentHandle* detectorHandle;
    ComponentHandle* eyeLocatorHandle;
    ComponentHandle* recognitionHandle;
    // Both eyes of the last feature step, when found.
    bool eyesFound;
    EyePair eyePair;
};

#endif
