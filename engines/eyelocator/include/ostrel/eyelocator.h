/*
 * Eye locator engine: finds the two eye centres of every face rectangle of a
 * grey or 24-bit RGB frame.
 *
 * Driven through a ComponentHandle (ostrel/component.h) in this order:
 *   EyeLocator_Create(handle, 24, 24)
 *   SetConfig EL_CFG_WIDTH, EL_CFG_HEIGHT, EL_CFG_FACE_COUNT, EL_CFG_FACE_RECTS
 *   PrepareProcessing
 *   Process(handle, frame, unused, unused, unused)
 *   GetConfig EL_CFG_EYE_PAIRS (address, pointer-sized out) and EL_CFG_FACE_COUNT
 *   CloseProcessing
 *   Destructor (after the last cycle)
 *
 * Input rectangles are FaceRect {x1, y1, x2, y2} with x2 and y2 one past the
 * face's right and bottom edges. Results are EyePair {leftX, leftY, rightX,
 * rightY} in frame pixels, one per face whose two eyes were found and pass the
 * validity test |ry - ly| <= (3 * (rx - lx)) / 5, packed from index 0 in face
 * order; the left eye is the one with the smaller x. After Process the face
 * count reads back as the number of such pairs.
 *
 * The frame (Process's input record) is read through its pixel pointer and its
 * bits-per-pixel word only: 24 means packed R, G, B rows of 3 * W bytes rounded
 * up to a multiple of 4; any other depth means 8-bit grey rows of W bytes. The
 * frame size always comes from EL_CFG_WIDTH and EL_CFG_HEIGHT.
 *
 * Status codes: ENGINE_OK, ENGINE_ERR_NO_MEMORY, ENGINE_ERR_UNKNOWN_KEY,
 * ENGINE_ERR_KEY_REFUSED, ENGINE_ERR_BAD_INPUT (component.h). Process refuses
 * with ENGINE_ERR_BAD_INPUT when the instance is not prepared, when W or H
 * differ from the prepared ones, when the face count is negative or above the
 * prepared count, or when the rectangle array or the frame's pixels are null.
 */
#ifndef OSTREL_EYELOCATOR_H
#define OSTREL_EYELOCATOR_H

#include <stdint.h>

#include "ostrel/component.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration keys. */
#define EL_CFG_WIDTH 0x20000002u      /* SetConfig: frame width W (int32 read through `in`) */
#define EL_CFG_HEIGHT 0x20000003u     /* SetConfig: frame height H (int32) */
#define EL_CFG_FACE_COUNT 0x20000004u /* SetConfig: faces to examine (int32);
                                         GetConfig: the value set, or after a
                                         successful Process the number of pairs */
#define EL_CFG_FACE_RECTS 0x20000005u /* SetConfig: `in` is the caller's FaceRect
                                         array itself; kept, not copied; it must
                                         stay valid until Process returns */
#define EL_CFG_EYE_PAIRS 0x20000006u  /* GetConfig: address of the instance's
                                         EyePair array, written as a whole void*
                                         (ostrel_write_address); valid until
                                         CloseProcessing */
#define EL_CFG_REFUSED_1 0x1000001u   /* SetConfig: ENGINE_ERR_KEY_REFUSED */
#define EL_CFG_REFUSED_2 0x1000002u   /* SetConfig: ENGINE_ERR_KEY_REFUSED */

/* The record reported per face: EyePair of component.h. */
typedef EyePair EyeLocatorEyePair;

/* Engine instance (handle word 0); its fields are the engine's own. */
typedef struct EyeLocatorInstance EyeLocatorInstance;

/* ---- Component entry points ------------------------------------------- */

/* Fills the handle (words 1, 4, 5, 7, 8, 9; words 2, 3, 6 zero; word 10 left
 * alone) and allocates the zeroed instance into word 0. The two integers are
 * not read. ENGINE_ERR_NO_MEMORY leaves word 0 null. */
OSTREL_API OstrelStatus EyeLocator_Create(ComponentHandle* handle, int32_t unused1, int32_t unused2);

/* Releases the work buffers still held and the instance; a null instance is
 * accepted (failed create). */
OSTREL_API void Ostrel_EyeLocator_Destructor(ComponentHandle* handle);
OSTREL_API OstrelStatus Ostrel_EyeLocator_GetConfig(ComponentHandle* handle, uint32_t key, int32_t* out);
OSTREL_API OstrelStatus Ostrel_EyeLocator_SetConfig(ComponentHandle* handle, uint32_t key, void* in);
/* Allocates the work buffers for the configured W, H and face count; buffers
 * of an earlier preparation are released first. W, H or count not positive:
 * ENGINE_ERR_BAD_INPUT, nothing allocated. */
