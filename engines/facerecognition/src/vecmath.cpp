// Vector maths over 560-value feature vectors and the distances between faces
// and clusters that the automatic clustering uses. The float inner product
// sums in four lanes by index modulo 4, combined as ((p0 + p1) + p2) + p3;
// results depend on that order, so it is kept exactly (lanes.h). The
// distances are built from the per-face and per-pair parts of face_distance.h.
#include <math.h>
#include <string.h>

#include "face_distance.h"
#include "lanes.h"
#include "ostrel/facerecognition.h"
#include "tkf.h"

namespace {

constexpr int kLength = FR_FEATURE_LENGTH;
constexpr uint32_t kAxisBytes = kLength * sizeof(float);

// Distances for a face or cluster without a usable first axis (norm 0): the
// largest value each measure gives.
constexpr float kLargestFaceDistance = 2.0f;
constexpr float kLargestClusterDistance = 1.0f;

inline bool usableNorm(float norm)
{
    return norm > 0.0f;  // also false for NaN
}

// sqrt_F32 where it can be inlined (the exported one can be interposed).
inline float root(float x)
{
    return sqrtf(x);
}

}  // namespace

float sqrt_F32(float x)
{
    return sqrtf(x);
}

float innerProduct_F32(const float* a, const float* b, int32_t n)
{
    return frDot(a, b, n);
}

FR_VECTORISE int64_t innerProductOpt_Fix32(const int16_t* a, const int16_t* b, int32_t n)
{
    // Exact: each 32-bit product added to a 64-bit sum.
    int64_t s = 0;
    for (int32_t i = 0; i < n; ++i)
        s += static_cast<int32_t>(a[i]) * b[i];
    return s;
}

namespace {

// <x, y0> and <x, y1> over n values with sums of type Sum. With 32-bit sums
// the caller makes sure that n * max|x| * max|y| stays below 2^31, so that
// no partial sum in any order overflows and the vectorised loop
// (multiply-adds of pairs into 32-bit lanes) gives the exact sums; 64-bit
// sums are exact for any values.
template <class Sum>
FR_VECTORISE void dotsFixed(const int16_t* __restrict x, const int16_t* __restrict y0,
                            const int16_t* __restrict y1, int32_t n, int64_t* out)
{
    Sum s0 = 0;
    Sum s1 = 0;
    for (int32_t i = 0; i < n; ++i) {
        s0 += static_cast<int32_t>(x[i]) * y0[i];
        s1 += static_cast<int32_t>(x[i]) * y1[i];
    }
    out[0] += s0;
    out[1] += s1;
}

}  // namespace

FR_VECTORISE int32_t frMaxAbsFixed(const int16_t* v, int32_t n)
{
    int16_t high = 0;
    int16_t low = 0;
    for (int32_t i = 0; i < n; ++i) {
        high = v[i] > high ? v[i] : high;
        low = v[i] < low ? v[i] : low;
    }
    return high > -static_cast<int32_t>(low) ? high : -static_cast<int32_t>(low);
}

void frDotsFixed2(const int16_t* x, const int16_t* y0, const int16_t* y1, int32_t n, int32_t maxX, int32_t maxY,
                  int64_t* out)
{
    out[0] = 0;
    out[1] = 0;
    const int64_t largest = static_cast<int64_t>(maxX) * maxY;
    // Values per 32-bit pass: every partial sum of a pass stays below 2^31.
    const int64_t run = largest == 0 ? n : (INT64_C(2147483647) / largest) & ~INT64_C(7);
    if (run < 8) {
        dotsFixed<int64_t>(x, y0, y1, n, out);
        return;
    }
    for (int32_t i = 0; i < n; i += static_cast<int32_t>(run)) {
        const int32_t len = static_cast<int32_t>(n - i < run ? n - i : run);
        dotsFixed<int32_t>(x + i, y0 + i, y1 + i, len, out);
    }
}

float innerProductOnly_Fixed32_modified(const int16_t* a, const int16_t* b, int32_t n)
{
    return static_cast<float>(innerProductOpt_Fix32(a, b, n));
}

float norm_F32(const float* v, int32_t n)
{
    return sqrt_F32(innerProduct_F32(v, v, n));
}

