// Stub recognition engine: operation 8 writes the scripted feature record.
#include "ostrel/facerecognition.h"
#include "stub_engines.h"

namespace {
// Only the work buffer lives per handle. Settings go into the shared scripts, so two handles see
// each other's values, and they last until they are overwritten or stub::reset() runs.
struct Instance {
    void* grey;  // work buffer between Prepare and Close
};
Instance* instance(ComponentHandle* h) { return static_cast<Instance*>(h->instance); }

// The database operations' keys (see RecognitionOpsScript).
bool isAddressKey(uint32_t key)
{
    // For these keys `in` is itself the value to keep, and it must stay valid until Process uses
    // it; for the others it points at a number that is read at once.
    switch (key) {
    case FR_CFG_DATABASE: case FR_CFG_RESERVED_3: case FR_CFG_MERGE_FLAG: case FR_CFG_MERGE_OUT_A:
    case FR_CFG_MERGE_OUT_B: case FR_CFG_PINDEX_LIST: case FR_CFG_RESERVED_19: case FR_CFG_FACE_PINDEX_LIST:
    case FR_CFG_CANDIDATE_IDS: case FR_CFG_FACE_RESULT_IDS: case FR_CFG_FACE_RESULT_SCORES: case FR_CFG_MATCH_IDS:
    case FR_CFG_QUERY_FEATURE: case FR_CFG_MATCH_SCORES:
        return true;
    default:
        return false;
    }
}

// Address keys are sorted out first, because the range test below would let them through and their
// target would be read as an int32.
OstrelStatus setDatabaseKey(uint32_t key, void* in)
{
    stub::RecognitionOpsScript& ops = stub::recognitionOps();
    if (isAddressKey(key)) {
        ops.addresses[key] = in;
        return ENGINE_OK;
    }
    if (key < FR_CFG_OPERATION || key > FR_CFG_MATCH_SCORES)
        return ENGINE_ERR_UNKNOWN_KEY;
    // The threshold lands in both places: 0.5f is stored in `values` as its bits, 1056964608, and
    // in `threshold` as 0.5.
    ops.values[key] = *static_cast<const int32_t*>(in);
    if (key == FR_CFG_THRESHOLD)
        ops.threshold = *static_cast<const float*>(in);
    return ENGINE_OK;
}

// Takes a copy, so a test can look at the list after the caller has released its array. A null
// address or a count of zero or less gives an empty list.
std::vector<int32_t> copied(void* address, int32_t count)
{
    const int32_t* values = static_cast<const int32_t*>(address);
    return values && count > 0 ? std::vector<int32_t>(values, values + count) : std::vector<int32_t>();
}

OstrelStatus processDatabaseOperation(int32_t operation)
{
    stub::RecognitionOpsScript& ops = stub::recognitionOps();
    // Recorded before the hook and the scripted status, so refused operations appear in the list
    // too.
    ops.operations.push_back(operation);
    // Like the engine, only the lists the operation reads: the settings of an
    // earlier operation may point at arrays already released.
    const bool readsList = operation == FR_OP_CLUSTER_KERNEL_INFO || operation == FR_OP_UPDATE_CLUSTER_KERNEL_INFO ||
                           operation == FR_OP_RECALC_KERNEL_MAT;
    const bool readsCandidates = operation == FR_OP_KERNEL_BASED_RECOGNITION ||
                                 operation == FR_OP_FR_FROM_CLUSTER_ID || operation == FR_OP_FR_FROM_FEATURE_VEC;
    // operator[] adds a missing key with null or 0, which copied() turns into an empty list; a
    // setting the caller left out therefore needs no check here.
    ops.lastList = readsList ? copied(ops.addresses[FR_CFG_PINDEX_LIST], ops.values[FR_CFG_PINDEX_COUNT])
                             : std::vector<int32_t>();
    ops.lastCandidates = readsCandidates ? copied(ops.addresses[FR_CFG_CANDIDATE_IDS], ops.values[FR_CFG_CANDIDATE_COUNT])
                                         : std::vector<int32_t>();
    // The hook can do the engine's database work through the connection. If it fails, the scripted
    // status is not consulted and the match slots stay as they were.
    if (ops.hook) {
        const OstrelStatus hooked = ops.hook(operation, ops.addresses[FR_CFG_DATABASE]);
        if (hooked != ENGINE_OK)
            return hooked;
    }
    auto scripted = ops.process.find(operation);
    const OstrelStatus status = scripted == ops.process.end() ? ENGINE_OK : scripted->second;
    // Only these two operations fill the match slots, and only on success, so both addresses and
    // the count must have been set by then.
    if (status == ENGINE_OK && (operation == FR_OP_FR_FROM_CLUSTER_ID || operation == FR_OP_FR_FROM_FEATURE_VEC)) {
        int32_t* ids = static_cast<int32_t*>(ops.addresses[FR_CFG_MATCH_IDS]);
        float* scores = static_cast<float*>(ops.addresses[FR_CFG_MATCH_SCORES]);
        const int32_t n = ops.values[FR_CFG_MATCH_COUNT];
        // Unused id slots read -1, while their scores are left alone. With 3 slots and the
        // scripted ids 7 and 8, the ids become 7, 8, -1; with 1 slot only 7 is written.
        for (int32_t i = 0; i < n; ++i)
            ids[i] = -1;
        for (size_t i = 0; i < ops.matchIds.size() && int32_t(i) < n; ++i) {
            ids[i] = ops.matchIds[i];
            // matchScores is indexed alongside matchIds, so a test must script at least as many
            // scores as ids.
            scores[i] = ops.matchScores[i];
        }
    }
    return status;
}
}  // namespace

