// Face detector component: create function, entry points, work buffers and
// the Process step (downscale, grey conversion with skin gate, scan, scale back).
#include <string.h>

#include <algorithm>

#include "fd_internal.h"
#include "ostrel/facedetection.h"
#include "ostrel/facedetection_scan.h"
#include "tkf.h"

namespace {

// Stage count, then the end of each stage's features. The last word equals FD_MODEL0_FEATURES, so
// a table whose header matches cannot lead a stage past the lookup and position arrays.
const int32_t kModel0Header[10] = {9, 18, 41, 62, 96, 150, 227, 324, 509, 826};
const int32_t kModel45Header[10] = {9, 11, 26, 45, 71, 124, 191, 283, 424, 634};

FaceDetectionInstance* instanceOf(ComponentHandle* handle)
{
    return handle ? static_cast<FaceDetectionInstance*>(handle->instance) : nullptr;
}

// Leaves the slot null when the allocation fails, so a chain of calls joined with && can stop at
// the first failure and the caller can then release the whole group.
template <typename T>
bool allocate(T** slot, uint32_t count, uint32_t size)
{
    *slot = static_cast<T*>(TKF_calloc(count, size));
    return *slot != nullptr;
}

// The slot may point to const data of any type, so TKF_free gets the address of an untyped copy.
// The slot itself is nulled here, which is what lets Dealloc run repeatedly.
template <typename T>
void release(T** slot)
{
    void* p = const_cast<void*>(static_cast<const void*>(*slot));
    TKF_free(&p);
    *slot = nullptr;
}

// LBP feature positions: column and row in 1..18, so that every code a
// feature reads lies inside the window.
bool positionsInside(const uint8_t* x, const uint8_t* y, int32_t n)
{
    for (int32_t k = 0; k < n; ++k)
        if (x[k] < 1 || x[k] > 18 || y[k] < 1 || y[k] > 18)
            return false;
    return true;
}

// Stumps of type 1..4 whose whole pattern lies in window rows and columns
// 1..19 (the verifier reads integral-image entries up to 20).
bool stumpsInside(const int32_t* type, const int32_t* X, const int32_t* Y, const int32_t* DX, const int32_t* DY,
                  int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        if (type[i] < 1 || type[i] > 4 || X[i] < 0 || Y[i] < 0 || DX[i] < 1 || DY[i] < 1 || DX[i] > 19 ||
            DY[i] > 19)
            return false;
        // Types 1 and 3 stretch the pattern sideways to two or three blocks, types 2 and 4
        // downwards. A type 3 stump with X = 4 and DX = 5 is 15 wide and ends at 19, which passes;
        // with X = 5 it would end at 20 and the table is refused.
        const int32_t width = type[i] == 1 ? 2 * DX[i] : type[i] == 3 ? 3 * DX[i] : DX[i];
        const int32_t height = type[i] == 2 ? 2 * DY[i] : type[i] == 4 ? 3 * DY[i] : DY[i];
        if (X[i] + width > 19 || Y[i] + height > 19)
            return false;
    }
    return true;
}

template <typename AddModel>
bool stumpsInside(const AddModel& m, int32_t n)
{
    return stumpsInside(m.type, m.X, m.Y, m.DX, m.DY, n);
}

// Fixed header words, positions inside the window and stump blocks inside
// the window: what the scan and the verifiers rely on of a table.
bool tablesValid(const FD_Model0* m0, const FD_Model45* m45, const FD_AddModel0* a0, const FD_AddModel45* a45)
{
    // A null table counts as valid because FaceDetection_UseTables takes null as the choice of the
    // built-in one. Thresholds, scores and stump values are trained numbers and are not checked.
    return (!m0 || (memcmp(m0->header, kModel0Header, sizeof kModel0Header) == 0 &&
                    positionsInside(m0->x, m0->y, FD_MODEL0_FEATURES))) &&
           (!m45 || (memcmp(m45->header, kModel45Header, sizeof kModel45Header) == 0 &&
                     positionsInside(m45->x, m45->y, FD_MODEL45_FEATURES))) &&
           (!a0 || (a0->stages == 1 && a0->count == FD_ADDMODEL0_STUMPS && stumpsInside(*a0, FD_ADDMODEL0_STUMPS))) &&
           (!a45 ||
            (a45->stages == 1 && a45->count == FD_ADDMODEL45_STUMPS && stumpsInside(*a45, FD_ADDMODEL45_STUMPS)));
}

