// The face distances as the engine computed them before its pair loops were
// restructured: plain scalar loops, each pair forming both faces' residuals
// itself. Tests require the engine's distances to match these bit for bit;
// the clustering benchmark times them as the earlier pair loops.
#ifndef FACERECOGNITION_TESTS_REFERENCE_DISTANCES_H
#define FACERECOGNITION_TESTS_REFERENCE_DISTANCES_H

#include <cmath>
#include <vector>

namespace refdist {

// Scalar arithmetic over faces stored as two consecutive 560-value vectors, the second starting at
// kLen. dot, sub and norm are the building blocks of euclidean, faceDistance and clusterDistance.
// The last two turn each side into orthogonal axes and combine the cosines between them. Since
// results are compared by their bits, the order and grouping of the float operations matter as
// much as the formulas.
constexpr int kLen = 560;

// Four partial sums by index modulo 4, eight values a step.
inline float dot(const float* a, const float* b, int n = kLen)
{
    // Float addition is not associative, so these four sums and the final grouping fix the
    // rounding. n must be a multiple of 8: n = 12 would read up to index 15.
    float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;
    for (int i = 0; i < n; i += 8) {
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

// out may be the same array as a, which orthogonalise relies on: each element is read before it is
// written.
inline void sub(float* out, const float* a, const float* b, float alpha, float beta)
{
    for (int i = 0; i < kLen; ++i)
        out[i] = alpha * a[i] - beta * b[i];
}

inline float norm(const float* v)
{
    return sqrtf(dot(v, v));
}

// Smallest of three distances; the pairing of both second vectors is not tried.
inline float euclidean(const float* x, const float* y)
{
    std::vector<float> t(kLen);
    sub(t.data(), y, x, 1.0f, 1.0f);
    float best = norm(t.data());
    sub(t.data(), y + kLen, x, 1.0f, 1.0f);
    float e = norm(t.data());
    if (e < best)
        best = e;
    sub(t.data(), y, x + kLen, 1.0f, 1.0f);
    e = norm(t.data());
    if (e < best)
        best = e;
    return best;
}

inline float faceDistance(const float* x, const float* y, float nx, float ny)
{
    // The negated test also catches NaN, and it must come before the divisions by nx and ny.
    if (!(nx > 0.0f) || !(ny > 0.0f))
        return 2.0f;
    std::vector<float> t1(kLen), t2(kLen);
    const float *x1 = x, *x2 = x + kLen, *y1 = y, *y2 = y + kLen;
    // Removes from x2 its projection on x1; when both are equal, almost nothing remains and r1
    // falls below the 0.5 cutoff.
    sub(t1.data(), x2, x1, 1.0f, dot(x1, x2) / (nx * nx));
    const float r1 = norm(t1.data());
    sub(t2.data(), y2, y1, 1.0f, dot(y1, y2) / (ny * ny));
    const float r2 = norm(t2.data());
    const bool xAxis = r1 >= 0.5f;
    const bool yAxis = r2 >= 0.5f;
    const float a = dot(x1, y1) / (nx * ny);
    // Only this case keeps the sign of the cosine: opposite vectors give 1 - (-1) = 2.
    if (!xAxis && !yAxis)
        return 1.0f - a;
    if (!xAxis) {
        const float b = dot(x1, t2.data()) / (nx * r2);
        return 1.0f - sqrtf(a * a + b * b);
    }
    if (!yAxis) {
        const float c = dot(y1, t1.data()) / (ny * r1);
        return 1.0f - sqrtf(a * a + c * c);
    }
    const float b = dot(x1, t2.data()) / (nx * r2);
    const float c = dot(y1, t1.data()) / (ny * r1);
    const float e = dot(t1.data(), t2.data()) / (r1 * r2);
    // Halving scales two shared axes to 1: a = e = 1 and b = c = 0 give distance 0.
    return 1.0f - sqrtf((a * a + b * b + c * c + e * e) * 0.5f);
}

inline int orthogonalise(std::vector<std::vector<float>>& axes, const float* const* candidates, int count,
                         float firstNorm, float* norms)
{
    axes.assign(count, std::vector<float>(kLen));
    axes[0].assign(candidates[0], candidates[0] + kLen);
    norms[0] = firstNorm;
    int kept = 1;
    for (int c = 1; c < count; ++c) {
        // A rejected candidate leaves kept unchanged, so the next one overwrites its slot.
        std::vector<float>& axis = axes[kept];
        axis.assign(candidates[c], candidates[c] + kLen);
        for (int i = 0; i < kept; ++i) {
            // The coefficient uses the already reduced axis, not the original candidate.
            const float coefficient = dot(axis.data(), axes[i].data()) / (norms[i] * norms[i]);
            sub(axis.data(), axis.data(), axes[i].data(), 1.0f, coefficient);
        }
        const float n = norm(axis.data());
        if (n >= 0.5f)
            norms[kept++] = n;
    }
    return kept;
}

inline float clusterDistance(const float* a1, const float* a2, const float* b1, const float* b2, float nA, float nB,
                             int candA, int candB)
{
    if (!(nA > 0.0f) || !(nB > 0.0f))
        return 1.0f;
    const float* ca[4] = {a1, a1 + kLen, a2, a2 + kLen};
    const float* cb[4] = {b1, b1 + kLen, b2, b2 + kLen};
    std::vector<std::vector<float>> A, B;
    float normsA[4], normsB[4];
    const int kA = orthogonalise(A, ca, candA, nA, normsA);
    const int kB = orthogonalise(B, cb, candB, nB, normsB);
    float S = 0.0f;
    for (int i = 0; i < kA; ++i) {
        for (int j = 0; j < kB; ++j) {
            const float c = dot(A[i].data(), B[j].data()) / (normsA[i] * normsB[j]);
            S += c * c;
        }
    }
    // Dividing by the smaller axis count gives 0 when one side's axes lie within the other's span.
    return 1.0f - sqrtf(S / static_cast<float>(kA < kB ? kA : kB));
}

}  // namespace refdist

#endif