float normOpt_F32(const int16_t* v, int32_t n)
{
    return sqrt_F32(static_cast<float>(innerProductOpt_Fix32(v, v, n)));
}

void vectorDivision_F32(float* out, const float* in, int32_t n, float d)
{
    const float r = 1.0f / d;
    for (int32_t i = 0; i < n; ++i)
        out[i] = in[i] * r;
}

void vectorSub_F32(float* out, const float* a, const float* b, int32_t n, float alpha, float beta)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = alpha * a[i] - beta * b[i];
}

int32_t CalcDistanceCosine(const float* c, const float* face, float* d)
{
    *d = (1.0f - innerProduct_F32(c, face, kLength)) + (1.0f - innerProduct_F32(c, face + kLength, kLength));
    return 0;
}

// ---------------------------------------------------------------- distance terms

float frFaceTerms(const float* v, float norm, float* residual, FrFaceTerms* terms)
{
    const float fm = innerProduct_F32(v, v + kLength, kLength);
    terms->norm = norm;
    terms->usable = usableNorm(norm);
    terms->residualNorm = 0.0f;
    terms->secondAxis = false;
    frFaceResidual(v, fm, residual, terms);
    if (terms->usable) {
        terms->residualNorm = norm_F32(residual, kLength);
        terms->secondAxis = terms->residualNorm >= 0.5f;
    }
    return fm;
}

void frFaceResidual(const float* v, float fm, float* residual, FrFaceTerms* terms)
{
    terms->face = v;
    terms->residual = residual;
    if (!terms->usable) {
        // Read by the fused pair loops, never used: keep it defined.
        memset(residual, 0, kAxisBytes);
    } else {
        vectorSub_F32(residual, v + kLength, v, kLength, 1.0f, fm / (terms->norm * terms->norm));
    }
}

namespace {

// The distance from the four inner products of a pair: <x1, y1>, <x1, t2>,
// <y1, t1> and <t1, t2> (t the residuals). b, c and e divide by a residual;
// each is formed only when that residual is an axis.
float faceDistanceFromDots(const FrFaceTerms& x, const FrFaceTerms& y, const float* dots)
{
    const float a = dots[0] / (x.norm * y.norm);
    if (x.secondAxis && y.secondAxis) {
        const float b = dots[1] / (x.norm * y.residualNorm);
        const float c = dots[2] / (y.norm * x.residualNorm);
        const float e = dots[3] / (x.residualNorm * y.residualNorm);
        return 1.0f - root((a * a + b * b + c * c + e * e) * 0.5f);
    }
    if (y.secondAxis) {
        const float b = dots[1] / (x.norm * y.residualNorm);
        return 1.0f - root(a * a + b * b);
    }
    if (x.secondAxis) {
        const float c = dots[2] / (y.norm * x.residualNorm);
        return 1.0f - root(a * a + c * c);
    }
    return 1.0f - a;
}

// The four inner products of P pairs (x[p], y) in one loop. Each product
// keeps its own lanes, so P pairs give 4P independent sums for the FPU to
// overlap.
template <int P>
void faceDots(const FrFaceTerms* const* x, const FrFaceTerms& y, float (*dots)[4])
{
    FrLanes sums[P][4];
    for (int p = 0; p < P; ++p)
        for (int q = 0; q < 4; ++q)
            sums[p][q] = frSplat(0.0f);
    const float* y1 = y.face;
    const float* t2 = y.residual;
    for (int i = 0; i < kLength; i += 4) {
        const FrLanes vy1 = frLoad(y1 + i), vt2 = frLoad(t2 + i);
        for (int p = 0; p < P; ++p) {
            const FrLanes vx1 = frLoad(x[p]->face + i), vt1 = frLoad(x[p]->residual + i);
            sums[p][0] += vx1 * vy1;
            sums[p][1] += vx1 * vt2;
            sums[p][2] += vy1 * vt1;
            sums[p][3] += vt1 * vt2;
        }
    }
    for (int p = 0; p < P; ++p)
        for (int q = 0; q < 4; ++q)
            dots[p][q] = frLaneSum(sums[p][q]);
}

template <int P>
void euclideanSums(const float* const* x, const float* y, float (*sums)[3])
{
    FrLanes s[P][3];
    for (int p = 0; p < P; ++p)
        for (int q = 0; q < 3; ++q)
            s[p][q] = frSplat(0.0f);
    for (int i = 0; i < kLength; i += 4) {
        const FrLanes vy1 = frLoad(y + i), vy2 = frLoad(y + kLength + i);
        for (int p = 0; p < P; ++p) {
            const FrLanes vx1 = frLoad(x[p] + i), vx2 = frLoad(x[p] + kLength + i);
            // y1 - x1, y2 - x1 and y1 - x2 as vectorSub_F32 forms them.
            const FrLanes d1 = vy1 - vx1;
            const FrLanes d2 = vy2 - vx1;
            const FrLanes d3 = vy1 - vx2;
            s[p][0] += d1 * d1;
            s[p][1] += d2 * d2;
            s[p][2] += d3 * d3;
        }
    }
    for (int p = 0; p < P; ++p)
        for (int q = 0; q < 3; ++q)
            sums[p][q] = frLaneSum(s[p][q]);
}

// The smallest of the three norms; (x2, y2) is not compared.
float smallestNorm(const float* sums)
{
    float best = root(sums[0]);
    const float e2 = root(sums[1]);
    if (e2 < best)
        best = e2;
    const float e3 = root(sums[2]);
    if (e3 < best)
        best = e3;
    return best;
}

}  // namespace

