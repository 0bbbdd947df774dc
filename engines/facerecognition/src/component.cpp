// Recognition engine component: creation, settings, the frame intake of
// operation 8 and the dispatch of every operation to its worker.
#include <stddef.h>
#include <string.h>

#include "dispatch.h"
#include "instance.h"
#include "operations.h"
#include "ostrel/facerecognition.h"
#include "tkf.h"

// Stores keyed settings in an instance and later turns them into one worker call. SetConfig fills
// the settings, PrepareProcessing allocates the grey image that feature extraction needs, and
// Process takes in the frame for that operation before dispatch picks the worker. Operation and
// image size must be set before preparation, which reads both. CloseProcessing and the destructor
// share Dealloc, which may run repeatedly. Worker calls go through this table, whose initialisers
// are positional and must keep the member order of FrWorkers.
FrWorkers frWorkers = {
    Clustering,
    ExtractFeatureNorm,
    mergeClusterAlgo_kernel,
    appendClusterInfo,
    updateClusterInfo,
    kernelBasedFR,
    manualClusterMerge,
    kernelBasedFRFromClusterID,
    kernelBasedFRFromFeatureVec,
    reCalculateClusterInfo,
    deleteClusterInfo,
    reCalcClusterInfo,
};

namespace {

// Int and Float settings are copied from where the caller's pointer leads, so that variable may go
// afterwards. Address keeps the pointer itself, so its target must stay valid until the operation
// has used it.
enum class KeyKind { Int, Float, Address };

struct KeySlot {
    uint32_t key;
    KeyKind kind;
    size_t offset;  // within FrSettings
};

// The kind is written by hand and not checked against the field's type. SetConfig copies raw bytes
// by kind, so Address on an int32_t field would overwrite the field after it where pointers have
// eight bytes.
#define FR_SLOT(key, kind, field) {key, KeyKind::kind, offsetof(FrSettings, field)}
// Only fields of FrSettings can stand here, because the offsets count from its start. The face
// limit lies outside it and has its own branch in SetConfig.
const KeySlot kKeySlots[] = {
    FR_SLOT(FR_CFG_OPERATION, Int, operation),
    FR_SLOT(FR_CFG_DATABASE, Address, database),
    FR_SLOT(FR_CFG_RESERVED_3, Address, reserved3),
    FR_SLOT(FR_CFG_RESERVED_4, Int, reserved4),
    FR_SLOT(FR_CFG_RESERVED_5, Int, reserved5),
    FR_SLOT(FR_CFG_MERGE_COUNT_A, Int, mergeCountA),
    FR_SLOT(FR_CFG_MERGE_COUNT_B, Int, mergeCountB),
    FR_SLOT(FR_CFG_THRESHOLD, Float, threshold),
    FR_SLOT(FR_CFG_MERGE_FLAG, Address, mergeFlag),
    FR_SLOT(FR_CFG_MERGE_OUT_A, Address, mergeOutA),
    FR_SLOT(FR_CFG_MERGE_OUT_B, Address, mergeOutB),
    FR_SLOT(FR_CFG_PINDEX_LIST, Address, pindexList),
    FR_SLOT(FR_CFG_PINDEX_COUNT, Int, pindexCount),
    FR_SLOT(FR_CFG_GENERATE_CLUSTER_ID, Int, generateClusterId),
    FR_SLOT(FR_CFG_CLUSTER_ID, Int, clusterId),
    FR_SLOT(FR_CFG_MERGED_ID_A, Int, mergedIdA),
    FR_SLOT(FR_CFG_MERGED_ID_B, Int, mergedIdB),
    FR_SLOT(FR_CFG_FEATURE_OUTPUT, Address, featureOutput),
    FR_SLOT(FR_CFG_RESERVED_19, Address, reserved19),
    FR_SLOT(FR_CFG_FACE_PINDEX, Int, facePindex),
    FR_SLOT(FR_CFG_CLUSTERING_MODE, Int, clusteringMode),
    FR_SLOT(FR_CFG_FACE_PINDEX_LIST, Address, facePindexList),
    FR_SLOT(FR_CFG_CANDIDATE_IDS, Address, candidateIds),
    FR_SLOT(FR_CFG_FACE_RESULT_IDS, Address, faceResultIds),
    FR_SLOT(FR_CFG_FACE_RESULT_SCORES, Address, faceResultScores),
    FR_SLOT(FR_CFG_CANDIDATE_COUNT, Int, candidateCount),
    FR_SLOT(FR_CFG_FACE_COUNT, Int, faceCount),
    FR_SLOT(FR_CFG_MANUAL_MERGE_A, Int, manualMergeA),
    FR_SLOT(FR_CFG_MANUAL_MERGE_B, Int, manualMergeB),
    FR_SLOT(FR_CFG_MATCH_IDS, Address, matchIds),
    FR_SLOT(FR_CFG_MATCH_COUNT, Int, matchCount),
    FR_SLOT(FR_CFG_QUERY_FEATURE, Address, queryFeature),
    FR_SLOT(FR_CFG_MATCH_SCORES, Address, matchScores),
    FR_SLOT(FR_CFG_IMAGE_WIDTH, Int, imageWidth),
    FR_SLOT(FR_CFG_IMAGE_HEIGHT, Int, imageHeight),
    FR_SLOT(FR_CFG_IMAGE_FACE_COUNT, Int, imageFaceCount),
    FR_SLOT(FR_CFG_EYE_PAIRS, Address, eyePairs),
};
#undef FR_SLOT

FaceRecognitionInstance* instanceOf(ComponentHandle* handle)
{
    return handle ? static_cast<FaceRecognitionInstance*>(handle->instance) : nullptr;
}

// Operation 8 reads the grey image; it must exist and match the frame size
// it was prepared for, and a frame that is looked at must be that size too.
OstrelStatus takeFrame(FaceRecognitionInstance* fr, const TKF_FRAMEBUFFERTYPE* input)
{
    const FrSettings& s = fr->settings;
    // SetConfig can change the size after preparation. An image prepared for 640 x 480 is refused
    // once the width is set to 800, since the conversion would otherwise work with a size the
    // buffer was not allocated for.
    if (!fr->grey || fr->greyWidth != s.imageWidth || fr->greyHeight != s.imageHeight)
        return ENGINE_ERR_BAD_INPUT;
    // Without a frame it can convert, operation 8 would extract from a grey
    // image that holds nothing: refused.
    if (!input || (input->bitsPerPixel != 24 && input->bitsPerPixel != 1))
        return ENGINE_ERR_BAD_INPUT;
    if (!input->pixels || input->width != s.imageWidth || input->height != s.imageHeight)
        return ENGINE_ERR_BAD_INPUT;
    if (input->bitsPerPixel == 24) {
        // The converter receives only the instance, so the pixel pointer must be set first. It is
        // borrowed from the caller's frame, not copied.
        fr->framePixels = static_cast<uint8_t*>(input->pixels);
        FaceRecognition_RGB2Gray(fr);
    } else {
        // A depth of 1 means one byte per pixel here: 640 x 480 copies 307200 bytes, with no
        // padding between rows. The unsigned product cannot wrap, because PrepareProcessing
        // accepted the same size only up to UINT32_MAX.
        TKF_memcpy(fr->grey, input->pixels, static_cast<uint32_t>(input->width) * static_cast<uint32_t>(input->height));
    }
    return ENGINE_OK;
}

void freeGrey(FaceRecognitionInstance* fr)
{
    // TKF_free takes the address of a void pointer, hence the local copy; the field has to be
    // cleared separately so that a later call does not free the same image again.
    void* grey = fr->grey;
    TKF_free(&grey);
    fr->grey = nullptr;
    fr->greyWidth = 0;
    fr->greyHeight = 0;
}

OstrelStatus dispatch(FaceRecognitionInstance* fr)
{
    FrSettings& s = fr->settings;
    switch (s.operation) {
    case FR_OP_CLUSTERING:
        return frWorkers.clustering(s.database, s.clusteringMode);
    case FR_OP_EXTRACT_FEATURE_NORM:
        return frWorkers.extractFeatureNorm(fr);
    case FR_OP_MERGE_CLUSTER_ALGO_KERNEL:
        return frWorkers.mergeClusterAlgoKernel(s.database, s.mergeCountA, s.mergeCountB, s.mergeFlag,
                                               s.threshold, s.mergeOutA, s.mergeOutB);
    // The generated id selects the row to write, while the cluster id travels as the tag. Swapping
    // the two would still compile.
    case FR_OP_CLUSTER_KERNEL_INFO:
        return clusterKernelInfo(s.database, s.pindexList, s.pindexCount, s.generateClusterId, s.clusterId);
    case FR_OP_UPDATE_CLUSTER_KERNEL_INFO:
        return updateClusterKernelInfo(s.database, s.pindexList, s.pindexCount, s.mergedIdA, s.mergedIdB,
                                       s.clusterId);
    case FR_OP_KERNEL_BASED_RECOGNITION:
        return kernelBasedRecognition(s.database, s.candidateCount, s.faceCount, s.facePindexList, s.threshold,
                                      s.candidateIds, s.faceResultIds, s.faceResultScores);
    case FR_OP_MANUAL_CLUSTER_MERGING:
        return manualClusterMerging(s.database, s.manualMergeA, s.manualMergeB);
    case FR_OP_FR_FROM_CLUSTER_ID:
        return FRFromClusterID(s.database, s.matchIds, s.matchCount, s.candidateCount, s.threshold, s.candidateIds,
                               s.clusterId, s.matchScores);
    case FR_OP_FR_FROM_FEATURE_VEC:
        return FRFromFeatureVec(s.database, s.matchIds, s.matchCount, s.candidateCount, s.threshold,
                                s.candidateIds, s.queryFeature, s.matchScores);
    case FR_OP_RECALC_KERNEL_MAT:
        return reCalcKernelMat(s.database, s.pindexList, s.pindexCount, s.clusterId, s.facePindex);
    case FR_OP_DELETE_ENTRY_IN_TBL5:
        return deleteEntryInTbl5(s.database, s.clusterId);
    case FR_OP_UPDATE_KERNEL_MATRIX:
        return updateKernelMatrix(s.database, s.clusterId, s.facePindex);
    default:
        return ENGINE_OK;  // 11, 12, 13 and unknown codes do nothing
    }
}

}  // namespace

