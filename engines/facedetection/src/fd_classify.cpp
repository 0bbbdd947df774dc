// Window classifiers: LBP codes, view selector, upright and tilted LBP
// cascades, boosted Haar-stump verifiers and the integer square root.
#include <math.h>
#include <stddef.h>

#include <algorithm>

#include "fd_internal.h"
#include "ostrel/facedetection_scan.h"

extern "C" {

// Entry c: the smallest of the eight bit-rotations of c.
const uint8_t invariantLBPTable[256] = {
      0,   1,   1,   3,   1,   5,   3,   7,   1,   9,   5,  11,   3,  13,   7,  15,
      1,  17,   9,  19,   5,  21,  11,  23,   3,  25,  13,  27,   7,  29,  15,  31,
      1,   9,  17,  25,   9,  37,  19,  39,   5,  37,  21,  43,  11,  45,  23,  47,
      3,  19,  25,  51,  13,  53,  27,  55,   7,  39,  29,  59,  15,  61,  31,  63,
      1,   5,   9,  13,  17,  21,  25,  29,   9,  37,  37,  45,  19,  53,  39,  61,
      5,  21,  37,  53,  21,  85,  43,  87,  11,  43,  45,  91,  23,  87,  47,  95,
      3,  11,  19,  27,  25,  43,  51,  59,  13,  45,  53,  91,  27,  91,  55, 111,
      7,  23,  39,  55,  29,  87,  59, 119,  15,  47,  61, 111,  31,  95,  63, 127,
      1,   3,   5,   7,   9,  11,  13,  15,  17,  19,  21,  23,  25,  27,  29,  31,
      9,  25,  37,  39,  37,  43,  45,  47,  19,  51,  53,  55,  39,  59,  61,  63,
      5,  13,  21,  29,  37,  45,  53,  61,  21,  53,  85,  87,  43,  91,  87,  95,
     11,  27,  43,  59,  45,  91,  91, 111,  23,  55,  87, 119,  47, 111,  95, 127,
      3,   7,  11,  15,  19,  23,  27,  31,  25,  39,  43,  47,  51,  55,  59,  63,
     13,  29,  45,  61,  53,  87,  91,  95,  27,  59,  91, 111,  55, 119, 111, 127,
      7,  15,  23,  31,  39,  47,  55,  63,  29,  61,  87,  95,  59, 111, 119, 127,
     15,  31,  47,  63,  61,  95, 111, 127,  31,  63,  95, 127,  63, 127, 127, 255
};

} // extern "C"

