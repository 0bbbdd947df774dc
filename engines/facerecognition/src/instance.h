// The recognition engine's instance record (handle word 0), allocated zeroed
// by FaceRecognition_Create. Address-valued settings are pointer-sized; every
// other setting is one 32-bit field. Settings stand in the key order
// 1, 2, 3, 18, 19, 4..17, 20..29, 31, 30, 32..37.
#ifndef OSTREL_FACERECOGNITION_INSTANCE_H
#define OSTREL_FACERECOGNITION_INSTANCE_H

#include <stdint.h>

#include "ostrel/facerecognition.h"

struct FrSettings {
    int32_t operation;           // 1  FR_CFG_OPERATION
    QSqlDatabase* database;      // 2  FR_CFG_DATABASE
    void* reserved3;             // 3
    NormFData* featureOutput;    // 18 FR_CFG_FEATURE_OUTPUT
    void* reserved19;            // 19
    int32_t reserved4;           // 4
    int32_t reserved5;           // 5
    int32_t mergeCountA;         // 6  FR_CFG_MERGE_COUNT_A
    int32_t mergeCountB;         // 7  FR_CFG_MERGE_COUNT_B
    float threshold;             // 8  FR_CFG_THRESHOLD
    int32_t* mergeFlag;          // 9  FR_CFG_MERGE_FLAG
    int32_t* mergeOutA;          // 10 FR_CFG_MERGE_OUT_A
    int32_t* mergeOutB;          // 11 FR_CFG_MERGE_OUT_B
    int32_t* pindexList;         // 12 FR_CFG_PINDEX_LIST
    int32_t pindexCount;         // 13 FR_CFG_PINDEX_COUNT
    int32_t generateClusterId;   // 14 FR_CFG_GENERATE_CLUSTER_ID
    int32_t clusterId;           // 15 FR_CFG_CLUSTER_ID
    int32_t mergedIdA;           // 16 FR_CFG_MERGED_ID_A
    int32_t mergedIdB;           // 17 FR_CFG_MERGED_ID_B
    int32_t facePindex;          // 20 FR_CFG_FACE_PINDEX
    int32_t clusteringMode;      // 21 FR_CFG_CLUSTERING_MODE
    int32_t* facePindexList;     // 22 FR_CFG_FACE_PINDEX_LIST
    int32_t* candidateIds;       // 23 FR_CFG_CANDIDATE_IDS
    int32_t* faceResultIds;      // 24 FR_CFG_FACE_RESULT_IDS
    int32_t* faceResultScores;   // 25 FR_CFG_FACE_RESULT_SCORES
    int32_t candidateCount;      // 26 FR_CFG_CANDIDATE_COUNT
    int32_t faceCount;           // 27 FR_CFG_FACE_COUNT
    int32_t manualMergeA;        // 28 FR_CFG_MANUAL_MERGE_A
    int32_t manualMergeB;        // 29 FR_CFG_MANUAL_MERGE_B
    int32_t matchCount;          // 31 FR_CFG_MATCH_COUNT
    int32_t* matchIds;           // 30 FR_CFG_MATCH_IDS
    NormFData* queryFeature;     // 32 FR_CFG_QUERY_FEATURE
    float* matchScores;          // 33 FR_CFG_MATCH_SCORES
    int32_t imageWidth;          // 34 FR_CFG_IMAGE_WIDTH
    int32_t imageHeight;         // 35 FR_CFG_IMAGE_HEIGHT
    int32_t imageFaceCount;      // 36 FR_CFG_IMAGE_FACE_COUNT
    EyePair* eyePairs;           // 37 FR_CFG_EYE_PAIRS
};

struct FaceRecognitionInstance {
    uint8_t* framePixels;   // pixels of the current 24-bit frame (op 8)
    uint8_t* grey;          // W x H grey image, from PrepareProcessing (op 8)
    int32_t faceLimit;      // FR_CFG_FACE_LIMIT; -1 = all faces
    uint8_t* work;          // feature work buffer, FR_WORK_BUFFER_SIZE bytes, during op 8
    const int16_t* model;   // projection table, selected by PrepareProcessing (op 8)
    FrSettings settings;
    int32_t greyWidth;      // the size the grey image was allocated for
    int32_t greyHeight;
};

#endif
