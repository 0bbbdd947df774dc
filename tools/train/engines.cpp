/*
 * Runs the face detection and eye location engines from the trainer, on tables loaded from files
 * or on the engine's own when the tables pointer is null. An image is first turned into a frame
 * the engines take, then the engine is created, given its tables, prepared, run, closed and
 * destroyed within one call, so results are copied out before the handle goes. The tracing variant
 * also hooks the detector's scan and counts, per level, how far the windows near a known face get.
 */
#include "engines.h"

#include "ostrel/facedetection_scan.h"

#include <cmath>
#include <cstring>

namespace train {

namespace {

template <typename T>
bool readInto(const std::string& path, std::unique_ptr<T>& out)
{
    // The byte count must equal sizeof(T) exactly, since the bytes are copied straight over the
    // object. On failure the caller's pointer keeps what it held.
    std::vector<uint8_t> b;
    if (!readFile(path, b) || b.size() != sizeof(T))
        return false;
    out = std::make_unique<T>();
    std::memcpy(out.get(), b.data(), sizeof(T));
    return true;
}

// Sixteen bounds for fifteen stages: the last, 691, equals the number of positions and of
// 256-entry value rows that loadBrowTables demands.
const int32_t kBrowStageEnds[16] = {0, 3, 10, 15, 25, 44, 70, 110, 162, 224, 311, 372, 445, 547, 649, 691};

// The image as the face library hands it to the engines: width cut to a
// multiple of 4, packed RGB rows.
Image frameOf(const Image& img)
{
    Image rgb = toRgb(img);
    // Clearing the two low bits turns a width of 643 into 640. Only columns at the right edge go,
    // so coordinates found in the frame hold in the original image too.
    const int W = rgb.w & ~3;
    if (W == rgb.w)
        return rgb;
    return cropImage(rgb, 0, 0, W, rgb.h);
}

// The record borrows the image's pixels without copying them, so the image must outlive it and
// keep its buffer.
TKF_FRAMEBUFFERTYPE frameRecord(Image& rgb)
{
    TKF_FRAMEBUFFERTYPE in;
    std::memset(&in, 0, sizeof in);
    in.pixels = rgb.px.data();
    in.bytesPerLine = 3 * rgb.w;
    in.width = rgb.w;
    in.height = rgb.h;
    in.bitsPerPixel = 24;
    return in;
}

}  // namespace

// Stops at the first file that fails, so a false result can leave t partly filled.
bool loadDetectorTables(const std::string& dir, DetectorTables& t)
{
    return readInto(dir + "/model0.bin", t.m0) && readInto(dir + "/model45.bin", t.m45) &&
           readInto(dir + "/AddModel_0.bin", t.a0) && readInto(dir + "/AddModel_45.bin", t.a45);
}

// Checks the four sizes before touching t, so a failed load leaves it as it was. The 60-byte files
// hold fifteen four-byte numbers, one per stage.
bool loadBrowTables(const std::string& dir, BrowTables& t)
{
    std::vector<uint8_t> v, p, b, m;
    if (!readFile(dir + "/ClassifieirValBrow.bin", v) || v.size() != 691 * 256 * 2 ||
        !readFile(dir + "/FeaXYBrow.bin", p) || p.size() != 691 * 4 || !readFile(dir + "/LayerThreshBrow.bin", b) ||
        b.size() != 60 || !readFile(dir + "/LayerThreshBrow1.bin", m) || m.size() != 60)
        return false;
    t.values.resize(691 * 256);
    std::memcpy(t.values.data(), v.data(), v.size());
    t.positions.resize(691);
    std::memcpy(t.positions.data(), p.data(), p.size());
    t.base.resize(15);
    std::memcpy(t.base.data(), b.data(), 60);
    t.margin.resize(15);
    std::memcpy(t.margin.data(), m.data(), 60);
    // The view points into t's own vectors: resizing them later, or using a copy of the view after
    // t is gone, would leave it dangling.
    t.view.stageEnds = kBrowStageEnds;
    t.view.stageCount = 15;
    t.view.values = t.values.data();
    t.view.positions = t.positions.data();
    t.view.base = t.base.data();
    t.view.margin = t.margin.data();
    return true;
}

std::vector<FaceRect> detectFaces(const Image& img, const DetectorTables* tables)
{
    Image rgb = frameOf(img);
    std::vector<FaceRect> out;
    ComponentHandle h;
    // The handle is zeroed first because the destructor runs on it even when creation fails.
    std::memset(&h, 0, sizeof h);
    if (FaceDetection_Create(&h, 24, 24) != ENGINE_OK) {
        Ostrel_FaceDetection_Destructor(&h);
        return out;
    }
    // Malformed tables are refused; they find nothing rather than the built-in tables' faces.
    const bool usable = !tables || FaceDetection_UseTables(h.instance, tables->m0.get(), tables->m45.get(),
                                                           tables->a0.get(), tables->a45.get()) == ENGINE_OK;
    if (usable && Ostrel_FaceDetection_PrepareProcessing(&h) == ENGINE_OK) {
        TKF_FRAMEBUFFERTYPE in = frameRecord(rgb);
        if (Ostrel_FaceDetection_Process(&h, &in, nullptr, nullptr, nullptr) == ENGINE_OK) {
            int32_t n = 0;
            // The engine returns the list's address as 32-bit words, two of them where pointers
            // have eight bytes; ostrel_read_address joins them again.
            int32_t addr[sizeof(void*) / 4];
            Ostrel_FaceDetection_GetConfig(&h, FD_CFG_FACE_COUNT, &n);
            Ostrel_FaceDetection_GetConfig(&h, FD_CFG_FACE_RECTS, addr);
            const FaceRect* r = static_cast<const FaceRect*>(ostrel_read_address(addr));
            for (int i = 0; i < n && r; ++i)
                out.push_back(r[i]);
        }
    }
    Ostrel_FaceDetection_CloseProcessing(&h);
    Ostrel_FaceDetection_Destructor(&h);
    return out;
}

namespace {

// Reached by the hooks through their context pointer; near is borrowed from the caller of
// traceDetection.
struct TraceState {
    FaceDetectionInstance* inst = nullptr;
    const std::function<bool(const FaceRect&)>* near = nullptr;
    double toImage = 1.0;   // working pixels to image pixels
    int bandRows = 1;
    ScanTrace trace;
};

FaceRect windowBox(const TraceState& t, int32_t size, int32_t row, int32_t x)
{
    // Maps a 20x20 window at a level to image pixels with inclusive corners. With size 40 and
    // toImage 2, k is 4, so x 10 and row 5 give 40, 20, 119, 99.
    const double k = size / 20.0 * t.toImage;
    return {static_cast<int>(x * k), static_cast<int>(row * k), static_cast<int>((x + 20) * k) - 1,
            static_cast<int>((row + 20) * k) - 1};
}

void traceLevel(void* c, int32_t size, int32_t sw, int32_t sh, int32_t step)
{
    TraceState& t = *static_cast<TraceState*>(c);
    ScanTrace::Level l;
    l.size = size;
    l.sw = sw;
    l.sh = sh;
    l.step = step;
    t.trace.levels.push_back(l);
    // traceDecide takes rows modulo this height. A level 639 wide and 479 high gives min(156, 480)
    // = 156, so row 200 becomes row 44 of its band.
    t.bandRows = std::min(100000 / (sw + 1), sh + 1);
}

void traceVisit(void* c, int32_t size, int32_t row, int32_t x)
{
    TraceState& t = *static_cast<TraceState*>(c);
    ScanTrace::Level& l = t.trace.levels.back();
    // Set for windows far from the face too, so it tells how far down the level the scan came.
    l.lastRow = row;
    if ((*t.near)(windowBox(t, size, row, x)))
        ++l.visited;
}

// The scan's own decision for the window (cascade, then the verifiers on the
// window copied out of the level image), counted when the window is near the face.
int32_t traceDecide(void* c, int32_t size, int32_t row, int32_t x, int32_t view)
{
    TraceState& t = *static_cast<TraceState*>(c);
    FaceDetectionInstance* inst = t.inst;
    ScanTrace::Level& l = t.trace.levels.back();
    const int32_t sw = l.sw, rowRel = row % t.bandRows;
    int32_t answer = 0;
    const bool cascade =
        view == 0 ? ClassifyOneSubWindow(inst, rowRel, x, sw, &answer, inst->uprightOffsets) != 0
                  : TILT_ClassifyOneSubWindow(inst, rowRel, x, sw, &answer, view, inst->tiltedOffsets,
                                              inst->rotatedOffsets) != 0;
    bool accepted = false;
    if (cascade) {
        // Uses the full row, not the one within the band, because the level image is addressed
        // from its top.
        const uint8_t* src = inst->level + size_t(row) * size_t(sw) + size_t(x);
        // Answer 3 turns the window a quarter counter-clockwise: its right column, read downwards,
        // becomes the top row. Other answers copy it as it stands.
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j)
                inst->window[i * 20 + j] = answer == 3 ? src[j * sw + (19 - i)] : src[i * sw + j];
        // Both verifiers of the view must agree, and the flipped one runs only once the first has
        // accepted.
        accepted = view == 0 ? VerifyOneSubWindow(inst) && VerifyOneSubWindow_flip(inst)
                             : TILT_VerifyOneSubWindow(inst) && TILT_VerifyOneSubWindow_flip(inst);
    }
    // Nearness affects the counts alone; the decision goes back to the scan for every window, so
    // tracing doesn't thin out its detections.
    if ((*t.near)(windowBox(t, size, row, x))) {
        ++l.viewed;
        l.cascade += cascade;
        l.accepted += accepted;
    }
    return accepted ? 1 : 0;
}

}  // namespace

