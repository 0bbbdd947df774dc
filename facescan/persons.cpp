// facescan persons [--db FILE]: one JSON line per person and unnamed group of
// the face store, with its name (null without one) and its number of faces.
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "cli.h"
#include "facecore/qfacedatabase.h"
#include "store_session.h"

namespace facescan {

int runPersons(const Arguments& arguments)
{
    CommandLine cli("persons [--db FILE] [--thumbs DIR]");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 0, 0))
        return kExitUsage;
    const QString dbPath = cli.databasePath();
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
            printError(QStringLiteral("cannot list the persons of %1").arg(quotedPath(dbPath)));
            return kExitFailed;
        }
        while (query.next())
            printJson({{QStringLiteral("personId"), query.value(0).toInt()},
                       {QStringLiteral("name"), jsonName(query.value(2).toBool(), query.value(3).toString())},
                       {QStringLiteral("faces"), query.value(1).toInt()}});
        return kExitOk;
    });
}

} // namespace facescan