// ---------------------------------------------------------------- block pair sums

namespace {

// Eight lanes: the four lanes of one pair's inner product beside the four of
// another's, for processors with eight-lane instructions (AVX). Each lane is
// still one IEEE operation, so a pair's sums keep the bits of the four-lane
// form.
typedef float FrLanes8 __attribute__((vector_size(32)));

// The helpers below are always inlined, so the warning that returning such
// a vector without AVX would change the ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define FR_INLINE inline __attribute__((always_inline))

FR_INLINE FrLanes8 load8(const float* p)
{
    FrLanes8 v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Values p[0..3] in both halves.
FR_INLINE FrLanes8 twice(const float* p)
{
    const FrLanes a = frLoad(p);
    return __builtin_shufflevector(a, a, 0, 1, 2, 3, 0, 1, 2, 3);
}

FR_INLINE float halfSum(const FrLanes8& v, int h)
{
    return ((v[4 * h] + v[4 * h + 1]) + v[4 * h + 2]) + v[4 * h + 3];
}

const int32_t kSlotVector = 2 * kLength;  // one interleaved vector of a slot's two faces

// How a step reads its values: eight lanes (both faces of a slot, the other
// face's values in both halves) or four (one face of a slot).
struct WideSteps {
    typedef FrLanes8 V;
    static FR_INLINE V other(const float* p) { return twice(p); }
    static FR_INLINE V slot(const float* p) { return load8(p); }
};
struct NarrowSteps {
    typedef FrLanes V;
    static FR_INLINE V other(const float* p) { return frLoad(p); }
    static FR_INLINE V slot(const float* p) { return frLoad(p); }
};

// The seven sums of a slot's pairs with y, each in its own lanes: seven
// independent chains. x1 is the slot's first value to read; its mirror
// vectors and residuals follow at one and two interleaved vectors.
template <class Steps>
FR_INLINE void slotSums(const float* x1, const float* y, const float* ty, typename Steps::V* out)
{
    typedef typename Steps::V V;
    const float* x2 = x1 + kSlotVector;
    const float* t1 = x1 + 2 * kSlotVector;
    const float* y2 = y + kLength;
    V s0 = {}, s1 = {}, s2 = {}, s3 = {}, s4 = {}, s5 = {}, s6 = {};
    for (int i = 0; i < kLength; i += 4) {
        const V vy1 = Steps::other(y + i), vy2 = Steps::other(y2 + i), vt2 = Steps::other(ty + i);
        const V vx1 = Steps::slot(x1 + 2 * i), vx2 = Steps::slot(x2 + 2 * i), vt1 = Steps::slot(t1 + 2 * i);
        s0 += vx1 * vy1;
        s1 += vx1 * vt2;
        s2 += vy1 * vt1;
        s3 += vt1 * vt2;
        const V d1 = vy1 - vx1, d2 = vy2 - vx1, d3 = vy1 - vx2;
        s4 += d1 * d1;
        s5 += d2 * d2;
        s6 += d3 * d3;
    }
    out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3, out[4] = s4, out[5] = s5, out[6] = s6;
}

// Both pairs of a slot in eight lanes.
FR_INLINE void slotSumsWide(const float* slot, const float* y, const float* ty, float* out0, float* out1)
{
    FrLanes8 s[7];
    slotSums<WideSteps>(slot, y, ty, s);
    for (int q = 0; q < 7; ++q) {
        out0[q] = halfSum(s[q], 0);
        out1[q] = halfSum(s[q], 1);
    }
}

// One pair of a slot (half h) in four lanes, which keeps the seven chains
// within SSE2's sixteen registers.
FR_INLINE void slotSumsNarrow(const float* slot, int h, const float* y, const float* ty, float* out)
{
    FrLanes s[7];
    slotSums<NarrowSteps>(slot + 4 * h, y, ty, s);
    for (int q = 0; q < 7; ++q)
        out[q] = frLaneSum(s[q]);
}

void blockSumsNarrow(const float* block, int32_t slotCount, const float* y, const float* ty, float (*sums)[7])
{
    for (int32_t q = 0; q < slotCount; ++q) {
        slotSumsNarrow(block + q * FR_BLOCK_SLOT_FLOATS, 0, y, ty, sums[2 * q]);
        slotSumsNarrow(block + q * FR_BLOCK_SLOT_FLOATS, 1, y, ty, sums[2 * q + 1]);
    }
}

typedef void (*BlockSums)(const float*, int32_t, const float*, const float*, float (*)[7]);

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// x86 with AVX: the eight-lane form, one instruction a step. Without AVX
// (sixteen registers) and on other processors the four-lane form. The
// processor is asked once.
#define FR_BLOCK_SUMS_AVX 1
__attribute__((target("avx"))) void blockSumsAvx(const float* block, int32_t slotCount, const float* y,
                                                  const float* ty, float (*sums)[7])
{
    for (int32_t q = 0; q < slotCount; ++q)
        slotSumsWide(block + q * FR_BLOCK_SLOT_FLOATS, y, ty, sums[2 * q], sums[2 * q + 1]);
}

bool haveAvx()
{
    static const bool have = __builtin_cpu_supports("avx");
    return have;
}
#endif

int32_t availableVariants()
{
#ifdef FR_BLOCK_SUMS_AVX
    return haveAvx() ? 2 : 1;
#else
    return 1;
#endif
}

BlockSums variant(int32_t number)
{
#ifdef FR_BLOCK_SUMS_AVX
    if (number == 1)
        return blockSumsAvx;
#endif
    (void)number;
    return blockSumsNarrow;
}

BlockSums chosenVariant()
{
    static const BlockSums chosen = variant(availableVariants() - 1);
    return chosen;
}

}  // namespace

void frBlockPut(float* slot, int32_t half, const float* v, const float* residual)
{
    for (int32_t i = 0; i < kLength; i += 4) {
        memcpy(slot + 2 * i + 4 * half, v + i, 4 * sizeof(float));
        memcpy(slot + kSlotVector + 2 * i + 4 * half, v + kLength + i, 4 * sizeof(float));
        memcpy(slot + 2 * kSlotVector + 2 * i + 4 * half, residual + i, 4 * sizeof(float));
    }
}

void frBlockPairSums(const float* block, int32_t slotCount, const float* y, const float* ty, float (*sums)[7])
{
    chosenVariant()(block, slotCount, y, ty, sums);
}

int32_t frBlockPairSumsVariants()
{
    return availableVariants();
}

void frBlockPairSumsWith(int32_t number, const float* block, int32_t slotCount, const float* y, const float* ty,
                         float (*sums)[7])
{
    if (number >= 0 && number < availableVariants())
        variant(number)(block, slotCount, y, ty, sums);
}

float frFaceDistanceFromSums(const FrFaceTerms& x, const FrFaceTerms& y, const float* sums)
{
    if (!x.usable || !y.usable)
        return kLargestFaceDistance;  // a zero vector spans no direction
    return faceDistanceFromDots(x, y, sums);
}

float frEuclideanFromSums(const float* sums)
{
    return smallestNorm(sums + 4);
}

float frFaceDistance(const FrFaceTerms& x, const FrFaceTerms& y)
{
    if (!x.usable || !y.usable) {
        // A zero vector spans no direction: no similarity at all, rather than NaN.
        return kLargestFaceDistance;
    }
    const FrFaceTerms* xs[1] = {&x};
    float dots[1][4];
    faceDots<1>(xs, y, dots);
    return faceDistanceFromDots(x, y, dots[0]);
}

void frFaceDistances2(const FrFaceTerms& x0, const FrFaceTerms& x1, const FrFaceTerms& y, float* d)
{
    if (!x0.usable || !x1.usable || !y.usable) {
        d[0] = frFaceDistance(x0, y);
        d[1] = frFaceDistance(x1, y);
        return;
    }
    const FrFaceTerms* xs[2] = {&x0, &x1};
    float dots[2][4];
    faceDots<2>(xs, y, dots);
    d[0] = faceDistanceFromDots(x0, y, dots[0]);
    d[1] = faceDistanceFromDots(x1, y, dots[1]);
}

float frEuclideanDistance(const float* x, const float* y)
{
    const float* xs[1] = {x};
    float sums[1][3];
    euclideanSums<1>(xs, y, sums);
    return smallestNorm(sums[0]);
}

void frEuclideanDistances2(const float* x0, const float* x1, const float* y, float* d)
{
    const float* xs[2] = {x0, x1};
    float sums[2][3];
    euclideanSums<2>(xs, y, sums);
    d[0] = smallestNorm(sums[0]);
    d[1] = smallestNorm(sums[1]);
}

int32_t frOrthogonalise(float* const* axes, const float* const* candidates, int32_t count, float firstNorm,
                        float* norms)
{
    memcpy(axes[0], candidates[0], kAxisBytes);
    norms[0] = firstNorm;
    int32_t kept = 1;
    for (int32_t c = 1; c < count; ++c) {
        float* axis = axes[kept];
        memcpy(axis, candidates[c], kAxisBytes);
        for (int32_t i = 0; i < kept; ++i) {
            const float coefficient = innerProduct_F32(axis, axes[i], kLength) / (norms[i] * norms[i]);
            vectorSub_F32(axis, axis, axes[i], kLength, 1.0f, coefficient);
        }
        const float norm = norm_F32(axis, kLength);
        if (norm >= 0.5f)
            norms[kept++] = norm;
    }
    return kept;
}

namespace {

// <a, b[j]> for the first `count` (1..4) axes b in one loop, each in its
// own lanes: four chains instead of one after another.
void dotsWithAxes(const float* a, float* const* b, int32_t count, float* out)
{
    const float* b0 = b[0];
    const float* b1 = count > 1 ? b[1] : b0;
    const float* b2 = count > 2 ? b[2] : b0;
    const float* b3 = count > 3 ? b[3] : b0;
    FrLanes p0 = {}, p1 = {}, p2 = {}, p3 = {};
    for (int i = 0; i < kLength; i += 4) {
        const FrLanes va = frLoad(a + i);
        p0 += va * frLoad(b0 + i);
        p1 += va * frLoad(b1 + i);
        p2 += va * frLoad(b2 + i);
        p3 += va * frLoad(b3 + i);
    }
    const float all[4] = {frLaneSum(p0), frLaneSum(p1), frLaneSum(p2), frLaneSum(p3)};
    for (int32_t j = 0; j < count; ++j)
        out[j] = all[j];
}

}  // namespace

float frAxesDistance(float* const* axesA, const float* normsA, int32_t kA, float* const* axesB,
                     const float* normsB, int32_t kB)
{
    float S = 0.0f;
    for (int32_t i = 0; i < kA; ++i) {
        float dots[4];
        dotsWithAxes(axesA[i], axesB, kB, dots);
        for (int32_t j = 0; j < kB; ++j) {
            const float c = dots[j] / (normsA[i] * normsB[j]);
            S += c * c;
        }
    }
    return 1.0f - sqrt_F32(S / static_cast<float>(kA < kB ? kA : kB));
}

void frClusterAxes(const float* first, const float* second, float firstNorm, int32_t candidates,
                   FrClusterAxes* out)
{
    for (int i = 0; i < 4; ++i)
        out->axes[i] = out->storage[i];
    out->usable = usableNorm(firstNorm);
    out->count = 0;
    if (out->usable) {
        const float* list[4] = {first, first + kLength, second, second + kLength};
        out->count = frOrthogonalise(out->axes, list, candidates, firstNorm, out->norms);
    }
}

float frClusterDistance(const FrClusterAxes& a, const FrClusterAxes& b)
{
    if (!a.usable || !b.usable)
        return kLargestClusterDistance;  // a zero first axis spans nothing
    return frAxesDistance(a.axes, a.norms, a.count, b.axes, b.norms, b.count);
}

// ---------------------------------------------------------------- exported distances

int32_t CalcDistanceEuclidean(const float* x, const float* y, float* d)
{
    void* block = TKF_calloc(kLength, sizeof(float));
    if (!block)
        return -1;
    *d = frEuclideanDistance(x, y);
    TKF_free(&block);
    return 0;
}

int32_t vectorDistanceGS(const float* x, const float* y, float* d, float nx, float ny)
{
    void* block1 = TKF_calloc(kLength, sizeof(float));
    void* block2 = TKF_calloc(kLength, sizeof(float));
    if (!block1 || !block2) {
        TKF_free(&block1);
        TKF_free(&block2);
        return -1;
    }
    FrFaceTerms tx, ty;
    frFaceTerms(x, nx, static_cast<float*>(block1), &tx);
    frFaceTerms(y, ny, static_cast<float*>(block2), &ty);
    *d = frFaceDistance(tx, ty);
    TKF_free(&block1);
    TKF_free(&block2);
    return 0;
}

namespace {

// Axes of one side of clusterDistanceGS: pointer array plus one axis per candidate.
struct AxisSet {
    void* pointers = nullptr;
    int count = 0;

