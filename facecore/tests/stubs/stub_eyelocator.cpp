// Stub eye locator: reports the scripted eye pair for the one face it is given.
#include <cstring>

#include "ostrel/eyelocator.h"
#include "stub_engines.h"

namespace {
// The instance owns `pairs` but only borrows `rects`, so the caller's rectangles must outlive
// Process. `count` has two meanings: the face count set by the caller, then, after a successful
// Process, the number of pairs found.
struct Instance {
    EyePair* pairs;  // work buffer between Prepare and Close
    int32_t count;
    const FaceRect* rects;
};
Instance* instance(ComponentHandle* h) { return static_cast<Instance*>(h->instance); }
}  // namespace

OSTREL_API OstrelStatus EyeLocator_Create(ComponentHandle* h, int32_t, int32_t)
{
    stub::log("EL.Create");
    // The function pointers are filled in before the allocation, so the handle has its Destructor
    // even when Create reports ENGINE_ERR_NO_MEMORY.
    h->Destructor = Ostrel_EyeLocator_Destructor;
    h->word2 = h->word3 = h->word6 = 0;
    h->GetConfig = Ostrel_EyeLocator_GetConfig;
    h->SetConfig = Ostrel_EyeLocator_SetConfig;
    h->PrepareProcessing = Ostrel_EyeLocator_PrepareProcessing;
    h->Process = Ostrel_EyeLocator_Process;
    h->CloseProcessing = Ostrel_EyeLocator_CloseProcessing;
    h->instance = TKF_calloc(1, sizeof(Instance));
    return h->instance ? ENGINE_OK : ENGINE_ERR_NO_MEMORY;
}

// Frees the instance alone. The pair buffer belongs to CloseProcessing, which has to run first
// because it reaches the buffer through the instance.
OSTREL_API void Ostrel_EyeLocator_Destructor(ComponentHandle* h)
{
    stub::log("EL.Destroy");
    TKF_free(&h->instance);
}

OSTREL_API OstrelStatus Ostrel_EyeLocator_SetConfig(ComponentHandle* h, uint32_t key, void* in)
{
    stub::log(stub::key("EL.Set", key));
    stub::EyeLocatorScript& s = stub::eyeLocator();
    auto scripted = s.setStatus.find(key);
    // A scripted failure returns before the switch, so the earlier setting stays in place.
    if (scripted != s.setStatus.end() && scripted->second != ENGINE_OK)
        return scripted->second;
    switch (key) {
    case EL_CFG_WIDTH: s.width = *static_cast<int32_t*>(in); return ENGINE_OK;
    case EL_CFG_HEIGHT: s.height = *static_cast<int32_t*>(in); return ENGINE_OK;
    case EL_CFG_FACE_COUNT:
        s.faceCount = *static_cast<int32_t*>(in);
        instance(h)->count = s.faceCount;
        return ENGINE_OK;
    case EL_CFG_FACE_RECTS:
        s.rectsAddress = in;
        instance(h)->rects = static_cast<const FaceRect*>(in);
        return ENGINE_OK;
    default: return ENGINE_ERR_UNKNOWN_KEY;
    }
}

OSTREL_API OstrelStatus Ostrel_EyeLocator_PrepareProcessing(ComponentHandle* h)
{
    stub::log("EL.Prepare");
    stub::EyeLocatorScript& s = stub::eyeLocator();
    if (s.prepare != ENGINE_OK)
        return s.prepare;
    void* pairs = TKF_calloc(1, sizeof(EyePair));
    if (!pairs)
        return ENGINE_ERR_NO_MEMORY;
    // GetConfig hands out the address of this buffer, so a caller must read or copy the pair
    // before Close.
    instance(h)->pairs = static_cast<EyePair*>(pairs);
    return ENGINE_OK;
}

OSTREL_API OstrelStatus Ostrel_EyeLocator_Process(ComponentHandle* h, TKF_FRAMEBUFFERTYPE* in, void*,
                                                  TKF_FRAMEBUFFERTYPE*, void*)
{
    stub::log("EL.Process");
    stub::EyeLocatorScript& s = stub::eyeLocator();
    s.input = *in;
    // The rectangle is read through the kept address now, not when it was set, and before the
    // scripted status is looked at, so a test can check it even for a failing Process.
    if (instance(h)->rects)
        s.rectAtProcess = instance(h)->rects[0];
    if (s.process != ENGINE_OK)
        return s.process;
    instance(h)->pairs[0] = s.eyes;
    // Replaces the face count: a caller that set 1 reads back 0 when eyesFound is false, although
    // the pair itself has been written.
    instance(h)->count = s.eyesFound ? 1 : 0;
    return ENGINE_OK;
}

OSTREL_API OstrelStatus Ostrel_EyeLocator_GetConfig(ComponentHandle* h, uint32_t key, int32_t* out)
{
    stub::log(stub::key("EL.Get", key));
    stub::EyeLocatorScript& s = stub::eyeLocator();
    if (key == EL_CFG_EYE_PAIRS) {
        if (s.getPairs != ENGINE_OK)
            return s.getPairs;
        s.pairsAddress = instance(h)->pairs;
        // The address is spread over as many int32 slots as a pointer needs, two for an 8-byte
        // pointer, so `out` must have room for them.
        ostrel_write_address(out, instance(h)->pairs);
        return ENGINE_OK;
    }
    if (key == EL_CFG_FACE_COUNT) {
        if (s.getCount != ENGINE_OK)
            return s.getCount;
        *out = instance(h)->count;
        return ENGINE_OK;
    }
    return ENGINE_ERR_UNKNOWN_KEY;
}

OSTREL_API OstrelStatus Ostrel_EyeLocator_CloseProcessing(ComponentHandle* h)
{
    stub::log("EL.Close");
    // TKF_free takes the address of a void*, hence the local copy; the field is then cleared by
    // hand so the instance keeps no pointer to the released block.
    void* pairs = instance(h)->pairs;
    TKF_free(&pairs);
    instance(h)->pairs = nullptr;
    return ENGINE_OK;
}
