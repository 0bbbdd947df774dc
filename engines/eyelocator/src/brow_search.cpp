// Brow search primitives: grey conversion, the two bilinear resamplers, the
// LBP code image with the brow cascade window scan, and the box overlap
// functions that cluster candidate boxes.
#include "eyelocator_internal.h"

#include <algorithm>

namespace {

// Feature index at which each stage starts, plus the end.
const int32_t BrowStageEnds[EL_BROW_STAGES + 1] = {0,   3,   10,  15,  25,  44,  70,  110,
                                                   162, 224, 311, 372, 445, 547, 649, 691};

// The score table is passed as a flat array; IsBrow finds the score of code c for feature k at k *
// 256 + c.
const EyeLocatorBrowTables kBuiltinTables = {
    BrowStageEnds, EL_BROW_STAGES, &ClassifieirValBrow[0][0], FeaXYBrow, LayerThreshBrow, LayerThreshBrow1,
};

// Positions are fixed-point with 10 fraction bits: the upper bits select the source pixel, the
// lower ten weight its right and lower neighbours.
int32_t resample(bool mirror, const uint8_t* src, int32_t stride, int32_t srcHeight, int32_t cropWidth,
                 int32_t cropHeight, int32_t cropX, int32_t cropY, uint8_t* dst, int32_t dw, int32_t dh)
{
    if (!src || !dst)
        return -1;
    // Also keeps the step divisions below from dividing by zero.
    if (dw <= 0 || dh <= 0)
        return 0;
    // Source pixels per output pixel, times 1024 and truncated: a crop 100 wide going to 64
    // columns gives 1600, or 1.5625 pixels.
    const int32_t xstep = (cropWidth * 1024) / dw;
    const int32_t ystep = (cropHeight * 1024) / dh;
    for (int32_t r = 0; r < dh; ++r) {
        const int32_t y = cropY * 1024 + r * ystep;
        // Each sample also reads the row below, so iy may be at most srcHeight - 2. Doubling 50
        // rows gives a step of 512; output row 98 falls on source row 49 and ends the loop.
        if ((y >> 10) > srcHeight - 2)
            break; // the remaining rows stay as they were
        const int32_t iy = y >> 10;
        const int32_t fy = y & 1023;
        uint8_t* out = dst + r * dw;
        // The last column of every row is left as it was.
        for (int32_t j = 0; j < dw - 1; ++j) {
            // The mirror starts at the column just past the crop and walks left. With a full-width
            // crop, its first sample therefore reads into the next row, and on the last one, two
            // bytes past the image.
            const int32_t x = mirror ? (cropX + cropWidth) * 1024 - j * xstep : cropX * 1024 + j * xstep;
            const int32_t ix = x >> 10;
            const int32_t fx = x & 1023;
            const uint8_t* p = src + iy * stride + ix;
            const int32_t pC = p[0], pR = p[1], pD = p[stride], pDR = p[stride + 1];
            // The product fy * fx has 20 fraction bits and is shifted by 10 to match the other
            // terms. That shift loses less than one unit, which the added 11 outweighs, so v stays
            // in 0..255. Pixels 100, 110 (right), 120 (below) and 130 (diagonal) with both
            // fractions at 512 give 117771 >> 10 = 115.
            const int32_t v =
                (fy * (pD - pC) + fx * (pR - pC) + 1024 * pC + 11 + ((fy * fx * (pDR - pR + pC - pD)) >> 10)) >> 10;
            out[j] = uint8_t(v);
        }
    }
    return 0;
}

// Compares the eight neighbours clockwise from the upper left, one bit each. Only a strictly
// brighter neighbour sets its bit, so a flat area gives 0. The pixel must not lie on the image
// border.
uint8_t lbpCode(const uint8_t* image, int32_t stride, int32_t row, int32_t column)
{
    const uint8_t* p = image + row * stride + column;
    const uint8_t c = p[0];
    uint8_t code = 0;
    code |= p[-stride - 1] > c ? 1 : 0;
    code |= p[-stride] > c ? 2 : 0;
    code |= p[-stride + 1] > c ? 4 : 0;
    code |= p[1] > c ? 8 : 0;
    code |= p[stride + 1] > c ? 16 : 0;
    code |= p[stride] > c ? 32 : 0;
    code |= p[stride - 1] > c ? 64 : 0;
    code |= p[-1] > c ? 128 : 0;
    return code;
}

// The overlap rule of FindOverlap and FindExpectEye: a strictly positive
// intersection covering at least threshold/1024 of the smaller box.
bool overlaps(const ELBox& a, const ELBox& b, int32_t threshold)
{
    // Widened to 64 bits so that differences and areas of extreme coordinates do not overflow.
    const int64_t ix = int64_t(std::min(a.x2, b.x2)) - std::max(a.x1, b.x1);
    const int64_t iy = int64_t(std::min(a.y2, b.y2)) - std::max(a.y1, b.y1);
    if (ix <= 0 || iy <= 0)
        return false;
    // Corners are inclusive, hence the + 1. For two brow boxes (26 x 26 = 676) shifted 5 columns
    // apart, the intersection is 21 * 26 = 546, and with threshold 819, 676 * 819 <= 546 * 1024
    // holds. At a shift of 6 it is 520 and the test fails.
    const int64_t inter = (ix + 1) * (iy + 1);
    const int64_t areaA = (int64_t(a.x2) - a.x1 + 1) * (int64_t(a.y2) - a.y1 + 1);
    const int64_t areaB = (int64_t(b.x2) - b.x1 + 1) * (int64_t(b.y2) - b.y1 + 1);
    return std::min(areaA, areaB) * threshold <= inter * 1024;
}

} // namespace

