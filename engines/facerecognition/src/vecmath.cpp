// Vector maths over 560-value feature vectors and the distances between faces
// and clusters that the automatic clustering uses. The float inner product
// sums in four lanes by index modulo 4, combined as ((p0 + p1) + p2) + p3;
// results depend on that order, so it is kept exactly.
#include <math.h>
#include <string.h>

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

}  // namespace

float sqrt_F32(float x)
{
    return sqrtf(x);
}

float innerProduct_F32(const float* a, const float* b, int32_t n)
{
    float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;
    for (int32_t i = 0; i < n; i += 8) {
        p0 += a[i] * b[i];
        p1 += a[i + 1] * b[i + 1];
        p2 += a[i + 2] * b[i + 2];
        p3 += a[i + 3] * b[i + 3];
        p0 += a[i + 4] * b[i + 4];
        p1 += a[i + 5] * b[i + 5];
        p2 += a[i + 6] * b[i + 6];
        p3 += a[i + 7] * b[i + 7];
    }
    return ((p0 + p1) + p2) + p3;
}

int64_t innerProductOpt_Fix32(const int16_t* a, const int16_t* b, int32_t n)
{
    // 16 x 16 -> 32-bit products accumulated in two 64-bit lanes; exact, so
    // the order does not matter.
    int64_t s0 = 0, s1 = 0;
    for (int32_t i = 0; i < n; i += 8) {
        for (int32_t k = 0; k < 8; k += 2) {
            s0 += static_cast<int32_t>(a[i + k]) * b[i + k];
            s1 += static_cast<int32_t>(a[i + k + 1]) * b[i + k + 1];
        }
    }
    return s0 + s1;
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

int32_t CalcDistanceEuclidean(const float* x, const float* y, float* d)
{
    void* block = TKF_calloc(kLength, sizeof(float));
    if (!block)
        return -1;
    float* t = static_cast<float*>(block);
    const float* x1 = x;
    const float* x2 = x + kLength;
    const float* y1 = y;
    const float* y2 = y + kLength;
    vectorSub_F32(t, y1, x1, kLength, 1.0f, 1.0f);
    float best = norm_F32(t, kLength);
    vectorSub_F32(t, y2, x1, kLength, 1.0f, 1.0f);
    float e = norm_F32(t, kLength);
    if (e < best)
        best = e;
    vectorSub_F32(t, y1, x2, kLength, 1.0f, 1.0f);
    e = norm_F32(t, kLength);
    if (e < best)
        best = e;
    *d = best;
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
    if (!usableNorm(nx) || !usableNorm(ny)) {
        // A zero vector spans no direction: no similarity at all, rather than NaN.
        *d = kLargestFaceDistance;
        TKF_free(&block1);
        TKF_free(&block2);
        return 0;
    }
    float* t1 = static_cast<float*>(block1);
    float* t2 = static_cast<float*>(block2);
    const float* x1 = x;
    const float* x2 = x + kLength;
    const float* y1 = y;
    const float* y2 = y + kLength;

    vectorSub_F32(t1, x2, x1, kLength, 1.0f, innerProduct_F32(x1, x2, kLength) / (nx * nx));
    const float r1 = norm_F32(t1, kLength);
    vectorSub_F32(t2, y2, y1, kLength, 1.0f, innerProduct_F32(y1, y2, kLength) / (ny * ny));
    const float r2 = norm_F32(t2, kLength);
    const bool xAxis = r1 >= 0.5f;
    const bool yAxis = r2 >= 0.5f;

    const float a = innerProduct_F32(x1, y1, kLength) / (nx * ny);
    // b, c and e divide by a residual; each is formed only when it exists.
    if (!xAxis && !yAxis) {
        *d = 1.0f - a;
    } else if (!xAxis) {
        const float b = innerProduct_F32(x1, t2, kLength) / (nx * r2);
        *d = 1.0f - sqrt_F32(a * a + b * b);
    } else if (!yAxis) {
        const float c = innerProduct_F32(y1, t1, kLength) / (ny * r1);
        *d = 1.0f - sqrt_F32(a * a + c * c);
    } else {
        const float b = innerProduct_F32(x1, t2, kLength) / (nx * r2);
        const float c = innerProduct_F32(y1, t1, kLength) / (ny * r1);
        const float e = innerProduct_F32(t1, t2, kLength) / (r1 * r2);
        *d = 1.0f - sqrt_F32((a * a + b * b + c * c + e * e) * 0.5f);
    }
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

// Modified Gram-Schmidt over the candidates; returns the axes kept.
int orthogonalise(float** axes, const float* const* candidates, int count, float firstNorm, float* norms)
{
    memcpy(axes[0], candidates[0], kAxisBytes);
    norms[0] = firstNorm;
    int kept = 1;
    for (int c = 1; c < count; ++c) {
        float* axis = axes[kept];
        memcpy(axis, candidates[c], kAxisBytes);
        for (int i = 0; i < kept; ++i) {
            const float coefficient = innerProduct_F32(axis, axes[i], kLength) / (norms[i] * norms[i]);
            vectorSub_F32(axis, axis, axes[i], kLength, 1.0f, coefficient);
        }
        const float norm = norm_F32(axis, kLength);
        if (norm >= 0.5f)
            norms[kept++] = norm;
    }
    return kept;
}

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
        const int kA = orthogonalise(sideA.axes(), candidatesA, candA, nA, normsA);
        const int kB = orthogonalise(sideB.axes(), candidatesB, candB, nB, normsB);
        float S = 0.0f;
        for (int i = 0; i < kA; ++i) {
            for (int j = 0; j < kB; ++j) {
                const float c = innerProduct_F32(sideA.axes()[i], sideB.axes()[j], kLength) / (normsA[i] * normsB[j]);
                S += c * c;
            }
        }
        *d = 1.0f - sqrt_F32(S / static_cast<float>(kA < kB ? kA : kB));
    }
    sideA.release();
    sideB.release();
    return 0;
}