namespace {

using fd::kWindow;

// The band buffer is declared as int32 but holds one code byte per level pixel, so the pointer is
// cast before any arithmetic. `row` must count from the start of the current band, and `sw` must
// be the width the codes were generated with.
const uint8_t* windowCodes(const FaceDetectionInstance* inst, int32_t row, int32_t x, int32_t sw)
{
    return reinterpret_cast<const uint8_t*>(inst->band) + ptrdiff_t(row) * sw + x;
}

// Sum of the lookups of features [from, to), with 32-bit wrap-around.
template <typename Lookup>
uint32_t addFeatures(uint32_t sum, const Lookup (*lookup)[256], const uint8_t* codes, const int32_t* offsets,
                     int32_t from, int32_t to, bool turn)
{
    for (int32_t k = from; k < to; ++k) {
        // Offsets already include the level width, so they are valid only for the level they were
        // computed for.
        const uint8_t c = codes[offsets[k]];
        // A turned view needs both halves: rotated offsets move the feature, and rotateCode
        // changes its code to match. The int32 cast sign-extends the 16-bit tilted scores before
        // the unsigned addition, where wrap-around is defined.
        sum += uint32_t(int32_t(lookup[k][turn ? fd::rotateCode(c) : c]));
    }
    return sum;
}

// Pass of the tilted cascade over stages 0 .. lastStage; true when every stage passes.
bool tiltedPass(const FD_Model45* m, const uint8_t* codes, const int32_t* offsets, int32_t lastStage, bool turn)
{
    uint32_t sum = 0;
    int32_t from = 0;
    for (int32_t stage = 0; stage <= lastStage; ++stage) {
        // header[0] is the stage count, so stage s ends at header[s + 1]. In the tilted table
        // stage 0 covers features 0..10 and stage 1 covers 11..25.
        const int32_t to = m->header[stage + 1];
        sum = addFeatures(sum, m->lookup, codes, offsets, from, to, turn);
        // The sum is carried from stage to stage and never reset, so each threshold applies to the
        // total so far. A sum equal to the threshold passes.
        if (int32_t(sum) < m->threshold[stage])
            return false;
        from = to;
    }
    return true;
}

// Integral image and squared integral image (21 x 21, row and column 0 zero).
void integrals(const uint8_t* win, int32_t* I, int32_t* Q)
{
    // The zero row and column let block() subtract its corners without a special case at the
    // window's edge.
    for (int32_t c = 0; c <= kWindow; ++c)
        I[c] = Q[c] = 0;
    for (int32_t r = 1; r <= kWindow; ++r) {
        int32_t rowSum = 0, rowSq = 0;
        I[r * 21] = Q[r * 21] = 0;
        for (int32_t c = 1; c <= kWindow; ++c) {
            const int32_t p = win[(r - 1) * kWindow + (c - 1)];
            rowSum += p;
            rowSq += p * p;
            // Entry (r, c) is the sum of all pixels above row r and left of column c. Even the
            // squared total fits in int32: 400 * 255 * 255 = 26,010,000.
            I[r * 21 + c] = I[(r - 1) * 21 + c] + rowSum;
            Q[r * 21 + c] = Q[(r - 1) * 21 + c] + rowSq;
        }
    }
}

// Sum of the w x h pixels whose top-left is window column cx, row cy, from four corner reads.
// block(I, 1, 1, 19, 19) covers rows and columns 1..19.
inline int32_t block(const int32_t* I, int32_t cx, int32_t cy, int32_t w, int32_t h)
{
    return I[(cy + h) * 21 + cx + w] - I[cy * 21 + cx + w] - I[(cy + h) * 21 + cx] + I[cy * 21 + cx];
}

// One verifier member over the window `win`; `table` is an FD_AddModel record.
int32_t verify(const int32_t* table, const uint8_t* win, int32_t* I, int32_t* Q, double k)
{
    integrals(win, I, Q);
    const int32_t S = I[20 * 21 + 20] - I[1 * 21 + 20] - I[20 * 21 + 1] + I[1 * 21 + 1];
    const int32_t S2 = Q[20 * 21 + 20] - Q[1 * 21 + 20] - Q[20 * 21 + 1] + Q[1 * 21 + 1];
    // This is 361^2 times the variance of the 361 pixels. Each product can exceed 32 bits, but
    // their difference is at most 65025 * 180 * 181 = 2,118,514,500, so the unsigned wrap-around
    // cancels and the result is exact.
    const uint32_t spread = 361u * uint32_t(S2) - uint32_t(S) * uint32_t(S);
    const int32_t v = FastSqrt(spread);
    // The root is 0 only when all 361 pixels are equal. Such a window is refused here, before the
    // division.
    if (v == 0)
        return 0;
    // v is about 361 times the standard deviation, so norm is about 1,000,000 divided by it, which
    // makes stump values independent of contrast. A deviation of 50 gives v = 18050 and norm =
    // 20000.
    const int32_t norm = 361000000 / v;

    const int32_t n = table[1];
    const int32_t T = table[2];
    // The eight arrays lie back to back after the three header words, so each starts n words after
    // the previous one. This order must match FD_ADD_MODEL_FIELDS.
    const int32_t* threshold = table + 3;
    const int32_t* above = threshold + n;
    const int32_t* atOrBelow = above + n;
    const int32_t* type = atOrBelow + n;
    const int32_t* X = type + n;
    const int32_t* Y = X + n;
    const int32_t* DX = Y + n;
    const int32_t* DY = DX + n;
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t cx = X[i] + 1, cy = Y[i] + 1, w = DX[i], h = DY[i];
        int32_t value = 0;
        switch (type[i]) {
        case 1:
            value = block(I, cx, cy, w, h) - block(I, cx + w, cy, w, h);
            break;
        case 2:
            value = block(I, cx, cy, w, h) - block(I, cx, cy + h, w, h);
            break;
        case 3:
            // The middle block is weighted by 3 because the outer pattern has three times its area
            // and includes it; a uniform area therefore gives 0.
            value = block(I, cx, cy, 3 * w, h) - 3 * block(I, cx + w, cy, w, h);
            break;
        case 4:
            value = block(I, cx, cy, w, 3 * h) - 3 * block(I, cx, cy + h, w, h);
            break;
        default:
            break;
        }
        const int32_t f = int32_t(uint32_t(value) * uint32_t(norm));
        sum += uint32_t(f > threshold[i] ? above[i] : atOrBelow[i]);
    }
    // k moves the bound by a fraction of |T|, so a negative k loosens the test whatever the sign
    // of T. With T = -2214822, k = -0.25 gives -2768527.5 and k = 0.2 gives the stricter
    // -1771857.6.
    const double bound = double(T) + k * fabs(double(T));
    return double(int32_t(sum)) >= bound ? 1 : 0;
}

