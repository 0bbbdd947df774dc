/*
 * Runs a command's work on a database that exists only for the duration of that call, and turns
 * the store's error state into messages. Inside the work, a command calls resetStoreError before
 * an operation and printStoreError after it fails, so an older error is not reported.
 */
#include "database_session.h"

#include <memory>

#include <QMutexLocker>

#include "cli.h"
#include "facecore/qfacedatabase.h"
#include "kwfacedatabase_p.h"
#include "facehub/facegroupmodel.h"
#include "filethumbnailer.h"

namespace facescan {

int withDatabase(const CommandLine& cli, const DatabaseWork& work)
{
    return withDatabase(cli, KwFaceDatabase::ReadWrite, work);
}

int withDatabase(const CommandLine& cli, KwFaceDatabase::OpenMode mode, const DatabaseWork& work)
{
    // The thumbnailer outlives the database object.
    FileThumbnailer thumbnailer(cli.thumbnailFolder());
    KwFaceDatabase database(thumbnailer, cli.databasePath(), mode);
    if (!database.isValid()) {
        printError(database.errorString());
        return kExitFailed;
    }
    return work(database, thumbnailer);
}

bool hasGroup(KwFaceDatabase& db, const QString& faceId)
{
    // The caller owns the returned model, hence the unique_ptr.
    std::unique_ptr<FaceGroupModel> groups(db.faceGroups(KwFaceDatabase::AllGroups));
    for (int row = 0; row < groups->rowCount(); ++row)
        if (groups->data(groups->index(row, 0)).toString() == faceId)
            return true;
    return false;
}

void resetStoreError(KwFaceDatabase& db)
{
    if (QFaceDataBase* store = KwFaceDatabaseAccess::d(db)->faceLibHandle()) {
        QMutexLocker locker(store->lock());
        store->setFaceDatabaseError(0);
    }
}

QString storeError(KwFaceDatabase& db)
{
    QFaceDataBase* store = KwFaceDatabaseAccess::d(db)->faceLibHandle();
    if (!store)
        return QString();
    // Held across both reads, so the code and the text describe the same error.
    QMutexLocker locker(store->lock());
    // Other error codes also give an empty string, which makes printStoreError use its fallback.
    return store->lasterror() == QFaceDataBase::FaceDbErrSql ? store->lastErrorText() : QString();
}

void printStoreError(KwFaceDatabase& db, const QString& message, const QString& fallback)
{
    const QString sqlite = storeError(db);
    // The two-argument arg() substitutes in one pass, so a "%2" inside a quoted name stays
    // literal.
    printError(sqlite.isEmpty() ? QStringLiteral("%1 (%2)").arg(message, fallback)
                                : QStringLiteral("%1: %2").arg(message, sqlite));
}

} // namespace facescan