ScanTrace traceDetection(const Image& img, const DetectorTables* tables,
                         const std::function<bool(const FaceRect&)>& near)
{
    Image rgb = frameOf(img);
    TraceState t;
    t.near = &near;
    // A longer side above 640 is taken as scaled down to 640: 1280x960 gives 2.0, while smaller
    // images keep 1.0.
    t.toImage = std::max(rgb.w, rgb.h) > 640 ? std::max(rgb.w, rgb.h) / 640.0 : 1.0;
    FD_ScanHooks hooks{};
    hooks.context = &t;
    hooks.level = traceLevel;
    hooks.visit = traceVisit;
    hooks.decide = traceDecide;
    ComponentHandle h;
    std::memset(&h, 0, sizeof h);
    if (FaceDetection_Create(&h, 24, 24) != ENGINE_OK) {
        Ostrel_FaceDetection_Destructor(&h);
        return t.trace;
    }
    t.inst = static_cast<FaceDetectionInstance*>(h.instance);
    const bool usable = !tables || FaceDetection_UseTables(h.instance, tables->m0.get(), tables->m45.get(),
                                                           tables->a0.get(), tables->a45.get()) == ENGINE_OK;
    if (usable && Ostrel_FaceDetection_PrepareProcessing(&h) == ENGINE_OK) {
        // The hooks must be in place before processing starts, as the levels and counts are
        // gathered while it runs.
        t.inst->hooks = &hooks;
        TKF_FRAMEBUFFERTYPE in = frameRecord(rgb);
        if (Ostrel_FaceDetection_Process(&h, &in, nullptr, nullptr, nullptr) == ENGINE_OK)
            for (int i = 0; i < t.inst->faceCount; ++i)
                t.trace.faces.push_back(t.inst->faces[i]);
        // The hooks and their state live on this stack frame, so the instance must not keep the
        // pointer.
        t.inst->hooks = nullptr;
    }
    Ostrel_FaceDetection_CloseProcessing(&h);
    Ostrel_FaceDetection_Destructor(&h);
    return t.trace;
}

