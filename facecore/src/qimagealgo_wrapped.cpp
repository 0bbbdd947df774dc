#include "facecore/qimagealgo_wrapped.h"

#include <cstdint>

#include "ostrel/eyelocator.h"
#include "ostrel/facedetection.h"
#include "ostrel/facerecognition.h"

namespace {

// An engine whose handle or instance is missing is not called at all.
bool usable(const ComponentHandle* handle)
{
    return handle != nullptr && handle->instance != nullptr;
}

}  // namespace

QImageAlgo_wrapped::QImageAlgo_wrapped()
    : mode(0),
      lastStatus(0),
      featureBuffer(nullptr),
      error(0),
      inputFrame(nullptr),
      outputFrame(nullptr),
      detectorHandle(nullptr),
      eyeLocatorHandle(nullptr),
      recognitionHandle(nullptr),
      eyesFound(false),
      eyePair{0, 0, 0, 0}
{
}

QImageAlgo_wrapped::QImageAlgo_wrapped(int mode) : QImageAlgo_wrapped()
{
    featureBuffer = static_cast<NormFData*>(TKF_malloc(sizeof(NormFData)));
    if (featureBuffer == nullptr) {
        error = -1;
        return;
    }
    this->mode = mode;
    lastStatus = 0;
    error = 0;
    if (mode == 1) {
        error = CreateFDHandle();
    } else if (mode >= 3 && mode <= 6) {
        error = CreateELHandle();
        if (error == 0)
            error = CreateFRHandle();
    }
}

QImageAlgo_wrapped::~QImageAlgo_wrapped()
{
    void* buffer = featureBuffer;
    TKF_free(&buffer);
    featureBuffer = nullptr;
    destroyHandle(&detectorHandle);
    destroyHandle(&eyeLocatorHandle);
    destroyHandle(&recognitionHandle);
    tableName = QString();
}

// A handle whose create function failed still has its destructor word set,
// and the destructor then releases nothing.
void QImageAlgo_wrapped::destroyHandle(ComponentHandle** field)
{
    if (*field == nullptr)
        return;
    if ((*field)->Destructor != nullptr)
        (*field)->Destructor(*field);
    void* block = *field;
    TKF_free(&block);
    *field = nullptr;
}

int32_t QImageAlgo_wrapped::geterror() { return error; }
void QImageAlgo_wrapped::seterror(int32_t error) { this->error = error; }

void QImageAlgo_wrapped::setBuffers(TKF_FRAMEBUFFERTYPE* in, TKF_FRAMEBUFFERTYPE* out)
{
    inputFrame = in;
    outputFrame = out;
}

NormFData* QImageAlgo_wrapped::normalizedFeatureData() { return featureBuffer; }
void QImageAlgo_wrapped::SetTable(QString tableName) { this->tableName = tableName; }

int32_t QImageAlgo_wrapped::createHandle(ComponentHandle** field, OstrelCreateFn create)
{
    // The create function writes every word the engines use; the rest stays as allocated.
    *field = static_cast<ComponentHandle*>(TKF_malloc(sizeof(ComponentHandle)));
    if (*field == nullptr)
        return static_cast<int32_t>(ENGINE_ERR_NO_MEMORY);
    return static_cast<int32_t>(create(*field, 24, 24));
}

int32_t QImageAlgo_wrapped::CreateFDHandle() { return createHandle(&detectorHandle, FaceDetection_Create); }
int32_t QImageAlgo_wrapped::CreateELHandle() { return createHandle(&eyeLocatorHandle, EyeLocator_Create); }
int32_t QImageAlgo_wrapped::CreateFRHandle() { return createHandle(&recognitionHandle, FaceRecognition_Create); }

int32_t QImageAlgo_wrapped::GetFaceCordinates(FaceCordsInfo* coords)
{
    lastStatus = 0;
    if (mode != 1)
        return 0;
    const int32_t status = FaceDetect(coords);
    lastStatus = status;
    // A failed run ends this detection only: it leaves no faces and is
    // returned, and the next run starts clean.
    return status;
}

