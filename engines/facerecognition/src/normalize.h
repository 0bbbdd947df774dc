// Layout of PrepareFace's part of the feature work buffer: the 80 x 80 grid of
// 16-bit samples from the start, then 256 16-bit counts and the 256-byte
// equalisation table. The 79 x 79 face is written over the grid's start.
#ifndef OSTREL_FACERECOGNITION_NORMALIZE_H
#define OSTREL_FACERECOGNITION_NORMALIZE_H

#define FR_PREPARE_HISTOGRAM_OFFSET 12800
#define FR_PREPARE_TABLE_OFFSET 13312
#define FR_PREPARE_AREA_SIZE 13568

#endif
