// Face store: deleting every face of a source, one group's faces in one
// source, or a whole group, and listing the thumbnails of those faces. A
// deleted face becomes a tombstone: its rows stay, with PIndex and FileName,
// until the caller deletes them.
#include "facecore/qfacedatabase.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include <utility>

#include "facecore/qimagealgo_wrapped.h"
#include "qfacedatabase_edit_p.h"
#include "qfacedatabase_sql_p.h"

using facecore::countOf;
using facecore::execBound;
using facecore::EditTransaction;
using facecore::isEditableGroup;
using facecore::kCountFaces;
using facecore::kDeleteName;
using facecore::plainCode;
using facecore::run;

namespace {

// Both tombstone texts end in an open WHERE, so the caller must append a condition with its own
// placeholders. FileName stays out of the SET list on purpose: deleteFileEntry selects the
// source's rows by FileName again after they have become tombstones.
const char* const kTombstoneTable3 =
    "UPDATE Table3 SET x1 = NULL, y1 = NULL, x2 = NULL, y2 = NULL, Data = NULL, Norm1 = NULL, Norm2 = NULL, "
    "ThumbnailPath = NULL, SourceWidth = NULL, SourceHeight = NULL WHERE ";
// Once PersonId is NULL, no "PersonId = ?" condition matches the row any more, so whatever must be
// looked up through the group has to be read or changed before this runs.
const char* const kTombstoneTable4 =
    "UPDATE Table4 SET PersonId = NULL, pID = -1, Symmetry = NULL, ThumbnailImage = NULL WHERE ";

} // namespace

// Reads the (person id, PIndex) pairs first, because the tombstones erase the person ids that the
// later group updates need. A source without faces passes through all the steps and gives true.
bool QFaceDataBase::deleteFileEntry(QString sourceId)
{
    QMutexLocker locker(&mutex);
    if (!requireDatabaseFile())
        return false;
    // EditTransaction has no destructor that rolls back, so after a successful begin() each way
    // out must go through fail() or commit(); a bare return would leave the transaction open on
    // the shared connection.
    EditTransaction edit(this, database);
    if (!edit.begin())
        return false;

    const QString fileName = reverseString(sourceId);
    if (!run(database, "delete from table8", {}))
        return edit.fail(FaceDbErrSql);

    // The source's faces, tombstones included (their person id reads 0).
    QList<std::pair<int, int>> faces;  // (person id, PIndex)
    {
        // The inner scope ends the SELECT before the updates and the commit run on the same
        // connection.
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (!execBound(query,
                       QStringLiteral("SELECT PersonId, PIndex FROM Table4 WHERE PIndex IN "
                                      "(SELECT PIndex FROM Table3 WHERE FileName = ?) ORDER BY PIndex"),
                       {fileName}))
            return edit.fail(FaceDbErrSql);
        while (query.next())
            faces.append({query.value(0).toInt(), query.value(1).toInt()});
    }

    // A single-face group goes with its face: name row and kernel data.
    QList<std::pair<int, int>> remaining;
    for (const auto& face : faces) {
        // With the pairs (7, 12), (-12, 15) and (0, 18), the first and last go to remaining, while
        // group -12 is removed right here.
        if (face.first >= 0) {
            remaining.append(face);
            continue;
        }
        if (!run(database, kDeleteName, {face.first}))
            return edit.fail(FaceDbErrSql);
        const int result = bridge->deleteTable5ClusterInfo(database, face.first);
        // Any nonzero result undoes the whole deletion, but plainCode gives 0 for values other
        // than -2 and -3, and then fail() leaves the stored error code as it was.
        if (result != 0)
            return edit.fail(plainCode(result));
    }

    const QString ofSource = QStringLiteral("PIndex IN (SELECT PIndex FROM Table3 WHERE FileName = ?)");
    // Either order works here, since both conditions rest on Table3.FileName, which the tombstones
    // keep.
    if (!run(database, QString::fromLatin1(kTombstoneTable4) + ofSource, {fileName}) ||
        !run(database, QString::fromLatin1(kTombstoneTable3) + QStringLiteral("FileName = ?"), {fileName}))
        return edit.fail(FaceDbErrSql);

    // Groups that keep faces get their kernel data rebuilt without the face;
    // a group left without faces loses its name row.
    for (const auto& face : remaining) {
        // Counted after the tombstones, so the source's own faces are already out. If faces 12 and
        // 13 were all of group 7, the group comes up twice with 0 left, and the second delete
        // finds no row.
        qlonglong left = 0;
        if (!countOf(database, kCountFaces, {face.first}, &left))
            return edit.fail(FaceDbErrSql);
        if (left == 0 && !run(database, kDeleteName, {face.first}))
            return edit.fail(FaceDbErrSql);
        // Nothing left to rebuild from (-4) and a failed face query (-1) do
        // not stop the deletion.
        const int result = bridge->reCalcClusterInfo(database, face.first, face.second);
        if (result == -2 || result == -3)
            return edit.fail(plainCode(result));
    }

    // A RepIndex naming one of these faces would point at a tombstone, so it is reset to -1.
    if (!run(database, QStringLiteral("UPDATE Table7 SET RepIndex = -1 WHERE RepIndex IN ") +
                           QStringLiteral("(SELECT PIndex FROM Table3 WHERE FileName = ?)"),
             {fileName}))
        return edit.fail(FaceDbErrSql);

    // commit() has already rolled back and kept SQLite's text, so only the code remains to be
    // stored.
    if (!edit.commit()) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    return true;
}

