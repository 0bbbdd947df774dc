// facescan name [--db FILE] PERSONID NAME: gives a group (a person id that add
// printed) a name, through the face store's naming of a whole group.
#include <QMutexLocker>

#include "cli.h"
#include "facecore/qfacedatabase.h"
#include "store_session.h"

namespace facescan {

int runName(const Arguments& arguments)
{
    CommandLine cli("name [--db FILE] [--thumbs DIR] PERSONID NAME");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 2, 2))
        return kExitUsage;
    const QList<Argument> args = cli.positional();
    bool isId = false;
    const int group = args[0].text.toInt(&isId);
    if (!isId)
        return cli.usageError(QStringLiteral("not a person id: %1").arg(quotedPath(args[0])));
    const QString dbPath = cli.databasePath();
    const QString name = args[1].text;
    return withStore(dbPath, [&](QFaceDataBase& store) {
        QMutexLocker locker(store.lock());
        store.setFaceDatabaseError(0);
        if (!store.setNameForCluster(group, name)) {
            printError(QStringLiteral("cannot name group %1: face store error %2").arg(group).arg(store.lasterror()));
            return kExitFailed;
        }
        printJson({{QStringLiteral("personId"), group}, {QStringLiteral("name"), name}});
        return kExitOk;
    });
}

} // namespace facescan
