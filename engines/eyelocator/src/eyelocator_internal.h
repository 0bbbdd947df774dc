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
};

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
