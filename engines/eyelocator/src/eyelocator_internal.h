/* Eye locator internals shared by the component, the eye search and the tests. */
#ifndef OSTREL_EYELOCATOR_INTERNAL_H
#define OSTREL_EYELOCATOR_INTERNAL_H

#include "ostrel/eyelocator.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The engine instance (handle word 0), allocated zeroed by EyeLocator_Create. */
struct EyeLocatorInstance {
    uint8_t* grey;             /* W x H grey pixels of the frame */
    uint8_t* work;             /* resampled region of the current scale */
    uint8_t* code;             /* LBP codes of the current scale image */
    int32_t width;             /* EL_CFG_WIDTH */
    int32_t height;            /* EL_CFG_HEIGHT */
    int32_t faceCount;         /* EL_CFG_FACE_COUNT; after Process the pairs found */
    const FaceRect* faceRects; /* the caller's array, kept */
    int32_t* colourTables;     /* blue, green, red: 3 x 256 */
    ELBox* boxes;              /* EL_MAX_BOXES candidate boxes, frame pixels */
    int32_t* overlapCounts;    /* EL_MAX_BOXES */
    EyePair* eyePairs;         /* one slot per prepared face */
    uint8_t* boxFlags;         /* EL_MAX_BOXES */

    /* What the buffers were prepared for; Process refuses anything else. */
    int32_t prepared;
    int32_t preparedWidth;
    int32_t preparedHeight;
    int32_t preparedCount;
    uint32_t workBytes; /* size of the work image */
    uint32_t codeBytes; /* size of the code image */

    const EyeLocatorBrowTables* browTables; /* null: the built-in cascade */
    /* Eye search of one face; null: detectEye. Tests replace it. */
    OstrelStatus (*eyeSearch)(EyeLocatorInstance*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t, int32_t, int32_t*, int32_t*, int32_t*, int32_t*);
};

/* Rows and columns of a face's search region. */
typedef struct ELRegion {
    int32_t margin; /* m */
    int32_t top;
    int32_t bottom;  /* last row, inclusive */
    int32_t width;   /* regW */
    int32_t height;  /* regH */
    int32_t left[2]; /* first column of pass 0 (plain) and pass 1 (mirrored) */
} ELRegion;

/* The region of face {x, y, w} in an image of `stride` x `height` bytes; 1 when
 * every byte both passes copy lies inside the image and the sides suit the
 * 32-bit scale arithmetic, else 0 (no eyes for that face). */
int32_t el_face_region(int32_t stride, int32_t height, int32_t x, int32_t y, int32_t w, ELRegion* region);

/* Copies the rows of the region for pass 0 or 1 into `buffer` (width x height
 * bytes, row-major). */
void el_copy_region(const uint8_t* grey, int32_t stride, const ELRegion* region, int32_t pass, uint8_t* buffer);

/* A window {bx, by, ...} of the scale image of width s and scale factor f
 * (12.20 fixed point) in frame pixels, for pass 0 (plain) or 1 (mirrored) of
 * a region whose first column is `left` and first row `top`. */
ELBox el_frame_box(int32_t pass, int32_t left, int32_t top, int32_t s, int32_t f, ELBox window);

/* Clusters the instance's first `count` boxes into eye points {lx, ly, rx, ry}
 * for a face at row y of width w and height h: all -1 when no eye is found,
 * the second pair -1 when only one is. */
void el_pair_eyes(EyeLocatorInstance* instance, int32_t count, int32_t y, int32_t w, int32_t h, int32_t eyes[4]);

/* Both eyes found and |ry - ly| <= (3 (rx - lx)) / 5. */
int32_t el_plausible_pair(int32_t lx, int32_t ly, int32_t rx, int32_t ry);

/* Colour table offsets inside colourTables. */
enum { EL_BLUE_TABLE = 0, EL_GREEN_TABLE = 256, EL_RED_TABLE = 512 };

/* Largest scale image: the widest scale width, at most as high as wide. */
#define EL_MAX_SCALE_WIDTH 120
#define EL_MAX_SCALE_BYTES (EL_MAX_SCALE_WIDTH * EL_MAX_SCALE_WIDTH)
/* The scale arithmetic is 32-bit: region sides must stay below 2^11. */
#define EL_MAX_REGION_SIDE 2047
/* Bytes the resamplers may read past a region's last row. */
#define EL_REGION_PADDING 2

/* The built-in cascade (embedded tables plus the fixed stage ends). */
const EyeLocatorBrowTables* el_builtin_brow_tables(void);

#ifdef __cplusplus
}
#endif

#endif
