// facescan assign [--db FILE] [--thumbs DIR] IMAGE X1 Y1 X2 Y2 NAME: reassigns
// the stored face of IMAGE at that rectangle (corners as hide takes them) to
// NAME, over the public face API (KwFaceRegion::setFaceId): a person's name
// (new, or another group's, whose group the face then joins), "Untitled:" and
// an existing group's person id (the face joins that group), or "" (a group
// of its own). Prints the face with its new face ids:
//   {"image": ..., "face": [x1, y1, x2, y2], "faceIds": [...], "confirmed": ...}
#include <memory>

#include <QFileInfo>
#include <QJsonArray>

#include "cli.h"
#include "database_session.h"
#include "detect.h"
#include "faceargs.h"
#include "facecore/qfacedatabase.h"
#include "facehub/facegroupmodel.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacegroup.h"
#include "faceregiondata.h"

namespace facescan {
namespace {

const QString kUntitled = QStringLiteral("Untitled:");

// The region of the stored face of sourceId that the rectangle (in pixels of
// an image of fileSize) names, by the store's overlap rule: each group's face
// in that source is compared. False when none matches.
bool findStoredFace(KwFaceDatabase& db, const QString& sourceId, const QRect& rect, const QSize& fileSize,
                    KwFaceRegion* found)
{
    std::unique_ptr<FaceGroupModel> groups(db.faceGroups(KwFaceDatabase::AllGroups));
    for (int row = 0; row < groups->rowCount(); ++row) {
        const KwFaceRegion region =
            db.faceGroup(groups->data(groups->index(row, 0)).toString()).faceRegion(sourceId);
        const QSize stored = region.sourceImageSize();
        if (!region.faceRect().isValid() || stored.isEmpty())
            continue;
        if (QFaceDataBase::overlapMatches(mapToFile(region.faceRect(), stored, fileSize), rect)) {
            *found = region;
            return true;
        }
    }
    return false;
}

} // namespace

int runAssign(const Arguments& arguments)
{
    CommandLine cli("assign [--db FILE] [--thumbs DIR] IMAGE X1 Y1 X2 Y2 NAME");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 6, 6))
        return kExitUsage;
    FaceArgument face;
    if (const int status = parseFaceArgument(cli, cli.positional(), 0, &face))
        return status;
    const QString name = cli.positional().at(5).text;
    return withDatabase(cli, [&](KwFaceDatabase& db, FileThumbnailer&) {
        const QString sourceId = QFileInfo(face.image.text).absoluteFilePath();
        KwFaceRegion region;
        if (!findStoredFace(db, sourceId, face.rect, face.fileSize, &region)) {
            printError(QStringLiteral("no stored face of %1 at that rectangle").arg(quotedPath(face.image)));
            return kExitFailed;
        }
        const QString before = KwFaceRegionAccess::constData(region)->faceIds.value(0);
        region.setFaceId(name);
        const QStringList ids = KwFaceRegionAccess::constData(region)->faceIds;
        const QString now = ids.value(0);
        // Done when the face carries the name, is in an unnamed group (for
        // ""), or moved into the group named by "Untitled:" (or was in it).
        const bool done = name.isEmpty() ? now.startsWith(kUntitled)
                          : name.startsWith(kUntitled) ? now != before || before == name
                                                       : now == name;
        if (!done) {
            printError(QStringLiteral("cannot assign the face to %1 (no such group?)").arg(quotedPath(name)));
            return kExitFailed;
        }
        printJson({{QStringLiteral("image"), face.image.text},
                   {QStringLiteral("face"), jsonRect(mapToFile(region.faceRect(), region.sourceImageSize(),
                                                               face.fileSize))},
                   {QStringLiteral("faceIds"), QJsonArray::fromStringList(ids)},
                   {QStringLiteral("confirmed"), region.isConfirmed()}});
        return kExitOk;
    });
}

} // namespace facescan
