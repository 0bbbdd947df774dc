// facescan name [--db FILE] PERSONID NAME: gives a group (a person id that add
// printed) a name, through the face store's naming of a whole group.
#include <stdio.h>

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "commands.h"
#include "edit_commands.h"
#include "facecore/qfacedatabase.h"
#include "json.h"
#include "store_session.h"

namespace facescan {

int runName(const QStringList& arguments)
{
    QStringList args = arguments;
    QString dbPath;
    bool isId = false;
    const int group = takeDatabaseOption(&args, &dbPath) && args.size() == 2 ? args[0].toInt(&isId) : 0;
    if (!isId) {
        fprintf(stderr, "usage: facescan name [--db FILE] PERSONID NAME\n");
        return kExitUsage;
    }
    const QString name = args[1];
    return withStore(dbPath, [&](QFaceDataBase& store) {
        QMutexLocker locker(store.lock());
        store.setFaceDatabaseError(0);
        if (!store.setNameForCluster(group, name)) {
            // The store refuses a person id without faces without a code.
            QSqlQuery faces(store.getDataBase());
            faces.prepare(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PersonId = ?"));
            faces.addBindValue(group);
            const bool noGroup = group == 0 || group == -1 || (faces.exec() && faces.next() && faces.value(0).toInt() == 0);
            printError(noGroup ? QStringLiteral("cannot name group %1: no group has that person id").arg(group)
                               : QStringLiteral("cannot name group %1: %2").arg(group).arg(storeError(store)));
            return kExitFailed;
        }
        printLine("{\"personId\": " + QByteArray::number(group) + ", \"name\": " + jsonString(name) + "}");
        return kExitOk;
    });
}

} // namespace facescan
