/*
 * Checks the four corners before it opens the image, so a mistyped coordinate is reported as a
 * usage error without touching the file.
 */
#include "faceargs.h"

#include "imagedecode.h"

namespace facescan {

int parseFaceArgument(const CommandLine& cli, const QList<Argument>& args, int first, FaceArgument* out)
{
    int corners[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        corners[i] = args[first + 1 + i].text.toInt(&ok);
        if (!ok)
            return cli.usageError(QStringLiteral("not a coordinate: %1").arg(quotedPath(args[first + 1 + i])));
    }
    out->rect = QRect(QPoint(corners[0], corners[1]), QPoint(corners[2], corners[3]));
    // Corners are inclusive, so X1 = X2 = 5 is a valid face one pixel wide, while X1 = 5 with X2 =
    // 4 is refused.
    if (!out->rect.isValid())
        return cli.usageError(QStringLiteral("X2 and Y2 must not be less than X1 and Y1"));
    out->image = args[first];
    QString error;
    if (!uprightSize(out->image.bytes, &out->fileSize, &error)) {
        printError(QStringLiteral("cannot read image %1: %2").arg(quotedPath(out->image), error));
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace facescan
