// Helpers shared by the detector's sources and its tests; not exported.
#ifndef OSTREL_FD_INTERNAL_H
#define OSTREL_FD_INTERNAL_H

#include <stdint.h>

#include "ostrel/facedetection_scan.h"

namespace fd {

constexpr int32_t kWindow = 20;
constexpr int32_t kMaxWorkingSide = 640;
constexpr int32_t kMergeFlagsMin = 3000;
constexpr int32_t kMergeRectsMin = 750;
constexpr uint32_t kBandBufferInts = 30000;

// Working size of a W x H frame; (0, 0) when a side computes to 0.
void workingSize(int32_t W, int32_t H, int32_t* nw, int32_t* nh);
// Factor (10-bit fraction) that maps working pixels back to the frame.
int32_t scaleBackFactor(int32_t W, int32_t H);
// Maps working-image faces to the W x H frame: one factor for both axes,
// clipped to the frame.
void scaleFacesBack(FaceRect* faces, int32_t count, int32_t W, int32_t H);
// Grey value of one pixel after the skin gate (0 for non-skin hue).
uint8_t skinGatedGrey(const int32_t* greyTables, uint8_t r, uint8_t g, uint8_t b);
// Fills the 768 grey lookup entries.
void fillGreyTables(int32_t* greyTables);
// Downscales the W x H RGB frame (rows of 3W bytes) to nw x nh grey bytes.
void convertToGrey(const int32_t* greyTables, const uint8_t* pixels, int32_t W, int32_t H, int32_t nw, int32_t nh,
                   uint8_t* grey);
// Makes sure the merge arrays hold `count` rectangles; false when memory runs out.
bool growMergeArrays(FaceDetectionInstance* inst, int32_t count);

inline uint8_t rotateCode(uint8_t c)
{
    return uint8_t((c >> 2) | ((c & 3) << 6));
}

} // namespace fd

#endif
