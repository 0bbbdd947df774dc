// Workers of the recognition engine's operations. Process hands each worker
// the stored settings (key numbers in brackets) and returns its status:
//
//   op  7  Clustering(db [2], mode [21])
//   op  8  ExtractFeatureNorm(instance)                      (ostrel/facerecognition.h)
//   op  9  mergeClusterAlgo_kernel(db [2], nA [6], nB [7], flag [9], threshold [8], outA [10], outB [11])
//   op 10  clusterKernelInfo -> appendClusterInfo(db [2], pindex [12], count [13], cid [14], tag [15])
//   op 14  updateClusterKernelInfo -> updateClusterInfo(db [2], pindex [12], count [13],
//              min([16], [17]), max([16], [17]), tag [15])
//   op 15  kernelBasedRecognition -> kernelBasedFR(db [2], nCand [26], nFaces [27], faces [22],
//              threshold [8], candidates [23], outIds [24], outScores [25])
//   op 16  manualClusterMerging -> manualClusterMerge(db [2], a [28], b [29])
//   op 17  FRFromClusterID -> kernelBasedFRFromClusterID(db [2], ids [30], N [31], nCand [26],
//              threshold [8], candidates [23], queryId [15], scores [33])
//   op 18  FRFromFeatureVec -> kernelBasedFRFromFeatureVec(db [2], ids [30], N [31], nCand [26],
//              threshold [8], candidates [23], query [32], scores [33])
//   op 19  reCalcKernelMat -> reCalculateClusterInfo(db [2], pindex [12], count [13], cid [15],
//              tag [15], face [20])
//   op 20  deleteEntryInTbl5 -> deleteClusterInfo(db [2], cid [15])
//   op 21  updateKernelMatrix -> reCalcClusterInfo(db [2], cid [15], tag [15], face [20])
//   11, 12, 13 and any other code: nothing, status 0.
//
// The float threshold sits where each worker's own parameter list puts it;
// the key that feeds every parameter is as listed. Workers are exported plain
// functions; statuses are the 32-bit engine codes (component.h and
// ostrel/facerecognition.h).
#ifndef OSTREL_FACERECOGNITION_OPERATIONS_H
#define OSTREL_FACERECOGNITION_OPERATIONS_H

#include <stdint.h>

#include "ostrel/facerecognition.h"

// Op 7: automatic clustering of the newest unnamed faces.
OSTREL_API OstrelStatus Clustering(QSqlDatabase* db, int32_t mode);

// Op 9: pairs of clusters similar enough to merge.
OSTREL_API OstrelStatus mergeClusterAlgo_kernel(QSqlDatabase* db, int32_t nA, int32_t nB, int32_t* flag,
                                                float threshold, int32_t* outA, int32_t* outB);

// Op 10: build a cluster's kernel data from a face list.
OSTREL_API OstrelStatus appendClusterInfo(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t cid,
                                          int32_t tag);

// Op 14: kernel data of two merged clusters, low < high.
OSTREL_API OstrelStatus updateClusterInfo(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t low,
                                          int32_t high, int32_t tag);

// Op 15: best cluster for each face of a list of stored faces.
OSTREL_API OstrelStatus kernelBasedFR(QSqlDatabase* db, int32_t nCand, int32_t nFaces, const int32_t* facePindex,
                                      float threshold, const int32_t* candidates, int32_t* outIds,
                                      int32_t* outScores);

// Op 16: cluster b's kernel records move to cluster a.
OSTREL_API OstrelStatus manualClusterMerge(QSqlDatabase* db, int32_t a, int32_t b);

// Op 17: best candidate clusters for one stored cluster.
OSTREL_API OstrelStatus kernelBasedFRFromClusterID(QSqlDatabase* db, int32_t* ids, int32_t n, int32_t nCand,
                                                   float threshold, const int32_t* candidates, int32_t queryId,
                                                   float* scores);

// Op 18: best candidate clusters for one feature record.
OSTREL_API OstrelStatus kernelBasedFRFromFeatureVec(QSqlDatabase* db, int32_t* ids, int32_t n, int32_t nCand,
                                                    float threshold, const int32_t* candidates,
                                                    const NormFData* query, float* scores);

// Op 19: rebuild the record that held a face that left the cluster.
OSTREL_API OstrelStatus reCalculateClusterInfo(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t cid,
                                               int32_t tag, int32_t face);

// Op 20: delete a cluster's kernel data.
OSTREL_API OstrelStatus deleteClusterInfo(QSqlDatabase* db, int32_t cid);

// Op 21: a new face joins a cluster's kernel data.
OSTREL_API OstrelStatus reCalcClusterInfo(QSqlDatabase* db, int32_t cid, int32_t tag, int32_t face);

#endif
