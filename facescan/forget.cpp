// facescan forget [--db FILE] IMAGE...: clears everything stored for each image
// (its source id is its absolute path, as for add): the face store deletes its
// faces, then the rows the deletion left behind go, so the image can be added
// again.
#include <stdio.h>

#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "commands.h"
#include "edit_commands.h"
#include "facecore/qfacedatabase.h"
#include "json.h"
#include "store_session.h"

namespace facescan {
namespace {

bool forgetImage(QFaceDataBase& store, const QString& path)
{
    const QString sourceId = QFileInfo(path).absoluteFilePath();
    QMutexLocker locker(store.lock());
    QList<qlonglong> rows;
    {
        QSqlQuery query(store.getDataBase());
        query.prepare(QStringLiteral("SELECT PIndex FROM Table3 WHERE FileName = ?"));
        query.addBindValue(QFaceDataBase::reverseString(sourceId));
        if (!query.exec()) {
            printError(QStringLiteral("cannot read the faces of '%1'").arg(path));
            return false;
        }
        while (query.next())
            rows.append(query.value(0).toLongLong());
    }
    store.setFaceDatabaseError(0);
    if (!store.deleteFileEntry(sourceId)) {
        printError(QStringLiteral("cannot forget '%1': %2").arg(path, storeError(store)));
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
        printError(QStringLiteral("cannot remove the deleted faces of '%1'").arg(path));
    printLine("{\"image\": " + jsonString(path) + ", \"faces\": " + QByteArray::number(rows.size()) + "}");
    return ok;
}

} // namespace

int runForget(const QStringList& arguments)
{
    QStringList args = arguments;
    QString dbPath;
    if (!takeDatabaseOption(&args, &dbPath) || args.isEmpty()) {
        fprintf(stderr, "usage: facescan forget [--db FILE] IMAGE...\n");
        return kExitUsage;
    }
    return withStore(dbPath, [&](QFaceDataBase& store) {
        int status = kExitOk;
        for (const QString& path : args)
            if (!forgetImage(store, path))
                status = kExitFailed;
        return status;
    });
}

} // namespace facescan