OSTREL_API OstrelStatus Ostrel_EyeLocator_PrepareProcessing(ComponentHandle* handle);
OSTREL_API OstrelStatus Ostrel_EyeLocator_Process(ComponentHandle* handle, TKF_FRAMEBUFFERTYPE* input, void* unused1,
                                                  TKF_FRAMEBUFFERTYPE* output, void* unused2);
/* Releases the work buffers; any number of calls; a null handle is ignored. */
OSTREL_API OstrelStatus Ostrel_EyeLocator_CloseProcessing(ComponentHandle* handle);
/* Frees every work buffer that is set and clears its pointer. */
OSTREL_API void Ostrel_EyeLocator_Dealloc(EyeLocatorInstance* instance);

/* ---- Brow cascade tables ---------------------------------------------- */
/*
 * The brow cascade: 15 stages, 691 features over 25 x 25 windows of LBP codes.
 * Stage i uses features BrowStageEnds[i] .. BrowStageEnds[i + 1] - 1 with
 *   BrowStageEnds = {0, 3, 10, 15, 25, 44, 70, 110, 162, 224, 311, 372, 445,
 *                    547, 649, 691}
 * (built into the engine, not exported). The eye search evaluates stages 0..7
 * (features 0..161). All tables are little-endian binaries embedded read-only:
 *
 *   ClassifieirValBrow  int16[691][256], 353,792 bytes: score of LBP code c for
 *                       feature k at [k][c]; entries in -9999..10000.
 *   FeaXYBrow           int32[691], 2,764 bytes: (column << 8) | row of feature
 *                       k inside the window, row and column in 1..23, upper
 *                       bytes 0.
 *   LayerThreshBrow     int32[15], 60 bytes: per stage the base threshold, < 0.
 *   LayerThreshBrow1    int32[15], 60 bytes: per stage the margin,
 *                       trunc(0.7 * abs(LayerThreshBrow[i])).
 *
 * A window is rejected at stage i when its running score (summed over all
 * features evaluated so far, 32-bit) is below LayerThreshBrow[i] -
 * LayerThreshBrow1[i]. Stage 0 is fixed at -15395 / 10776.
 */
#define EL_BROW_STAGES 15
#define EL_BROW_FEATURES 691
#define EL_BROW_CODES 256
#define EL_BROW_EVALUATED_STAGES 8
#define EL_BROW_WINDOW 25

OSTREL_EXPORT extern const int16_t ClassifieirValBrow[EL_BROW_FEATURES][EL_BROW_CODES];
OSTREL_EXPORT extern const int32_t FeaXYBrow[EL_BROW_FEATURES];
OSTREL_EXPORT extern const int32_t LayerThreshBrow[EL_BROW_STAGES];
OSTREL_EXPORT extern const int32_t LayerThreshBrow1[EL_BROW_STAGES];

/*
 * A brow cascade in the layout above, for tests and for evaluating tables
 * during training without rebuilding the library. stageEnds has stageCount + 1
 * entries; values has stageEnds[stageCount] rows of 256 int16; positions,
 * base and margin as FeaXYBrow, LayerThreshBrow and LayerThreshBrow1.
 */
typedef struct EyeLocatorBrowTables {
    const int32_t* stageEnds;
    int32_t stageCount;
    const int16_t* values;
    const int32_t* positions;
    const int32_t* base;
    const int32_t* margin;
} EyeLocatorBrowTables;

/* Makes the instance use `tables` (kept, not copied) in place of the built-in
 * ones; null restores the built-in tables. ENGINE_ERR_BAD_INPUT without an
 * instance, or for tables with a null pointer, no stage, stage ends that do
 * not start at 0 or decrease, or a position outside rows and columns 1..23. */
OSTREL_API OstrelStatus Ostrel_EyeLocator_SetBrowTables(ComponentHandle* handle, const EyeLocatorBrowTables* tables);

/* ---- Eye search primitives -------------------------------------------- */

/* Candidate box {x1, y1, x2, y2}; the overlap functions take x2 and y2 as the
 * last column and row. Same layout as int32[4]. */
typedef struct ELBox {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} ELBox;

#define EL_MAX_BOXES 2000        /* box array slots */
#define EL_BOX_LIMIT 1999        /* boxes counted at most */
#define EL_EXPANSION_LIMIT 30    /* expanded windows per scale image */
#define EL_OVERLAP_THRESHOLD 819 /* out of 1024 of the smaller box */

