// Stub face detector: reports the scripted faces.
#include <cstring>

#include "ostrel/facedetection.h"
#include "stub_engines.h"

namespace {
// The address that GetConfig reports points straight into `faces`, so a caller has to copy the
// rectangles before Close.
struct Instance {
    FaceRect* faces;  // work buffer between Prepare and Close
};
Instance* instance(ComponentHandle* h) { return static_cast<Instance*>(h->instance); }
}  // namespace

OSTREL_API OstrelStatus FaceDetection_Create(ComponentHandle* h, int32_t, int32_t)
{
    stub::log("FD.Create");
    h->Destructor = Ostrel_FaceDetection_Destructor;
    h->word2 = h->word3 = h->word6 = 0;
    h->GetConfig = Ostrel_FaceDetection_GetConfig;
    // This stub takes no settings, so callers must not call through SetConfig; the picture size
    // comes from the buffer given to Process.
    h->SetConfig = nullptr;
    h->PrepareProcessing = Ostrel_FaceDetection_PrepareProcessing;
    h->Process = Ostrel_FaceDetection_Process;
    h->CloseProcessing = Ostrel_FaceDetection_CloseProcessing;
    h->instance = TKF_calloc(1, sizeof(Instance));
    return h->instance ? ENGINE_OK : ENGINE_ERR_NO_MEMORY;
}

OSTREL_API void Ostrel_FaceDetection_Destructor(ComponentHandle* h)
{
    stub::log("FD.Destroy");
    TKF_free(&h->instance);
}

OSTREL_API OstrelStatus Ostrel_FaceDetection_PrepareProcessing(ComponentHandle* h)
{
    stub::log("FD.Prepare");
    stub::DetectorScript& s = stub::detector();
    if (s.prepare != ENGINE_OK)
        return s.prepare;
    // The extra element keeps the request above zero bytes when no face is scripted: 0 faces ask
    // for 1 element, 3 faces for 4. The size is fixed here, so faces must be scripted before
    // Prepare, not between it and Process.
    void* faces = TKF_calloc(static_cast<uint32_t>(s.faces.size()) + 1, sizeof(FaceRect));
    if (!faces)
        return ENGINE_ERR_NO_MEMORY;
    instance(h)->faces = static_cast<FaceRect*>(faces);
    return ENGINE_OK;
}

OSTREL_API OstrelStatus Ostrel_FaceDetection_Process(ComponentHandle* h, TKF_FRAMEBUFFERTYPE* in, void*,
                                                     TKF_FRAMEBUFFERTYPE* out, void*)
{
    stub::log("FD.Process");
    stub::DetectorScript& s = stub::detector();
    // The observations are recorded before the scripted status is returned, so a failing Process
    // still counts and still shows its input.
    ++s.processCalls;
    s.input = *in;
    s.outputGiven = out != nullptr;
    if (out)
        s.output = *out;
    // Rows of exactly 3 * width bytes, as the real detector reads them.
    const size_t bytes = size_t(3) * size_t(in->width) * size_t(in->height);
    // bytesPerLine is not consulted, so the input rows must be packed. At width 5 a row is 15
    // bytes; rows padded to 16 would shift each later row by one more byte in the copy.
    const uint8_t* pixels = static_cast<const uint8_t*>(in->pixels);
    s.pixels.assign(pixels, pixels + bytes);
    if (s.process != ENGINE_OK)
        return s.process;
    // With no faces, data() may be null, which memcpy must not be given even for zero bytes.
    if (!s.faces.empty())
        std::memcpy(instance(h)->faces, s.faces.data(), s.faces.size() * sizeof(FaceRect));
    return ENGINE_OK;
}

OSTREL_API OstrelStatus Ostrel_FaceDetection_GetConfig(ComponentHandle* h, uint32_t key, int32_t* out)
{
    stub::log(stub::key("FD.Get", key));
    stub::DetectorScript& s = stub::detector();
    // An overridden count changes only this answer. The array keeps the size taken from
    // faces.size() at Prepare, so a caller that trusts a larger count would read past the scripted
    // faces.
    if (key == FD_CFG_FACE_COUNT) {
        if (s.getCount != ENGINE_OK)
            return s.getCount;
        *out = s.overrideCount ? s.count : static_cast<int32_t>(s.faces.size());
        return ENGINE_OK;
    }
    if (key == FD_CFG_FACE_RECTS) {
        if (s.getRects != ENGINE_OK)
            return s.getRects;
        ostrel_write_address(out, s.nullRects ? nullptr : instance(h)->faces);
        return ENGINE_OK;
    }
    return ENGINE_ERR_UNKNOWN_KEY;
}

OSTREL_API OstrelStatus Ostrel_FaceDetection_CloseProcessing(ComponentHandle* h)
{
    stub::log("FD.Close");
    // Frees through a void* copy, as TKF_free expects, and clears the field so that the instance
    // does not keep the old address.
    void* faces = instance(h)->faces;
    TKF_free(&faces);
    instance(h)->faces = nullptr;
    return ENGINE_OK;
}
