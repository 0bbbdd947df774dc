// Face store: naming a whole group, naming one face of a group, and merging
// two groups, with the groups' kernel data kept current through the bridge.
#include "facecore/qfacedatabase.h"

#include <algorithm>

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "facecore/qimagealgo_wrapped.h"
#include "qfacedatabase_edit_p.h"
#include "qfacedatabase_sql_p.h"

using facecore::countOf;
using facecore::execBound;
using facecore::EditTransaction;
using facecore::isEditableGroup;
using facecore::kCountFaces;
using facecore::kDeleteName;
using facecore::kernelUpdateCode;
using facecore::plainCode;
using facecore::run;
using facecore::textOrEmpty;

namespace {

const char* const kConfirmGroup = "UPDATE Table4 SET confirmFlag = 1, UserConfirmedFlag = 1 WHERE PersonId = ?";
const char* const kConfirmFace = "UPDATE Table4 SET confirmFlag = 1, UserConfirmedFlag = 1 WHERE PIndex = ?";
const char* const kStoreName = "INSERT OR REPLACE INTO Table7 (PersonId, Name) VALUES (?, ?)";
const char* const kMoveGroup = "UPDATE Table4 SET PersonId = ? WHERE PersonId = ?";
const char* const kRekeyName = "UPDATE Table7 SET PersonId = ? WHERE PersonId = ?";

// A group's name row: whether there is one, and its name ("" for NULL).
struct NameRow {
    bool exists = false;
    QString name;
};

bool readNameRow(QSqlDatabase& db, int personId, NameRow* row)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!execBound(query, QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = ?"), {personId}))
        return false;
    row->exists = query.next();
    row->name = row->exists ? textOrEmpty(query.value(0)) : QString();
    return true;
}

// The caller's name for a merged group: its row's name, RepIndex kept, or a
// new row when it has none; nothing when it already has that name.
bool nameMergedGroup(QSqlDatabase& db, int personId, const QString& name)
{
    NameRow row;
    if (!readNameRow(db, personId, &row))
        return false;
    if (row.exists && row.name == name)
        return true;
    return row.exists ? run(db, "UPDATE Table7 SET Name = ? WHERE PersonId = ?", {name, personId})
                      : run(db, kStoreName, {personId, name});
}

} // namespace

bool QFaceDataBase::setNameForCluster(int clusterId, QString name)
{
    QMutexLocker locker(&mutex);
    if (!isEditableGroup(clusterId))
        return false;
    facecore::lastStatementError().clear();
    // A person id without faces is no group: naming it would leave a name
    // row that a later merge hands to another group.
    qlonglong faces = 0;
    if (!countOf(database, kCountFaces, {clusterId}, &faces)) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    if (faces < 1)
        return false;

    if (clusterId > 0) {
        // Faces still unconfirmed join the kernel data once confirmed.
        QList<int> unconfirmed;
        {
            QSqlQuery query(database);
            query.setForwardOnly(true);
            if (!execBound(query,
                           QStringLiteral("SELECT PIndex FROM Table4 WHERE PersonId = ? AND confirmFlag = 0 "
                                          "ORDER BY PIndex"),
                           {clusterId})) {
                setFaceDatabaseError(FaceDbErrSql);
                return false;
            }
            while (query.next())
                unconfirmed.append(query.value(0).toInt());
        }
        if (!run(database, kConfirmGroup, {clusterId})) {
            setFaceDatabaseError(FaceDbErrSql);
            return false;
        }
        for (int pindex : unconfirmed) {
            const int result = bridge->updateKernelInfo(database, clusterId, pindex);
            if (result != 0) {
                if (const int code = kernelUpdateCode(result))
                    setFaceDatabaseError(code);
                return false;
            }
        }
    } else if (!name.isNull()) {
        // A single-face group named for the first time gets its kernel data.
        NameRow row;
        if (!readNameRow(database, clusterId, &row)) {
            setFaceDatabaseError(FaceDbErrSql);
            return false;
        }
        if (!row.exists) {
            if (!run(database, kConfirmGroup, {clusterId})) {
                setFaceDatabaseError(FaceDbErrSql);
                return false;
            }
            const int result = bridge->generateClusterInfo(database, clusterId);
            if (result != 0) {
                if (const int code = plainCode(result))
                    setFaceDatabaseError(code);
                return false;
            }
        }
    }

    // The row is replaced whole, so the representative returns to -1.
    if (!run(database, kStoreName, {clusterId, name})) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    return true;
}

