//
//  W A R N I N G
//  -------------
//
// This file is not part of the facecore API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
/*
 * Frame records for the engines from Qt images (internal to the face library).
 */
#ifndef FACECORE_ENGINEFRAME_H
#define FACECORE_ENGINEFRAME_H

#include <QImage>

#include "tkf.h"

namespace facecore {

/*
 * The image as the engines read it: RGB888 (converted with default flags when
 * it is in another format) with rows of 3 x width bytes rounded up to a
 * multiple of 4. An RGB888 image already laid out so is returned as it is (a
 * shared copy, no pixel copy); one with another line stride is copied. Null
 * when the conversion fails.
 */
QImage engineRgb888(const QImage& image);

/*
 * Input record over the image's own pixel memory (constBits(): a shared image
 * is not detached), bytes per line, width, height and 24 bits per pixel; the
 * output record the same with a null pixel pointer. Every other word 0.
 */
void fillFrames(const QImage& rgb888, TKF_FRAMEBUFFERTYPE* input, TKF_FRAMEBUFFERTYPE* output);

}  // namespace facecore

#endif