// Divides by 1024 rounding towards minus infinity without shifting a negative number: -1 gives
// -(1024 >> 10) = -1, where a plain division would give 0.
int32_t floorShift10(int64_t v)
{
    return int32_t(v >= 0 ? v >> 10 : -((-v + 1023) >> 10));
}

} // namespace

namespace fd {

// Fits the longer side to 640 with a 10-bit ratio truncated before the multiplication. Both
// results are 0 when either side vanishes, and Process tests only the width for that.
void workingSize(int32_t W, int32_t H, int32_t* nw, int32_t* nh)
{
    int64_t w = W, h = H;
    if (W <= kMaxWorkingSide && H <= kMaxWorkingSide) {
        // as is
    } else if (W < H) {
        h = kMaxWorkingSide;
        w = (int64_t(W) * (655360 / H)) >> 10;
        // Portrait widths are rounded up to a multiple of 4, which can exceed the frame: 639 x 641
        // gives a ratio of 1022, a width of 637 and then 640. The width before rounding is below
        // 640, so the result never passes 640.
        w = (w + 3) & ~int64_t(3);
    } else {
        w = kMaxWorkingSide;
        h = (int64_t(H) * (655360 / W)) >> 10;
    }
    if (w <= 0 || h <= 0)
        w = h = 0;
    *nw = int32_t(w);
    *nh = int32_t(h);
}

// 10-bit factor from working to frame pixels, 1024 meaning unchanged. A longer side of 1280 gives
// 2048, and one of 1000 gives 1600. One factor serves both axes.
int32_t scaleBackFactor(int32_t W, int32_t H)
{
    if (W <= kMaxWorkingSide && H <= kMaxWorkingSide)
        return 1024;
    return int32_t(int64_t(1024) * std::max(W, H) / kMaxWorkingSide);
}

void scaleFacesBack(FaceRect* faces, int32_t count, int32_t W, int32_t H)
{
    const int64_t s = scaleBackFactor(W, H);
    // The clamp matters where the working width was rounded up: for a 639 x 641 frame the factor
    // is 1025, so working column 639 maps to 639, one past the frame's last column 638.
    auto map = [s](int32_t c, int32_t last) { return int32_t(std::clamp<int64_t>((int64_t(c) * s) >> 10, 0, last)); };
    // Rewrites the rectangles in place, so it must run exactly once per scan; a second pass would
    // scale them again.
    for (int32_t i = 0; i < count; ++i) {
        FaceRect& f = faces[i];
        f.x1 = map(f.x1, W - 1);
        f.y1 = map(f.y1, H - 1);
        f.x2 = map(f.x2, W - 1);
        f.y2 = map(f.y2, H - 1);
    }
}

// The three weights add up to 16384, so a sum shifted right by 14 stays within 0..255. The 8192 in
// the last table is one half at that scale and makes the shift round to nearest.
void fillGreyTables(int32_t* t)
{
    for (int32_t v = 0; v < 256; ++v) {
        t[v] = 4899 * v;
        t[256 + v] = 9617 * v;
        t[512 + v] = 8192 + 1868 * v;
    }
}

// Returns 0 for a pixel that fails the colour gate, else its grey value. Red must be at least as
// large as green and blue; the hue test below then drops pixels close to yellow.
uint8_t skinGatedGrey(const int32_t* t, uint8_t r, uint8_t g, uint8_t b)
{
    if (r < g || r < b)
        return 0;
    const int32_t d = r - std::min(g, b);
    // With red as the maximum, h / d is the hue in sixths of the colour circle: 0 to 1 when green
    // exceeds blue, 5 to 6 otherwise. Keeping it multiplied by d avoids a division, and a neutral
    // pixel (d = 0) passes the gate.
    const int32_t h = g <= b ? (r - b) + 5 * d : g - b;
    const int32_t hue = 17 * h + d;
    // For (200, 190, 100), d = 100, h = 90 and hue = 1630, which lies between 1500 and 8000, so
    // the pixel is blanked. For (200, 150, 100), hue is 950 and the pixel becomes grey 159.
    if (15 * d < hue && hue < 80 * d)
        return 0;
    return uint8_t((t[r] + t[256 + g] + t[512 + b]) >> 14);
}

// Nearest-neighbour sampling and grey conversion in one pass. The destination needs nw * nh bytes
// without row padding, and nw may be at most kMaxWorkingSide because of the column array.
void convertToGrey(const int32_t* t, const uint8_t* pixels, int32_t W, int32_t H, int32_t nw, int32_t nh,
                   uint8_t* grey)
{
    const int64_t sx = int64_t(1024) * W / nw;
    const int64_t sy = int64_t(1024) * H / nh;
    int32_t columns[kMaxWorkingSide];
    // Byte offsets of the sampled columns, worked out once for all rows. At half size sx is 2048,
    // so j = 0 gives 769 >> 10 = 0 and j = 1 gives 2817 >> 10 = 2. The start offset is below sx
    // and nw * sx is at most 1024 * W, so the last sample stays inside the row.
    for (int32_t j = 0; j < nw; ++j)
        columns[j] = 3 * floorShift10((sx + 512) / 2 + j * sx - 511);
    for (int32_t i = 0; i < nh; ++i) {
        const int32_t row = floorShift10((sy + 512) / 2 + i * sy - 511);
        const uint8_t* src = pixels + size_t(row) * size_t(3 * int64_t(W));
        uint8_t* dst = grey + size_t(i) * size_t(nw);
        for (int32_t j = 0; j < nw; ++j) {
            const uint8_t* p = src + columns[j];
            dst[j] = skinGatedGrey(t, p[0], p[1], p[2]);
        }
    }
}

// Makes room for at least count rectangles and never shrinks. All three new arrays are obtained
// before an old one is released, so a failure leaves the instance as it was. Growth moves
// inst->faces, so a pointer to it taken earlier is no longer valid.
bool growMergeArrays(FaceDetectionInstance* inst, int32_t count)
{
    if (count <= inst->mergeCapacity)
        return true;
    FaceRect* rects = nullptr;
    uint8_t* flags = nullptr;
    FaceRect* faces = nullptr;
    const uint32_t flagBytes = uint32_t(std::max(count, kMergeFlagsMin));
    if (!allocate(&rects, uint32_t(count), sizeof(FaceRect)) || !allocate(&flags, flagBytes, 1) ||
        !allocate(&faces, uint32_t(count), sizeof(FaceRect))) {
        release(&rects);
        release(&flags);
        release(&faces);
        return false;
    }
    if (inst->mergeRects)
        TKF_memcpy(rects, inst->mergeRects, uint32_t(inst->mergeCapacity) * sizeof(FaceRect));
    if (inst->faces)
        TKF_memcpy(faces, inst->faces, uint32_t(inst->mergeCapacity) * sizeof(FaceRect));
    // Only the two rectangle arrays were carried over; the old flags are dropped, so a caller has
    // to set the flags after growing.
    release(&inst->mergeRects);
    release(&inst->mergeFlags);
    release(&inst->faces);
    inst->mergeRects = rects;
    inst->mergeFlags = flags;
    inst->faces = faces;
    inst->mergeCapacity = count;
    return true;
}

} // namespace fd