bool QFaceDataBase::setNameForCluster(QString sourceId, int clusterId, QRect faceRect, QString name, int* newId)
{
    QMutexLocker locker(&mutex);
    if (!isEditableGroup(clusterId))
        return false;
    if (!requireDatabaseFile())
        return false;
    // Every failure below undoes the whole call.
    EditTransaction edit(this, database);
    if (!edit.begin())
        return false;

    int pindex = 0;
    {
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (!execBound(query,
                       QStringLiteral("SELECT t3.PIndex FROM Table3 t3 JOIN Table4 t4 ON t3.PIndex = t4.PIndex "
                                      "WHERE t3.FileName = ? AND t3.x1 = ? AND t3.y1 = ? AND t3.x2 = ? AND t3.y2 = ? "
                                      "AND t4.PersonId = ? ORDER BY t3.PIndex"),
                       {reverseString(sourceId), faceRect.left(), faceRect.top(), faceRect.right() + 1,
                        faceRect.bottom() + 1, clusterId}))
            return edit.fail(FaceDbErrSql);
        if (!query.next())
            return edit.fail(0);
        pindex = query.value(0).toInt();
    }

    int group = clusterId;
    bool confirm = true;  // confirm the face, unless the group's name row decides otherwise
    if (clusterId > 0) {
        // The face leaves its multi-face group for a single-face group of its own.
        int counter = 0;
        {
            QSqlQuery query(database);
            query.setForwardOnly(true);
            if (!query.exec(QStringLiteral("SELECT indexvalue FROM Table6 WHERE indexno = 4")) || !query.next())
                return edit.fail(FaceDbErrSql);
            counter = query.value(0).toInt();
        }
        run(database, "UPDATE Table6 SET indexvalue = ? WHERE indexno = 4", {counter + 1});
        group = -counter;
        if (newId != nullptr)
            *newId = group;
        if (!run(database, "UPDATE Table4 SET PersonId = ?, useForClustering = 0, pID = 0 WHERE PIndex = ?",
                 {group, pindex}))
            return edit.fail(FaceDbErrSql);

        int result = bridge->reCalcClusterInfo(database, clusterId, pindex);
        if (result == -2 || result == -3)
            return edit.fail(plainCode(result));
        if (result == -4) {
            // No confirmed face left in the old group: its kernel data go.
            result = bridge->deleteTable5ClusterInfo(database, clusterId);
            if (result != 0)
                return edit.fail(plainCode(result));
        }
        // Any other result (-1) goes straight to storing the name.
        confirm = result == 0;
    } else {
        if (newId != nullptr)
            *newId = group;
        NameRow row;
        if (!readNameRow(database, clusterId, &row))
            return edit.fail(FaceDbErrSql);
        confirm = !row.exists;
    }

    if (confirm && !name.isEmpty()) {
        // A person that already has the name decides which faces are confirmed.
        bool named = false;
        int holder = 0;
        {
            QSqlQuery query(database);
            query.setForwardOnly(true);
            if (!execBound(query, QStringLiteral("SELECT PersonId FROM Table7 WHERE Name = ?"), {name}))
                return edit.fail(FaceDbErrSql);
            while (query.next()) {
                named = true;
                holder = query.value(0).toInt();
            }
        }
        if (!named) {
            if (!run(database, kConfirmFace, {pindex}))
                return edit.fail(FaceDbErrSql);
            const int result = bridge->generateClusterInfo(database, group);
            if (result != 0)
                return edit.fail(plainCode(result));
        } else if (holder > 0) {
            if (!run(database, kConfirmFace, {pindex}))
                return edit.fail(FaceDbErrSql);
        } else if (!run(database, kConfirmGroup, {holder})) {
            return edit.fail(FaceDbErrSql);
        }
    }

    if (!name.isEmpty() && !run(database, kStoreName, {group, name}))
        return edit.fail(FaceDbErrSql);

    if (!edit.commit())
        return false;

    // The face is moved and named. A group left without faces loses its name
    // row, and so does the single-face group whose face is named "" (the face
    // stayed: its group's name is taken away). A group that another face left
    // keeps its name: taking one face away from a person leaves the person's
    // other faces named. A failure here is recorded but does not undo the
    // committed work.
    qlonglong left = 0;
    {
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (!execBound(query, QString::fromLatin1(kCountFaces), {clusterId})) {
            setFaceDatabaseError(FaceDbErrSql);
            return true;
        }
        if (!query.next())
            return true;
        left = query.value(0).toLongLong();
    }
    const bool unnamedInPlace = group == clusterId && name.isEmpty();
    if ((left == 0 || unnamedInPlace) && !run(database, kDeleteName, {clusterId}))
        setFaceDatabaseError(FaceDbErrSql);
    return true;
}

int QFaceDataBase::mergeCluster(int a, int b) { return mergeGroups(a, b, QString()); }

