// The arguments by which a facescan command names one stored face: IMAGE and
// the corners X1 Y1 X2 Y2 (inclusive, in the pixels of the upright image at
// full size, as detect and add print them).
#ifndef FACESCAN_FACEARGS_H
#define FACESCAN_FACEARGS_H

#include <QList>
#include <QRect>
#include <QSize>

#include "cli.h"

namespace facescan {

struct FaceArgument {
    Argument image;
    QRect rect;      // inclusive corners, in the pixels of an image of fileSize
    QSize fileSize;  // the upright image's size at full resolution
};

// Reads IMAGE X1 Y1 X2 Y2 from args[first] on. kExitOk with `out` filled;
// kExitUsage (the usage printed) for corners that are no numbers or are
// crossed; kExitFailed (an error line printed) when the image cannot be read.
int parseFaceArgument(const CommandLine& cli, const QList<Argument>& args, int first, FaceArgument* out);

} // namespace facescan

#endif
