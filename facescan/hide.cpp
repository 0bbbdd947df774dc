// facescan hide [--db FILE] [--thumbs DIR] IMAGE X1 Y1 X2 Y2: hides the stored
// face of IMAGE at that rectangle (inclusive corners, in the pixels of the
// upright image at full size, as detect and add print them): the face store
// marks the first visible face of the image that the rectangle overlaps
// closely enough. Hiding is not announced and reports nothing back.
#include <QFileInfo>

#include "cli.h"
#include "database_session.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfaceregion.h"
#include "imagedecode.h"

namespace facescan {

int runHide(const Arguments& arguments)
{
    CommandLine cli("hide [--db FILE] [--thumbs DIR] IMAGE X1 Y1 X2 Y2");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 5, 5))
        return kExitUsage;
    const QList<Argument> args = cli.positional();
    int corners[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        corners[i] = args[i + 1].text.toInt(&ok);
        if (!ok)
            return cli.usageError(QStringLiteral("not a coordinate: %1").arg(quotedPath(args[i + 1])));
    }
    const QRect rect(QPoint(corners[0], corners[1]), QPoint(corners[2], corners[3]));
    if (!rect.isValid())
        return cli.usageError(QStringLiteral("X2 and Y2 must not be less than X1 and Y1"));
    const Argument& image = args[0];
    QSize size;
    QString error;
    if (!uprightSize(image.bytes, &size, &error)) {
        printError(QStringLiteral("cannot read image %1: %2").arg(quotedPath(image), error));
        return kExitFailed;
    }
    return withDatabase(cli, [&](KwFaceDatabase& db, FileThumbnailer&) {
        // The source id is the image's absolute path, as add stores it.
        KwFaceRegion region(db, QFileInfo(image.text).absoluteFilePath(), size, rect, QString());
        region.hide();
        printJson({{QStringLiteral("image"), image.text},
                   {QStringLiteral("face"), jsonRect(rect)},
                   {QStringLiteral("imageSize"), jsonSize(size)}});
        return kExitOk;
    });
}

} // namespace facescan
