// Operation 8: difference-image pattern histograms of each face and of its
// mirror image, projected with the table onto two vectors of 560 values.
#include <string.h>

#include "histogram.h"
#include "instance.h"
#include "ostrel/facerecognition.h"
#include "tkf.h"

// The rows hold 6, 6, 4, 4, 4 and 2 used cells. countCells numbers just these, so another number
// of ones would no longer match FR_BLOCK_BINS.
extern const uint8_t FaceCellMask[36] = {
    1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1,  //
    0, 1, 1, 1, 1, 0,  //
    0, 1, 1, 1, 1, 0,  //
    0, 1, 1, 1, 1, 0,  //
    0, 0, 1, 1, 0, 0,
};

namespace {

// Difference image D(y, x) for 4 <= y <= 72, 4 <= x <= 74.
constexpr int kDiffY0 = 4, kDiffX0 = 4, kDiffRows = 69, kDiffCols = 71;
// Code image for 6 <= y <= 70, 6 <= x <= 72.
constexpr int kCodeY0 = 6, kCodeX0 = 6, kCodeRows = 65, kCodeCols = 67;
// Scratch layout inside the work buffer (bytes 6241..24587).
constexpr int kDiffOffset = 6242;  // int16, even offset
// 6242 + 2 * 69 * 71 = 16040; the 65 * 67 = 4355 codes then end before byte 20395.
constexpr int kCodeOffset = kDiffOffset + 2 * kDiffRows * kDiffCols;
static_assert(kCodeOffset + kCodeRows * kCodeCols <= FR_WORK_BINS_OFFSET, "scratch fits");

struct Offset {
    int dy, dx;
};

// Neighbour offsets of bits 1, 2, 4, 8 for each code kind.
constexpr Offset kDiagonalA[4] = {{-2, -2}, {-2, 2}, {2, 2}, {2, -2}};
// The B kinds are the A kinds with dx negated and the bit order kept, so a pixel gets the code
// that its mirror position would get in the mirrored face.
constexpr Offset kDiagonalB[4] = {{-2, 2}, {-2, -2}, {2, -2}, {2, 2}};
constexpr Offset kCrossA[4] = {{-2, 0}, {0, 2}, {2, 0}, {0, -2}};
constexpr Offset kCrossB[4] = {{-2, 0}, {0, -2}, {2, 0}, {0, 2}};

struct Block {
    Offset displacement;
    const Offset* code;
    bool mirror;  // cell columns at the mirror position
};

// Blocks sharing a displacement are listed together so that each of the seven
// difference images is formed once.
struct DisplacementBlocks {
    Offset displacement;
    int blocks[2];  // -1: none
};

// Block b + 5 repeats block b with negated dx, a B code kind and mirrored cells. Run on the
// unmirrored face, blocks 5 to 9 thus count what blocks 0 to 4 would count on its mirror image,
// and no second face has to be prepared.
constexpr Block kBlocks[10] = {
    {{-2, -2}, kDiagonalA, false}, {{-2, 0}, kCrossA, false}, {{-2, 2}, kDiagonalA, false},
    {{0, 2}, kCrossA, false},      {{-4, -4}, kDiagonalA, false}, {{-2, 2}, kDiagonalB, true},
    {{-2, 0}, kCrossB, true},      {{-2, -2}, kDiagonalB, true},  {{0, -2}, kCrossB, true},
    {{-4, 4}, kDiagonalB, true},
};

// The numbers index kBlocks. A block may stand only beside its own displacement, since the
// difference image is formed from the one given here.
constexpr DisplacementBlocks kDisplacements[7] = {
    {{-2, -2}, {0, 7}}, {{-2, 0}, {1, 6}}, {{-2, 2}, {2, 5}}, {{0, 2}, {3, -1}},
    {{-4, -4}, {4, -1}}, {{0, -2}, {8, -1}}, {{-4, 4}, {9, -1}},
};

// The margins keep both reads inside the 79 x 79 face: at x = 74 a dx of 4 reaches column 78, and
// at x = 4 a dx of -4 reaches column 0. Differences run from -255 to 255, hence int16.
void differenceImage(const uint8_t* face, Offset disp, int16_t* diff)
{
    for (int r = 0; r < kDiffRows; ++r) {
        const int y = kDiffY0 + r;
        const uint8_t* centre = face + y * FR_FACE_SIZE;
        const uint8_t* moved = face + (y + disp.dy) * FR_FACE_SIZE + disp.dx;
        int16_t* out = diff + r * kDiffCols;
        for (int c = 0; c < kDiffCols; ++c) {
            const int x = kDiffX0 + c;
            out[c] = static_cast<int16_t>(moved[x] - centre[x]);
        }
    }
}

// Each bit tells whether one neighbour's difference is at least the centre's. With a centre of 3
// and neighbours 5, 3, 1 and -2 the code is 1 + 2 = 3; a flat area gives 15. The code image is two
// pixels smaller on each side, so that neighbours stay inside the difference image.
void codeImage(const int16_t* diff, const Offset* kind, uint8_t* codes)
{
    int steps[4];
    // Offsets become index steps in the difference image, which is 71 wide: {-2, 2} gives -140.
    for (int b = 0; b < 4; ++b)
        steps[b] = kind[b].dy * kDiffCols + kind[b].dx;
    for (int r = 0; r < kCodeRows; ++r) {
        const int16_t* centre = diff + (r + kCodeY0 - kDiffY0) * kDiffCols + (kCodeX0 - kDiffX0);
        uint8_t* out = codes + r * kCodeCols;
        for (int c = 0; c < kCodeCols; ++c) {
            const int16_t* p = centre + c;
            const int16_t C = *p;
            out[c] = static_cast<uint8_t>((p[steps[0]] >= C ? 1 : 0) | (p[steps[1]] >= C ? 2 : 0) |
                                          (p[steps[2]] >= C ? 4 : 0) | (p[steps[3]] >= C ? 8 : 0));
        }
    }
}

// Cells are 15 x 15 pixels at a spacing of 10, so neighbouring cells overlap by 5. One cell adds
// at most 225 to a bin, which fits a byte.
void countCells(const uint8_t* codes, int block, uint8_t* bins)
{
    uint8_t* blockBins = bins + FR_BLOCK_BINS * block;
    int n = 0;
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            if (!FaceCellMask[6 * i + j])
                continue;
            // n counts used cells only: row 2, column 1 is cell 12, and its 16 bins start at 192
            // in the block.
            uint8_t* cellBins = blockBins + 16 * n;
            const int y0 = 6 + 10 * i;
            // Column x mirrors to 78 - x, so a cell covering 6 to 20 becomes 58 to 72.
            const int x0 = kBlocks[block].mirror ? 58 - 10 * j : 6 + 10 * j;
            for (int y = y0; y < y0 + 15; ++y) {
                const uint8_t* row = codes + (y - kCodeY0) * kCodeCols + (x0 - kCodeX0);
                for (int x = 0; x < 15; ++x)
                    ++cellBins[row[x]];
            }
            ++n;
        }
    }
}

}  // namespace

