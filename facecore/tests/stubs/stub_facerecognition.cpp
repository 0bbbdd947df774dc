// Stub recognition engine: operation 8 writes the scripted feature record.
#include "ostrel/facerecognition.h"
#include "stub_engines.h"

namespace {
struct Instance {
    void* grey;  // work buffer between Prepare and Close
};
Instance* instance(ComponentHandle* h) { return static_cast<Instance*>(h->instance); }
}  // namespace

OSTREL_API OstrelStatus FaceRecognition_Create(ComponentHandle* h, int32_t, int32_t)
{
    stub::log("FR.Create");
    h->Destructor = Ostrel_FaceRecognition_Destructor;
    h->word2 = h->word3 = h->word6 = 0;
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
    default: return ENGINE_ERR_UNKNOWN_KEY;
    }
}

OSTREL_API OstrelStatus Ostrel_FaceRecognition_PrepareProcessing(ComponentHandle* h)
{
    stub::log("FR.Prepare");
    stub::RecognitionScript& s = stub::recognition();
    if (s.prepare != ENGINE_OK)
        return s.prepare;
    instance(h)->grey = TKF_malloc(16);
    return instance(h)->grey ? ENGINE_OK : ENGINE_ERR_NO_MEMORY;
}

OSTREL_API OstrelStatus Ostrel_FaceRecognition_Process(ComponentHandle*, TKF_FRAMEBUFFERTYPE*, void*,
                                                       TKF_FRAMEBUFFERTYPE*, void*)
{
    stub::log("FR.Process");
    stub::RecognitionScript& s = stub::recognition();
    if (s.operation != FR_OP_EXTRACT_FEATURE_NORM)
        return ENGINE_OK;
    // Like the engine: no eye pair means no record.
    if (s.faceCount <= 0)
        return ENGINE_ERR_BAD_INPUT;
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
