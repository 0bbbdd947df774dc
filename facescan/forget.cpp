// The facescan commands that clear references, over the public face API;
// each prints what was cleared, and the file thumbnailer deletes the cleared
// faces' thumbnails from its folder:
//   forget IMAGE...            everything stored for each image (its source id
//                              is its absolute path, as for add):
//                              {"image": ..., "faces": N, "groupsUpdated": [...],
//                               "groupsRemoved": [...]}
//   forget-group FACEID        a whole group with all its faces:
//                              {"faceId": ..., "faces": N, "images": [...]}
//   forget-face IMAGE FACEID   the group's faces in one image:
//                              {"image": ..., "faceId": ..., "faces": N,
//                               "groupRemoved": true|false}
// A clearing the database refuses (no such group, no face of it in the image,
// a failed statement) changes nothing and is an error that says why, in
// SQLite's words when a statement failed. A clearing whose last step, the
// deletion of the cleared rows, is refused still prints its line, and an
// error line says that the rows stay (the next forget of the image deletes
// them); the exit status is 1.
#include <QFileInfo>
#include <QJsonArray>
#include <QObject>
#include <QRect>

#include "cli.h"
#include "database_session.h"
#include "kwfacedatabase_p.h"
#include "facehub/kwfacedatabase.h"

namespace facescan {
namespace {

// What one clearing announced on the database's notification bus.
class ClearingLog
{
public:
    explicit ClearingLog(KwFaceDatabase& db)
    {
        FaceDatabasePrivate* bus = KwFaceDatabaseAccess::d(db);
        connections << QObject::connect(bus, &FaceDatabasePrivate::faceRemoved,
                                        [this](const QString&, const QString& sourceId, const QList<QRect>& rects) {
                                            ++announced;
                                            faces = rects.size();
                                            if (!images.contains(sourceId))
                                                images << sourceId;
                                        });
        connections << QObject::connect(bus, &FaceDatabasePrivate::groupsUpdated,
                                        [this](const QStringList& ids) { updated += ids; });
        connections << QObject::connect(bus, &FaceDatabasePrivate::groupsRemoved, [this](const QStringList& ids) {
            removed += ids;
            done = true;
        });
    }
    ~ClearingLog()
    {
        for (const QMetaObject::Connection& c : connections)
            QObject::disconnect(c);
    }

    bool done = false;  // every clearing that went through ends with groupsRemoved
    int announced = 0;  // faceRemoved notifications
    int faces = 0;      // rectangles the last one carried
    QStringList images, updated, removed;

private:
    QList<QMetaObject::Connection> connections;
};

QJsonArray unique(const QStringList& ids)
{
    QStringList seen;
    for (const QString& id : ids)
        if (!seen.contains(id))
            seen << id;
    return QJsonArray::fromStringList(seen);
}

QString sourceOf(const Argument& image) { return QFileInfo(image.text).absoluteFilePath(); }

// After a clearing went through: false, with an error line, when its last
// step, deleting the cleared rows, was refused.
bool rowsDeleted(KwFaceDatabase& db, const QString& what)
{
    const QString sqlite = storeError(db);
    if (sqlite.isEmpty())
        return true;
    printError(QStringLiteral("forgot %1, but its cleared rows could not be deleted and stay until it is forgotten "
                              "again: %2").arg(quotedPath(what), sqlite));
    return false;
}

} // namespace

int runForget(const Arguments& arguments)
{
    CommandLine cli("forget [--db FILE] [--thumbs DIR] IMAGE...");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 1))
        return kExitUsage;
    const QList<Argument> images = cli.positional();
    return withDatabase(cli, [&](KwFaceDatabase& db, FileThumbnailer&) {
        int status = kExitOk;
        for (const Argument& image : images) {
            ClearingLog log(db);
            resetStoreError(db);
            db.clearSourceReferences(sourceOf(image));
            if (!log.done) {
                printStoreError(db, QStringLiteral("cannot forget %1").arg(quotedPath(image)),
                                QStringLiteral("the face library refused it"));
                status = kExitFailed;
                continue;
            }
            printJson({{QStringLiteral("image"), image.text},
                       {QStringLiteral("faces"), log.announced},
                       {QStringLiteral("groupsUpdated"), unique(log.updated)},
                       {QStringLiteral("groupsRemoved"), unique(log.removed)}});
            if (!rowsDeleted(db, image.text))
                status = kExitFailed;
        }
        return status;
    });
}

int runForgetGroup(const Arguments& arguments)
{
    CommandLine cli("forget-group [--db FILE] [--thumbs DIR] FACEID");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 1, 1))
        return kExitUsage;
    const QString faceId = cli.positional().first().text;
    return withDatabase(cli, [&](KwFaceDatabase& db, FileThumbnailer&) {
        const bool exists = hasGroup(db, faceId);
        ClearingLog log(db);
        resetStoreError(db);
        db.clearFaceReferences(faceId);
        if (!log.done) {
            printStoreError(db, QStringLiteral("cannot forget %1").arg(quotedPath(faceId)),
                            exists ? QStringLiteral("the face library refused it") : QStringLiteral("no such group"));
            return kExitFailed;
        }
        printJson({{QStringLiteral("faceId"), faceId},
                   {QStringLiteral("faces"), log.announced},
                   {QStringLiteral("images"), QJsonArray::fromStringList(log.images)}});
        return rowsDeleted(db, faceId) ? kExitOk : kExitFailed;
    });
}

int runForgetFace(const Arguments& arguments)
{
    CommandLine cli("forget-face [--db FILE] [--thumbs DIR] IMAGE FACEID");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 2, 2))
        return kExitUsage;
    const Argument image = cli.positional().at(0);
    const QString faceId = cli.positional().at(1).text;
    return withDatabase(cli, [&](KwFaceDatabase& db, FileThumbnailer&) {
        const bool exists = hasGroup(db, faceId);
        ClearingLog log(db);
        resetStoreError(db);
        db.clearFaceReference(sourceOf(image), faceId);
        if (!log.done) {
            printStoreError(db, QStringLiteral("cannot forget %1 in %2").arg(quotedPath(faceId), quotedPath(image)),
                            exists ? QStringLiteral("no face of the group in the image") : QStringLiteral("no such group"));
            return kExitFailed;
        }
        printJson({{QStringLiteral("image"), image.text},
                   {QStringLiteral("faceId"), faceId},
                   {QStringLiteral("faces"), log.faces},
                   {QStringLiteral("groupRemoved"), log.removed.contains(faceId)}});
        return rowsDeleted(db, image.text) ? kExitOk : kExitFailed;
    });
}

} // namespace facescan