extern "C" {

const EyeLocatorBrowTables* el_builtin_brow_tables(void)
{
    return &kBuiltinTables;
}

void EL_RGB2Gray(const uint8_t* src, uint8_t* dst, const EyeLocatorInstance* instance, int32_t width,
                 int32_t height, int32_t srcAlign, int32_t dstAlign)
{
    if (!src || !dst || !instance || !instance->colourTables || width <= 0 || height <= 0)
        return;
    const int32_t* blue = instance->colourTables + EL_BLUE_TABLE;
    const int32_t* green = instance->colourTables + EL_GREEN_TABLE;
    const int32_t* red = instance->colourTables + EL_RED_TABLE;
    // Rounds up to the next multiple of 4: width 5 gives source rows of 16 bytes instead of 15,
    // and destination rows of 8 instead of 5.
    const size_t srcStride = srcAlign ? (size_t(3) * width + 3) & ~size_t(3) : size_t(3) * width;
    const size_t dstStride = dstAlign ? (size_t(width) + 3) & ~size_t(3) : size_t(width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = src + y * srcStride;
        uint8_t* out = dst + y * dstStride;
        for (int32_t x = 0; x < width; ++x, in += 3)
            out[x] = uint8_t((red[in[0]] + green[in[1]] + blue[in[2]]) >> 14);
    }
}

int32_t resampleBufferLeft(const uint8_t* src, int32_t stride, int32_t srcHeight, int32_t cropWidth,
                           int32_t cropHeight, int32_t cropX, int32_t cropY, uint8_t* dst, int32_t dw, int32_t dh)
{
    return resample(false, src, stride, srcHeight, cropWidth, cropHeight, cropX, cropY, dst, dw, dh);
}

int32_t resampleBufferRight(const uint8_t* src, int32_t stride, int32_t srcHeight, int32_t cropWidth,
                            int32_t cropHeight, int32_t cropX, int32_t cropY, uint8_t* dst, int32_t dw, int32_t dh)
{
    return resample(true, src, stride, srcHeight, cropWidth, cropHeight, cropX, cropY, dst, dw, dh);
}

int32_t ResizeImageLeft(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t dw, int32_t dh)
{
    return resampleBufferLeft(src, w, h, w, h, 0, 0, dst, dw, dh);
}

int32_t ResizeImageRight(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t dw, int32_t dh)
{
    return resampleBufferRight(src, w, h, w, h, 0, 0, dst, dw, dh);
}

// Runs the cascade with early exit: a window leaves at the first stage where its score is too low,
// so later features are read only for windows still in play. With no stages to run, the window is
// accepted.
int32_t IsBrow(const EyeLocatorInstance* instance, const uint8_t* p, int32_t stages, int32_t stride)
{
    const EyeLocatorBrowTables* t = instance && instance->browTables ? instance->browTables : &kBuiltinTables;
    // A replacement cascade may have fewer stages than the caller asks for.
    stages = std::min(stages, t->stageCount);
    int32_t score = 0;
    for (int32_t i = 0; i < stages; ++i) {
        for (int32_t k = t->stageEnds[i]; k < t->stageEnds[i + 1]; ++k) {
            // The low byte is the row and the next byte the column: 0x0503 means column 5, row 3.
            const int32_t row = t->positions[k] & 0xff;
            const int32_t column = (t->positions[k] >> 8) & 0xff;
            score += t->values[k * EL_BROW_CODES + p[row * stride + column]];
        }
        // The score runs on across stages.
        if (score < t->base[i] - t->margin[i])
            return 0;
    }
    return 1;
}

int32_t BrowInRegion(const EyeLocatorInstance* instance, const uint8_t* image, uint8_t* code, int32_t s,
                     int32_t sh, ELBox* boxes, int32_t* count, int32_t stages)
{
    // A count of 1999 is still accepted, since append() may then write the last slot, index 1999,
    // without counting it.
    if (!image || !code || !boxes || !count || *count < 0 || *count > EL_BOX_LIMIT)
        return 0;
    // The outermost rows and columns have no full set of neighbours and get no code. The scan
    // below never reads them, because features use only rows and columns 1..23 of a window.
    for (int32_t r = 1; r <= sh - 2; ++r)
        for (int32_t c = 1; c <= s - 2; ++c)
            code[r * s + c] = lbpCode(image, s, r, c);
    // The codes have been written by now even if the image is too low for a window.
    if (sh < 26)
        return 0;

    int32_t added = 0;
    int32_t expansions = 0;
    // The slot at *count is written even when the list is full; only the
    // counted boxes are kept.
    auto append = [&](int32_t bx, int32_t by) {
        boxes[*count] = {bx, by, bx + EL_BROW_WINDOW, by + EL_BROW_WINDOW};
        if (*count < EL_BOX_LIMIT) {
            ++*count;
            ++added;
        }
    };
    auto test = [&](int32_t bx, int32_t by) { return IsBrow(instance, code + by * s + bx, stages, s); };

    // Stopping at size - 26 leaves room to shift a window by one: a neighbour at s - 25 reads up
    // to column s - 2, the last one with a code.
    for (int32_t by = 0; by <= sh - 26; by += 3) {
        for (int32_t bx = 0; bx <= s - 26; bx += 2) {
            if (!test(bx, by))
                continue;
            append(bx, by);
            // The expansion limit only stops the neighbour search; accepted grid windows are still
            // appended. As bx moves in steps of 2 and by in steps of 3, the first expanded window
            // is at bx = 4, by = 6.
            if (bx <= 3 || by <= 3 || expansions >= EL_EXPANSION_LIMIT)
                continue;
            static const int32_t kNeighbours[9][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0},
                                                      {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
            for (const auto& d : kNeighbours) {
                // Neighbouring grid windows can reach the same position: those at bx 4 and 6 both
                // test column 5. The list may thus hold a box twice, and both copies count in
                // FindOverlap.
                const bool accepted = test(bx + d[0], by + d[1]);
                // The window itself is tested again; that result is not used.
                if (accepted && (d[0] != 0 || d[1] != 0))
                    append(bx + d[0], by + d[1]);
            }
            ++expansions;
        }
    }
    return added;
}

// Each pair is compared once and credited to both boxes. Unflagged boxes keep a count of 0 and add
// nothing to others.
void FindOverlap(const ELBox* boxes, int32_t* counts, const uint8_t* flags, int32_t count, int32_t threshold)
{
    for (int32_t i = 0; i < count; ++i)
        counts[i] = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!flags[i])
            continue;
        for (int32_t j = i + 1; j < count; ++j) {
            if (flags[j] && overlaps(boxes[i], boxes[j], threshold)) {
                ++counts[i];
                ++counts[j];
            }
        }
    }
}