int32_t QImageAlgo_wrapped::FaceDetect(FaceCordsInfo* coords)
{
    ComponentHandle* fd = detectorHandle;
    if (!usable(fd))
        return static_cast<int32_t>(ENGINE_ERR_NO_MEMORY);

    OstrelStatus status = fd->PrepareProcessing(fd);
    if (status != ENGINE_OK) {
        fd->CloseProcessing(fd);
        return static_cast<int32_t>(status);
    }
    int32_t scratch1 = 0;
    int32_t scratch2 = 0;
    status = fd->Process(fd, inputFrame, &scratch1, outputFrame, &scratch2);
    if (status != ENGINE_OK) {
        fd->CloseProcessing(fd);
        return static_cast<int32_t>(status);
    }

    // Both results start empty, so a GetConfig that writes nothing cannot
    // drive the copy below; a failed GetConfig means no faces.
    int32_t count = 0;
    void* rectsAddress[1] = {nullptr};  // pointer-sized storage for the address key
    status = fd->GetConfig(fd, FD_CFG_FACE_COUNT, &count);
    status |= fd->GetConfig(fd, FD_CFG_FACE_RECTS, reinterpret_cast<int32_t*>(rectsAddress));
    const FaceRect* faces = static_cast<const FaceRect*>(rectsAddress[0]);
    const int32_t maxCount = INT32_MAX / static_cast<int32_t>(sizeof(FaceRect));
    if (status == ENGINE_OK && (count < 0 || count > maxCount || (count > 0 && faces == nullptr)))
        status = ENGINE_ERR_BAD_INPUT;
    if (status != ENGINE_OK) {
        fd->CloseProcessing(fd);
        return static_cast<int32_t>(status);
    }

    // The copy survives the close that invalidates the detector's array.
    const uint32_t bytes = static_cast<uint32_t>(count) * sizeof(FaceRect);
    FaceRect* copy = static_cast<FaceRect*>(TKF_malloc(bytes));
    if (copy == nullptr && count > 0) {
        fd->CloseProcessing(fd);
        return static_cast<int32_t>(ENGINE_ERR_NO_MEMORY);
    }
    if (count > 0)
        TKF_memcpy(copy, faces, bytes);
    coords->rects = copy;
    coords->count = count;
    fd->CloseProcessing(fd);
    return 0;
}

int32_t QImageAlgo_wrapped::ExtraceFeatureNormalized(TKF_FRAMEBUFFERTYPE* in, TKF_FRAMEBUFFERTYPE* out, QRect face)
{
    eyesFound = false;
    ComponentHandle* el = eyeLocatorHandle;
    ComponentHandle* fr = recognitionHandle;
    if (!usable(el) || !usable(fr) || featureBuffer == nullptr)
        return static_cast<int32_t>(ENGINE_ERR_NO_MEMORY);
    const OstrelStatus result = eyesAndFeatures(el, fr, in, out, face);
    // Both engines are closed whatever happened, also when neither was prepared.
    el->CloseProcessing(el);
    fr->CloseProcessing(fr);
    return static_cast<int32_t>(result);
}

bool QImageAlgo_wrapped::lastEyePair(EyePair* eyes) const
{
    if (eyesFound)
        *eyes = eyePair;
    return eyesFound;
}

uint32_t QImageAlgo_wrapped::eyesAndFeatures(ComponentHandle* el, ComponentHandle* fr, TKF_FRAMEBUFFERTYPE* in,
                                             TKF_FRAMEBUFFERTYPE* out, QRect face)
{
    int32_t width = in->width;
    int32_t height = in->height;
    // The eye locator takes right and bottom one past the face; it keeps the
    // rectangle's address until Process returns. An edge at INT32_MAX stays
    // there rather than wrapping around.
    const auto onePast = [](int edge) { return edge < INT32_MAX ? edge + 1 : edge; };
    FaceRect rect = {face.left(), face.top(), onePast(face.right()), onePast(face.bottom())};
    int32_t count = 1;
    int32_t scratch1 = 0;
    int32_t scratch2 = 0;

    OstrelStatus status = el->SetConfig(el, EL_CFG_WIDTH, &width);
    status |= el->SetConfig(el, EL_CFG_HEIGHT, &height);
    status |= el->SetConfig(el, EL_CFG_FACE_COUNT, &count);
    status |= el->SetConfig(el, EL_CFG_FACE_RECTS, &rect);
    if (status != ENGINE_OK)
        return status;
    status = el->PrepareProcessing(el);
    if (status != ENGINE_OK)
        return status;
    status = el->Process(el, in, &scratch1, out, &scratch2);
    if (status != ENGINE_OK)
        return status;

    // Now the number of faces with both eyes (0 or 1) and their eye pairs,
    // valid until the eye locator is closed.
    void* eyes[1] = {nullptr};  // pointer-sized storage for the address key
    status = el->GetConfig(el, EL_CFG_EYE_PAIRS, reinterpret_cast<int32_t*>(eyes));
    status |= el->GetConfig(el, EL_CFG_FACE_COUNT, &count);
    if (status == ENGINE_OK && count > 0 && eyes[0] != nullptr) {
        eyePair = *static_cast<const EyePair*>(eyes[0]);
        eyesFound = true;
    }

    int32_t operation = FR_OP_EXTRACT_FEATURE_NORM;
    status |= fr->SetConfig(fr, FR_CFG_OPERATION, &operation);
    status |= fr->SetConfig(fr, FR_CFG_FEATURE_OUTPUT, featureBuffer);
    status |= fr->SetConfig(fr, FR_CFG_IMAGE_WIDTH, &width);
    status |= fr->SetConfig(fr, FR_CFG_IMAGE_HEIGHT, &height);
    status |= fr->SetConfig(fr, FR_CFG_IMAGE_FACE_COUNT, &count);
    status |= fr->SetConfig(fr, FR_CFG_EYE_PAIRS, eyes[0]);
    if (status != ENGINE_OK)
        return status;
    status = fr->PrepareProcessing(fr);
    if (status != ENGINE_OK)
        return status;
    return fr->Process(fr, in, &scratch1, out, &scratch2);
}
