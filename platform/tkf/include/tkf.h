/*
 * Stand-in for the device's imaging framework library (libtkf): the allocator,
 * the byte operations and the frame buffer record the engines use. It is
 * thread-safe; every function may be called from any thread.
 */
#ifndef TKF_H
#define TKF_H

#include <stdint.h>

#if defined(_WIN32)
#define TKF_API __declspec(dllexport)
#else
#define TKF_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Frame buffer record: twelve words. The pixel pointer (word 0) is
 * pointer-sized; the other words are 32-bit. Words 1-3, 5-7 and 11 are unused.
 */
typedef struct TKF_FRAMEBUFFERTYPE {
    void* pixels;          /* word 0: first pixel */
    int32_t word1;
    int32_t word2;
    int32_t word3;
    int32_t bytesPerLine;  /* word 4 */
    int32_t word5;
    int32_t word6;
    int32_t word7;
    int32_t width;         /* word 8 */
    int32_t height;        /* word 9 */
    int32_t bitsPerPixel;  /* word 10: 24 for packed R, G, B */
    int32_t word11;
} TKF_FRAMEBUFFERTYPE;

/* A block of `size` bytes, or null. Size 0 gives a block that may only be freed. */
TKF_API void* TKF_malloc(uint32_t size);
/* A zeroed block of count x size bytes, or null (also when the product overflows). */
TKF_API void* TKF_calloc(uint32_t count, uint32_t size);
/* Releases the block *pointer holds and sets *pointer to null; null is accepted. */
TKF_API void TKF_free(void** pointer);
TKF_API void TKF_memcpy(void* destination, const void* source, uint32_t count);
TKF_API void TKF_memset(void* destination, int value, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
