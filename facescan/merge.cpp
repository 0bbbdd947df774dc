// facescan merge [--db FILE] A B: merges two groups through the face store and
// prints the group they became.
#include <QMutexLocker>

#include "cli.h"
#include "facecore/qfacedatabase.h"
#include "store_session.h"

namespace facescan {

int runMerge(const Arguments& arguments)
{
    CommandLine cli("merge [--db FILE] [--thumbs DIR] PERSONID PERSONID");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 2, 2))
        return kExitUsage;
    const QList<Argument> args = cli.positional();
    bool isA = false;
    bool isB = false;
    const int a = args[0].text.toInt(&isA);
    const int b = args[1].text.toInt(&isB);
    if (!isA || !isB)
        return cli.usageError(QStringLiteral("not a person id: %1").arg(quotedPath(args[isA ? 1 : 0])));
    const QString dbPath = cli.databasePath();
    return withStore(dbPath, [&](QFaceDataBase& store) {
        QMutexLocker locker(store.lock());
        store.setFaceDatabaseError(0);
        const int merged = store.mergeCluster(a, b);
        if (merged == 0 || merged == -1) {
            printError(merged == 0 ? QStringLiteral("nothing to merge: %1 and %2").arg(a).arg(b)
                                   : QStringLiteral("cannot merge %1 and %2: face store error %3")
                                         .arg(a)
                                         .arg(b)
                                         .arg(store.lasterror()));
            return kExitFailed;
        }
        printJson({{QStringLiteral("merged"), QJsonArray{a, b}}, {QStringLiteral("personId"), merged}});
        return kExitOk;
    });
}

} // namespace facescan
