// Operation 7, the automatic clustering: selects the newest faces that belong
// to no named person, clusters them and writes the outcome into Table4 (new
// person ids, confirm flags, symmetry), hands the names and kernel data of
// absorbed single-face groups on (Table5, Table7, Table8), gives lone faces
// negative ids again and resets the marker row.
#include <stdlib.h>

#include <new>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QString>
#include <QVariant>

#include "cluster.h"
#include "feature_cache.h"
#include "operations.h"
#include "row_cache.h"
#include "tkf.h"

namespace {

const char* const kStartMarkSql =
    "Select pindex from table4 where ((personid < 0) and (personid NOT IN (select personid from table7 where "
    "(Name not like 'Untitled%'))) and (Symmetry < %1) ) ORDER BY PIndex ASC";
const char* const kCandidateSql =
    "SELECT PIndex, Data, Norm1, Norm2 FROM  Table3 WHERE PIndex IN (SELECT PIndex FROM Table4 WHERE ((PersonId "
    "<= 0) and (pid !=-1) and (pindex !=0) and (PersonId NOT IN (select personid from table7 where (Name not like "
    "'Untitled%'))) and (Symmetry <%1) and (pindex > %2)) ) ORDER BY PIndex ASC";
const char* const kOldFaceSql =
    "SELECT PIndex,PersonId FROM table4 WHERE ((PersonId < 0) and (pid !=-1) and (personid NOT IN (select "
    "personid from table7 where (Name not like 'Untitled%'))) and (pindex !=0) and (Symmetry < %1) and (pindex > "
    "%2) ) ORDER BY PIndex ASC";
const char* const kSingletonSql =
    "select PIndex from Table4 where PersonId in(select PersonId  from Table4 group by PersonId  having "
    "count(PersonId) = 1)and PIndex != 0 ORDER BY PIndex";

// Table4 columns that the model edits.
const int kColPIndex = 0;
const int kColPersonId = 1;
const int kColSymmetry = 3;
const int kColConfirmFlag = 5;

const int32_t kSubmitBatch = 100;
const double kSymmetryBound = 1.0;

// Rows of a scrollable result, counted by stepping; the result is left
// before its first row.
int32_t countRows(QSqlQuery& q)
{
    int32_t rows = 0;
    while (q.next())
        ++rows;
    q.seek(QSql::BeforeFirstRow);
    return rows;
}

// First column of the first row as an int: `none` without a row, 0 for NULL.
bool scalar(QSqlQuery& q, const QString& sql, int32_t none, int32_t* out)
{
    if (!q.exec(sql))
        return false;
    *out = q.next() ? q.value(0).toInt() : none;
    return true;
}

// Loads model row `row` when the model can still fetch it.
bool loadRow(QSqlTableModel* model, int row)
{
    while (row >= model->rowCount() && model->canFetchMore())
        model->fetchMore();
    return row < model->rowCount();
}

// The operation's writes as one unit on the caller's connection: a
// savepoint, which opens a transaction of its own when none is open and
// nests inside the caller's when one is. Rolled back unless released.
class Savepoint {
public:
    explicit Savepoint(const QSqlDatabase& db) : db_(db) {}
    ~Savepoint()
    {
        if (open_) {
            QSqlQuery q(db_);
            q.exec("ROLLBACK TO clustering");
            q.exec("RELEASE clustering");
            // The row cache may have followed writes that are now undone.
            InvalidateCache();
        }
    }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    bool begin()
    {
        QSqlQuery q(db_);
        open_ = q.exec("SAVEPOINT clustering");
        return open_;
    }
    bool release()
    {
        QSqlQuery q(db_);
        if (!q.exec("RELEASE clustering"))
            return false;
        open_ = false;
        return true;
    }

private:
    QSqlDatabase db_;
    bool open_ = false;
};

struct Work {
    FeatVecCacher* cache = nullptr;
    int32_t* candidates = nullptr;
    FaceClusterContext* ctx = nullptr;
    bool ctxInitialised = false;
    int32_t n = 0;
    int32_t* oldIndex = nullptr;
    int32_t* oldIds = nullptr;
    int32_t* singletons = nullptr;
    QSqlTableModel* model = nullptr;