// Takes groups of either sign. A positive group may keep faces from other sources and is
// recalculated; a negative one holds a single face and goes with it.
bool QFaceDataBase::deleteFaceEntry(QString sourceId, int clusterId)
{
    QMutexLocker locker(&mutex);
    if (!isEditableGroup(clusterId))
        return false;
    if (!requireDatabaseFile())
        return false;
    EditTransaction edit(this, database);
    if (!edit.begin())
        return false;

    const QString fileName = reverseString(sourceId);
    // The RepIndex reset must come before the tombstones: its subquery joins on PersonId, and once
    // that is NULL it would match nothing.
    if (!run(database, "delete from table8", {}) ||
        !run(database, QStringLiteral("UPDATE Table7 SET RepIndex = -1 WHERE RepIndex IN ") +
                           QStringLiteral("(SELECT t4.PIndex FROM Table4 t4 JOIN Table3 t3 ON t3.PIndex = t4.PIndex "
                                          "WHERE t3.FileName = ? AND t4.PersonId = ?)"),
             {fileName, clusterId}))
        return edit.fail(FaceDbErrSql);

    QList<int> faces;
    {
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (!execBound(query,
                       QStringLiteral("SELECT t4.PIndex FROM Table4 t4 JOIN Table3 t3 ON t3.PIndex = t4.PIndex "
                                      "WHERE t3.FileName = ? AND t4.PersonId = ? ORDER BY t4.PIndex"),
                       {fileName, clusterId}))
            return edit.fail(FaceDbErrSql);
        while (query.next())
            faces.append(query.value(0).toInt());
    }
    // The rollback also restores the table8 rows deleted above, so a call that finds no face
    // changes nothing and stores no code.
    if (faces.isEmpty())
        return edit.fail(0);  // the source has no face of the group

    for (int pindex : faces) {
        if (!run(database, QString::fromLatin1(kTombstoneTable3) + QStringLiteral("PIndex = ?"), {pindex}) ||
            !run(database, QString::fromLatin1(kTombstoneTable4) + QStringLiteral("PIndex = ?"), {pindex}))
            return edit.fail(FaceDbErrSql);
    }

    if (clusterId > 0) {
        qlonglong left = 0;
        if (!countOf(database, kCountFaces, {clusterId}, &left))
            return edit.fail(FaceDbErrSql);
        // One count is enough, as all listed faces are tombstones by now. If group 7 holds 12, 13
        // and 20 and the source has 12 and 13, one face is left, the name row stays, and the
        // recalculation runs for 12 and then 13.
        if (left == 0 && !run(database, kDeleteName, {clusterId}))
            return edit.fail(FaceDbErrSql);
        for (int pindex : faces) {
            const int result = bridge->reCalcClusterInfo(database, clusterId, pindex);
            // As in deleteFileEntry, -1 and -4 let the deletion go on.
            if (result == -2 || result == -3)
                return edit.fail(plainCode(result));
        }
    } else {
        if (!run(database, kDeleteName, {clusterId}))
            return edit.fail(FaceDbErrSql);
        const int result = bridge->deleteTable5ClusterInfo(database, clusterId);
        if (result != 0)
            return edit.fail(plainCode(result));
    }

    // A failed commit is rolled back (no code, as before).
    return edit.commit();
}