// Both verifier records consist of int32 fields only, so verify() can walk either as a flat array
// and take the stump count from it.
const int32_t* words(const void* table)
{
    return static_cast<const int32_t*>(table);
}

// The verifier ignores column 0 of what it is given, so on the mirrored copy it covers columns
// 0..18 of the original window instead of 1..19.
void mirror(const uint8_t* win, uint8_t* out)
{
    for (int32_t i = 0; i < kWindow; ++i)
        for (int32_t j = 0; j < kWindow; ++j)
            out[i * kWindow + j] = win[i * kWindow + (19 - j)];
}

void transpose(const uint8_t* win, uint8_t* out)
{
    for (int32_t i = 0; i < kWindow; ++i)
        for (int32_t j = 0; j < kWindow; ++j)
            out[i * kWindow + j] = win[j * kWindow + i];
}

} // namespace

extern "C" {

void GenerateLBPCode(FaceDetectionInstance* inst, int32_t sw, int32_t sh, int32_t bandRows, int32_t k, int32_t)
{
    uint8_t* codes = reinterpret_cast<uint8_t*>(inst->band);
    // Limits the rows to what the fixed buffer holds: at sw = 640, 120000 / 640 = 187 rows.
    const int32_t capacityRows = int32_t(fd::kBandBufferInts * sizeof(int32_t)) / sw;
    const int32_t first = k * bandRows;
    // The band's windows read up to 19 rows below its last row; only rows
    // inside the level image that have all eight neighbours get codes.
    const int32_t rows = std::min(bandRows + 19, capacityRows);
    const uint8_t* img = inst->level;
    for (int32_t rel = 0; rel < rows; ++rel) {
        const int32_t y = first + rel;
        // Level row 0 has no upper neighbours and its codes stay unwritten. Features lie in window
        // rows 1..18, so no window reads them; the same holds for the last level row.
        if (y < 1)
            continue;
        if (y > sh - 2)
            break;
        uint8_t* out = codes + size_t(rel) * size_t(sw);
        const uint8_t* up = img + size_t(y - 1) * size_t(sw);
        const uint8_t* mid = up + sw;
        const uint8_t* down = mid + sw;
        out[0] = 0;
        out[sw - 1] = 0;
        for (int32_t c = 1; c < sw - 1; ++c) {
            const uint8_t p = mid[c];
            // Bits run clockwise from the upper-left neighbour (bit 0) to the left one (bit 7).
            // Only a strictly brighter neighbour sets its bit, so a flat area gives 0 and a
            // brighter right neighbour alone gives 8.
            out[c] = uint8_t((up[c - 1] > p) | ((up[c] > p) << 1) | ((up[c + 1] > p) << 2) | ((mid[c + 1] > p) << 3) |
                             ((down[c + 1] > p) << 4) | ((down[c] > p) << 5) | ((down[c - 1] > p) << 6) |
                             ((mid[c - 1] > p) << 7));
        }
    }
}

int32_t ClassifyOneSubWindow_view(FaceDetectionInstance* inst, int32_t row, int32_t x, int32_t sw,
                                  const int32_t* uprightOffsets, const int32_t* tiltedOffsets,
                                  const int32_t* rotatedOffsets)
{
    const uint8_t* codes = windowCodes(inst, row, x, sw);
    const FD_Model0* m0 = inst->upright;
    const FD_Model45* m45 = inst->tilted;
    // The margins are 64-bit so that neither the doubling nor the subtraction can overflow.
    const int64_t up = int64_t(int32_t(addFeatures(0, m0->lookup, codes, uprightOffsets, 0, 18, false))) -
                       m0->threshold[1];
    const int64_t t1 = 2 * int64_t(int32_t(addFeatures(0, m45->lookup, codes, tiltedOffsets, 0, 5, false))) -
                       m45->threshold[1];
    const int64_t t2 = 2 * int64_t(int32_t(addFeatures(0, m45->lookup, codes, rotatedOffsets, 0, 5, true))) -
                       m45->threshold[1];
    int32_t view = 0;
    int64_t best = up;
    if (t1 > best) {
        view = 1;
        best = t1;
    }
    // Strict comparisons settle ties in favour of the earlier view: upright, then tilted, then
    // turned.
    if (t2 > best) {
        view = 2;
        best = t2;
    }
    // A best margin of exactly 0 still selects a view.
    return best < 0 ? -1 : view;
}

int32_t ClassifyOneSubWindow(FaceDetectionInstance* inst, int32_t row, int32_t x, int32_t sw, int32_t* answer,
                             const int32_t* uprightOffsets)
{
    const uint8_t* codes = windowCodes(inst, row, x, sw);
    const FD_Model0* m = inst->upright;
    uint32_t sum = 0;
    int32_t from = 0;
    // Runs stages 0..7, that is features 0..508; the ninth stage is not evaluated.
    for (int32_t stage = 0; stage <= 7; ++stage) {
        const int32_t to = m->header[stage + 1];
        sum = addFeatures(sum, m->lookup, codes, uprightOffsets, from, to, false);
        from = to;
        if (stage < 7) {
            if (int32_t(sum) < m->threshold[stage])
                return 0;
        } else {
            const double t7 = m->threshold[7];
            // The last stage run here has a relaxed threshold, lowered by 1.5 |t7| for either
            // sign: 1000 becomes -500, and -1000 becomes -2500.
            if (double(int32_t(sum)) < t7 - 1.5 * fabs(t7))
                return 0;
        }
    }
    *answer = 1;
    return 1;
}

// `answer` is written only on accept. A mode other than 1 or 2 tries the view as is, then the
// turned one.
int32_t TILT_ClassifyOneSubWindow(FaceDetectionInstance* inst, int32_t row, int32_t x, int32_t sw, int32_t* answer,
                                  int32_t mode, const int32_t* tiltedOffsets, const int32_t* rotatedOffsets)
{
    const uint8_t* codes = windowCodes(inst, row, x, sw);
    const FD_Model45* m = inst->tilted;
    if (mode != 2) {
        if (tiltedPass(m, codes, tiltedOffsets, 8, false)) {
            *answer = 1;
            return 1;
        }
        if (mode == 1)
            return 0;
    }
    // The turned pass stops after stage 7 (features 0..423), while the pass above runs all nine
    // stages.
    if (tiltedPass(m, codes, rotatedOffsets, 7, true)) {
        *answer = 3;
        return 1;
    }
    return 0;
}

int32_t VerifyOneSubWindow(FaceDetectionInstance* inst)
{
    return verify(words(inst->uprightVerifier), inst->window, inst->integral, inst->squared, -0.25);
}

int32_t VerifyOneSubWindow_flip(FaceDetectionInstance* inst)
{
    // Builds the twin from inst->window itself, so only the window must be filled beforehand. The
    // separate twin buffers leave the window's own integrals intact.
    mirror(inst->window, inst->twin);
    return verify(words(inst->uprightVerifier), inst->twin, inst->twinIntegral, inst->twinSquared, 0.2);
}

int32_t TILT_VerifyOneSubWindow(FaceDetectionInstance* inst)
{
    return verify(words(inst->tiltedVerifier), inst->window, inst->integral, inst->squared, 0.45);
}

int32_t TILT_VerifyOneSubWindow_flip(FaceDetectionInstance* inst)
{
    transpose(inst->window, inst->twin);
    return verify(words(inst->tiltedVerifier), inst->twin, inst->twinIntegral, inst->twinSquared, 0.4);
}

// Finds the root bit by bit, from the highest power of 4 not above v. For v = 7 the loop leaves
// root 2 and rem 3; 3 > 2 rounds up to 3. For v = 6, rem is 2 and the result stays 2.
int32_t FastSqrt(uint32_t v)
{
    uint32_t rem = v, root = 0, bit = 1u << 30;
    // For v = 0 the shifts bring bit down to 0, which ends this loop, skips the next and returns
    // 0.
    while (bit > rem)
        bit >>= 2;
    while (bit != 0) {
        if (rem >= root + bit) {
            rem -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    // rem = v - root^2; round to nearest.
    if (rem > root)
        root += 1;
    return int32_t(root);
}

} // extern "C"