    ~Work()
    {
        if (model != nullptr) {
            model->revertAll();
            delete model;
        }
        if (ctx != nullptr) {
            if (ctxInitialised)
                faceClusterClose(ctx, n);
            frRelease(ctx);
        }
        frRelease(candidates);
        frRelease(oldIndex);
        frRelease(oldIds);
        frRelease(singletons);
        delete cache;
    }
};

// The hand-over of one old single-face group `old` whose face joined the
// cluster p of two or more faces.
bool absorbOldGroup(QSqlDatabase& db, int32_t old, int32_t p)
{
    QSqlQuery q(db);
    if (DeleteRowK(&db, clusterChunk(old)) != 0)
        return false;
    if (!q.exec(QString("select Name from Table7 where PersonId = %1").arg(old)))
        return false;
    const QString oldName = q.next() ? q.value(0).toString() : QString("");
    int32_t newRows = 0;
    if (!scalar(q, QString("select count(*) from Table7 where PersonId = %1").arg(p), 0, &newRows))
        return false;
    if (newRows == 0) {
        if (!q.exec(QString("update Table7 set PersonId = %1 where PersonId = %2").arg(p).arg(old)))
            return false;
    } else if (!q.exec(QString("delete from Table7 where PersonId = %1").arg(old))) {
        return false;
    }
    if (!q.exec(QString("select Name from Table7 where PersonId = %1").arg(p)))
        return false;
    QString newName = q.next() ? q.value(0).toString() : QString();
    if (newName.isEmpty())
        newName = oldName;
    if (!q.prepare("insert or replace into Table8 (OldClusterId, OriginalName, NewClusterId, NewName) "
                   "values (:old, :oldName, :new, :newName)"))
        return false;
    q.bindValue(":old", old);
    q.bindValue(":oldName", oldName.isNull() ? QString("") : oldName);
    q.bindValue(":new", p);
    q.bindValue(":newName", newName.isNull() ? QString("") : newName);
    return q.exec();
}

}  // namespace

