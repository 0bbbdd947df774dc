#include "store_session.h"

#include <stdio.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>

#include "cli.h"
#include "facecore/qfacedatabase.h"

namespace facescan {

int withStore(const QString& dbPath, const std::function<int(QFaceDataBase&)>& work)
{
    int status = kExitFailed;
    const QString connectionName = QStringLiteral("facescan-store");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(dbPath);
        if (!db.open()) {
            printError(QStringLiteral("cannot open database %1: %2").arg(quotedPath(dbPath), db.lastError().text()));
        } else {
            QFaceDataBase store(db);
            if (store.lasterror() == QFaceDataBase::FaceDbErrOutOfMemory)
                printError(QStringLiteral("cannot set up the face library's engines"));
            else
                status = work(store);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    return status;
}

QJsonValue jsonName(bool hasNameRow, const QString& name)
{
    return hasNameRow ? QJsonValue(name) : QJsonValue(QJsonValue::Null);
}

} // namespace facescan
