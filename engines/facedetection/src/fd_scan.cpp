// Pyramid scan: levels from large faces to small, skin mask, banded window
// scan with re-examination after hits, row advance, early stops and merge.
#include <string.h>

#include <algorithm>

#include "fd_internal.h"
#include "ostrel/facedetection_scan.h"
#include "tkf.h"

extern "C" {

// Searches the grey working image for faces by shrinking it once per face size and sliding a 20 x
// 20 window over each shrunken level. FindFace sets up the feature offsets and hands over to
// runScan, which for a level calls ResizeImage, computeOffsets and GetII before the bands are
// coded and scanned, as each step reads what the earlier ones left in the instance. scanRow
// collects accepted windows as candidates in working pixels, and mergefacerectangles turns groups
// of them into faces. Found faces are blanked in the grey image, so smaller levels pass over them.
const int32_t faceSizeArray[15] = {31, 38, 47, 58, 72, 90, 112, 140, 175, 218, 272, 340, 425, 531, 663};
const int8_t stepSize[6] = {0, -2, 1, 2, 1, 1};
const int32_t times20[21] = {0,   20,  40,  60,  80,  100, 120, 140, 160, 180, 200,
                             220, 240, 260, 280, 300, 320, 340, 360, 380, 400};
const uint8_t BitTable[8] = {1, 2, 4, 8, 16, 32, 64, 128};
const uint8_t CountTable[8] = {0, 0, 0, 0, 0, 0, 0, 1};
// A global rather than a field of the instance: runScan sets it for each level, and GetII reads
// it, so the order of the two matters.
int32_t SkinThreshold = 0;

} // extern "C"