    float** axes() const { return static_cast<float**>(pointers); }

    bool allocatePointers(int candidates)
    {
        pointers = TKF_calloc(static_cast<uint32_t>(candidates), sizeof(float*));
        count = 0;
        return pointers != nullptr;
    }

    bool allocateAxes(int candidates)
    {
        for (; count < candidates; ++count) {
            axes()[count] = static_cast<float*>(TKF_calloc(kLength, sizeof(float)));
            if (!axes()[count])
                return false;
        }
        return true;
    }

    void release()
    {
        if (pointers) {
            for (int i = 0; i < count; ++i) {
                void* axis = axes()[i];
                TKF_free(&axis);
            }
        }
        TKF_free(&pointers);
        count = 0;
    }
};

}  // namespace

int32_t clusterDistanceGS(const float* a1, const float* a2, const float* b1, const float* b2, float nA, float nB,
                          int32_t candA, int32_t candB, float* d)
{
    if (candA < 1 || candA > 4 || candB < 1 || candB > 4)
        return -1;  // outside the contract; refused rather than read out of bounds
    AxisSet sideA, sideB;
    const bool ok = sideA.allocatePointers(candA) && sideB.allocatePointers(candB) && sideA.allocateAxes(candA) &&
                    sideB.allocateAxes(candB);
    if (!ok) {
        sideA.release();
        sideB.release();
        return -1;
    }
    if (!usableNorm(nA) || !usableNorm(nB)) {
        // A zero first axis spans nothing: the largest distance, rather than NaN.
        *d = kLargestClusterDistance;
    } else {
        const float* candidatesA[4] = {a1, a1 + kLength, a2, a2 + kLength};
        const float* candidatesB[4] = {b1, b1 + kLength, b2, b2 + kLength};
        float normsA[4], normsB[4];
        const int32_t kA = frOrthogonalise(sideA.axes(), candidatesA, candA, nA, normsA);
        const int32_t kB = frOrthogonalise(sideB.axes(), candidatesB, candB, nB, normsB);
        *d = frAxesDistance(sideA.axes(), normsA, kA, sideB.axes(), normsB, kB);
    }
    sideA.release();
    sideB.release();
    return 0;
}
