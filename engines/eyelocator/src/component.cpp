// Eye locator component: handle, configuration, preparation and the Process
// loop over the face rectangles.
#include "eyelocator_internal.h"

namespace {

EyeLocatorInstance* instanceOf(ComponentHandle* handle)
{
    return handle ? static_cast<EyeLocatorInstance*>(handle->instance) : nullptr;
}

// TKF_free takes the address of a void pointer, so the value goes through a local copy instead of
// viewing the T* variable as a void*. The caller's own variable is then nulled, which is why
// Dealloc can run any number of times on one instance.
template <typename T>
void release(T*& pointer)
{
    void* block = const_cast<void*>(static_cast<const void*>(pointer));
    TKF_free(&block);
    pointer = nullptr;
}

// One face of a Process call.
struct FaceResult {
    // Held apart from eyePairs until every face has been searched, so a search that fails midway
    // leaves the previous pairs and face count as they were.
    int32_t leftX, leftY, rightX, rightY;
    int32_t valid;
};

// Positions inside the window, stage ends from 0 and never decreasing.
bool validTables(const EyeLocatorBrowTables& t)
{
    if (t.stageCount <= 0 || !t.stageEnds || !t.values || !t.positions || !t.base || !t.margin ||
        t.stageEnds[0] != 0)
        return false;
    for (int32_t i = 0; i < t.stageCount; ++i)
        if (t.stageEnds[i + 1] < t.stageEnds[i])
            return false;
    // The loop above has shown that the ends start at 0 and never decrease, so the last one is the
    // total number of features. A position of 0x0507 unpacks to row 7, column 5. A negative value
    // has upper bits set and fails the last test.
    for (int32_t k = 0; k < t.stageEnds[t.stageCount]; ++k) {
        const int32_t row = t.positions[k] & 0xff, column = (t.positions[k] >> 8) & 0xff;
        if (row < 1 || row > EL_BROW_WINDOW - 2 || column < 1 || column > EL_BROW_WINDOW - 2 ||
            (t.positions[k] >> 16) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" {

OstrelStatus EyeLocator_Create(ComponentHandle* handle, int32_t, int32_t)
{
    if (!handle)
        return ENGINE_ERR_BAD_INPUT;
    // Zeroed: no frame size, no faces, no buffers, built-in tables.
    return ostrel_fill_handle(handle, Ostrel_EyeLocator_Destructor, Ostrel_EyeLocator_GetConfig,
                              Ostrel_EyeLocator_SetConfig, Ostrel_EyeLocator_PrepareProcessing,
                              Ostrel_EyeLocator_Process, Ostrel_EyeLocator_CloseProcessing, sizeof(EyeLocatorInstance));
}

void Ostrel_EyeLocator_Destructor(ComponentHandle* handle)
{
    EyeLocatorInstance* inst = instanceOf(handle);
    if (!inst)
        return;
    // A cycle left open still owns its buffers.
    Ostrel_EyeLocator_Dealloc(inst);
    TKF_free(&handle->instance);
}

OstrelStatus Ostrel_EyeLocator_GetConfig(ComponentHandle* handle, uint32_t key, int32_t* out)
{
    EyeLocatorInstance* inst = instanceOf(handle);
    // The key is judged before the instance, so an unknown key gives ENGINE_ERR_UNKNOWN_KEY even
    // with a null handle.
    if (key != EL_CFG_FACE_COUNT && key != EL_CFG_EYE_PAIRS)
        return ENGINE_ERR_UNKNOWN_KEY;
    if (!inst || !out)
        return ENGINE_ERR_BAD_INPUT;
    if (key == EL_CFG_FACE_COUNT)
        *out = inst->faceCount;
    else
        ostrel_write_address(out, inst->eyePairs);
    return ENGINE_OK;
}

OstrelStatus Ostrel_EyeLocator_SetConfig(ComponentHandle* handle, uint32_t key, void* in)
{
    EyeLocatorInstance* inst = instanceOf(handle);
    int32_t* field = nullptr;
    switch (key) {
    case EL_CFG_REFUSED_1:
    case EL_CFG_REFUSED_2:
        return ENGINE_ERR_KEY_REFUSED;
    case EL_CFG_WIDTH:
    case EL_CFG_HEIGHT:
    case EL_CFG_FACE_COUNT:
    case EL_CFG_FACE_RECTS:
        break;
    default:
        return ENGINE_ERR_UNKNOWN_KEY;
    }
    if (!inst)
        return ENGINE_ERR_BAD_INPUT;
    // A null array is accepted here; Process is the one that refuses it.
    if (key == EL_CFG_FACE_RECTS) {
        inst->faceRects = static_cast<const FaceRect*>(in);
        return ENGINE_OK;
    }
    if (!in)
        return ENGINE_ERR_BAD_INPUT;
    // The value is stored without a range check. PrepareProcessing rejects non-positive values,
    // and Process rejects a size that differs from the prepared one, so changing W or H calls for
    // a new preparation.
    field = key == EL_CFG_WIDTH ? &inst->width : key == EL_CFG_HEIGHT ? &inst->height : &inst->faceCount;
    *field = *static_cast<const int32_t*>(in);
    return ENGINE_OK;
}

OstrelStatus Ostrel_EyeLocator_PrepareProcessing(ComponentHandle* handle)
{
    EyeLocatorInstance* inst = instanceOf(handle);
    if (!inst)
        return ENGINE_ERR_BAD_INPUT;
    // A new preparation replaces an earlier one that was not closed.
    Ostrel_EyeLocator_Dealloc(inst);
    // Runs after the release above, so a refused preparation leaves the instance unprepared rather
    // than on its old buffers. A face count of 0 is refused here, although Process accepts it.
    if (inst->width <= 0 || inst->height <= 0 || inst->faceCount <= 0)
        return ENGINE_ERR_BAD_INPUT;

    // The product is formed in 64 bits, and its double must fit the 32-bit sizes used below. A
    // 65536 x 32768 frame doubles to exactly 2^32, one too many, and is refused.
    const uint64_t pixels = uint64_t(inst->width) * uint64_t(inst->height);
    if (2 * pixels > UINT32_MAX)
        return ENGINE_ERR_NO_MEMORY;
    // A scale image can be larger than the frame (up to 120 x 120), so the
    // work and code images hold the larger of the two.
    const uint32_t workBytes = uint32_t(2 * pixels > EL_MAX_SCALE_BYTES ? 2 * pixels : EL_MAX_SCALE_BYTES);
    const uint32_t codeBytes = uint32_t(pixels > EL_MAX_SCALE_BYTES ? pixels : EL_MAX_SCALE_BYTES);

    // Each allocation is tried only if the one before it succeeded, so a failure anywhere leaves
    // eyePairs null and the single test after the chain covers them all.
    inst->grey = static_cast<uint8_t*>(TKF_calloc(uint32_t(pixels), 1));
    inst->work = inst->grey ? static_cast<uint8_t*>(TKF_calloc(workBytes, 1)) : nullptr;
    inst->code = inst->work ? static_cast<uint8_t*>(TKF_calloc(codeBytes, 1)) : nullptr;
    inst->colourTables = inst->code ? static_cast<int32_t*>(TKF_malloc(3 * 256 * sizeof(int32_t))) : nullptr;
    inst->overlapCounts =
        inst->colourTables ? static_cast<int32_t*>(TKF_calloc(EL_MAX_BOXES, sizeof(int32_t))) : nullptr;
    inst->boxFlags = inst->overlapCounts ? static_cast<uint8_t*>(TKF_calloc(EL_MAX_BOXES, 1)) : nullptr;
    inst->boxes = inst->boxFlags ? static_cast<ELBox*>(TKF_calloc(EL_MAX_BOXES, sizeof(ELBox))) : nullptr;
    inst->eyePairs =
        inst->boxes ? static_cast<EyePair*>(TKF_calloc(uint32_t(inst->faceCount), sizeof(EyePair))) : nullptr;
    if (!inst->eyePairs) {
        Ostrel_EyeLocator_Dealloc(inst);
        return ENGINE_ERR_NO_MEMORY;
    }

    // The rounding term of the grey conversion rides in the blue table.
    for (int32_t v = 0; v < 256; ++v) {
        // The three weights add up to 16384, or 1 << 14. White gives 255 * 16384 + 8192 = 4186112,
        // which shifted right by 14 is 255, so the result always fits a byte.
        inst->colourTables[EL_BLUE_TABLE + v] = 8192 + 1868 * v;
        inst->colourTables[EL_GREEN_TABLE + v] = 9617 * v;
        inst->colourTables[EL_RED_TABLE + v] = 4899 * v;
    }
    inst->workBytes = workBytes;
    inst->codeBytes = codeBytes;
    // Process compares the current settings with these copies, because the buffers were sized from
    // them and SetConfig can change the settings at any time.
    inst->preparedWidth = inst->width;
    inst->preparedHeight = inst->height;
    inst->preparedCount = inst->faceCount;
    inst->prepared = 1;
    return ENGINE_OK;
}

OstrelStatus Ostrel_EyeLocator_Process(ComponentHandle* handle, TKF_FRAMEBUFFERTYPE* input, void*,
                                       TKF_FRAMEBUFFERTYPE*, void*)
{
    EyeLocatorInstance* inst = instanceOf(handle);
    if (!inst || !inst->prepared || inst->width != inst->preparedWidth || inst->height != inst->preparedHeight ||
        inst->faceCount < 0 || inst->faceCount > inst->preparedCount || !inst->faceRects || !input ||
        !input->pixels)
        return ENGINE_ERR_BAD_INPUT;

    const int32_t count = inst->faceCount;
    FaceResult* results = nullptr;
    if (count > 0) {
        // Counted allocation: count x record size must not wrap in 32 bits.
        results = static_cast<FaceResult*>(TKF_calloc(uint32_t(count), uint32_t(sizeof(FaceResult))));
        if (!results)
            return ENGINE_ERR_NO_MEMORY;
    }

    // A 24-bit frame is converted; any other depth is grey, read in place.
    const uint8_t* grey = static_cast<const uint8_t*>(input->pixels);
    if (input->bitsPerPixel == 24) {
        // Source rows are padded to 4 bytes (W = 5: 15 bytes become 16) but the grey rows are
        // packed, so the search can use the width as its stride for converted and grey frames
        // alike.
        EL_RGB2Gray(grey, inst->grey, inst, inst->width, inst->height, 1, 0);
        grey = inst->grey;
    }

    const auto search = inst->eyeSearch ? inst->eyeSearch : detectEye;
    for (int32_t j = 0; j < count; ++j) {
        const FaceRect& r = inst->faceRects[j];
        FaceResult& out = results[j];
        out = {-1, -1, -1, -1, 0};
        // Corners come straight from the caller, so the difference is taken in 64 bits: x1 =
        // -2000000000 and x2 = 2000000000 give 4000000000, which int32 cannot hold. Such a face
        // keeps valid = 0 and yields no pair.
        const int64_t w = int64_t(r.x2) - r.x1;
        const int64_t h = int64_t(r.y2) - r.y1;
        if (w > INT32_MAX || h > INT32_MAX || w < INT32_MIN || h < INT32_MIN)
            continue; // no face the engine could search
        const OstrelStatus status = search(inst, grey, inst->width, inst->height, j, r.x1, r.y1, int32_t(w),
                                           int32_t(h), &out.leftX, &out.leftY, &out.rightX, &out.rightY);
        if (status != ENGINE_OK) {
            release(results);
            return status;
        }
        // With the eyes at x = 100 and 150 the limit is 3 * 50 / 5 = 30, so a height difference of
        // 30 passes and 31 does not. A missing eye (-1) fails too.
        out.valid = el_plausible_pair(out.leftX, out.leftY, out.rightX, out.rightY);
    }

    int32_t found = 0;
    for (int32_t j = 0; j < count; ++j) {
        if (!results[j].valid)
            continue;
        // Packing loses the face index: if only faces 0 and 2 are valid, they land in slots 0 and
        // 1. The array cannot overflow, as found never exceeds the prepared count.
        inst->eyePairs[found++] = {results[j].leftX, results[j].leftY, results[j].rightX, results[j].rightY};
    }
    // This overwrites the caller's setting, so the count must be set again before the next frame.
    // After 5 faces with 3 pairs, another Process would examine only the first 3 rectangles.
    inst->faceCount = found;
    release(results);
    return ENGINE_OK;
}

// Frame size, rectangle pointer and brow tables survive for the next cycle. The face count does
// too, but as the last number of pairs; if that was 0, PrepareProcessing refuses until it is set
// again.
OstrelStatus Ostrel_EyeLocator_CloseProcessing(ComponentHandle* handle)
{
    EyeLocatorInstance* inst = instanceOf(handle);
    if (inst)
        Ostrel_EyeLocator_Dealloc(inst);
    return ENGINE_OK;
}

void Ostrel_EyeLocator_Dealloc(EyeLocatorInstance* inst)
{
    if (!inst)
        return;
    release(inst->grey);
    release(inst->work);
    release(inst->code);
    release(inst->colourTables);
    release(inst->boxes);
    release(inst->overlapCounts);
    release(inst->eyePairs);
    release(inst->boxFlags);
    // Makes Process refuse until the next successful preparation, now that its buffers are gone.
    inst->prepared = 0;
    inst->workBytes = 0;
    inst->codeBytes = 0;
}

OstrelStatus Ostrel_EyeLocator_SetBrowTables(ComponentHandle* handle, const EyeLocatorBrowTables* tables)
{
    EyeLocatorInstance* inst = instanceOf(handle);
    if (!inst)
        return ENGINE_ERR_BAD_INPUT;
    if (tables && !validTables(*tables))
        return ENGINE_ERR_BAD_INPUT;
    // The tables are checked only in this call, so the structure and its arrays must stay alive
    // and unchanged while the instance uses them.
    inst->browTables = tables;
    return ENGINE_OK;
}

} // extern "C"
