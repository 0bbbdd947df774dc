// facescan hide [--db FILE] [--thumbs DIR] IMAGE X1 Y1 X2 Y2: hides the stored
// face of IMAGE at that rectangle (inclusive corners, in the pixels of the
// upright image at full size, as detect and add print them): the face store
// marks the first visible face of the image that the rectangle overlaps
// closely enough. Hiding is not announced and reports nothing back; a
// statement the store refused is an error in SQLite's words.
#include <QFileInfo>

#include "cli.h"
#include "database_session.h"
#include "faceargs.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfaceregion.h"

namespace facescan {

int runHide(const Arguments& arguments)
{
    CommandLine cli("hide [--db FILE] [--thumbs DIR] IMAGE X1 Y1 X2 Y2");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 5, 5))
        return kExitUsage;
    FaceArgument face;
    if (const int status = parseFaceArgument(cli, cli.positional(), 0, &face))
        return status;
    const Argument& image = face.image;
    const QRect rect = face.rect;
    const QSize size = face.fileSize;
    return withDatabase(cli, [&](KwFaceDatabase& db, FileThumbnailer&) {
        // The source id is the image's absolute path, as add stores it.
        KwFaceRegion region(db, QFileInfo(image.text).absoluteFilePath(), size, rect, QString());
        resetStoreError(db);
        region.hide();
        const QString sqlite = storeError(db);
        if (!sqlite.isEmpty()) {
            printError(QStringLiteral("cannot hide the face of %1: %2").arg(quotedPath(image), sqlite));
            return kExitFailed;
        }
        printJson({{QStringLiteral("image"), image.text},
                   {QStringLiteral("face"), jsonRect(rect)},
                   {QStringLiteral("imageSize"), jsonSize(size)}});
        return kExitOk;
    });
}

} // namespace facescan