// Expects the prepared face in the work buffer. Difference and code images are scratch that the
// next displacement or block overwrites, so each block is counted before the next is coded.
void GenerateHistogram(uint8_t* work)
{
    const uint8_t* face = work + FR_WORK_FACE_OFFSET;
    int16_t* diff = reinterpret_cast<int16_t*>(work + kDiffOffset);
    uint8_t* codes = work + kCodeOffset;
    uint8_t* bins = work + FR_WORK_BINS_OFFSET;
    // countCells only increments, so counts of the previous face must be cleared.
    memset(bins, 0, FR_HISTOGRAM_BINS);
    for (const DisplacementBlocks& d : kDisplacements) {
        differenceImage(face, d.displacement, diff);
        for (int block : d.blocks) {
            if (block < 0)
                continue;
            codeImage(diff, kBlocks[block].code, codes);
            countCells(codes, block, bins);
        }
    }
}

// Both halves go through the same table rows: blocks 0 to 4 give the face vector, blocks 5 to 9
// the mirror vector. out needs room for 1120 values.
void DoDimensionReduction(const int16_t* model, const uint8_t* work, int16_t* out)
{
    const uint8_t* binsA = work + FR_WORK_BINS_OFFSET;
    const uint8_t* binsB = binsA + FR_HISTOGRAM_HALF;
    memset(out, 0, 2 * FR_FEATURE_LENGTH * sizeof(int16_t));
    for (int j = 0; j < FR_FEATURE_LENGTH; ++j) {
        const int16_t* row = model + static_cast<size_t>(j) * FR_HISTOGRAM_HALF;
        // 32-bit sums; unsigned arithmetic keeps a wrap (impossible with a
        // valid table) defined.
        uint32_t sA = 0, sB = 0;
        for (int k = 0; k < FR_HISTOGRAM_HALF; ++k) {
            const int32_t w = row[k];
            sA += static_cast<uint32_t>(binsA[k] * w);
            sB += static_cast<uint32_t>(binsB[k] * w);
        }
        // 2047 gives 0 and 2048 gives 1; -2048 gives 0 but -2049 gives -2, so -1 never results.
        out[j] = projectionValue(static_cast<int32_t>(sA));
        out[FR_FEATURE_LENGTH + j] = projectionValue(static_cast<int32_t>(sB));
    }
}