OstrelStatus FaceRecognition_Create(ComponentHandle* handle, int32_t, int32_t)
{
    if (ostrel_fill_handle(handle, Ostrel_FaceRecognition_Destructor, nullptr, Ostrel_FaceRecognition_SetConfig,
                           Ostrel_FaceRecognition_PrepareProcessing, Ostrel_FaceRecognition_Process,
                           Ostrel_FaceRecognition_CloseProcessing, sizeof(FaceRecognitionInstance)) != ENGINE_OK)
        return ENGINE_ERR_NO_MEMORY;
    // The record starts zeroed, but "all faces" is -1, so the default must be set by hand.
    instanceOf(handle)->faceLimit = -1;
    return ENGINE_OK;
}

void Ostrel_FaceRecognition_Destructor(ComponentHandle* handle)
{
    if (!handle)
        return;
    // A destructor without CloseProcessing still releases the work buffers.
    Ostrel_FaceRecognition_Dealloc(instanceOf(handle));
    // The record goes last, since Dealloc reads the grey pointer from it.
    TKF_free(&handle->instance);
}

OstrelStatus Ostrel_FaceRecognition_SetConfig(ComponentHandle* handle, uint32_t key, void* in)
{
    // These keys are answered before the handle is looked at, so they give the same result with a
    // null handle.
    if (key == FR_CFG_REFUSED_A || key == FR_CFG_REFUSED_B)
        return ENGINE_ERR_KEY_REFUSED;
    if (key == FR_CFG_IGNORED)
        return ENGINE_OK;
    FaceRecognitionInstance* fr = instanceOf(handle);
    if (!fr)
        return ENGINE_ERR_BAD_INPUT;
    if (key == FR_CFG_FACE_LIMIT) {
        if (!in)
            return ENGINE_ERR_BAD_INPUT;  // a value key reads through the pointer
        memcpy(&fr->faceLimit, in, sizeof fr->faceLimit);
        return ENGINE_OK;
    }
    for (const KeySlot& slot : kKeySlots) {
        if (slot.key != key)
            continue;
        unsigned char* field = reinterpret_cast<unsigned char*>(&fr->settings) + slot.offset;
        // Null is a valid value for an Address key and clears the setting.
        if (!in && slot.kind != KeyKind::Address)
            return ENGINE_ERR_BAD_INPUT;  // a value key reads through the pointer
        switch (slot.kind) {
        case KeyKind::Int:
            memcpy(field, in, sizeof(int32_t));
            break;
        case KeyKind::Float:
            memcpy(field, in, sizeof(float));
            break;
        case KeyKind::Address:
            // Copies the pointer's own bytes, hence the address of the parameter, not what it
            // points to.
            memcpy(field, &in, sizeof in);
            break;
        }
        return ENGINE_OK;
    }
    return ENGINE_ERR_UNKNOWN_KEY;
}