OstrelStatus Clustering(QSqlDatabase* dbp, int32_t mode)
{
    // Table5 may have changed behind the row cache since the last operation.
    InvalidateCache();
    if (dbp == nullptr)
        return ENGINE_ERR_BAD_INPUT;
    QSqlDatabase db = *dbp;
    // Declared before the work records, so that the model and the queries
    // are gone before a rollback runs.
    Savepoint writes(db);
    Work w;

    // 1, 2: the window and the start mark.
    const int32_t window = mode == 1 ? 10 : 200;
    int32_t startMark = 0;
    {
        QSqlQuery q(db);
        q.setForwardOnly(false);
        if (!q.exec(QString(kStartMarkSql).arg(kSymmetryBound)))
            return ENGINE_ERR_QUERY_FAILED;
        bool reached = q.last();
        for (int32_t i = 0; reached && i < window; ++i)
            reached = q.previous();
        startMark = reached ? q.value(0).toInt() : 0;
    }

    // 3: the candidates, through the feature cache.
    w.cache = new (std::nothrow) FeatVecCacher();
    if (w.cache == nullptr)
        return ENGINE_ERR_NO_MEMORY;
    if (w.cache->setupSlots() != 0)
        return ENGINE_ERR_NO_MEMORY;
    const int32_t rows = w.cache->setupQuery(db, QString(kCandidateSql).arg(kSymmetryBound).arg(startMark));
    if (rows < 1)
        return ENGINE_ERR_BAD_INPUT;
    const int32_t n = rows;

    // 4 to 6: the candidate list, the context and the norms.
    w.candidates = frAllocZeroed<int32_t>(n);
    w.ctx = static_cast<FaceClusterContext*>(TKF_calloc(1, sizeof(FaceClusterContext)));
    if (w.candidates == nullptr || w.ctx == nullptr)
        return ENGINE_ERR_NO_MEMORY;
    w.n = n;
    w.ctxInitialised = true;
    if (faceClusterInit(w.ctx, n, FR_CLUSTER_SPLIT_THRESHOLD, FR_CLUSTER_SPARE_THRESHOLD) < 0)
        return ENGINE_ERR_BAD_INPUT;
    w.ctx->featureCache = w.cache;
    if (w.cache->getIndicesAndNorm(w.candidates, w.ctx->faceNorm1, w.ctx->faceNorm2) == -1)
        return ENGINE_ERR_BAD_INPUT;

    // 7: candidates that already had a negative person id.
    int32_t m = 0;
    {
        QSqlQuery q(db);
        q.setForwardOnly(false);
        if (!q.exec(QString(kOldFaceSql).arg(kSymmetryBound).arg(startMark)))
            return ENGINE_ERR_QUERY_FAILED;
        m = countRows(q);
        w.oldIndex = frAllocZeroed<int32_t>(m);
        w.oldIds = frAllocZeroed<int32_t>(m);
        if (w.oldIndex == nullptr || w.oldIds == nullptr)
            return ENGINE_ERR_NO_MEMORY;
        for (int32_t i = 0; i < m && q.next(); ++i) {
            w.oldIndex[i] = q.value(0).toInt();
            w.oldIds[i] = q.value(1).toInt();
        }
    }

    // 8: the first candidate whose scores this run computes.
    int32_t k = n;
    {
        QSqlQuery q(db);
        if (!q.exec("select indexvalue from table6 where indexno = 3"))
            return ENGINE_ERR_QUERY_FAILED;
        if (q.next()) {
            const int64_t rest = static_cast<int64_t>(n) - q.value(0).toLongLong();
            k = rest < 0 ? 0 : static_cast<int32_t>(rest > n ? n : rest);
        }
    }

    // 9: the clustering.
    if (performClustering(w.ctx, n, k) < 0)
        return ENGINE_ERR_UPDATE_FAILED;

    // Every write from here on is undone when the operation fails: a failure
    // leaves the database as it was.
    if (!writes.begin())
        return ENGINE_ERR_UPDATE_FAILED;

    // 10, 11: the id offset over the stored person ids.
    int32_t offset = 0;
    int32_t T = 0;
    {
        QSqlQuery q(db);
        int32_t largest = 0;
        int32_t smallest = 0;
        if (!scalar(q, "select max(PersonId) from Table4 where pindex !=0", -1, &largest))
            return ENGINE_ERR_UPDATE_FAILED;
        if (!q.exec("select min(PersonId) from Table4 where pindex !=0"))
            return ENGINE_ERR_UPDATE_FAILED;
        smallest = q.next() ? -q.value(0).toInt() : -1;
        if (!scalar(q, "select count(*) from Table4", 0, &T))
            return ENGINE_ERR_UPDATE_FAILED;
        offset = largest > smallest ? largest : smallest;
        if (T == 2)
            offset = 1;
    }
    const int32_t* faceCluster = w.ctx->faceCluster;

    // The ids offset + 1 .. offset + clusterCount are reserved before any of
    // them is written: the single-face counter moves past them, so a later
    // single-face group never receives one of them.
    {
        QSqlQuery q(db);
        const int64_t next = static_cast<int64_t>(offset) + w.ctx->clusterCount + 1;
        if (!q.exec(QString("update Table6 set indexvalue = %1 where indexno = 4 and indexvalue < %1").arg(next)))
            return ENGINE_ERR_UPDATE_FAILED;
    }

    // 12: new person ids, confirm flags and symmetry through the model.
    w.model = new QSqlTableModel(nullptr, db);
    w.model->setTable("Table4");
    w.model->setEditStrategy(QSqlTableModel::OnManualSubmit);
    w.model->setSort(kColPIndex, Qt::AscendingOrder);
    w.model->select();
    {
        int row = 1;
        int32_t j = 0;
        int32_t written = 0;
        for (int32_t iteration = 0; iteration < T && j < n; ++iteration) {
            if (!loadRow(w.model, row))
                continue;
            const int32_t pindex = w.model->data(w.model->index(row, kColPIndex)).toInt();
            if (pindex == w.candidates[j]) {
                w.model->setData(w.model->index(row, kColPersonId), faceCluster[j] + offset);
                w.model->setData(w.model->index(row, kColConfirmFlag), 1);
                if (j >= k)
                    w.model->setData(w.model->index(row, kColSymmetry), 1.0f - w.ctx->faceSymmetry[j]);
                ++j;
                ++written;
                if (j < n && written % kSubmitBatch == 0 && !w.model->submitAll())
                    return ENGINE_ERR_UPDATE_FAILED;
            }
            ++row;
        }
    }

    // 13: the marker row.
    if (loadRow(w.model, 0))
        w.model->setData(w.model->index(0, kColPersonId), 0);
    if (!w.model->submitAll())
        return ENGINE_ERR_UPDATE_FAILED;

    // 14: the old single-face groups.
    {
        QSqlQuery q(db);
        for (int32_t i = 0; i < m; ++i) {
            const int32_t old = w.oldIds[i];
            if (!q.exec(QString("select personid from table4 where pindex = %1").arg(w.oldIndex[i])))
                return ENGINE_ERR_UPDATE_FAILED;
            // A face whose row is gone has nothing to hand over.
            if (!q.next())
                continue;
            const int32_t p = q.value(0).toInt();
            int32_t count = 0;
            if (!scalar(q, QString("select count(PersonId) from Table4 where personid = %1").arg(p), 0, &count))
                return ENGINE_ERR_UPDATE_FAILED;
            if (count <= 1) {
                if (!q.exec(QString("update Table4 set PersonId = %1 where PersonId = %2").arg(old).arg(p)))
                    return ENGINE_ERR_UPDATE_FAILED;
                continue;
            }
            if (!absorbOldGroup(db, old, p))
                return ENGINE_ERR_UPDATE_FAILED;
        }
    }

    // 15: faces alone in their cluster.
    w.model->select();
    int32_t s = 0;
    {
        QSqlQuery q(db);
        q.setForwardOnly(false);
        if (!q.exec(kSingletonSql))
            return ENGINE_ERR_UPDATE_FAILED;
        s = countRows(q);
        w.singletons = frAllocZeroed<int32_t>(s);
        if (w.singletons == nullptr)
            return ENGINE_ERR_NO_MEMORY;
        for (int32_t i = 0; i < s && q.next(); ++i)
            w.singletons[i] = q.value(0).toInt();
    }
    {
        int row = 1;
        int32_t next = 0;
        int32_t written = 0;
        while (next < s && loadRow(w.model, row)) {
            const int32_t pindex = w.model->data(w.model->index(row, kColPIndex)).toInt();
            if (pindex == w.singletons[next]) {
                int32_t p = w.model->data(w.model->index(row, kColPersonId)).toInt();
                if (p >= 0) {
                    if (p > offset)
                        p = -p;
                    w.model->setData(w.model->index(row, kColPersonId), p);
                    w.model->setData(w.model->index(row, kColConfirmFlag), 1);
                    ++written;
                    if (written % kSubmitBatch == 0 && !w.model->submitAll())
                        return ENGINE_ERR_UPDATE_FAILED;
                }
                ++next;
            }
            ++row;
        }
    }

    // 16. A submit that fails is reported, not passed over.
    if (!w.model->submitAll())
        return ENGINE_ERR_UPDATE_FAILED;
    delete w.model;
    w.model = nullptr;
    return writes.release() ? ENGINE_OK : ENGINE_ERR_UPDATE_FAILED;
}
