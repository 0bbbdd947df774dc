// The face and cluster distances of the automatic clustering, split into the
// terms that depend on one face or one cluster only and the work per pair,
// so that a pair loop computes each face's terms once and allocates
// nothing. The results are bit for bit those of vectorDistanceGS,
// CalcDistanceEuclidean and clusterDistanceGS, which are built on them.
#ifndef OSTREL_FACERECOGNITION_FACE_DISTANCE_H
#define OSTREL_FACERECOGNITION_FACE_DISTANCE_H

#include <stdint.h>

#include "ostrel/facerecognition.h"

// One face's part of the Gram-Schmidt face distance.
struct FrFaceTerms {
    const float* face;   // its face vector (560 values)
    float* residual;     // its mirror vector less the projection on the face vector
    float norm;          // the face vector's norm, as the caller gives it
    float residualNorm;  // norm of residual
    bool usable;         // norm > 0: the face spans a direction
    bool secondAxis;     // residualNorm >= 0.5
};

// Fills *terms for face v (1120 floats: face vector, mirror vector) with the
// face vector's norm; `residual` is the caller's buffer of 560 floats.
// Returns the inner product of the face's two vectors.
float frFaceTerms(const float* v, float norm, float* residual, FrFaceTerms* terms);

// The residual of face v into `residual` again, for terms that frFaceTerms
// filled for v before and that returned fm: the same vector, without
// forming the inner products again.
void frFaceResidual(const float* v, float fm, float* residual, FrFaceTerms* terms);

// vectorDistanceGS of faces x and y from their terms.
float frFaceDistance(const FrFaceTerms& x, const FrFaceTerms& y);

// The same for the pairs (x0, y) and (x1, y) in one loop: d[0], d[1].
void frFaceDistances2(const FrFaceTerms& x0, const FrFaceTerms& x1, const FrFaceTerms& y, float* d);

// CalcDistanceEuclidean of faces x and y (1120 floats each), and of the
// pairs (x0, y) and (x1, y) in one loop.
float frEuclideanDistance(const float* x, const float* y);
void frEuclideanDistances2(const float* x0, const float* x1, const float* y, float* d);

// Exact <x, y0> and <x, y1> of int16 vectors in one loop; maxX bounds |x[i]|
// and maxY both |y0[i]| and |y1[i]| (frMaxAbsFixed), which lets the sums run
// in 32-bit lanes where they cannot overflow.
void frDotsFixed2(const int16_t* x, const int16_t* y0, const int16_t* y1, int32_t n, int32_t maxX, int32_t maxY,
                  int64_t* out);
// The largest |v[i]|.
int32_t frMaxAbsFixed(const int16_t* v, int32_t n);

// A block of faces laid out for the pair loops. Faces 2q and 2q + 1 share
// slot q: their face vectors, then their mirror vectors, then their
// residuals, each interleaved in runs of four values (face 2q's values
// 4c..4c+3, then face 2q + 1's), so that one eight-lane step serves both.
#define FR_BLOCK_SLOT_FLOATS (6 * FR_FEATURE_LENGTH)

// Puts face v (1120 floats) and its residual (560) into half `half` of a slot.
void frBlockPut(float* slot, int32_t half, const float* v, const float* residual);

// The sums of the pairs (x, y), x each face of the first `slotCount` slots of a
// block, y the face (1120 floats) with residual ty: <x1, y1>, <x1, ty>,
// <y1, tx>, <tx, ty>, |y1 - x1|^2, |y2 - x1|^2, |y1 - x2|^2, each summed in
// the lanes of innerProduct_F32. Face 2q + h's sums go to sums[2q + h].
void frBlockPairSums(const float* block, int32_t slotCount, const float* y, const float* ty, float (*sums)[7]);
// The same by one of the forms of the loop, for the tests: the number of
// forms this processor runs (four lanes; eight lanes where it has AVX), and
// one form by its number. frBlockPairSums takes the last.
int32_t frBlockPairSumsVariants();
void frBlockPairSumsWith(int32_t number, const float* block, int32_t slotCount, const float* y, const float* ty,
                         float (*sums)[7]);

// vectorDistanceGS and CalcDistanceEuclidean of a pair from its sums (the
// first four, and the last three).
float frFaceDistanceFromSums(const FrFaceTerms& x, const FrFaceTerms& y, const float* sums);
float frEuclideanFromSums(const float* sums);

// The orthogonal axes of one side of clusterDistanceGS.
struct FrClusterAxes {
    float storage[4][FR_FEATURE_LENGTH];
    float* axes[4];
    float norms[4];
    int32_t count;
    bool usable;  // the first axis has a norm above 0
};

// Axes of the first `candidates` (1..4) of: first's face vector, first's
// mirror vector, second's face vector, second's mirror vector; the first
// axis has the norm firstNorm.
void frClusterAxes(const float* first, const float* second, float firstNorm, int32_t candidates,
                   FrClusterAxes* out);

// Modified Gram-Schmidt over `count` candidates into `axes` (room for count
// axes); axis 0 takes firstNorm. Returns the axes kept.
int32_t frOrthogonalise(float* const* axes, const float* const* candidates, int32_t count, float firstNorm,
                        float* norms);

// clusterDistanceGS of two sides from their axes.
float frAxesDistance(float* const* axesA, const float* normsA, int32_t kA, float* const* axesB,
                     const float* normsB, int32_t kB);
float frClusterDistance(const FrClusterAxes& a, const FrClusterAxes& b);

#endif