OstrelStatus Ostrel_FaceRecognition_PrepareProcessing(ComponentHandle* handle)
{
    FaceRecognitionInstance* fr = instanceOf(handle);
    if (!fr)
        return ENGINE_ERR_BAD_INPUT;
    // Other operations need no image, and one from an earlier preparation stays. Switching to
    // feature extraction only after this call leaves Process without an image unless an earlier
    // one still fits.
    if (fr->settings.operation != FR_OP_EXTRACT_FEATURE_NORM)
        return ENGINE_OK;
    const int32_t w = fr->settings.imageWidth;
    const int32_t h = fr->settings.imageHeight;
    // A size that cannot be represented cannot be allocated either.
    const int64_t size = static_cast<int64_t>(w) * h;
    freeGrey(fr);  // a second preparation replaces the first image
    // 65536 x 65536 is 4294967296, one more than UINT32_MAX; cast to 32 bits it would become 0. A
    // refused size leaves the pointer null after freeGrey, so the check below covers it together
    // with a failed allocation.
    if (w >= 0 && h >= 0 && size <= static_cast<int64_t>(UINT32_MAX))
        fr->grey = static_cast<uint8_t*>(TKF_malloc(static_cast<uint32_t>(size)));
    if (!fr->grey) {
        Ostrel_FaceRecognition_Dealloc(fr);
        return ENGINE_ERR_NO_MEMORY;
    }
    fr->greyWidth = w;
    fr->greyHeight = h;
    fr->model = &Model[0][0];
    return ENGINE_OK;
}

