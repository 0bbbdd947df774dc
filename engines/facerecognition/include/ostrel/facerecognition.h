/*
 * Recognition engine: a toolbox of operations driven through a component
 * handle. The caller stores settings under numbered keys (FR_CFG_*), selects
 * an operation with FR_CFG_OPERATION and calls Process. Operation 8 turns the
 * faces of a frame into NormFData feature records; the others work on the
 * caller's SQLite connection (FR_CFG_DATABASE).
 *
 * Address-valued keys follow the convention of component.h: SetConfig keeps
 * the `in` pointer itself. Value keys read one int32 (a float32 for
 * FR_CFG_THRESHOLD) through `in`.
 */
#ifndef OSTREL_FACERECOGNITION_H
#define OSTREL_FACERECOGNITION_H

#include <stdint.h>

#include "ostrel/component.h"

#ifdef __cplusplus
class QSqlDatabase;
#else
typedef struct QSqlDatabase QSqlDatabase;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the database operations (besides those of component.h). */
#define ENGINE_ERR_QUERY_FAILED 0x80001003u  /* a query failed, or a needed row, blob or record is missing */
#define ENGINE_ERR_UPDATE_FAILED 0x80001001u /* a later database step of the clustering failed (op 7) */

/* Configuration keys. "value" keys are read through the pointer, "pointer"
 * keys keep the pointer. */
#define FR_CFG_OPERATION 1u                /* value: operation code (FR_OP_*) */
#define FR_CFG_DATABASE 2u                 /* pointer: the caller's open QSqlDatabase */
#define FR_CFG_RESERVED_3 3u               /* pointer: stored, read by nothing */
#define FR_CFG_RESERVED_4 4u               /* value: stored, read by nothing */
#define FR_CFG_RESERVED_5 5u               /* value: stored, read by nothing */
#define FR_CFG_MERGE_COUNT_A 6u            /* value: ids in the first set (op 9) */
#define FR_CFG_MERGE_COUNT_B 7u            /* value: second count (op 9) */
#define FR_CFG_THRESHOLD 8u                /* value, float32: similarity threshold (9, 15, 17, 18) */
#define FR_CFG_MERGE_FLAG 9u               /* pointer int32*: in 1 = merge within one set; out pair count */
#define FR_CFG_MERGE_OUT_A 10u             /* pointer int32*: first output list of cluster ids */
#define FR_CFG_MERGE_OUT_B 11u             /* pointer int32*: second output list */
#define FR_CFG_PINDEX_LIST 12u             /* pointer int32*: face PIndex list (10, 14, 19) */
#define FR_CFG_PINDEX_COUNT 13u            /* value: length of that list */
#define FR_CFG_GENERATE_CLUSTER_ID 14u     /* value: cluster whose kernel records op 10 builds */
#define FR_CFG_CLUSTER_ID 15u              /* value: the cluster an operation works on / the tag */
#define FR_CFG_MERGED_ID_A 16u             /* value: first of two merged clusters (14) */
#define FR_CFG_MERGED_ID_B 17u             /* value: second of two merged clusters (14) */
#define FR_CFG_FEATURE_OUTPUT 18u          /* pointer NormFData*: one record per face (8) */
#define FR_CFG_RESERVED_19 19u             /* pointer: stored, read by nothing */
#define FR_CFG_FACE_PINDEX 20u             /* value: PIndex of one face (19, 21) */
#define FR_CFG_CLUSTERING_MODE 21u         /* value: 1 = newest 10 candidates, else newest 200 (7) */
#define FR_CFG_FACE_PINDEX_LIST 22u        /* pointer int32*: faces to recognise (15) */
#define FR_CFG_CANDIDATE_IDS 23u           /* pointer int32*: candidate cluster ids (15, 17, 18) */
#define FR_CFG_FACE_RESULT_IDS 24u         /* pointer int32*: out best cluster id per face (15) */
#define FR_CFG_FACE_RESULT_SCORES 25u      /* pointer int32*: out score per face in percent (15) */
#define FR_CFG_CANDIDATE_COUNT 26u         /* value: number of candidate ids */
#define FR_CFG_FACE_COUNT 27u              /* value: number of faces to recognise (15) */
#define FR_CFG_MANUAL_MERGE_A 28u          /* value: cluster that keeps its kernel records (16) */
#define FR_CFG_MANUAL_MERGE_B 29u          /* value: cluster whose records move to the first (16) */
#define FR_CFG_MATCH_IDS 30u               /* pointer int32*: out matched ids, -1 in empty slots */
#define FR_CFG_MATCH_COUNT 31u             /* value: number of output slots (17, 18) */
#define FR_CFG_QUERY_FEATURE 32u           /* pointer NormFData*: the record to match (18) */
#define FR_CFG_MATCH_SCORES 33u            /* pointer float32*: out similarity per slot (17, 18) */
#define FR_CFG_IMAGE_WIDTH 34u             /* value: frame width W (8) */
#define FR_CFG_IMAGE_HEIGHT 35u            /* value: frame height H (8) */
#define FR_CFG_IMAGE_FACE_COUNT 36u        /* value: number of faces (eye pairs) in the frame (8) */
#define FR_CFG_EYE_PAIRS 37u               /* pointer EyePair*: one eye pair per face (8) */
#define FR_CFG_FACE_LIMIT 0x20000001u      /* value: op 8 stops before this face index; -1 = all */
#define FR_CFG_REFUSED_A 0x1000001u        /* refused: ENGINE_ERR_KEY_REFUSED */
#define FR_CFG_REFUSED_B 0x1000002u        /* refused: ENGINE_ERR_KEY_REFUSED */
#define FR_CFG_IGNORED 0x1000003u          /* accepted, nothing stored */

