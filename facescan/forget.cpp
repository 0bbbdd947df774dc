// facescan forget [--db FILE] IMAGE...: clears everything stored for each image
// (its source id is its absolute path, as for add): the face store deletes its
// faces, then the rows the deletion left behind go, so the image can be added
// again.
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "cli.h"
#include "facecore/qfacedatabase.h"
#include "store_session.h"

namespace facescan {
namespace {

bool forgetImage(QFaceDataBase& store, const Argument& image)
{
    const QString sourceId = QFileInfo(image.text).absoluteFilePath();
    const QString path = quotedPath(image);
    QMutexLocker locker(store.lock());
    QList<qlonglong> rows;
    {
        QSqlQuery query(store.getDataBase());
        query.prepare(QStringLiteral("SELECT PIndex FROM Table3 WHERE FileName = ?"));
        query.addBindValue(QFaceDataBase::reverseString(sourceId));
        if (!query.exec()) {
            printError(QStringLiteral("cannot read the faces of %1").arg(path));
            return false;
        }
        while (query.next())
            rows.append(query.value(0).toLongLong());
    }
    store.setFaceDatabaseError(0);
    if (!store.deleteFileEntry(sourceId)) {
        printError(QStringLiteral("cannot forget %1: face store error %2").arg(path).arg(store.lasterror()));
        return false;
    }
    // The store keeps deleted faces as tombstone rows; the client deletes them.
    bool ok = true;
    QSqlQuery faceRow(store.getDataBase());
    QSqlQuery groupRow(store.getDataBase());
    faceRow.prepare(QStringLiteral("DELETE FROM Table3 WHERE PIndex = ?"));
    groupRow.prepare(QStringLiteral("DELETE FROM Table4 WHERE PIndex = ?"));
    for (qlonglong pindex : rows) {
        for (QSqlQuery* query : {&faceRow, &groupRow}) {
            query->bindValue(0, pindex);
            ok = query->exec() && ok;
        }
    }
    if (!ok)
        printError(QStringLiteral("cannot remove the deleted faces of %1").arg(path));
    printJson({{QStringLiteral("image"), image.text}, {QStringLiteral("faces"), rows.size()}});
    return ok;
}

} // namespace

int runForget(const Arguments& arguments)
{
    CommandLine cli("forget [--db FILE] [--thumbs DIR] IMAGE...");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 1))
        return kExitUsage;
    const QList<Argument> images = cli.positional();
    const QString dbPath = cli.databasePath();
    return withStore(dbPath, [&](QFaceDataBase& store) {
        int status = kExitOk;
        for (const Argument& image : images)
            if (!forgetImage(store, image))
                status = kExitFailed;
        return status;
    });
}

} // namespace facescan
