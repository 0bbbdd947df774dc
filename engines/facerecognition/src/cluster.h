// Automatic clustering: the shared context, the divisive two-means tree and
// the refinement (medoids, cluster distances, clique merge).
//
// Faces are numbered 0..n-1 in the order of the feature cache's rows. The
// refinement works on a group of members given by an order array (member a
// is face order[a]). Triangular matrices are read at row max(x, y), column
// min(x, y). A face distance of exactly 1.0 marks a pair never compared; its
// Euclidean distance is then the sentinel 729.79.
#ifndef OSTREL_FACERECOGNITION_CLUSTER_H
#define OSTREL_FACERECOGNITION_CLUSTER_H

#include <stdint.h>

#include "ostrel/component.h"
#include "tkf.h"

class FeatVecCacher;

// Euclidean distance of a pair never compared, and the scale of the Euclidean
// half of the combined distance.
#define FR_UNCOMPARED_EUCLIDEAN 729.79f
#define FR_EUCLIDEAN_SCALE 729.79
// Thresholds that the clustering operation hands to faceClusterInit.
#define FR_CLUSTER_SPLIT_THRESHOLD 0.682f
#define FR_CLUSTER_SPARE_THRESHOLD 1.0f

struct FaceClusterContext {
    float* faceNorm1;        // per face: Norm1
    float* faceNorm2;        // per face: Norm2
    float* faceSymmetry;     // per face: cosine of its two vectors (compared faces)
    float** faceDistance;    // n rows, row i with i + 1 entries; 1.0 = never compared
    int32_t clusterCount;    // clusters found
    int32_t* faceCluster;    // per face: cluster 1..clusterCount
    int32_t* clusterSize;    // entry c - 1: faces in cluster c
    int32_t* medoidA;        // per current cluster: first medoid (a member)
    int32_t* medoidB;        // per current cluster: second medoid
    int32_t* medoidList;     // per current cluster: first medoid as handed on
    int32_t* groupSize;      // per group: its size
    float splitThreshold;    // combined-distance threshold
    float spareThreshold;    // kept, read by nothing
    int32_t groupCount;      // groups
    float** groupDistance;   // m rows, row a with a + 1 entries: Euclidean distances
    int32_t* memberLabel;    // per member: current 1-based label
    int32_t* labelSize;      // per label: members
    int32_t* memberOrder;    // per member: face index
    FeatVecCacher* featureCache;
};

struct ClusterTreeNode {
    float largest;
    float smallest;
    ClusterTreeNode* next;
    int32_t m;
    int32_t* members;  // cluster indices (positions in newLabel)
    int32_t* medoids;  // member numbers of the group
};

// Entry (x, y) of a lower-triangular matrix.
static inline float frTriangular(float* const* rows, int32_t x, int32_t y)
{
    return x >= y ? rows[x][y] : rows[y][x];
}

// Releases a block of the imaging framework's allocator and clears the pointer.
template <class T>
inline void frRelease(T*& p)
{
    void* v = p;
    TKF_free(&v);
    p = nullptr;
}

// A zeroed array of `count` entries; a request for none still yields a block.
template <class T>
inline T* frAllocZeroed(int32_t count)
{
    return static_cast<T*>(TKF_calloc(static_cast<uint32_t>(count > 0 ? count : 1), sizeof(T)));
}

// Releases `count` rows of a triangular matrix and the row array.
inline void frReleaseRows(float**& rows, int32_t count)
{
    if (rows != nullptr) {
        for (int32_t i = 0; i < count; ++i)
            frRelease(rows[i]);
    }
    frRelease(rows);
}