int QFaceDataBase::mergeGroups(int a, int b, const QString& name)
{
    QMutexLocker locker(&mutex);
    if (!requireDatabaseFile())
        return 0;
    if (a == 0 || b == 0 || a == -1 || b == -1)
        return 0;
    // Both groups must have faces, also a group merged with itself.
    for (int group : {a, b}) {
        qlonglong faces = 0;
        if (!countOf(database, kCountFaces, {group}, &faces) || faces < 1)
            return 0;
        if (a == b)
            return a;
    }
    NameRow nameA;
    NameRow nameB;
    if (!readNameRow(database, a, &nameA) || !readNameRow(database, b, &nameB)) {
        setFaceDatabaseError(FaceDbErrSql);
        return -1;
    }

    EditTransaction edit(this, database);
    if (!edit.begin())
        return -1;
    auto fail = [&edit](int code) {
        edit.fail(code);
        return -1;
    };
    auto confirmSurvivor = [this](int survivor) { return run(database, kConfirmGroup, {survivor}); };

    int survivor = 0;
    if (a < 0 && b < 0) {
        survivor = -std::min(a, b);
        // Names: a lone row moves to the new group; of two rows, b's name
        // wins over a's when it is not empty.
        bool named = true;
        if (nameA.exists && !nameB.exists) {
            named = run(database, kRekeyName, {survivor, a});
        } else if (nameB.exists && !nameA.exists) {
            named = run(database, kRekeyName, {survivor, b});
        } else if (nameA.exists && nameB.exists) {
            const QString& kept = !nameB.name.isEmpty() ? nameB.name : nameA.name;
            if (!kept.isEmpty())
                named = run(database, "INSERT OR REPLACE INTO Table7 (PersonId, Name, RepIndex) VALUES (?, ?, -1)",
                            {survivor, kept});
            named = named && run(database, kDeleteName, {a}) && run(database, kDeleteName, {b});
        }
        if (!named)
            return fail(0);

        if (!run(database, kMoveGroup, {survivor, a}) || !run(database, kMoveGroup, {survivor, b}) ||
            !confirmSurvivor(survivor))
            return fail(FaceDbErrSql);
        for (int removed : {a, b}) {
            const int result = bridge->deleteTable5ClusterInfo(database, removed);
            if (result != 0)
                return fail(plainCode(result));
        }
        const int result = bridge->storeDistances(database);
        if (result != 0)
            return fail(kernelUpdateCode(result));
    } else {
        // R is removed into S: the positive one of mixed signs, the larger of
        // two positive ids.
        const bool mixed = (a < 0) != (b < 0);
        const int removed = mixed ? std::min(a, b) : std::max(a, b);
        survivor = mixed ? std::max(a, b) : std::min(a, b);
        const NameRow& rowS = survivor == a ? nameA : nameB;
        const NameRow& rowR = survivor == a ? nameB : nameA;
        if (rowR.exists) {
            bool named = true;
            if (!rowS.exists) {
                named = !rowR.name.isEmpty() ? run(database, kRekeyName, {survivor, removed})
                                             : run(database, kDeleteName, {removed});
                // With mixed signs a failure here stores no code.
                if (!named)
                    return fail(mixed ? 0 : FaceDbErrSql);
            } else {
                if (rowS.name.isEmpty() && !rowR.name.isEmpty())
                    named = run(database, "UPDATE Table7 SET Name = ? WHERE PersonId = ?", {rowR.name, survivor});
                named = named && run(database, kDeleteName, {removed});
                if (!named)
                    return fail(FaceDbErrSql);
            }
        }

        if (mixed) {
            if (!run(database, "UPDATE Table4 SET pID = ?, confirmFlag = 1 WHERE PersonId = ? AND pID = 0",
                     {survivor, removed}))
                return fail(FaceDbErrSql);
            int first = 0;
            {
                QSqlQuery query(database);
                query.setForwardOnly(true);
                if (!execBound(query, QStringLiteral("SELECT PIndex FROM Table4 WHERE PersonId = ? ORDER BY PIndex"),
                               {removed}) ||
                    !query.next())
                    return fail(FaceDbErrSql);
                first = query.value(0).toInt();
            }
            if (!run(database, kMoveGroup, {survivor, removed}))
                return fail(FaceDbErrSql);
            int result = bridge->deleteTable5ClusterInfo(database, removed);
            if (result != 0)
                return fail(plainCode(result));
            result = bridge->updateKernelInfo(database, survivor, first);
            if (result != 0)
                return fail(kernelUpdateCode(result));
        } else {
            if (!run(database, kMoveGroup, {survivor, removed}))
                return fail(FaceDbErrSql);
            const int result = bridge->manualClusterMerge(database, survivor, removed);
            if (result != 0)
                return fail(kernelUpdateCode(result));
        }
        if (!confirmSurvivor(survivor))
            return fail(FaceDbErrSql);
    }

    if (!name.isNull() && !nameMergedGroup(database, survivor, name))
        return fail(FaceDbErrSql);

    if (!edit.commit()) {
        setFaceDatabaseError(FaceDbErrSql);
        return -1;
    }
    return survivor;
}