OSTREL_API OstrelStatus FaceRecognition_Create(ComponentHandle* h, int32_t, int32_t)
{
    stub::log("FR.Create");
    h->Destructor = Ostrel_FaceRecognition_Destructor;
    h->word2 = h->word3 = h->word6 = 0;
    // Results come back through addresses set beforehand, not through queries, so callers must not
    // call through GetConfig.
    h->GetConfig = nullptr;
    h->SetConfig = Ostrel_FaceRecognition_SetConfig;
    h->PrepareProcessing = Ostrel_FaceRecognition_PrepareProcessing;
    h->Process = Ostrel_FaceRecognition_Process;
    h->CloseProcessing = Ostrel_FaceRecognition_CloseProcessing;
    h->instance = TKF_calloc(1, sizeof(Instance));
    return h->instance ? ENGINE_OK : ENGINE_ERR_NO_MEMORY;
}

OSTREL_API void Ostrel_FaceRecognition_Destructor(ComponentHandle* h)
{
    stub::log("FR.Destroy");
    TKF_free(&h->instance);
}

OSTREL_API OstrelStatus Ostrel_FaceRecognition_SetConfig(ComponentHandle*, uint32_t key, void* in)
{
    stub::log(stub::key("FR.Set", key));
    stub::RecognitionScript& s = stub::recognition();
    // Covers the database keys as well, since it runs before they are passed on; a refused key
    // leaves the stored value unchanged.
    auto scripted = s.setStatus.find(key);
    if (scripted != s.setStatus.end() && scripted->second != ENGINE_OK)
        return scripted->second;
    switch (key) {
    case FR_CFG_OPERATION: s.operation = *static_cast<int32_t*>(in); return ENGINE_OK;
    case FR_CFG_FEATURE_OUTPUT: s.outputAddress = in; return ENGINE_OK;
    case FR_CFG_IMAGE_WIDTH: s.width = *static_cast<int32_t*>(in); return ENGINE_OK;
    case FR_CFG_IMAGE_HEIGHT: s.height = *static_cast<int32_t*>(in); return ENGINE_OK;
    case FR_CFG_IMAGE_FACE_COUNT: s.faceCount = *static_cast<int32_t*>(in); return ENGINE_OK;
    case FR_CFG_EYE_PAIRS: s.eyesAddress = in; return ENGINE_OK;
    default: return setDatabaseKey(key, in);
    }
}

OSTREL_API OstrelStatus Ostrel_FaceRecognition_PrepareProcessing(ComponentHandle* h)
{
    stub::log("FR.Prepare");
    stub::RecognitionScript& s = stub::recognition();
    if (s.prepare != ENGINE_OK)
        return s.prepare;
    // The contents are never used; the block lets a test see a failed allocation in Prepare and a
    // missing Close.
    instance(h)->grey = TKF_malloc(16);
    return instance(h)->grey ? ENGINE_OK : ENGINE_ERR_NO_MEMORY;
}

OSTREL_API OstrelStatus Ostrel_FaceRecognition_Process(ComponentHandle*, TKF_FRAMEBUFFERTYPE*, void*,
                                                       TKF_FRAMEBUFFERTYPE*, void*)
{
    stub::log("FR.Process");
    stub::RecognitionScript& s = stub::recognition();
    // The operation is the last one set on whichever handle, so it stays in force for further
    // Process calls.
    if (s.operation != FR_OP_EXTRACT_FEATURE_NORM)
        return processDatabaseOperation(s.operation);
    // Like the engine: no eye pair means no record.
    if (s.faceCount <= 0)
        return ENGINE_ERR_BAD_INPUT;
    // Read through the kept address at this moment. If it came from the stub eye locator's
    // GetConfig, that engine's Close frees it, so its Close has to wait until this call is done.
    s.eyesAtProcess = *static_cast<const EyePair*>(s.eyesAddress);
    if (s.process != ENGINE_OK)
        return s.process;
    *static_cast<NormFData*>(s.outputAddress) = s.record;
    return ENGINE_OK;
}

OSTREL_API OstrelStatus Ostrel_FaceRecognition_CloseProcessing(ComponentHandle* h)
{
    stub::log("FR.Close");
    TKF_free(&instance(h)->grey);
    return ENGINE_OK;
}