// Writes eyes only when it returns true, which needs exactly one pair for the one face handed in.
bool locateEyes(const Image& img, const FaceRect& face, const BrowTables* tables, EyePair& eyes)
{
    Image rgb = frameOf(img);
    ComponentHandle h;
    std::memset(&h, 0, sizeof h);
    if (EyeLocator_Create(&h, 24, 24) != ENGINE_OK) {
        Ostrel_EyeLocator_Destructor(&h);
        return false;
    }
    if (tables)
        Ostrel_EyeLocator_SetBrowTables(&h, &tables->view);
    // The face's right and bottom edges are inclusive, while the locator is given them one
    // further: 119 becomes 120.
    FaceRect r = {face.x1, face.y1, face.x2 + 1, face.y2 + 1};
    int32_t w = rgb.w, hh = rgb.h, n = 1;
    Ostrel_EyeLocator_SetConfig(&h, EL_CFG_WIDTH, &w);
    Ostrel_EyeLocator_SetConfig(&h, EL_CFG_HEIGHT, &hh);
    Ostrel_EyeLocator_SetConfig(&h, EL_CFG_FACE_COUNT, &n);
    Ostrel_EyeLocator_SetConfig(&h, EL_CFG_FACE_RECTS, &r);
    bool found = false;
    if (Ostrel_EyeLocator_PrepareProcessing(&h) == ENGINE_OK) {
        TKF_FRAMEBUFFERTYPE in = frameRecord(rgb);
        if (Ostrel_EyeLocator_Process(&h, &in, nullptr, nullptr, nullptr) == ENGINE_OK) {
            int32_t count = 0;
            int32_t addr[sizeof(void*) / 4];
            Ostrel_EyeLocator_GetConfig(&h, EL_CFG_FACE_COUNT, &count);
            Ostrel_EyeLocator_GetConfig(&h, EL_CFG_EYE_PAIRS, addr);
            const EyePair* p = static_cast<const EyePair*>(ostrel_read_address(addr));
            if (count == 1 && p) {
                eyes = p[0];
                found = true;
            }
        }
    }
    Ostrel_EyeLocator_CloseProcessing(&h);
    Ostrel_EyeLocator_Destructor(&h);
    return found;
}

}  // namespace train