extern "C" {

OstrelStatus FaceDetection_Create(ComponentHandle* handle, int32_t, int32_t)
{
    if (!handle)
        return ENGINE_ERR_BAD_INPUT;
    if (ostrel_fill_handle(handle, Ostrel_FaceDetection_Destructor, Ostrel_FaceDetection_GetConfig, nullptr,
                           Ostrel_FaceDetection_PrepareProcessing, Ostrel_FaceDetection_Process,
                           Ostrel_FaceDetection_CloseProcessing, sizeof(FaceDetectionInstance)) != ENGINE_OK)
        return ENGINE_ERR_NO_MEMORY;
    // The fields not set below, such as the buffer pointers, table choices and prepared, depend on
    // the record starting out zeroed: the first PrepareProcessing already calls Dealloc on them.
    FaceDetectionInstance* inst = instanceOf(handle);
    inst->windowSize = 20;
    inst->scanStep = 2;
    inst->scaleFactor = 1.25f;
    inst->candidateCapacity = 1024;
    inst->reserved = 0;
    inst->largestSide = fd::kMaxWorkingSide;
    inst->skinMaskSwitch = 0;
    inst->reservedFloat = 0.0f;
    return ENGINE_OK;
}

void Ostrel_FaceDetection_Destructor(ComponentHandle* handle)
{
    if (!handle || !handle->instance)
        return;
    // Work buffers still held (no CloseProcessing) go with the instance.
    Ostrel_FaceDetection_Dealloc(handle->instance);
    // The record goes last because it holds the pointers that Dealloc follows.
    TKF_free(&handle->instance);
}

OstrelStatus Ostrel_FaceDetection_GetConfig(ComponentHandle* handle, uint32_t key, int32_t* out)
{
    FaceDetectionInstance* inst = instanceOf(handle);
    if (!inst || !out)
        return ENGINE_ERR_BAD_INPUT;
    switch (key) {
    case FD_CFG_WINDOW_SIZE:
        *out = inst->windowSize;
        return ENGINE_OK;
    case FD_CFG_SCAN_STEP:
        *out = inst->scanStep;
        return ENGINE_OK;
    case FD_CFG_CANDIDATE_CAPACITY:
        *out = inst->candidateCapacity;
        return ENGINE_OK;
    case FD_CFG_SCALE_FACTOR:
        // Copies the bits, since an assignment would convert 1.25 to the integer 1. The caller
        // receives 0x3FA00000.
        memcpy(out, &inst->scaleFactor, sizeof(int32_t));
        return ENGINE_OK;
    case FD_CFG_RESERVED:
        *out = inst->reserved;
        return ENGINE_OK;
    case FD_CFG_SKIN_MASK_SWITCH:
        *out = inst->skinMaskSwitch;
        return ENGINE_OK;
    case FD_CFG_RESERVED_FLOAT:
        memcpy(out, &inst->reservedFloat, sizeof(int32_t));
        return ENGINE_OK;
    case FD_CFG_FACE_COUNT:
        *out = inst->faceCount;
        return ENGINE_OK;
    case FD_CFG_FACE_RECTS:
        // Hands out the instance's own array, not a copy; its length comes from FD_CFG_FACE_COUNT.
        ostrel_write_address(out, inst->faces);
        return ENGINE_OK;
    default:
        return ENGINE_ERR_UNKNOWN_KEY;
    }
}

OstrelStatus Ostrel_FaceDetection_PrepareProcessing(ComponentHandle* handle)
{
    FaceDetectionInstance* inst = instanceOf(handle);
    if (!inst)
        return ENGINE_ERR_BAD_INPUT;
    // A second preparation starts from nothing rather than leaking the first.
    Ostrel_FaceDetection_Dealloc(inst);

    const uint32_t L = uint32_t(inst->largestSide);
    const bool buffers = allocate(&inst->columnCounts, L + 10, sizeof(int32_t)) &&
                         allocate(&inst->skinMask, (650 * L + 6500) / 8, 1) &&
                         allocate(&inst->greyTables, 768, sizeof(int32_t)) &&
                         allocate(&inst->integral, 21 * 21, sizeof(int32_t)) &&
                         allocate(&inst->squared, 21 * 21, sizeof(int32_t)) &&
                         allocate(&inst->twinIntegral, 21 * 21, sizeof(int32_t)) &&
                         allocate(&inst->twinSquared, 21 * 21, sizeof(int32_t)) &&
                         allocate(&inst->band, fd::kBandBufferInts, sizeof(int32_t)) &&
                         allocate(&inst->level, 650 * L + 6500, 1) && allocate(&inst->window, 20 * 20, 1) &&
                         allocate(&inst->twin, 20 * 20, 1);
    if (!buffers) {
        Ostrel_FaceDetection_Dealloc(inst);
        return ENGINE_ERR_NO_MEMORY;
    }

    // The choices are kept apart from the tables in use, so a replacement takes effect only here
    // and survives CloseProcessing.
    inst->upright = inst->uprightChoice ? inst->uprightChoice : &model0;
    inst->tilted = inst->tiltedChoice ? inst->tiltedChoice : &model45;
    inst->uprightVerifier = inst->uprightVerifierChoice ? inst->uprightVerifierChoice : &AddModel_0;
    inst->tiltedVerifier = inst->tiltedVerifierChoice ? inst->tiltedVerifierChoice : &AddModel_45;
    // Replacement tables were checked when they were chosen; the tables in use
    // are checked again (the caller may have changed them since).
    if (!tablesValid(inst->upright, inst->tilted, inst->uprightVerifier, inst->tiltedVerifier)) {
        Ostrel_FaceDetection_Dealloc(inst);
        return ENGINE_ERR_BAD_INPUT;
    }
    inst->faceCount = 0;
    inst->mergeCount = 0;

    // The merge arrays follow the candidate capacity so that every candidate can be merged.
    const int32_t capacity = std::max(inst->candidateCapacity, 1);
    // Dealloc has set mergeCapacity to 0, so this call always allocates. candidateCapacity is not
    // reset by Dealloc: once a scan has doubled it to 2048, later preparations start with 2048.
    if (!fd::growMergeArrays(inst, std::max(capacity, fd::kMergeRectsMin)) ||
        !allocate(&inst->candidates, uint32_t(capacity), sizeof(FaceRect))) {
        Ostrel_FaceDetection_Dealloc(inst);
        return ENGINE_ERR_NO_MEMORY;
    }
    inst->candidateCapacity = capacity;
    fd::fillGreyTables(inst->greyTables);
    // Set last, so Process refuses an instance whose preparation stopped halfway.
    inst->prepared = 1;
    return ENGINE_OK;
}

OstrelStatus Ostrel_FaceDetection_Process(ComponentHandle* handle, TKF_FRAMEBUFFERTYPE* input, void*,
                                          TKF_FRAMEBUFFERTYPE* output, void*)
{
    FaceDetectionInstance* inst = instanceOf(handle);
    if (!inst || !inst->prepared)
        return ENGINE_ERR_BAD_INPUT;
    if (!input || !input->pixels || input->width < 1 || input->height < 1)
        return ENGINE_ERR_BAD_INPUT;
    const int32_t W = input->width;
    const int32_t H = input->height;
    const uint8_t* pixels = static_cast<const uint8_t*>(input->pixels);
    const int64_t inputBytes = int64_t(3) * W * H;

    if (output && output->pixels) {
        // Copy no more than the input holds.
        int64_t bytes = int64_t(std::max(output->bytesPerLine, 0)) * std::max(output->height, 0);
        // One flat run of bytes is copied, so rows line up only if the output stride is 3 * W. For
        // a 640 x 480 input of 921600 bytes, an output of 240 rows of 1920 bytes receives the top
        // half.
        bytes = std::min<int64_t>({bytes, inputBytes, int64_t(UINT32_MAX)});
        if (bytes > 0)
            TKF_memcpy(output->pixels, pixels, uint32_t(bytes));
    }

    inst->faceCount = 0;
    inst->mergeCount = 0;
    inst->inputPixels = pixels;

    int32_t nw, nh;
    fd::workingSize(W, H, &nw, &nh);
    inst->workWidth = nw;
    inst->workHeight = nh;
    if (nw == 0)
        return ENGINE_OK; // too narrow to hold a face

    // Sized for what the conversion writes: nw can exceed W for portrait frames.
    inst->grey = static_cast<uint8_t*>(TKF_calloc(uint32_t(nw) * uint32_t(nh), 1));
    if (!inst->grey)
        return ENGINE_ERR_NO_MEMORY;
    fd::convertToGrey(inst->greyTables, pixels, W, H, nw, nh, inst->grey);

    const int32_t scan = FindFace(inst);
    // Released before the result is looked at, so success and failure both give the buffer back.
    // Dealloc does not cover this one.
    release(&inst->grey);
    if (scan == FD_SCAN_NO_MEMORY) {
        // A scan that ran out of memory may have left a count behind; clearing it keeps GetConfig
        // from reporting partial results.
        inst->faceCount = 0;
        return ENGINE_ERR_NO_MEMORY;
    }

    fd::scaleFacesBack(inst->faces, inst->faceCount, W, H);
    return ENGINE_OK;
}

// Also resets the face count and frees the rectangles, so results must be read before this call.
OstrelStatus Ostrel_FaceDetection_CloseProcessing(ComponentHandle* handle)
{
    FaceDetectionInstance* inst = instanceOf(handle);
    if (inst)
        Ostrel_FaceDetection_Dealloc(inst);
    return ENGINE_OK;
}

void Ostrel_FaceDetection_Dealloc(void* instance)
{
    FaceDetectionInstance* inst = static_cast<FaceDetectionInstance*>(instance);
    if (!inst)
        return;
    release(&inst->columnCounts);
    release(&inst->skinMask);
    release(&inst->greyTables);
    release(&inst->integral);
    release(&inst->squared);
    release(&inst->twinIntegral);
    release(&inst->twinSquared);
    release(&inst->band);
    release(&inst->level);
    release(&inst->window);
    release(&inst->twin);
    release(&inst->mergeRects);
    release(&inst->mergeFlags);
    release(&inst->faces);
    release(&inst->candidates);
    // PrepareProcessing does not allocate the three offset tables, but they are released here with
    // the rest.
    release(&inst->uprightOffsets);
    release(&inst->tiltedOffsets);
    release(&inst->rotatedOffsets);
    // Has to go to 0 together with the arrays; otherwise growMergeArrays would return early and
    // leave the null pointers in place.
    inst->mergeCapacity = 0;
    inst->faceCount = 0;
    inst->mergeCount = 0;
    inst->prepared = 0;
}

OstrelStatus FaceDetection_UseTables(void* instance, const FD_Model0* upright, const FD_Model45* tilted,
                                     const FD_AddModel0* uprightVerifier, const FD_AddModel45* tiltedVerifier)
{
    FaceDetectionInstance* inst = static_cast<FaceDetectionInstance*>(instance);
    if (!inst || !tablesValid(upright, tilted, uprightVerifier, tiltedVerifier))
        return ENGINE_ERR_BAD_INPUT;
    // All four choices are replaced at once, so a null argument also drops an earlier replacement.
    // Only the pointers are stored, and the tables in use do not change until the next
    // PrepareProcessing.
    inst->uprightChoice = upright;
    inst->tiltedChoice = tilted;
    inst->uprightVerifierChoice = uprightVerifier;
    inst->tiltedVerifierChoice = tiltedVerifier;
    return ENGINE_OK;
}

} // extern "C"
