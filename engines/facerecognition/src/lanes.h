// Four-lane float arithmetic for the engine's inner products. Lane r takes
// the indices i = r (mod 4) in increasing order and a sum of lanes is
// ((l0 + l1) + l2) + l3: the summation order the distances are defined by.
//
// The lanes are GCC's generic vectors, which the compiler turns into SSE2 or
// NEON instructions, or into four scalar operations where neither exists.
// Every lane operation is one IEEE single-precision multiply, add or
// subtract (the build forbids contraction into fused multiply-add), so each
// target gives the same bits as the scalar loop.
#ifndef OSTREL_FACERECOGNITION_LANES_H
#define OSTREL_FACERECOGNITION_LANES_H

#include <stdint.h>
#include <string.h>

typedef float FrLanes __attribute__((vector_size(16)));

static inline FrLanes frLoad(const float* p)
{
    FrLanes v;
    memcpy(&v, p, sizeof v);
    return v;
}

static inline void frStore(float* p, FrLanes v)
{
    memcpy(p, &v, sizeof v);
}

static inline FrLanes frSplat(float x)
{
    return FrLanes{x, x, x, x};
}

static inline float frLaneSum(FrLanes v)
{
    return ((v[0] + v[1]) + v[2]) + v[3];
}

// Sum of a[i] * b[i] over i < n, n a multiple of 4.
static inline float frDot(const float* a, const float* b, int n)
{
    FrLanes p = frSplat(0.0f);
    for (int i = 0; i < n; i += 4)
        p += frLoad(a + i) * frLoad(b + i);
    return frLaneSum(p);
}

// <a0, b0>, <a1, b0>, <a0, b1> and <a1, b1> over n values in one loop, each
// in its own lanes: out[0..3].
static inline void frDots2x2(const float* a0, const float* a1, const float* b0, const float* b1, int n, float* out)
{
    FrLanes p00 = frSplat(0.0f), p10 = p00, p01 = p00, p11 = p00;
    for (int i = 0; i < n; i += 4) {
        const FrLanes va0 = frLoad(a0 + i), va1 = frLoad(a1 + i), vb0 = frLoad(b0 + i), vb1 = frLoad(b1 + i);
        p00 += va0 * vb0;
        p10 += va1 * vb0;
        p01 += va0 * vb1;
        p11 += va1 * vb1;
    }
    out[0] = frLaneSum(p00);
    out[1] = frLaneSum(p10);
    out[2] = frLaneSum(p01);
    out[3] = frLaneSum(p11);
}

// Loops of integer products that the compiler vectorises with its widening
// multiplies (SSE2 pmullw/pmulhw, NEON vmull); the sums are exact, so any
// order gives the same value. The loops are vectorised at every
// optimisation level the build uses.
#if defined(__GNUC__) && !defined(__clang__)
#define FR_VECTORISE __attribute__((optimize("tree-vectorize")))
#else
#define FR_VECTORISE
#endif

// <x0, y0>, <x0, y1>, <x1, y0> and <x1, y1> of int16 vectors over n values
// in one loop, added to out[0..3]. The sums are 32-bit: the caller keeps
// n * max|x| * max|y| below 2^31, so that no partial sum in any order
// overflows and the vectorised loop (multiply-adds of pairs) is exact.
static inline FR_VECTORISE void frDotsInt16x2x2(const int16_t* __restrict x0, const int16_t* __restrict x1,
                                                const int16_t* __restrict y0, const int16_t* __restrict y1, int n,
                                                int64_t* out)
{
    int32_t s00 = 0, s01 = 0, s10 = 0, s11 = 0;
    for (int i = 0; i < n; ++i) {
        s00 += (int32_t)x0[i] * y0[i];
        s01 += (int32_t)x0[i] * y1[i];
        s10 += (int32_t)x1[i] * y0[i];
        s11 += (int32_t)x1[i] * y1[i];
    }
    out[0] += s00;
    out[1] += s01;
    out[2] += s10;
    out[3] += s11;
}

#endif