// Works across all sources and gives true for a group without faces too, as long as the statements
// and the driver succeed.
bool QFaceDataBase::deleteCluster(int clusterId)
{
    QMutexLocker locker(&mutex);
    if (!isEditableGroup(clusterId))
        return false;
    if (!requireDatabaseFile())
        return false;
    EditTransaction edit(this, database);
    if (!edit.begin())
        return false;

    // Table3 first, while the faces still name the group; Symmetry stays.
    if (!run(database,
             QString::fromLatin1(kTombstoneTable3) +
                 QStringLiteral("PIndex IN (SELECT PIndex FROM Table4 WHERE PersonId = ?)"),
             {clusterId}) ||
        !run(database, "UPDATE Table4 SET PersonId = NULL, pID = -1, ThumbnailImage = NULL WHERE PersonId = ?",
             {clusterId}) ||
        !run(database, kDeleteName, {clusterId}))
        return edit.fail(FaceDbErrSql);
    const int result = bridge->deleteTable5ClusterInfo(database, clusterId);
    if (result != 0)
        return edit.fail(plainCode(result));

    if (!edit.commit()) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    return true;
}

// Must be called before the deletion whose thumbnails are wanted, because the tombstones clear
// both ThumbnailPath and PersonId. A clusterId of 0 means any group and a null sourceId any
// source.
QStringList QFaceDataBase::thumbnailPaths(int clusterId, const QString& sourceId)
{
    QMutexLocker locker(&mutex);
    QStringList paths;
    if (clusterId == 0 && sourceId.isNull())
        return paths;

    QSqlQuery query(database);
    query.setForwardOnly(true);
    bool ran = false;
    // Only this branch can return tombstones, since the other two require a matching PersonId.
    if (clusterId == 0) {
        ran = execBound(query, QStringLiteral("SELECT ThumbnailPath FROM Table3 WHERE FileName = ? ORDER BY PIndex"),
                        {reverseString(sourceId)});
    } else if (sourceId.isNull()) {
        ran = execBound(query,
                        QStringLiteral("SELECT ThumbnailPath FROM Table3 WHERE PIndex IN "
                                       "(SELECT PIndex FROM Table4 WHERE PersonId = ?) ORDER BY PIndex"),
                        {clusterId});
    } else {
        ran = execBound(query,
                        QStringLiteral("SELECT ThumbnailPath FROM Table3 WHERE FileName = ? AND PIndex IN "
                                       "(SELECT PIndex FROM Table4 WHERE PersonId = ?) ORDER BY PIndex"),
                        {reverseString(sourceId), clusterId});
    }
    // A failed query gives the same empty list as a search without hits, and no error code is set
    // here.
    if (!ran)
        return paths;
    while (query.next())
        paths.append(query.value(0).toString());  // a tombstone's NULL path gives a null string
    return paths;
}