/* Operation codes (FR_CFG_OPERATION). 11, 12, 13 and codes outside 7..21 do nothing. */
#define FR_OP_CLUSTERING 7
#define FR_OP_EXTRACT_FEATURE_NORM 8
#define FR_OP_MERGE_CLUSTER_ALGO_KERNEL 9
#define FR_OP_CLUSTER_KERNEL_INFO 10
#define FR_OP_UPDATE_CLUSTER_KERNEL_INFO 14
#define FR_OP_KERNEL_BASED_RECOGNITION 15
#define FR_OP_MANUAL_CLUSTER_MERGING 16
#define FR_OP_FR_FROM_CLUSTER_ID 17
#define FR_OP_FR_FROM_FEATURE_VEC 18
#define FR_OP_RECALC_KERNEL_MAT 19
#define FR_OP_DELETE_ENTRY_IN_TBL5 20
#define FR_OP_UPDATE_KERNEL_MATRIX 21

#define FR_FEATURE_LENGTH 560

/*
 * Feature record of one face: 2248 bytes, little-endian, no padding; arrays
 * are packed with a stride of 2248 bytes. Bytes 8..2247 (the two vectors) are
 * what the face store keeps as the face's data.
 */
typedef struct NormFData {
    float norm1;                                /* offset 0: Euclidean norm of feature */
    float norm2;                                /* offset 4: Euclidean norm of mirroredFeature */
    int16_t feature[FR_FEATURE_LENGTH];         /* offset 8: projection of the face half */
    int16_t mirroredFeature[FR_FEATURE_LENGTH]; /* offset 1128: projection of the mirror half */
} NormFData;

#ifdef __cplusplus
static_assert(sizeof(NormFData) == 2248, "NormFData is 2248 bytes without padding");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "NormFData is little-endian");
#else
_Static_assert(sizeof(NormFData) == 2248, "NormFData is 2248 bytes without padding");
#endif

typedef struct FaceRecognitionInstance FaceRecognitionInstance;

/*
 * Projection table: 560 rows of 2080 int16 entries, row-major (4160 bytes a
 * row, 2,329,600 bytes). Row j is the direction of output component j; entry k
 * weights bin k of a histogram half (bin = 416 * block + 16 * cell + code,
 * blocks 0..4 of the half), and the same row serves both halves.
 * Every row has Euclidean length 10000 (+-1 from rounding) and every entry lies
 * within -1844..1810, so no output component can wrap int16. Each row also sums
 * to 0 over every group of 16 bins of one block and one cell, so the part that
 * every histogram shares (each such group counts 225) projects to 0. The
 * shipped table (tables/model.bin) is trained by the table trainer
 * (tools/train, `facelib_train --only model`; see README.md) as a discriminant
 * projection of labelled faces; tables/generate_model.py writes a generated
 * stand-in of the same shape and properties.
 */
OSTREL_EXPORT extern const int16_t Model[560][2080];

/* Component. */
OSTREL_API OstrelStatus FaceRecognition_Create(ComponentHandle* handle, int32_t unused1, int32_t unused2);
OSTREL_API void Ostrel_FaceRecognition_Destructor(ComponentHandle* handle);
OSTREL_API OstrelStatus Ostrel_FaceRecognition_SetConfig(ComponentHandle* handle, uint32_t key, void* in);
OSTREL_API OstrelStatus Ostrel_FaceRecognition_PrepareProcessing(ComponentHandle* handle);
OSTREL_API OstrelStatus Ostrel_FaceRecognition_Process(ComponentHandle* handle, TKF_FRAMEBUFFERTYPE* input,
                                                       void* unused1, TKF_FRAMEBUFFERTYPE* output, void* unused2);
