// Histogram layout shared by the feature extraction and its tests.
#ifndef OSTREL_FACERECOGNITION_HISTOGRAM_H
#define OSTREL_FACERECOGNITION_HISTOGRAM_H

#include <stdint.h>

#define FR_FACE_SIZE 79
#define FR_HISTOGRAM_HALF 2080
#define FR_BLOCK_BINS 416  // 26 cells x 16 codes

// 6 x 6 cells, row-major; 1 marks the 26 cells used. Symmetric left to right.
extern const uint8_t FaceCellMask[36];

// v(s) of the projection: 0 for -2048 <= s <= 0, otherwise s >> 11 (towards
// minus infinity).
inline int16_t projectionValue(int32_t s)
{
    if (s >= -2048 && s <= 0)
        return 0;
    return static_cast<int16_t>(s >> 11);
}

#endif
