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
 * buffer could not be allocated, or the failing status of a create function.
 * A failed detection run is not latched: it is returned by that run alone.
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
     * status leaves no faces and is returned, without touching geterror(), so
     * the next run starts clean.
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

    /* ---- Recognition-engine operation wrappers (src/qimagealgo_clusterdata.cpp).
     * Each sets key 1 (the operation), key 2 (the address of its own copy of
     * db) and then the operation's keys, making every SetConfig even after a
     * failed one; when any failed, it returns ENGINE_ERR_UNKNOWN_KEY without
     * preparing, processing or closing. Otherwise it runs Process on the frames
     * of setBuffers and returns its status. Only performClustering and
     * matchAndMergeCluster prepare first (a failed preparation is returned, the
     * handle left open); only performClustering and processClusterID_kernel
     * close, after a Process that returned 0. Call them only on a bridge with
     * a recognition handle (hasRecognitionHandle()); the drivers below check. */
    int32_t Ostrel_FR_GenerateKernelMatrixForCluster(QSqlDatabase db, int32_t* list, int32_t count,
                                                     int32_t clusterId, int32_t tag);                      // op 10
    int32_t Ostrel_FR_UpdateKernelMatrixForCluster(QSqlDatabase db, int32_t* list, int32_t count, int32_t idA,
                                                   int32_t idB, int32_t tag);                              // op 14
    int32_t Ostrel_FR_FaceRecognition_kernel(QSqlDatabase db, float threshold, int32_t* faces,
                                             int32_t* candidates, int32_t candidateCount, int32_t faceCount,
                                             int32_t* resultIds, int32_t* resultScores);                   // op 15
    int32_t Ostrel_FR_ManualClusterMerge(QSqlDatabase db, int32_t a, int32_t b);                           // op 16
    int32_t Ostrel_FR_reCalcKernelMatrix(QSqlDatabase db, int32_t* list, int32_t count, int32_t clusterId,
                                         int32_t face);                                                    // op 19
    int32_t Ostrel_FR_updateKernelMatrix(QSqlDatabase db, int32_t clusterId, int32_t face);                // op 21
    int32_t Ostrel_FR_deleteTable5ClusterInfo(QSqlDatabase db, int32_t clusterId);                         // op 20
    int32_t matchThroughFeature(QSqlDatabase db, NormFData* feature, int32_t* ids, int32_t n, float threshold,
                                int32_t candidateCount, int32_t* candidates, float* scores);               // op 18
    int32_t processClusterID_kernel(QSqlDatabase db, int32_t* ids, int32_t n, float threshold,
                                    int32_t candidateCount, int32_t* candidates, int32_t clusterId,
                                    float* scores);                                                        // op 17
    int32_t performClustering(QSqlDatabase db, int32_t mode);                                              // op 7
    int32_t matchAndMergeCluster(QSqlDatabase db, int32_t countA, int32_t countB, int32_t* flag, int32_t* outA,
                                 int32_t* outB, float threshold);                                          // op 9

    /* True when the recognition engine can be driven (handle and instance). */
    bool hasRecognitionHandle() const;
    /* Points the frames at the 1 x 1 placeholder pair that the database
     * operations receive; it lives as long as the process, so an operation
     * issued later never reads a dead frame. */
    void setPlaceholderBuffers();

    /* ---- Cluster-data drivers (src/qimagealgo_clusterdata.cpp). Each keeps a
     * cluster's kernel data (Table5) in step with its faces, on db, so that its
     * statements belong to any transaction open there, and closes the
     * recognition handle when it has one. Result codes: 0 done; -1 a statement
     * failed (also: no recognition handle, for deleteTable5ClusterInfo and
     * manualClusterMerge; no face, for generateClusterInfo); -2 out of memory
     * (also: no recognition handle, for the others); -3 any other engine
     * failure; -4 nothing to do (reCalcClusterInfo: no confirmed face) or, for
     * deleteTable5ClusterInfo and manualClusterMerge, input refused.
     *
     * A group without any face with features has no kernel data: building or
     * rebuilding it runs no operation and succeeds, a face without features
     * is never added, and a group without kernel data has no record to rebuild
     * or to move (0). The caller holds the face store's lock. ---- */
    int deleteTable5ClusterInfo(QSqlDatabase db, int clusterId);
    /* Cluster b's kernel records join a's, b's go, pID b becomes a. When a
     * has no kernel data, b's records become a's, re-tagged as a's, so every
     * face with features stays in a record. */
    int manualClusterMerge(QSqlDatabase db, int a, int b);
    /* Rebuilds the record that held face (which left the cluster) from the
     * cluster's confirmed faces; the kernel data go when none of them has
     * features. */
    int reCalcClusterInfo(QSqlDatabase db, int clusterId, int face);
    /* Adds face to the cluster's kernel data (its first record with room, else
     * a new single-face record; a cluster without data gets the face's own). */
    int updateKernelInfo(QSqlDatabase db, int clusterId, int face);
    /* Builds the cluster's kernel data afresh from all its faces. */
    int generateClusterInfo(QSqlDatabase db, int clusterId);
    /* Every positive multi-face cluster with faces whose pID is still 0: all
     * its faces get pID = the cluster, and its kernel data are built from its
     * confirmed faces. 0, or the code of the last cluster that failed. */
    int storeDistances(QSqlDatabase db);

    /* ---- Matching (src/qimagealgo_clusterdata.cpp). ---- */
    /* The named persons: Table7 rows whose Name does not begin with
     * "Untitled:" (case-sensitive; NULL and "" count as named), in row order.
     * *ids from TKF_malloc (the caller frees it with TKF_free), none when the
     * count is 0. 0; -2 allocation failed; -3 the statement failed. Uses no
     * bridge state. */
    int getAllNamedClusterIds(QSqlDatabase db, int* count, int** ids);
    /* Matches one feature record against the candidates (operation 18). With
     * no candidate nothing runs and the slots stay as given (0). 0; -2 out of
     * memory or no recognition handle; -3 another engine failure. */
    int findMatchForFeature(QSqlDatabase db, NormFData* feature, int* ids, int n, float threshold,
                            int candidateCount, int* candidates, float* scores);

    /* ---- Kernel cluster merge (src/qimagealgo_clustermerge.cpp). Nothing in
     * the library calls it; the caller holds the face store's lock. ---- */
    /* Asks operation 9 for pairs of similar kernel clusters (countA, countB,
     * threshold, and *flag: 1 = one set, else two sets; outA and outB need
     * room for every pair), turns them into merge pairs (getModifiedMergeList),
     * merges the person clusters of each pair (mergeClusterAlgo), logs the
     * vanished ids up to logLimit in Table8 and merges the kernel data
     * (operation 14). On return *flag holds the pair count. 0 done or nothing
     * to merge (also without a recognition handle, and when a kernel cluster
     * has no face: the merge ends there); -1 a statement or a cluster merge
     * failed; -2 out of memory; -3 an engine failure; -4 input refused. Pairs
     * before a failure stay merged. */
    int32_t mergeCluster(QSqlDatabase db, int countA, int countB, int* flag, int* outA, int* outB, float threshold,
                         int logLimit);
    /* Rewrites *count pairs in place into (target, source) pairs, one per other
     * member of each group that the pairs join, the group's smallest id the
     * target, groups in order of first appearance. 0, or -2 when the work area
     * cannot be allocated (lists unchanged). */
    static int32_t getModifiedMergeList(int* outA, int* outB, int* count);
    /* Merges person clusters a and b in one transaction and returns the
     * surviving id: b or a when the other is a single-face group, the smaller
     * of two positive ids, -min(a, b) for two single-face groups (whose kernel
     * data storeDistances then builds). 0 when a or b is 0 or a face count
     * cannot be read, a when a == b (nothing done); -1 a cluster has no face or
     * a step failed (everything undone, a failed commit included); the
     * kernel-data pass's non-zero code (everything undone). */
    int32_t mergeClusterAlgo(QSqlDatabase db, int a, int b);

    /* ---- Singleton matching and clustering (src/qimagealgo_singleton.cpp).
     * Nothing in the library calls them; the caller holds the face store's
     * lock. ---- */
    /* Matches the single-face groups added since the previous run (Table6
     * counter 2, moved first), ten per batch, against named persons and then
     * unnamed multi-face clusters with kernel data. A face matched by a
     * positive cluster joins it with confirm flag 1 (score >= high) or 0
     * (>= low; kernel data take it only with 1); one matched by a named
     * single-face group with flag 1 merges with it, which ends the run after
     * its batch; renames are logged in Table8. matched counts the faces that
     * had a match. 0; -1 a statement or a face's application failed; -2 no
     * recognition handle or out of memory; -3 an engine failure. */
    int32_t matchSingletonandUpdate(QSqlDatabase db, int& matched, float high, float low, int unused);
    /* One batch: faces (PIndex) against the named ids at threshold low, then
     * the faces still unmatched against the unnamed ids. matches (one -1 per
     * face on entry) and flags (per face) receive the results. 0; -2 out of
     * memory; -3 another engine failure (the named pass's results stay). */
    int32_t processsingletonsetNamed_kernel(QSqlDatabase db, QList<int>& faces, QList<int>& matches, float high,
                                            float low, int namedCount, int* namedIds, int unnamedCount,
                                            int* unnamedIds, int* flags);
    /* The named persons (Table7 names not beginning with "Untitled:") and the
     * multi-face clusters with kernel data that are not among them, each
     * list from TKF_malloc (the caller frees both with TKF_free; none for a
     * count of 0). 0; -2 an allocation failed; -3 a statement failed. Uses no
     * bridge state. */
    static int32_t getAllNamedAndUnNamedClusterIds(QSqlDatabase db, int* namedCount, int** namedIds,
                                                   int* unnamedCount, int** unnamedIds);
    /* The automatic clustering (operation 7; mode 1 = the newest 10
     * single-face groups, else 200). 0 done or no recognition handle; -2 out
     * of memory; -3 another engine failure. */
    int32_t DoClustering(QSqlDatabase db, int mode);

    /* ---- Face store statements (src/qimagealgo_store.cpp). They use no
     * bridge state and run on db; the caller holds the face store's lock. ---- */
    /* Writes a face with features: the marker row's PersonId -1, the Table3
     * row (the record's two vectors and rounded norms), the Table4 row under
     * the PIndex Table3 gave, counter 3 + 1. fileName is reversed; x2, y2 are
     * one past the face. All of it is one unit (a savepoint, so it may run
     * inside the caller's transaction): 0, or -1 when a statement failed and
     * nothing was written. */
    static int Addentry(QSqlDatabase db, NormFData* feature, QString fileName, int x1, int y1, int x2, int y2,
                        QImage image, const QString& thumbnailPath, const QSize& sourceSize);
    /* Writes a face without features under MAX(Table3.PIndex) + 1 in both
     * tables, as one unit. 0, or -1 when a statement failed (nothing left
     * behind). */
    static int AddentryforNoFD(QSqlDatabase db, QString fileName, int x1, int y1, int x2, int y2,
                               const QSize& sourceSize, const QString& thumbnailPath, QImage image);
    /* Runs ResolveUnclustered: 0 or -1. */
    static int DoClustering_StoreDist_SingletonMatch(QSqlDatabase db);
    /* Gives every face without a person (PersonId 0) a new single-face id
     * from counter 4, in PIndex order, and advances the counter, all as one
     * unit. 0, or -1 when a statement failed: then no face got an id and the
     * counter is unchanged (assigned 0). reserved is not touched. */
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