namespace {

using fd::kWindow;

// Fixed-point rounding term of window corners: 2.5 working pixels in 20.20.
constexpr int64_t kCornerRound = 0x280000;

// Lives for one FindFace call. index, A and E are not reset between rows or levels, so the end of
// one row influences how the next one starts.
struct ScanState {
    FaceDetectionInstance* inst;
    int32_t W = 0, H = 0;   // working size
    int32_t j = 0;          // candidates so far
    int32_t lastView = 0;
    int32_t index = 0;      // re-examination index 0..5
    int32_t A = 0, E = 0;   // row state and even-row memory
    bool outOfMemory = false;
};

// Turns feature positions into distances from the window's first code, which depend on the level
// width and must be redone for each level. With sw = 100, x = 3 and y = 5 the plain offset is 503
// and the rotated one 3 * 100 + 14 = 314, the same quarter turn that copyWindow makes.
void computeOffsets(FaceDetectionInstance* inst, int32_t sw)
{
    const FD_Model0* m0 = inst->upright;
    for (int32_t k = 0; k < FD_MODEL0_FEATURES; ++k)
        inst->uprightOffsets[k] = m0->y[k] * sw + m0->x[k];
    const FD_Model45* m45 = inst->tilted;
    for (int32_t k = 0; k < FD_MODEL45_FEATURES; ++k) {
        inst->tiltedOffsets[k] = m45->y[k] * sw + m45->x[k];
        inst->rotatedOffsets[k] = m45->x[k] * sw + (19 - m45->y[k]);
    }
}

bool maskBit(const FaceDetectionInstance* inst, int32_t sw, int32_t x, int32_t y)
{
    // Must match the row stride in GetII. A set bit means that the window starting there is
    // skipped.
    const int32_t stride = (sw + 1 + 7) / 8;
    return (inst->skinMask[y * stride + (x >> 3)] & BitTable[x & 7]) != 0;
}

// Doubles the candidate array (and the merge arrays with it).
bool growCandidates(ScanState& st)
{
    FaceDetectionInstance* inst = st.inst;
    const int64_t doubled = int64_t(inst->candidateCapacity) * 2;
    if (doubled > INT32_MAX / int64_t(sizeof(FaceRect)))
        return false;
    const int32_t capacity = int32_t(doubled);
    void* bigger = TKF_calloc(uint32_t(capacity), sizeof(FaceRect));
    if (!bigger)
        return false;
    // The merge arrays grow before the candidates are swapped, so mergeAll has room for every
    // candidate and a failure leaves the old candidate array in use.
    if (!fd::growMergeArrays(inst, capacity)) {
        TKF_free(&bigger);
        return false;
    }
    TKF_memcpy(bigger, inst->candidates, uint32_t(st.j) * sizeof(FaceRect));
    void* old = inst->candidates;
    TKF_free(&old);
    inst->candidates = static_cast<FaceRect*>(bigger);
    inst->candidateCapacity = capacity;
    return true;
}

// Copies the window at (x, r) of the level image into inst->window, turned
// when the tilted cascade answered 3: pixel (i, j) takes (j, 19 - i).
void copyWindow(FaceDetectionInstance* inst, int32_t sw, int32_t x, int32_t r, bool turned)
{
    const uint8_t* src = inst->level + size_t(r) * size_t(sw) + size_t(x);
    uint8_t* dst = inst->window;
    // In the turned case the top output row is the source's right column read downwards, a quarter
    // turn counterclockwise.
    for (int32_t i = 0; i < kWindow; ++i)
        for (int32_t c = 0; c < kWindow; ++c)
            dst[i * kWindow + c] = turned ? src[c * sw + (19 - i)] : src[i * sw + c];
}

// Cascade and verifiers of one window with the given view (0, 1 or 2).
bool classifyWindow(FaceDetectionInstance* inst, int32_t rowRel, int32_t r, int32_t x, int32_t sw, int32_t view)
{
    int32_t answer = 0;
    if (view == 0) {
        if (!ClassifyOneSubWindow(inst, rowRel, x, sw, &answer, inst->uprightOffsets))
            return false;
        copyWindow(inst, sw, x, r, false);
        return VerifyOneSubWindow(inst) && VerifyOneSubWindow_flip(inst);
    }
    if (!TILT_ClassifyOneSubWindow(inst, rowRel, x, sw, &answer, view, inst->tiltedOffsets, inst->rotatedOffsets))
        return false;
    copyWindow(inst, sw, x, r, answer == 3);
    return TILT_VerifyOneSubWindow(inst) && TILT_VerifyOneSubWindow_flip(inst);
}

// Scans level row r (rowRel relative to the band). Returns whether the row gave a candidate.
bool scanRow(ScanState& st, int32_t s, int32_t sw, int32_t r, int32_t rowRel, int32_t step, int64_t sc)
{
    FaceDetectionInstance* inst = st.inst;
    const FD_ScanHooks* hooks = inst->hooks;
    // For size 72, sc is 3.6, so row 10 gives 36 + 2.5, cut to 38, and the last row 29 gives 104.4
    // + 2.5, cut to 106.
    const int32_t y1 = int32_t((sc * r + kCornerRound) >> 20);
    const int32_t y2 = int32_t(std::min<int64_t>(st.H - 1, (sc * (r + 19) + kCornerRound) >> 20));
    bool hit = false;
    int32_t columnStep = step;
    // The loop below runs at least once, but a level this narrow has no valid column and GetII
    // builds no mask for it.
    if (sw == kWindow)
        return false;
    int32_t x = 0;
    do {
        if (hooks && hooks->visit)
            hooks->visit(hooks->context, s, r, x);
        bool skip = false;
        // Mask and view are looked up only on regular steps. While the columns around a hit are
        // re-examined, the view of that hit is kept.
        if (columnStep == step) {
            if (maskBit(inst, sw, x, r)) {
                skip = true;
            } else {
                st.lastView = hooks && hooks->view ? hooks->view(hooks->context, s, r, x)
                                                   : ClassifyOneSubWindow_view(inst, rowRel, x, sw, inst->uprightOffsets,
                                                                               inst->tiltedOffsets, inst->rotatedOffsets);
            }
        }
        if (!skip && st.lastView != -1) {
            // Windows left of the level image (after a hit in column 0 or 1) are misses.
            bool accepted = false;
            if (x >= 0)
                accepted = hooks && hooks->decide ? hooks->decide(hooks->context, s, r, x, st.lastView) != 0
                                                  : classifyWindow(inst, rowRel, r, x, sw, st.lastView);
            if (accepted) {
                // After a hit at x = 12 with step 3 the walk goes back to 10, then to 11, 13, 14
                // and 15, and if those all miss it resumes at 18. A further hit at index 5 goes
                // back to index 4, which prolongs the walk by single columns.
                if (step != 1) {
                    st.index = st.index == 5 ? 4 : st.index + 1;
                    columnStep = stepSize[st.index];
                }
                FaceRect& c = inst->candidates[st.j];
                c.x1 = int32_t((sc * x + kCornerRound) >> 20);
                c.y1 = y1;
                c.x2 = int32_t(std::min<int64_t>(st.W - 1, (sc * (x + 19) + kCornerRound) >> 20));
                c.y2 = y2;
                st.j += 1;
                hit = true;
                // Growing as soon as the array is full keeps a free slot for the next store.
                if (st.j == inst->candidateCapacity && !growCandidates(st)) {
                    st.outOfMemory = true;
                    return hit;
                }
            } else if (st.index != 0) {
                if (st.index == 5) {
                    st.index = 0;
                    columnStep = step;
                } else {
                    st.index += 1;
                    columnStep = stepSize[st.index];
                }
            }
        }
        x += columnStep;
    } while (x < sw - kWindow);
    return hit;
}

// Next row after row r.
int32_t advanceRow(ScanState& st, int32_t r, bool hit, int32_t step)
{
    // Must be read before E is overwritten below: it tells about the previous even row, not this
    // one.
    const int32_t a = st.A == 2 ? 2 : st.E;
    const bool even = (r & 1) == 0;
    if (even)
        st.E = hit ? 1 : 0;
    if (a == 2) {
        st.A = 0;
        return r + (step == 1 ? 1 : 3);
    }
    st.A = a;
    if (step == 1)
        return r + 1;
    if (!even)
        return r + 2;
    if (!hit)
        return r + 3;
    if (a == 0 && r > 2) {
        st.A = 2;
        return r; // scanned once more
    }
    return r + 2;
}

// Merges a copy of the candidates gathered so far, each with weight 1. The originals stay
// untouched, because later levels add to them and the merge starts over.
void mergeAll(ScanState& st)
{
    FaceDetectionInstance* inst = st.inst;
    if (st.j > 0) {
        TKF_memcpy(inst->mergeRects, inst->candidates, uint32_t(st.j) * sizeof(FaceRect));
        TKF_memset(inst->mergeFlags, 1, uint32_t(st.j));
    }
    inst->mergeCount = st.j;
    mergefacerectangles(inst, st.j, inst->mergeFlags);
}

// Zeroes rows y1 .. y2 - 1, columns x1 .. x2 - 1 of the working image.
void blankFace(FaceDetectionInstance* inst, const FaceRect& f)
{
    const int32_t x1 = std::max(f.x1, 0), x2 = std::min(f.x2, inst->workWidth);
    const int32_t y1 = std::max(f.y1, 0), y2 = std::min(f.y2, inst->workHeight);
    // Keeps the difference from going negative before it is converted to an unsigned length.
    if (x2 <= x1)
        return;
    for (int32_t y = y1; y < y2; ++y)
        TKF_memset(inst->grey + size_t(y) * size_t(inst->workWidth) + size_t(x1), 0, uint32_t(x2 - x1));
}

void releaseOffsets(FaceDetectionInstance* inst)
{
    void* p = inst->uprightOffsets;
    TKF_free(&p);
    p = inst->tiltedOffsets;
    TKF_free(&p);
    p = inst->rotatedOffsets;
    TKF_free(&p);
    inst->uprightOffsets = inst->tiltedOffsets = inst->rotatedOffsets = nullptr;
}

int32_t runScan(ScanState& st)
{
    FaceDetectionInstance* inst = st.inst;
    const FD_ScanHooks* hooks = inst->hooks;
    int32_t Lmin = 0;
    bool lowered = false;
    int32_t processed = 0;
    int32_t earlyStop = 0, lastCount = 0;
    int32_t countdown = 0, blanked = 0;

    for (int32_t L = 13; L >= Lmin; --L) {
        const int32_t s = faceSizeArray[L];
        SkinThreshold = s < 72 ? 300 : 10;

        if (processed % 2 == 0) {
            if (earlyStop == 2) {
                mergeAll(st);
                return st.j;
            }
            const int32_t fresh = st.j - lastCount;
            lastCount = st.j;
            if (fresh > 3)
                earlyStop = 1;
            else if (earlyStop == 1)
                earlyStop = 2;
        }

        const int64_t scale = (int64_t(20) << 20) / s;
        const int32_t sw = int32_t((st.W * scale) >> 20);
        const int32_t sh = int32_t((st.H * scale) >> 20);
        if (sw < kWindow || sh < kWindow)
            continue;

        ResizeImage(inst, st.W, st.H, int32_t(scale));
        computeOffsets(inst, sw);
        GetII(inst, sw, sh);
        const int64_t sc = (int64_t(s) << 20) / 20;
        const int32_t step = (uint32_t(3 * sc) >> 20) > 9 ? 1 : inst->scanStep;
        if (hooks && hooks->level)
            hooks->level(hooks->context, s, sw, sh, step);

        const int32_t bandRows = std::min(100000 / (sw + 1), sh + 1);
        const int32_t nb = int32_t(int64_t(sw + 1) * (sh + 1) / 100000);
        const int32_t rowLimit = sh - std::max(20, (sh >> 2) - 20);
        for (int32_t k = 0; k <= nb; ++k) {
            GenerateLBPCode(inst, sw, sh, bandRows, k, nb);
            const int32_t start = k * bandRows;
            const int32_t end = std::min((k + 1) * bandRows, rowLimit);
            int32_t r = start;
            while (r < end) {
                const bool hit = scanRow(st, s, sw, r, r - start, step, sc);
                if (st.outOfMemory)
                    return FD_SCAN_NO_MEMORY;
                r = advanceRow(st, r, hit, step);
            }
        }

        if (!lowered && st.j > 2) {
            lowered = true;
            Lmin += (s > 35 ? 1 : 0) + (s > 50 ? 1 : 0);
        }

        processed += 1;
        if (processed >= 4) {
            mergeAll(st);
            for (int32_t i = blanked; i < inst->faceCount; ++i)
                blankFace(inst, inst->faces[i]);
            blanked = inst->faceCount;
            if (inst->faceCount > 0 && countdown == 0)
                countdown = 3;
            if (countdown > 0 && ((L + 1) & 1) != 0) {
                countdown -= 1;
                if (countdown == 0)
                    return st.j;
            }
        }
        if (L - 1 >= Lmin) {
            inst->faceCount = 0;
            inst->mergeCount = 0;
        }
    }
    // Raising the lowest size after the first candidates can end the scan
    // before the fourth processed size, whose merge would report them: a face
    // that fills a picture of 58 to 90 working pixels (found at the largest
    // size, 58 or 72, which raises the lowest size by two) would never be
    // reported, whatever the tables.
    // A scan that would have reached its fourth size without the raise merges
    // its candidates at the end; pictures with fewer sizes still give no faces.
    if (processed < 4 && processed + Lmin >= 4)
        mergeAll(st);
    return st.j;
}

} // namespace

