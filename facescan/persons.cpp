// facescan persons [--db FILE]: one JSON line per person and unnamed group of
// the face store, with its name (null without one) and its number of faces.
#include <stdio.h>

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "commands.h"
#include "edit_commands.h"
#include "facecore/qfacedatabase.h"
#include "store_session.h"

namespace facescan {

int runPersons(const QStringList& arguments)
{
    QStringList args = arguments;
    QString dbPath;
    if (!takeDatabaseOption(&args, &dbPath) || !args.isEmpty()) {
        fprintf(stderr, "usage: facescan persons [--db FILE]\n");
        return kExitUsage;
    }
    return withStore(dbPath, [&](QFaceDataBase& store) {
        QMutexLocker locker(store.lock());
        // Stored faces with a group: not the marker row, not a face without a
        // group yet (0), not a deleted one (NULL).
        QSqlQuery query(store.getDataBase());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral(
                "SELECT t4.PersonId, COUNT(*), t7.PersonId IS NOT NULL, t7.Name FROM Table4 t4 "
                "LEFT JOIN Table7 t7 ON t7.PersonId = t4.PersonId "
                "WHERE t4.PIndex != 0 AND t4.PersonId IS NOT NULL AND t4.PersonId != 0 "
                "GROUP BY t4.PersonId ORDER BY t4.PersonId"))) {
            printError(QStringLiteral("cannot list the persons of '%1'").arg(dbPath));
            return kExitFailed;
        }
        while (query.next())
            printLine("{\"personId\": " + QByteArray::number(query.value(0).toInt()) +
                      ", \"name\": " + jsonName(query.value(2).toBool(), query.value(3).toString()) +
                      ", \"faces\": " + QByteArray::number(query.value(1).toInt()) + "}");
        return kExitOk;
    });
}

} // namespace facescan
