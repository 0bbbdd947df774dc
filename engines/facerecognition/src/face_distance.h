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
