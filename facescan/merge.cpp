// facescan merge [--db FILE] A B: merges two groups through the face store and
// prints the group they became.
#include <stdio.h>

#include <QMutexLocker>

#include "commands.h"
#include "edit_commands.h"
#include "facecore/qfacedatabase.h"
#include "store_session.h"

namespace facescan {

int runMerge(const QStringList& arguments)
{
    QStringList args = arguments;
    QString dbPath;
    bool isA = false;
    bool isB = false;
    int a = 0;
    int b = 0;
    // A bad --db option, a wrong number of arguments and an id that is not a whole number all
    // leave isA or isB false, so one check below covers them.
    if (takeDatabaseOption(&args, &dbPath) && args.size() == 2) {
        a = args[0].toInt(&isA);
        b = args[1].toInt(&isB);
    }
    if (!isA || !isB) {
        fprintf(stderr, "usage: facescan merge [--db FILE] PERSONID PERSONID\n");
        return kExitUsage;
    }
    return withStore(dbPath, [&](QFaceDataBase& store) {
        // The lock is held from resetting the error to reading it in storeError, so the code
        // printed belongs to this merge.
        QMutexLocker locker(store.lock());
        store.setFaceDatabaseError(0);
        const int merged = store.mergeCluster(a, b);
        // Only 0 and -1 mean failure. Other negative results, such as -7, are ids of unnamed
        // groups and are printed as the merged group.
        if (merged == 0 || merged == -1) {
            printError(merged == 0 ? QStringLiteral("nothing to merge: %1 and %2 (person ids with faces)").arg(a).arg(b)
                                   : QStringLiteral("cannot merge %1 and %2: %3").arg(a).arg(b).arg(storeError(store)));
            return kExitFailed;
        }
        printLine("{\"merged\": [" + QByteArray::number(a) + ", " + QByteArray::number(b) +
                  "], \"personId\": " + QByteArray::number(merged) + "}");
        return kExitOk;
    });
}

} // namespace facescan