// The two pair passes of the clustering, in pinned blocks of faces.
// frFaceDistanceMatrix: faceDistance of faces k..n-1 to every earlier face
// and faceSymmetry of faces k..n-1. frGroupDistanceMatrix: the Euclidean
// matrix of the group (groupDistance rows allocated by the caller), the
// sentinel for pairs never compared. 0, or -1 when a face cannot be read.
int32_t frFaceDistanceMatrix(FaceClusterContext* ctx, int32_t n, int32_t k);
// frFaceDistanceMatrix that with `euclid` (n rows of i + 1 entries) also
// fills the Euclidean matrix of the group of all n faces in index order in
// the same pass, as frGroupDistanceMatrix would.
int32_t frPairDistanceMatrices(FaceClusterContext* ctx, int32_t n, int32_t k, float** euclid);
// clusterMerge, taking `euclid` (from frPairDistanceMatrices, or null) as
// the Euclidean matrix of its one group; it owns the rows from then on.
int32_t frClusterMergeWith(FaceClusterContext* ctx, int32_t n, float** euclid);
int32_t frGroupDistanceMatrix(FaceClusterContext* ctx, const int32_t* order, int32_t m);

// The distance update at the start of every refinement round: medoidList
// (and in the first phase clusterIndex) from the medoids, then for every
// pair of clusters of which at least one changed (mergedCount above 1) the
// cluster distance of their medoid faces, stored at the first medoids' entry
// of faceDistance when it is smaller than the entry. 0, or -1.
int32_t frUpdateClusterDistances(FaceClusterContext* ctx, int32_t* clusterIndex, const int32_t* order, int32_t K,
                                 const int32_t* mergedCount, bool firstPhase);

extern "C" {

// Divisive two-means tree.
OSTREL_EXPORT int32_t treeCluster(FaceClusterContext* ctx, const int32_t* medoidList, const int32_t* order,
                                  const int32_t* clusterIndex, int32_t K, int32_t* newLabel, int32_t* count);
OSTREL_EXPORT float clusterSpread(float** faceDistance, float** groupDistance, const int32_t* order, int32_t m,
                                  const int32_t* medoids, int32_t* a, int32_t* b, float* smallest);
OSTREL_EXPORT int32_t kmeans_2(FaceClusterContext* ctx, const int32_t* medoids, const int32_t* order, int32_t a,
                               int32_t b, int32_t m, int32_t* labels, int32_t* nA, int32_t* nB);
OSTREL_EXPORT int32_t batchUpdate(FaceClusterContext* ctx, int32_t m, const int32_t* order, const int32_t* medoids,
                                  int32_t* labels, int32_t* nA, int32_t* nB, float* c1, float* c2,
                                  int32_t* iterations, float* u1, float* u2);
OSTREL_EXPORT int32_t onlineUpdate(FaceClusterContext* ctx, int32_t m, const int32_t* order, const int32_t* medoids,
                                   int32_t* labels, int32_t* nA, int32_t* nB, float* c1, float* c2,
                                   int32_t* iterations);
OSTREL_EXPORT int32_t findCentroids(FaceClusterContext* ctx, int32_t m, const int32_t* order, const int32_t* medoids,
                                    const int32_t* labels, float* c1, float* c2, int32_t* nA, int32_t* nB);
OSTREL_EXPORT ClusterTreeNode* init_node(int32_t m);
OSTREL_EXPORT void delete_node(ClusterTreeNode* node);

// Refinement.
OSTREL_EXPORT int32_t faceClusterInit(FaceClusterContext* ctx, int32_t n, float splitThreshold,
                                      float spareThreshold);
OSTREL_EXPORT void faceClusterClose(FaceClusterContext* ctx, int32_t n);
OSTREL_EXPORT int32_t performClustering(FaceClusterContext* ctx, int32_t n, int32_t k);
OSTREL_EXPORT int32_t clusterMerge(FaceClusterContext* ctx, int32_t n);
OSTREL_EXPORT int32_t clusteringAlgo(FaceClusterContext* ctx, int32_t* clusterIndex, const int32_t* order, int32_t m,
                                     int32_t* newLabel, int32_t* mergedCount, int32_t* count);
OSTREL_EXPORT int32_t mergeCliques(FaceClusterContext* ctx, const int32_t* order, const int32_t* medoidList,
                                   int32_t* newLabel, int32_t K, int32_t* count);
OSTREL_EXPORT int32_t findMedoids(FaceClusterContext* ctx, const int32_t* newLabel, int32_t m, int32_t K, int32_t newK,
                                  int32_t* mergedCount);
OSTREL_EXPORT int32_t findMedoid(FaceClusterContext* ctx, int32_t m, int32_t label, int32_t* outA, int32_t* outB);

}  // extern "C"

#endif