// Once the work buffer exists, errors are kept in status instead of returned, so that every path
// reaches the frees at the end. On a bad face the loop stops: earlier records keep their vectors,
// but no norms are computed.
OstrelStatus ExtractFeatureNorm(FaceRecognitionInstance* fr)
{
    const FrSettings& s = fr->settings;
    void* work = TKF_malloc(FR_WORK_BUFFER_SIZE);
    if (!work)
        return ENGINE_ERR_NO_MEMORY;
    fr->work = static_cast<uint8_t*>(work);
    void* eyes = nullptr;
    OstrelStatus status = ENGINE_OK;
    const int32_t n = s.imageFaceCount;
    // With 5 faces and a limit of 2, two are extracted and three are zeroed; a limit of -1
    // extracts all 5.
    const int32_t extracted = (fr->faceLimit >= 0 && fr->faceLimit < n) ? fr->faceLimit : n;
    if (n == 0) {
        status = ENGINE_ERR_BAD_INPUT;
    } else if (n < 0 || static_cast<uint64_t>(n) * sizeof(EyePair) > UINT32_MAX) {
        status = ENGINE_ERR_NO_MEMORY;  // a negative count counts as a failed allocation
    } else if (!s.eyePairs || !s.featureOutput) {
        status = ENGINE_ERR_BAD_INPUT;
    } else if (!(eyes = TKF_malloc(static_cast<uint32_t>(n) * sizeof(EyePair)))) {
        status = ENGINE_ERR_NO_MEMORY;
    } else {
        TKF_memcpy(eyes, s.eyePairs, static_cast<uint32_t>(n) * sizeof(EyePair));
        const EyePair* pairs = static_cast<const EyePair*>(eyes);
        const int16_t* model = fr->model ? fr->model : &Model[0][0];
        const int32_t w = s.imageWidth;
        const int32_t h = s.imageHeight;
        for (int32_t i = 0; i < extracted && status == ENGINE_OK; ++i) {
            const EyePair& e = pairs[i];
            if (w < 40 || h < 40)
                status = ENGINE_ERR_BAD_INPUT;
            else if (!fr->grey || fr->greyWidth != w || fr->greyHeight != h)
                status = ENGINE_ERR_BAD_INPUT;  // no grey image of this size to read
            else if (e.leftX > w || e.leftY > h || e.rightX > w || e.rightY > h)
                status = ENGINE_ERR_BAD_INPUT;
            else {
                // The order is fixed, as each step works on what the one before left in fr->work.
                // The last writes both vectors through feature, so mirroredFeature must follow it
                // directly in the record.
                PrepareFace(fr->grey, w, h, 0, e.leftX, e.leftY, e.rightX, e.rightY, fr->work);
                GenerateHistogram(fr->work);
                DoDimensionReduction(model, fr->work, s.featureOutput[i].feature);
            }
        }
        if (status == ENGINE_OK) {
            // Records after the face limit were never extracted: they get
            // zero vectors, so their norms are 0 and not stale memory.
            for (int32_t i = extracted; i < n; ++i)
                memset(&s.featureOutput[i], 0, sizeof(NormFData));
            for (int32_t i = 0; i < n; ++i) {
                NormFData& rec = s.featureOutput[i];
                rec.norm1 = normOpt_F32(rec.feature, FR_FEATURE_LENGTH);
                rec.norm2 = normOpt_F32(rec.mirroredFeature, FR_FEATURE_LENGTH);
            }
        }
    }
    TKF_free(&eyes);
    // TKF_free takes the address of a void pointer, hence the copy; the field is then cleared so
    // that the instance keeps no dangling pointer.
    void* owned = fr->work;
    TKF_free(&owned);
    fr->work = nullptr;
    return status;
}