OstrelStatus Ostrel_FaceRecognition_Process(ComponentHandle* handle, TKF_FRAMEBUFFERTYPE* input, void*,
                                            TKF_FRAMEBUFFERTYPE*, void*)
{
    FaceRecognitionInstance* fr = instanceOf(handle);
    if (!fr)
        return ENGINE_ERR_BAD_INPUT;
    // Only feature extraction looks at the frame; for the other operations the input may be null.
    if (fr->settings.operation == FR_OP_EXTRACT_FEATURE_NORM) {
        const OstrelStatus status = takeFrame(fr, input);
        if (status != ENGINE_OK)
            return status;
    }
    return dispatch(fr);
}

// The instance and its other settings survive, so the component can be prepared again without
// setting every key anew. A null handle also gives ENGINE_OK.
OstrelStatus Ostrel_FaceRecognition_CloseProcessing(ComponentHandle* handle)
{
    FaceRecognitionInstance* fr = instanceOf(handle);
    if (fr)
        Ostrel_FaceRecognition_Dealloc(fr);
    return ENGINE_OK;
}

OstrelStatus Ostrel_FaceRecognition_Dealloc(FaceRecognitionInstance* fr)
{
    if (!fr)
        return ENGINE_OK;
    // The grey image goes whenever it is set, whatever the operation is now.
    freeGrey(fr);
    // A positive face count lasts for one round only: 3 becomes -1 and must be set again after
    // closing, while zero and negative values stay.
    if (fr->settings.imageFaceCount > 0)
        fr->settings.imageFaceCount = -1;
    return ENGINE_OK;
}

