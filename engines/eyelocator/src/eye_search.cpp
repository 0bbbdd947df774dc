// Eye search of one face: the upper region of the face at six scales, plain
// and mirrored, scanned for brow windows; the pooled boxes are clustered into
// the two eye points.
#include "eyelocator_internal.h"

#include <algorithm>
#include <cstdlib>

namespace {

const int32_t kScaleWidths[6] = {120, 114, 108, 104, 100, 96};

// Scale-image coordinate v to frame pixels, halves rounded up.
int32_t toFrame(int32_t origin, int32_t v, int32_t f)
{
    return origin + int32_t((int64_t(v) * f + (1 << 19)) >> 20);
}

// Middle of the box, three quarters of the way down.
void eyePoint(const ELBox& box, int32_t* x, int32_t* y)
{
    *x = (box.x1 + box.x2) / 2;
    *y = box.y2 - (box.y2 - box.y1) / 4;
}

} // namespace

extern "C" {

// The margin m widens the region by up to a tenth of the face width, never past
// column 0 or row 0. Columns past the frame's right edge continue into the next
// row, as the row-major image has it; the region is searched only when every
// byte the two passes copy lies inside the image.
int32_t el_face_region(int32_t stride, int32_t height, int32_t x, int32_t y, int32_t w, ELRegion* region)
{
    if (stride <= 0 || height <= 0 || w < 1)
        return 0;
    const int64_t m = std::min<int64_t>({(int64_t(w) + 1) / 10, y, x});
    const int64_t top = y <= 0 ? 0 : int64_t(y) - m;
    const int64_t bottom = int64_t(y) + (int64_t(w) + 1) / 2;
    const int64_t regH = bottom - top + 1;
    const int64_t regW = int64_t(w) + m + 2;
    if (regW < 1 || regH < 1 || regW > EL_MAX_REGION_SIDE || regH > EL_MAX_REGION_SIDE)
        return 0;
    const int64_t left0 = int64_t(x) - m;
    const int64_t left1 = int64_t(x) - 1;
    if (bottom >= height || left0 < 0 || left1 < 0)
        return 0;
    // One past the last byte read, by the pass that reaches further right.
    const int64_t end = bottom * stride + std::max(left0, left1) + regW;
    if (end > int64_t(stride) * height)
        return 0;
    *region = {int32_t(m), int32_t(top), int32_t(bottom), int32_t(regW), int32_t(regH),
               {int32_t(left0), int32_t(left1)}};
    return 1;
}

void el_copy_region(const uint8_t* grey, int32_t stride, const ELRegion* region, int32_t pass, uint8_t* buffer)
{
    for (int32_t r = 0; r < region->height; ++r)
        TKF_memcpy(buffer + r * region->width, grey + int64_t(region->top + r) * stride + region->left[pass],
                   uint32_t(region->width));
}

void el_pair_eyes(EyeLocatorInstance* inst, int32_t count, int32_t y, int32_t w, int32_t h, int32_t eyes[4])
{
    eyes[0] = eyes[1] = eyes[2] = eyes[3] = -1;
    if (count < 2)
        return;
    const ELBox* boxes = inst->boxes;
    std::fill(inst->boxFlags, inst->boxFlags + count, uint8_t(1));
    FindOverlap(boxes, inst->overlapCounts, inst->boxFlags, count, EL_OVERLAP_THRESHOLD);
    int32_t first = 0;
    if (FindMaxOverlap(inst->overlapCounts, count, &first) == 0)
        return;
    int32_t ex, ey;
    eyePoint(FindExpectEye(boxes, count, boxes[first], EL_OVERLAP_THRESHOLD), &ex, &ey);
    eyes[0] = ex;
    eyes[1] = ey;

    const ELBox exclusion = {ex - w / 7, y, ex + w / 7, y + h / 2};
    int32_t second = first;
    FindSecondEye(inst, inst->overlapCounts, count, &second, exclusion);
    if (second < 0)
        return;
    int32_t sx, sy;
    eyePoint(FindExpectEye(boxes, count, boxes[second], EL_OVERLAP_THRESHOLD), &sx, &sy);
    // Equal x keeps the first eye on the left.
    if (sx < ex) {
        eyes[0] = sx;
        eyes[1] = sy;
        eyes[2] = ex;
        eyes[3] = ey;
    } else {
        eyes[2] = sx;
        eyes[3] = sy;
    }
}

ELBox el_frame_box(int32_t pass, int32_t left, int32_t top, int32_t s, int32_t f, ELBox window)
{
    const int32_t bx = window.x1, by = window.y1;
    // The mirror image's column c stands for column s - c of the plain one.
    const int32_t x1 = pass == 0 ? bx : s - bx - EL_BROW_WINDOW;
    const int32_t x2 = pass == 0 ? bx + EL_BROW_WINDOW : s - bx;
    return {toFrame(left, x1, f), toFrame(top, by, f), toFrame(left, x2, f), toFrame(top, by + EL_BROW_WINDOW, f)};
}

int32_t el_plausible_pair(int32_t lx, int32_t ly, int32_t rx, int32_t ry)
{
    if (lx == -1 || rx == -1)
        return 0;
    return std::abs(int64_t(ry) - ly) <= (3 * (int64_t(rx) - lx)) / 5 ? 1 : 0;
}

OstrelStatus detectEye(EyeLocatorInstance* inst, const uint8_t* grey, int32_t stride, int32_t height, int32_t,
                       int32_t x, int32_t y, int32_t w, int32_t h, int32_t* leftX, int32_t* leftY, int32_t* rightX,
                       int32_t* rightY)
{
    if (!inst || !grey || !leftX || !leftY || !rightX || !rightY || !inst->work || !inst->code || !inst->boxes ||
        !inst->overlapCounts || !inst->boxFlags)
        return ENGINE_ERR_BAD_INPUT;
    *leftX = *leftY = *rightX = *rightY = -1;

    ELRegion region;
    if (!el_face_region(stride, height, x, y, w, &region))
        return ENGINE_OK; // a region leaving the frame has no eyes

    // What the passes write, zeroed, with room for the resamplers' reads just
    // past the last row.
    uint8_t* buffer = static_cast<uint8_t*>(
        TKF_calloc(uint32_t(region.width) * uint32_t(region.height) + EL_REGION_PADDING, 1));
    if (!buffer)
        return ENGINE_ERR_NO_MEMORY;

    ELBox* boxes = inst->boxes;
    int32_t count = 0; // pooled over both passes and all scales
    for (int pass = 0; pass < 2; ++pass) {
        const int32_t left = region.left[pass];
        el_copy_region(grey, stride, &region, pass, buffer);
        for (int32_t s : kScaleWidths) {
            const int32_t f = (region.width << 20) / s;
            const int32_t sh = (region.height << 20) / f;
            // A region lower than wide always fits; this only guards the sizes.
            if (uint64_t(s) * uint64_t(sh) > std::min(inst->workBytes, inst->codeBytes))
                continue;
            if (pass == 0)
                ResizeImageLeft(buffer, inst->work, region.width, region.height, s, sh);
            else
                ResizeImageRight(buffer, inst->work, region.width, region.height, s, sh);
            const int32_t first = count;
            BrowInRegion(inst, inst->work, inst->code, s, sh, boxes, &count, EL_BROW_EVALUATED_STAGES);
            for (int32_t i = first; i < count; ++i)
                boxes[i] = el_frame_box(pass, left, region.top, s, f, boxes[i]);
        }
    }

    int32_t eyes[4];
    el_pair_eyes(inst, count, y, w, h, eyes);
    *leftX = eyes[0];
    *leftY = eyes[1];
    *rightX = eyes[2];
    *rightY = eyes[3];
    TKF_free(reinterpret_cast<void**>(&buffer));
    return ENGINE_OK;
}

} // extern "C"