int32_t FindMaxOverlap(const int32_t* counts, int32_t count, int32_t* index)
{
    *index = 0;
    if (count <= 0)
        return 0;
    // Starting at no less than 0 means negative counts never win; if no count is positive, the
    // result is 0 with index 0.
    int32_t best = std::max(counts[0], 0);
    for (int32_t i = 1; i < count; ++i) {
        if (counts[i] > best) {
            best = counts[i];
            *index = i;
        }
    }
    return best;
}

// Unlike overlaps(), any positive intersection counts, however small a share of the boxes it
// covers.
int32_t FindOverlapRect(ELBox a, ELBox b)
{
    const int64_t ix = int64_t(std::min(a.x2, b.x2)) - std::max(a.x1, b.x1);
    const int64_t iy = int64_t(std::min(a.y2, b.y2)) - std::max(a.y1, b.y1);
    return ix > 0 && iy > 0 ? 1 : 0;
}

// If the reference is itself in the list, it normally matches itself and enters the mean. Left
// edges 10, 11 and 13 average to 34 / 3 = 11.
ELBox FindExpectEye(const ELBox* boxes, int32_t count, ELBox reference, int32_t threshold)
{
    int64_t sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0, n = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!overlaps(boxes[i], reference, threshold))
            continue;
        sx1 += boxes[i].x1;
        sy1 += boxes[i].y1;
        sx2 += boxes[i].x2;
        sy2 += boxes[i].y2;
        ++n;
    }
    if (n == 0)
        return {0, 0, 0, 0};
    return {int32_t(sx1 / n), int32_t(sy1 / n), int32_t(sx2 / n), int32_t(sy2 / n)};
}

int32_t FindSecondEye(const EyeLocatorInstance* instance, const int32_t* counts, int32_t count, int32_t* index,
                      ELBox exclusion)
{
    // *index carries the first eye in and the result out, so it must be read before it is set to
    // -1.
    const int32_t first = *index;
    *index = -1;
    if (count <= 0 || !instance || !instance->boxes)
        return 0;
    int32_t best = 0;
    for (int32_t i = 0; i < count; ++i) {
        // counts must run parallel to the instance's box array. Since best starts at 0 and the
        // comparison is strict, boxes without overlaps are never chosen and the first of equal
        // counts wins.
        if (i != first && counts[i] > best && !FindOverlapRect(exclusion, instance->boxes[i])) {
            best = counts[i];
            *index = i;
        }
    }
    return best;
}

} // extern "C"