// Entry functions: the worker's argument list, passed on.
OstrelStatus clusterKernelInfo(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t cid, int32_t tag)
{
    return frWorkers.appendInfo(db, pindex, count, cid, tag);
}

OstrelStatus updateClusterKernelInfo(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t a, int32_t b,
                                     int32_t tag)
{
    // The worker keeps the row of its first id and removes that of the second, so the smaller id
    // survives: 9 and 4 arrive as low 4 and high 9, whichever way round they were set.
    return frWorkers.updateInfo(db, pindex, count, a < b ? a : b, a < b ? b : a, tag);
}

OstrelStatus kernelBasedRecognition(QSqlDatabase* db, int32_t nCand, int32_t nFaces, const int32_t* facePindex,
                                    float threshold, const int32_t* candidates, int32_t* outIds, int32_t* outScores)
{
    // Scores are int32_t here but float in the two match functions below. SetConfig sees only void
    // pointers, so the caller must give each score key a buffer of the right type.
    return frWorkers.kernelFR(db, nCand, nFaces, facePindex, threshold, candidates, outIds, outScores);
}

OstrelStatus manualClusterMerging(QSqlDatabase* db, int32_t a, int32_t b)
{
    // The order is passed on unsorted, unlike in the update above: a survives, b's row is deleted,
    // and table4 rows with pID b are changed to a.
    return frWorkers.manualMerge(db, a, b);
}

OstrelStatus FRFromClusterID(QSqlDatabase* db, int32_t* ids, int32_t n, int32_t nCand, float threshold,
                             const int32_t* candidates, int32_t queryId, float* scores)
{
    return frWorkers.frFromClusterId(db, ids, n, nCand, threshold, candidates, queryId, scores);
}

OstrelStatus FRFromFeatureVec(QSqlDatabase* db, int32_t* ids, int32_t n, int32_t nCand, float threshold,
                              const int32_t* candidates, const NormFData* query, float* scores)
{
    return frWorkers.frFromFeatureVec(db, ids, n, nCand, threshold, candidates, query, scores);
}

OstrelStatus reCalcKernelMat(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t cluster, int32_t face)
{
    // The cluster id is passed twice, as the row to change and as the tag of the rebuilt record.
    // The worker replaces the first record that holds the face with one built from the list, and
    // changes nothing if no record holds it.
    return frWorkers.recalculateInfo(db, pindex, count, cluster, cluster, face);
}

OstrelStatus deleteEntryInTbl5(QSqlDatabase* db, int32_t cid)
{
    return frWorkers.deleteInfo(db, cid);
}

OstrelStatus updateKernelMatrix(QSqlDatabase* db, int32_t cluster, int32_t face)
{
    // The id again serves as row and tag. The worker adds the face to the first record with room,
    // or to a new record when all are full; a face already held changes nothing, so repeating the
    // call does no harm.
    return frWorkers.recalcInfo(db, cluster, cluster, face);
}
