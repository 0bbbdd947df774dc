// The face store's writes on behalf of the face API, and the retry of an edit
// that another process's write refused.
#include "qfacedatabase_internal_p.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "qfacedatabase_edit_p.h"
#include "qfacedatabase_sql_p.h"

namespace {

// About the driver's busy timeout (5 s) in all; the count bounds a wait that
// takes no time (the tests').
constexpr int kBusyAttempts = 40;
constexpr qint64 kBusyBudgetMs = 5000;

void sleepBeforeRetry(int attempt)
{
    QThread::msleep(std::min(5UL << std::min(attempt, 5), 100UL));
}

QFaceDataBaseInternal::BusyWait busyWait = sleepBeforeRetry;

// After a store call that failed: when one of its statements was refused
// (its commit on a full disk, which the call itself leaves without a code),
// code 4 with SQLite's text, for the caller to say why. The caller holds the
// store lock and cleared the statement text before the call.
void noteRefusedStatement(QFaceDataBase& store)
{
    if (store.lasterror() != QFaceDataBase::FaceDbErrSql && !facecore::lastStatementError().isEmpty())
        store.setFaceDatabaseError(QFaceDataBase::FaceDbErrSql);
}

// Runs edit until it succeeds, fails for another reason than a busy
// database, or the attempts run out; failed(result) tells a failure.
template <typename Edit, typename Failed>
auto retriedWhileBusy(QFaceDataBase& store, Edit edit, Failed failed) -> decltype(edit())
{
    QElapsedTimer timer;
    timer.start();
    for (int attempt = 1;; ++attempt) {
        decltype(edit()) result;
        {
            QMutexLocker locker(store.lock());
            facecore::lastStatementBusy() = false;
            result = edit();
            if (!failed(result) || !facecore::lastStatementBusy())
                return result;
        }
        // The store lock is free while waiting: the other thread goes on.
        if (attempt >= kBusyAttempts || timer.elapsed() >= kBusyBudgetMs)
            return result;
        busyWait(attempt);
    }
}

} // namespace

int QFaceDataBaseInternal::mergeCluster(QFaceDataBase& store, int a, int b, const QString& name)
{
    return retriedWhileBusy(
        store, [&] { return store.mergeGroups(a, b, name); }, [](int merged) { return merged == -1; });
}

bool QFaceDataBaseInternal::setNameForCluster(QFaceDataBase& store, const QString& sourceId, int clusterId,
                                              const QRect& faceRect, const QString& name, int* newId, int joinGroup,
                                              int* merged)
{
    if (joinGroup == 0) {
        return retriedWhileBusy(
            store,
            [&] {
                facecore::lastStatementError().clear();
                if (store.setNameForCluster(sourceId, clusterId, faceRect, name, newId))
                    return true;
                noteRefusedStatement(store);
                return false;
            },
            [](bool done) { return !done; });
    }
    return retriedWhileBusy(
        store,
        [&] {
            facecore::EditTransaction unit(&store, store.getDataBase());
            if (!unit.begin())
                return false;
            int group = 0;
            if (!store.setNameForCluster(sourceId, clusterId, faceRect, name, &group))
                return unit.fail(0);
            const int result = store.mergeGroups(joinGroup, group, QString());
            if (result == -1)
                return unit.fail(0);
            if (!unit.commit()) {
                store.setFaceDatabaseError(QFaceDataBase::FaceDbErrSql);
                return false;
            }
            if (newId)
                *newId = group;
            if (merged)
                *merged = result;
            return true;
        },
        [](bool done) { return !done; });
}

bool QFaceDataBaseInternal::setNameForCluster(QFaceDataBase& store, int clusterId, const QString& name)
{
    // The store's naming of a whole group has no transaction of its own: here
    // it is one unit, so that a refused name row leaves no faces confirmed
    // and no kernel data built for a name that was not stored.
    return retriedWhileBusy(
        store,
        [&] {
            facecore::lastStatementError().clear();
            facecore::WriteUnit unit(store.getDataBase(), "namegroup");
            if (unit.begin() && store.setNameForCluster(clusterId, name) && unit.commit())
                return true;
            noteRefusedStatement(store);
            return false;
        },
        [](bool done) { return !done; });
}

bool QFaceDataBaseInternal::deleteFaceEntry(QFaceDataBase& store, const QString& sourceId, int personId)
{
    QMutexLocker locker(store.lock());
    facecore::lastStatementError().clear();
    if (store.deleteFaceEntry(sourceId, personId))
        return true;
    noteRefusedStatement(store);
    return false;
}

bool QFaceDataBaseInternal::removeName(QFaceDataBase& store, int personId)
{
    QMutexLocker locker(store.lock());
    facecore::lastStatementError().clear();
    if (facecore::run(store.getDataBase(), facecore::kDeleteName, {personId}))
        return true;
    store.setFaceDatabaseError(QFaceDataBase::FaceDbErrSql);
    return false;
}

bool QFaceDataBaseInternal::setRepresentativeByThumbnail(QFaceDataBase& store, int personId,
                                                         const QString& thumbnailPath)
{
    QMutexLocker locker(store.lock());
    facecore::lastStatementError().clear();
    QString sourceId;
    {
        QSqlQuery query(store.getDataBase());
        query.setForwardOnly(true);
        if (!facecore::execBound(query, QStringLiteral("SELECT FileName FROM Table3 WHERE ThumbnailPath = ?"),
                                 {thumbnailPath})) {
            store.setFaceDatabaseError(QFaceDataBase::FaceDbErrSql);
            return false;
        }
        if (!query.next())
            return false;
        sourceId = QFaceDataBase::reverseString(query.value(0).toString());
    }
    return store.setRepresentativeFaceThumbnail(personId, sourceId);
}

void QFaceDataBaseInternal::setBusyWait(BusyWait wait) { busyWait = wait ? wait : sleepBeforeRetry; }
