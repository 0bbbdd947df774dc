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
// a failed deletion) changes nothing and is an error.
#include <QFileInfo>
#include <QJsonArray>
#include <QObject>
#include <QRect>

#include "cli.h"
#include "database_session.h"
#include "facedatabaseprivate.h"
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
            db.clearSourceReferences(sourceOf(image));
            if (!log.done) {
                printError(QStringLiteral("cannot forget %1").arg(quotedPath(image)));
                status = kExitFailed;
                continue;
            }
            printJson({{QStringLiteral("image"), image.text},
                       {QStringLiteral("faces"), log.announced},
                       {QStringLiteral("groupsUpdated"), unique(log.updated)},
                       {QStringLiteral("groupsRemoved"), unique(log.removed)}});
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
        ClearingLog log(db);
        db.clearFaceReferences(faceId);
        if (!log.done) {
            printError(QStringLiteral("cannot forget %1 (no such group?)").arg(quotedPath(faceId)));
            return kExitFailed;
        }
        printJson({{QStringLiteral("faceId"), faceId},
                   {QStringLiteral("faces"), log.announced},
                   {QStringLiteral("images"), QJsonArray::fromStringList(log.images)}});
        return kExitOk;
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
        ClearingLog log(db);
        db.clearFaceReference(sourceOf(image), faceId);
        if (!log.done) {
            printError(QStringLiteral("cannot forget %1 in %2 (no such face?)").arg(quotedPath(faceId), quotedPath(image)));
            return kExitFailed;
        }
        printJson({{QStringLiteral("image"), image.text},
                   {QStringLiteral("faceId"), faceId},
                   {QStringLiteral("faces"), log.faces},
                   {QStringLiteral("groupRemoved"), log.removed.contains(faceId)}});
        return kExitOk;
    });
}

} // namespace facescan