OSTREL_API OstrelStatus Ostrel_FaceRecognition_CloseProcessing(ComponentHandle* handle);
OSTREL_API OstrelStatus Ostrel_FaceRecognition_Dealloc(FaceRecognitionInstance* instance);

/* Face normalisation. */
OSTREL_API void FaceRecognition_RGB2Gray(FaceRecognitionInstance* instance);
OSTREL_API double home_brew_sqrt_f64(double x);
OSTREL_API void PrepareFace(const uint8_t* grey, int32_t width, int32_t height, int32_t unused, int32_t x1,
                            int32_t y1, int32_t x2, int32_t y2, uint8_t* work);

/* Feature extraction (operation 8). The work buffer is 28752 bytes: the 79 x 79
 * face at 0, scratch at 6241..24587, 4160 histogram bins at 24588. */
#define FR_WORK_BUFFER_SIZE 28752
#define FR_WORK_FACE_OFFSET 0
#define FR_WORK_SCRATCH_OFFSET 6241
#define FR_WORK_BINS_OFFSET 24588
#define FR_HISTOGRAM_BINS 4160
OSTREL_API OstrelStatus ExtractFeatureNorm(FaceRecognitionInstance* instance);
OSTREL_API void GenerateHistogram(uint8_t* work);
OSTREL_API void DoDimensionReduction(const int16_t* model, const uint8_t* work, int16_t* out);

/* Vector maths. n is a positive multiple of 8 (innerProductOnly_Fixed32_modified
 * also takes 0). */
OSTREL_API float sqrt_F32(float x);
OSTREL_API float innerProduct_F32(const float* a, const float* b, int32_t n);
OSTREL_API int64_t innerProductOpt_Fix32(const int16_t* a, const int16_t* b, int32_t n);
OSTREL_API float innerProductOnly_Fixed32_modified(const int16_t* a, const int16_t* b, int32_t n);
OSTREL_API float norm_F32(const float* v, int32_t n);
OSTREL_API float normOpt_F32(const int16_t* v, int32_t n);
OSTREL_API void vectorDivision_F32(float* out, const float* in, int32_t n, float d);
OSTREL_API void vectorSub_F32(float* out, const float* a, const float* b, int32_t n, float alpha, float beta);

/* Face distances: a face is 1120 floats (face vector, then mirror vector). */
OSTREL_API int32_t CalcDistanceCosine(const float* c, const float* face, float* d);
OSTREL_API int32_t CalcDistanceEuclidean(const float* x, const float* y, float* d);
OSTREL_API int32_t vectorDistanceGS(const float* x, const float* y, float* d, float nx, float ny);
OSTREL_API int32_t clusterDistanceGS(const float* a1, const float* a2, const float* b1, const float* b2, float nA,
                                     float nB, int32_t candA, int32_t candB, float* d);

/* Operation entry functions: thin wrappers with their worker's argument list. */
OSTREL_API OstrelStatus clusterKernelInfo(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t cid,
                                          int32_t tag);
OSTREL_API OstrelStatus updateClusterKernelInfo(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t a,
                                                int32_t b, int32_t tag);
OSTREL_API OstrelStatus kernelBasedRecognition(QSqlDatabase* db, int32_t nCand, int32_t nFaces,
                                               const int32_t* facePindex, float threshold,
                                               const int32_t* candidates, int32_t* outIds, int32_t* outScores);
OSTREL_API OstrelStatus manualClusterMerging(QSqlDatabase* db, int32_t a, int32_t b);
OSTREL_API OstrelStatus FRFromClusterID(QSqlDatabase* db, int32_t* ids, int32_t n, int32_t nCand, float threshold,
                                        const int32_t* candidates, int32_t queryId, float* scores);
OSTREL_API OstrelStatus FRFromFeatureVec(QSqlDatabase* db, int32_t* ids, int32_t n, int32_t nCand, float threshold,
                                         const int32_t* candidates, const NormFData* query, float* scores);
OSTREL_API OstrelStatus reCalcKernelMat(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t cluster,
                                        int32_t face);
OSTREL_API OstrelStatus deleteEntryInTbl5(QSqlDatabase* db, int32_t cid);
OSTREL_API OstrelStatus updateKernelMatrix(QSqlDatabase* db, int32_t cluster, int32_t face);

#ifdef __cplusplus
}
#endif

#endif
