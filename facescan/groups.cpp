// The facescan commands on whole groups, over the public face API (face ids
// are a person's name, or "Untitled:" and a group's person id):
//   groups [named|unnamed|all]   the rows of the group model of that type,
//                                {"faceId": ..., "faces": N, "thumbnail": ...}
//   name FACEID NAME             renames the group (a name another group has
//                                merges the two; "" takes the name away) and
//                                prints its line as groups does
//   represent FACEID IMAGE       makes the group's face in IMAGE its
//                                representative and prints its line
#include <memory>

#include <QFileInfo>

#include "cli.h"
#include "database_session.h"
#include "kwfacedatabase_p.h"
#include "facehub/facegroupmodel.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacegroup.h"

namespace facescan {
namespace {

const QString kUntitled = QStringLiteral("Untitled:");

QJsonObject groupLine(const QString& faceId, int faces, const QString& thumbnail)
{
    return {{QStringLiteral("faceId"), faceId},
            {QStringLiteral("faces"), faces},
            {QStringLiteral("thumbnail"), thumbnail.isEmpty() ? QJsonValue() : QJsonValue(thumbnail)}};
}

// Prints the group's line as the group model reads it now; false (nothing
// printed) when the face id names no group.
bool printGroup(KwFaceDatabase& db, const QString& faceId)
{
    std::unique_ptr<FaceGroupModel> model(db.faceGroups(KwFaceDatabase::AllGroups));
    QString thumbnail;
    int faces = 0;
    if (!model->retrieveDetails(faceId, thumbnail, faces))
        return false;
    printJson(groupLine(faceId, faces, thumbnail));
    return true;
}

} // namespace

int runGroups(const Arguments& arguments)
{
    CommandLine cli("groups [--db FILE] [--thumbs DIR] [named|unnamed|all]");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 0, 1))
        return kExitUsage;
    const QString which = cli.positional().isEmpty() ? QStringLiteral("all") : cli.positional().first().text;
    KwFaceDatabase::FaceGroupType type = KwFaceDatabase::AllGroups;
    if (which == QLatin1String("named"))
        type = KwFaceDatabase::NamedGroups;
    else if (which == QLatin1String("unnamed"))
        type = KwFaceDatabase::UnnamedGroups;
    else if (which != QLatin1String("all"))
        return cli.usageError(QStringLiteral("not a group type: %1").arg(quotedPath(which)));
    return withDatabase(cli, KwFaceDatabase::ReadOnly, [&](KwFaceDatabase& db, FileThumbnailer&) {
        std::unique_ptr<FaceGroupModel> model(db.faceGroups(type));
        for (int row = 0; row < model->rowCount(); ++row) {
            const auto cell = [&](int column) { return model->data(model->index(row, column)); };
            printJson(groupLine(cell(0).toString(), cell(1).toInt(), cell(2).toString()));
        }
        return kExitOk;
    });
}

int runName(const Arguments& arguments)
{
    CommandLine cli("name [--db FILE] [--thumbs DIR] FACEID NAME");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 2, 2))
        return kExitUsage;
    const QString faceId = cli.positional().at(0).text;
    const QString name = cli.positional().at(1).text;
    if (name.startsWith(kUntitled))
        return cli.usageError(QStringLiteral("a name cannot begin with \"Untitled:\": %1").arg(quotedPath(name)));
    return withDatabase(cli, [&](KwFaceDatabase& db, FileThumbnailer&) {
        const bool exists = hasGroup(db, faceId);
        resetStoreError(db);
        KwFaceGroup group = db.faceGroup(faceId);
        group.setFaceId(name);
        // Renamed: the group carries the name; unnamed: "Untitled:" and its id.
        const QString now = group.faceId();
        const bool renamed = name.isEmpty() ? now.startsWith(kUntitled) : now == name;
        if (!renamed || !storeError(db).isEmpty() || !printGroup(db, now)) {
            printStoreError(db, QStringLiteral("cannot rename %1 to %2").arg(quotedPath(faceId), quotedPath(name)),
                            exists ? QStringLiteral("the face library refused it") : QStringLiteral("no such group"));
            return kExitFailed;
        }
        return kExitOk;
    });
}

int runRepresent(const Arguments& arguments)
{
    CommandLine cli("represent [--db FILE] [--thumbs DIR] FACEID IMAGE");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 2, 2))
        return kExitUsage;
    const QString faceId = cli.positional().at(0).text;
    const Argument image = cli.positional().at(1);
    return withDatabase(cli, [&](KwFaceDatabase& db, FileThumbnailer&) {
        resetStoreError(db);
        KwFaceGroup group = db.faceGroup(faceId);
        // The API chooses by thumbnail path: that of the group's face in IMAGE.
        const QString thumbnail = group.faceRegion(QFileInfo(image.text).absoluteFilePath()).thumbnailPath();
        if (thumbnail.isEmpty()) {
            printStoreError(db, QStringLiteral("cannot choose the representative of %1").arg(quotedPath(faceId)),
                            QStringLiteral("no face of it with a thumbnail in %1").arg(quotedPath(image)));
            return kExitFailed;
        }
        // Only a stored choice is announced: the thumbnail alone may have been
        // the group's already (its newest face's).
        bool stored = false;
        const QMetaObject::Connection announced = QObject::connect(
            KwFaceDatabaseAccess::d(db), &FaceDatabasePrivate::groupsUpdated, [&stored] { stored = true; });
        group.setRepresentativeFaceThumbnail(thumbnail);
        QObject::disconnect(announced);
        // A write the store refused is no success, whatever the group reads.
        if (!stored || !storeError(db).isEmpty() || group.representativeFaceThumbnail() != thumbnail ||
            !printGroup(db, faceId)) {
            printStoreError(db, QStringLiteral("cannot choose the representative of %1").arg(quotedPath(faceId)),
                            QStringLiteral("the face library refused it"));
            return kExitFailed;
        }
        return kExitOk;
    });
}

} // namespace facescan