extern "C" {

// Returns the number of raw candidates or FD_SCAN_NO_MEMORY; the merged faces are in inst->faces.
// The offset tables exist only during this call.
int32_t FindFace(FaceDetectionInstance* inst)
{
    releaseOffsets(inst);
    inst->uprightOffsets = static_cast<int32_t*>(TKF_calloc(FD_MODEL0_FEATURES, sizeof(int32_t)));
    inst->tiltedOffsets = static_cast<int32_t*>(TKF_calloc(FD_MODEL45_FEATURES, sizeof(int32_t)));
    inst->rotatedOffsets = static_cast<int32_t*>(TKF_calloc(FD_MODEL45_FEATURES, sizeof(int32_t)));
    if (!inst->uprightOffsets || !inst->tiltedOffsets || !inst->rotatedOffsets) {
        releaseOffsets(inst);
        return FD_SCAN_NO_MEMORY;
    }
    inst->scanStep = 3;
    ScanState st;
    st.inst = inst;
    st.W = inst->workWidth;
    st.H = inst->workHeight;
    const int32_t result = runScan(st);
    releaseOffsets(inst);
    return result;
}

// Picks the nearest pixel instead of averaging, so the zeros of the skin gate and of blanked faces
// stay exact zeros for GetII. From width 640 to 177 the first columns taken are 1 and 5. The level
// size must be computed as in runScan.
void ResizeImage(FaceDetectionInstance* inst, int32_t W, int32_t H, int32_t scale)
{
    const int32_t sw = int32_t((int64_t(W) * scale) >> 20);
    const int32_t sh = int32_t((int64_t(H) * scale) >> 20);
    if (sw <= 0 || sh <= 0 || sw > fd::kMaxWorkingSide)
        return;
    const int64_t fx = (int64_t(W) << 20) / sw;
    const int64_t fy = (int64_t(H) << 20) / sh;
    int32_t columns[fd::kMaxWorkingSide];
    for (int32_t c = 0; c < sw; ++c)
        columns[c] = int32_t(((fx + 0x80000) / 2 + c * fx - 0x7FFFF) >> 20);
    for (int32_t i = 0; i < sh; ++i) {
        const int32_t row = int32_t(((fy + 0x80000) / 2 + i * fy - 0x7FFFF) >> 20);
        const uint8_t* src = inst->grey + size_t(row) * size_t(W);
        uint8_t* dst = inst->level + size_t(i) * size_t(sw);
        for (int32_t c = 0; c < sw; ++c)
            dst[c] = src[columns[c]];
    }
}

void GetII(FaceDetectionInstance* inst, int32_t sw, int32_t sh)
{
    if (sw <= kWindow || sh <= kWindow)
        return;
    const int32_t stride = (sw + 1 + 7) / 8;
    const int32_t positionsX = sw - kWindow; // x = 0 .. sw - 21
    const int32_t positionsY = sh - kWindow;
    // Needed because the loop below only sets bits and never clears those of the previous level.
    memset(inst->skinMask, 0, size_t(stride) * size_t(positionsY));
    int32_t* counts = inst->columnCounts;
    const uint8_t* img = inst->level;
    // Rolling per-column counts of non-zero pixels over 20 rows.
    for (int32_t c = 0; c < sw; ++c) {
        int32_t n = 0;
        for (int32_t y = 0; y < kWindow; ++y)
            n += img[y * sw + c] != 0;
        counts[c] = n;
    }
    for (int32_t y = 0; y < positionsY; ++y) {
        if (y > 0)
            for (int32_t c = 0; c < sw; ++c)
                counts[c] += (img[(y + 19) * sw + c] != 0) - (img[(y - 1) * sw + c] != 0);
        int32_t run = 0;
        for (int32_t c = 0; c < kWindow; ++c)
            run += counts[c];
        uint8_t* maskRow = inst->skinMask + size_t(y) * size_t(stride);
        // run holds the non-zero pixels of the 20 x 20 window at (x, y). Moving by one column adds
        // one column count and drops another, so the cost does not depend on the window size.
        for (int32_t x = 0; x < positionsX; ++x) {
            if (x > 0)
                run += counts[x + 19] - counts[x - 1];
            if (run < SkinThreshold)
                maskRow[x >> 3] |= BitTable[x & 7];
        }
    }
}

void mergefacerectangles(FaceDetectionInstance* inst, int32_t n, uint8_t* F)
{
    FaceRect* R = inst->mergeRects;
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < n; ++i) {
            // A copy, so that the members are compared with the rectangle as it was at the start
            // of this round, not with a moving average.
            const FaceRect cur = R[i];
            const int32_t wi = cur.x2 - cur.x1 + 1, hi = cur.y2 - cur.y1 + 1;
            int64_t sx1 = cur.x1, sy1 = cur.y1, sx2 = cur.x2, sy2 = cur.y2;
            int32_t members = 1;
            for (int32_t k = i + 1; k < n; ++k) {
                if (F[k] == 0)
                    continue;
                const FaceRect& o = R[k];
                const int32_t wk = o.x2 - o.x1 + 1, hk = o.y2 - o.y1 + 1;
                // Differences of corners, one less than the number of shared pixels: two identical
                // rectangles 32 wide give 31.
                const int32_t ox = std::min(cur.x2, o.x2) - std::max(cur.x1, o.x1);
                const int32_t oy = std::min(cur.y2, o.y2) - std::max(cur.y1, o.y1);
                if (ox <= 0 || oy <= 0)
                    continue;
                if (hk > 2 * hi || hi > 2 * hk || wk > 2 * wi || wi > 2 * wk)
                    continue;
                // The overlap must reach 19/32 of the smaller side on both axes. For a side of 32,
                // an overlap of 19 passes and 18 does not.
                if (32 * oy < 19 * std::min(hi, hk) || 32 * ox < 19 * std::min(wi, wk))
                    continue;
                sx1 += o.x1;
                sy1 += o.y1;
                sx2 += o.x2;
                sy2 += o.y2;
                members += 1;
                // Saturating: a group of 256 must not wrap to nothing.
                F[i] = uint8_t(std::min(255, F[i] + F[k]));
                F[k] = 0;
            }
            // Plain mean of the joined rectangles, whatever weight each had gathered. The second
            // pass can then join groups whose means have moved closer.
            R[i].x1 = int32_t(sx1 / members);
            R[i].y1 = int32_t(sy1 / members);
            R[i].x2 = int32_t(sx2 / members);
            R[i].y2 = int32_t(sy2 / members);
        }
    }
    // Settles groups that overlap by at least a quarter of the smaller side on both axes: the
    // lighter one is dropped, and on equal weights the earlier one. Of weights 5 and 3 the 5
    // stays.
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = i + 1; k < n && F[i] >= 2; ++k) {
            if (F[k] < 2)
                continue;
            const FaceRect &a = R[i], &b = R[k];
            const int32_t ox = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
            const int32_t oy = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
            if (ox <= 0 || oy <= 0)
                continue;
            const int32_t w = std::min(a.x2 - a.x1 + 1, b.x2 - b.x1 + 1);
            const int32_t h = std::min(a.y2 - a.y1 + 1, b.y2 - b.y1 + 1);
            if (32 * ox < 8 * w || 32 * oy < 8 * h)
                continue;
            if (F[k] < F[i])
                F[k] = 0;
            else
                F[i] = 0;
        }
    }
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i)
        if (F[i] >= 3)
            inst->faces[count++] = R[i];
    inst->faceCount = count;
}

} // extern "C"
