// facescan assign [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE X1 Y1 X2 Y2
// NAME: reassigns the stored face of IMAGE at that rectangle (corners as hide
// takes them) to NAME, over the public face API (KwFaceRegion::setFaceId): a
// person's name (new, or another group's, whose group the face then joins),
// "Untitled:" and an existing group's person id (the face joins that group),
// or "" (a group of its own). A face not stored yet is stored at that
// rectangle first and given NAME, by the recogniser's request with the
// caller's image and a face id. Prints the face as it is stored afterwards,
// with the face ids it ended in and its stored confirmation:
//   {"image": ..., "face": [x1, y1, x2, y2], "faceIds": [...], "confirmed": ...}
// Joining a single-face group ("Untitled:-N") forms a new group: the face
// ids printed then name that group, not the one given.
#include <memory>

#include <QFileInfo>
#include <QJsonArray>

#include "cli.h"
#include "database_session.h"
#include "detect.h"
#include "faceargs.h"
#include "facecore/qfacedatabase.h"
#include "facehub/facegroupmodel.h"
#include "facehub/faceregionmodel.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacegroup.h"
#include "faceregiondata_p.h"
#include "facehub/kwfacerecognizer.h"
#include "recognition.h"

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

// The confirmation of the stored face of sourceId at rect (the store's
// rectangle) as the group's region model lists it, from the stored row. The
// region value itself reads unconfirmed for an unnamed group's face.
bool storedConfirmation(KwFaceDatabase& db, const QString& faceId, const QString& sourceId, const QRect& rect)
{
    std::unique_ptr<FaceRegionModel> faces(db.faceGroup(faceId).faces());
    for (int row = 0; row < faces->rowCount(); ++row) {
        const auto cell = [&](int column) { return faces->data(faces->index(row, column)); };
        if (cell(0).toString() == sourceId && cell(2).toRect() == rect)
            return cell(4).toString() == QLatin1String("Confirmed");
    }
    return false;
}

// The face of face.image at face.rect, not stored yet, stored and given the
// face id name by the recogniser; false (an error line printed) when it
// could not be stored.
bool storeAndAssign(KwFaceDatabase& db, const FaceArgument& face, const QString& sourceId, const QString& name,
                    int waitSeconds, KwFaceRegion* region)
{
    QImage decoded;
    QSize fileSize;
    if (!decodeForRecognizer(face.image, &decoded, &fileSize))
        return false;
    const QRect rect = mapToFile(face.rect, fileSize, decoded.size());
    KwFaceRecognizer recognizer(db);
    RecognizedAnswer answer;
    const bool answered = awaitRecognized(recognizer, sourceId, face.image, waitSeconds,
                                          [&] { recognizer.processFaces(sourceId, decoded, rect, name); }, &answer);
    drainRecognizer(recognizer);
    if (!answered)
        return false;
    if (answer.regions.isEmpty()) {
        printError(QStringLiteral("no stored face of %1 at that rectangle, and none could be stored there")
                       .arg(quotedPath(face.image)));
        return false;
    }
    *region = answer.regions.first();
    return true;
}

} // namespace

int runAssign(const Arguments& arguments)
{
    CommandLine cli("assign [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE X1 Y1 X2 Y2 NAME");
    cli.addDatabaseOptions();
    addWaitOption(cli);
    int waitSeconds = 0;
    if (!cli.parse(arguments, 6, 6) || !waitOption(cli, &waitSeconds))
        return kExitUsage;
    FaceArgument face;
    if (const int status = parseFaceArgument(cli, cli.positional(), 0, &face))
        return status;
    const QString name = cli.positional().at(5).text;
    return withDatabase(cli, [&](KwFaceDatabase& db, FileThumbnailer&) {
        const QString sourceId = QFileInfo(face.image.text).absoluteFilePath();
        KwFaceRegion region;
        QString before;
        const bool target = name.isEmpty() || !name.startsWith(kUntitled) || hasGroup(db, name);
        resetStoreError(db);
        if (findStoredFace(db, sourceId, face.rect, face.fileSize, &region)) {
            before = KwFaceRegionAccess::constData(region)->faceIds.value(0);
            region.setFaceId(name);
        } else {
            // "Untitled:" names an existing group only: nothing is stored for
            // a group that is not there.
            if (!target) {
                printError(QStringLiteral("cannot assign the face to %1 (no such group)").arg(quotedPath(name)));
                return kExitFailed;
            }
            if (!storeAndAssign(db, face, sourceId, name, waitSeconds, &region))
                return kExitFailed;
        }
        // The face as it is stored now: joining a single-face group forms a
        // new group, so the id given may be gone; the confirmation is the
        // stored row's.
        KwFaceRegion stored;
        if (!findStoredFace(db, sourceId, face.rect, face.fileSize, &stored)) {
            printStoreError(db, QStringLiteral("cannot assign the face to %1").arg(quotedPath(name)),
                            QStringLiteral("the face is no longer stored"));
            return kExitFailed;
        }
        const QStringList ids = KwFaceRegionAccess::constData(stored)->faceIds;
        const QString now = ids.value(0);
        // Done when the face carries the name, is in an unnamed group (for
        // ""), or moved into the group named by "Untitled:" (or was in it).
        const bool done = name.isEmpty() ? now.startsWith(kUntitled)
                          : name.startsWith(kUntitled) ? now != before || before == name
                                                       : now == name;
        if (!done) {
            printStoreError(db, QStringLiteral("cannot assign the face to %1").arg(quotedPath(name)),
                            target ? QStringLiteral("the face library refused it") : QStringLiteral("no such group"));
            return kExitFailed;
        }
        printJson({{QStringLiteral("image"), face.image.text},
                   {QStringLiteral("face"), jsonRect(mapToFile(stored.faceRect(), stored.sourceImageSize(),
                                                               face.fileSize))},
                   {QStringLiteral("faceIds"), QJsonArray::fromStringList(ids)},
                   {QStringLiteral("confirmed"), storedConfirmation(db, now, sourceId, stored.faceRect())}});
        return kExitOk;
    });
}

} // namespace facescan