/* Eyes of one face {x, y, w, h} in `grey` (row stride `stride`, `height`
 * rows), using the instance's work image, code image and candidate arrays.
 * Outputs are -1 when not found (and the second pair -1 when only one eye was
 * found); also when the face's region leaves the image or exceeds the engine's
 * range. faceIndex is not read. 0, or ENGINE_ERR_NO_MEMORY when the region
 * buffer cannot be allocated, ENGINE_ERR_BAD_INPUT for an unprepared instance
 * or null pointers. */
OSTREL_API OstrelStatus detectEye(EyeLocatorInstance* instance, const uint8_t* grey, int32_t stride, int32_t height,
                                  int32_t faceIndex, int32_t x, int32_t y, int32_t w, int32_t h, int32_t* leftX,
                                  int32_t* leftY, int32_t* rightX, int32_t* rightY);

/* Grey = (4899 R + 9617 G + 1868 B + 8192) >> 14 through the instance's colour
 * tables. Source rows 3 * W bytes (rounded up to 4 when srcAlign), destination
 * rows W bytes (rounded up to 4 when dstAlign). The instance must be prepared. */
OSTREL_API void EL_RGB2Gray(const uint8_t* src, uint8_t* dst, const EyeLocatorInstance* instance, int32_t width,
                            int32_t height, int32_t srcAlign, int32_t dstAlign);

/* Bilinear resampling with 10-bit fractions of the crop to dw x dh. Rows are
 * written while the sample row is at most srcHeight - 2, columns 0 .. dw - 2;
 * the rest of the destination is left as it was. The Right variant produces
 * the mirror image. -1 for a null source or destination, else 0. The source
 * must hold two readable bytes past its last row (the mirror's first sample
 * and the plain upscaling's last one read there). */
OSTREL_API int32_t resampleBufferLeft(const uint8_t* src, int32_t stride, int32_t srcHeight, int32_t cropWidth,
                                      int32_t cropHeight, int32_t cropX, int32_t cropY, uint8_t* dst, int32_t dw,
                                      int32_t dh);
OSTREL_API int32_t resampleBufferRight(const uint8_t* src, int32_t stride, int32_t srcHeight, int32_t cropWidth,
                                       int32_t cropHeight, int32_t cropX, int32_t cropY, uint8_t* dst, int32_t dw,
                                       int32_t dh);
/* The whole w x h source: resampleBuffer*(src, w, h, w, h, 0, 0, dst, dw, dh). */
OSTREL_API int32_t ResizeImageLeft(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t dw, int32_t dh);
OSTREL_API int32_t ResizeImageRight(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t dw, int32_t dh);

/* LBP codes of the s x sh image into `code` (rows and columns 1 .. size - 2),
 * then the window scan (every 2 columns, every 3 rows, neighbours of accepted
 * windows at bx > 3 and by > 3 for up to 30 windows). Appends
 * {bx, by, bx + 25, by + 25} at boxes[*count], counting at most 1999 boxes;
 * returns the number counted by this call. `boxes` has EL_MAX_BOXES slots. */
OSTREL_API int32_t BrowInRegion(const EyeLocatorInstance* instance, const uint8_t* image, uint8_t* code, int32_t s,
                                int32_t sh, ELBox* boxes, int32_t* count, int32_t stages);
/* 1 when the window whose top-left code is at `p` passes stages 0 .. stages - 1
 * (instance null: built-in tables), else 0. */
OSTREL_API int32_t IsBrow(const EyeLocatorInstance* instance, const uint8_t* p, int32_t stages, int32_t stride);

/* Counts, per box with a non-zero flag, the other flagged boxes that overlap it
 * by at least threshold/1024 of the smaller box. */
OSTREL_API void FindOverlap(const ELBox* boxes, int32_t* counts, const uint8_t* flags, int32_t count, int32_t threshold);
/* The largest count (at least 0) and in *index its first occurrence (0 when
 * count is 0). */
OSTREL_API int32_t FindMaxOverlap(const int32_t* counts, int32_t count, int32_t* index);
/* 1 when a and b intersect (touching boxes do not), else 0. */
OSTREL_API int32_t FindOverlapRect(ELBox a, ELBox b);
/* Mean box (truncating) of the boxes overlapping `reference` by the rule of
 * FindOverlap, flags ignored; {0, 0, 0, 0} when none. */
OSTREL_API ELBox FindExpectEye(const ELBox* boxes, int32_t count, ELBox reference, int32_t threshold);
/* Among the instance's boxes other than *index with a positive count that do
 * not intersect `exclusion`, the first with the largest count: its index into
 * *index (-1 when none) and its count (0 when none). */
OSTREL_API int32_t FindSecondEye(const EyeLocatorInstance* instance, const int32_t* counts, int32_t count,
                                 int32_t* index, ELBox exclusion);

#ifdef __cplusplus
}
#endif

#endif
