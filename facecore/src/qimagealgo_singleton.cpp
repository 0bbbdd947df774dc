// Singleton matching and automatic clustering of the bridge: the single-face
// groups added since the previous run are matched, ten at a time, against
// the kernel data of named persons and then of unnamed multi-face clusters
// (operation 15); a matched face joins the cluster it matched, or merges with
// a named single-face group, and the renames are logged in Table8. The
// automatic clustering itself is operation 7.
#include "facecore/qimagealgo_wrapped.h"

#include <algorithm>

#include <QList>
#include <QSqlQuery>
#include <QVariant>

#include "clusterops_sql_p.h"
#include "ostrel/facerecognition.h"

using facecore::execBound;
using facecore::personName;

namespace {

// Faces matched per call of operation 15.
constexpr int kBatchSize = 10;

int32_t recognitionCode(uint32_t status)
{
    if (status == 0)
        return 0;
    return status == ENGINE_ERR_NO_MEMORY ? -2 : -3;
}

// A level of [0, 1] as operation 15's percent scale, truncated toward zero.
int32_t percentLevel(float level)
{
    return static_cast<int32_t>(static_cast<double>(level) * 100.0);
}

// The confirm level of a percent score: 1 confident, 0 probable; a score
// below both levels leaves the flag as it was.
void rateScore(int32_t score, int32_t high, int32_t low, int32_t* flag)
{
    if (score >= high)
        *flag = 1;
    else if (score >= low)
        *flag = 0;
}

// A scalar int of the statement's first row; 0 without a row. False when the
// statement fails.
bool scalarInt(QSqlQuery& q, const QString& sql, int* value)
{
    if (!q.exec(sql))
        return false;
    *value = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    return true;
}

// Applies the match of one singleton face of a batch: joins the
// positive cluster it matched, or merges with the named single-face group it
// matched with confidence. 0, or -1 when a step failed (the faces applied
// before stay applied): every failed step of the merge, and a merge that
// merged nothing (0, -2, -3), is reported as -1, not as the batch matching's
// result, so that a failed application never reads as success. A merge
// first ends the singleton statement.
int32_t applySingletonMatch(QImageAlgo_wrapped& bridge, QSqlDatabase db, QSqlQuery& singletons, int face, int match,
                            int flag)
{
    QSqlQuery query(db);
    if (!execBound(query, QStringLiteral("select personid,pid from table4 where personid = ?"), {match}) ||
        !query.next())
        return -1;
    const int person = query.value(0).toInt();
    const int pid = query.value(1).toInt();
    query.finish();

    if (match > 0) {
        if (!execBound(query, QStringLiteral("update table4 set PersonId = ?, pID = ?, confirmFlag = ? where PIndex = ?"),
                       {person, pid, flag, face}))
            return -1;
        if (flag == 1)
            bridge.updateKernelInfo(db, person, face);
        return 0;
    }
    if (flag != 1)
        return 0;

    // A named single-face group matched with confidence: the two groups merge.
    if (!execBound(query, QStringLiteral("select personid from table4 where pindex = ?"), {face}) || !query.next())
        return -1;
    const int own = query.value(0).toInt();
    query.finish();
    QString nameOwn;
    QString nameP;
    if (!personName(query, own, &nameOwn) || !personName(query, person, &nameP))
        return -1;
    singletons.finish();

    const int r = bridge.mergeClusterAlgo(db, own, person);
    if (r == -1 || r == 0 || r == -2 || r == -3)
        return -1;  // nothing merged
    const bool keptOwn = r == -own || own == person;
    const int absorbed = keptOwn ? person : own;
    const QString& absorbedName = keptOwn ? nameP : nameOwn;
    const QString& keptName = keptOwn ? nameOwn : nameP;
    if (keptOwn && !nameP.isEmpty()) {
        if (!execBound(query, QStringLiteral("update table7 set personid = ? where personid = ?"), {r, person}))
            return -1;
        if (bridge.deleteTable5ClusterInfo(db, person) != 0)
            return -1;
    }
    if (keptName.isEmpty())
        execBound(query, QStringLiteral("update table8 set NewClusterId = ? where NewClusterId = ?"), {r, absorbed});
    else
        execBound(query, QStringLiteral("update table8 set NewClusterId = ?, NewName = ? where NewClusterId = ?"),
                  {r, keptName, absorbed});
    if (absorbedName.isEmpty() != keptName.isEmpty()) {
        const QString& name = absorbedName.isEmpty() ? keptName : absorbedName;
        if (!execBound(query,
                       QStringLiteral("insert or replace into table8 (OldClusterId, OriginalName, NewClusterId, "
                                      "NewName) values (?, ?, ?, ?)"),
                       {absorbed, name, r, name}))
            return -1;
    }
    return 0;
}

}  // namespace

int32_t QImageAlgo_wrapped::DoClustering(QSqlDatabase db, int mode)
{
    setPlaceholderBuffers();
    if (!hasRecognitionHandle())
        return 0;
    return recognitionCode(performClustering(db, mode));
}

int32_t QImageAlgo_wrapped::getAllNamedAndUnNamedClusterIds(QSqlDatabase db, int* namedCount, int** namedIds,
                                                            int* unnamedCount, int** unnamedIds)
{
    QSqlQuery query(db);
    // Clusters with kernel data and more than one face.
    if (!query.exec(QStringLiteral("select distinct pID from Table4 where PersonId in (select PersonId  from Table4 "
                                   "group by PersonId  having count(PersonId) > 1) and pID > 0 and PersonId > 0 "
                                   "and PIndex != 0")))
        return -3;
    const std::vector<int32_t> clusters = facecore::intColumn(query);
    query.finish();

    if (!query.exec(QStringLiteral("select distinct personid,Name from Table7")))
        return -3;
    std::vector<int32_t> named;
    while (query.next()) {
        if (!facecore::textOrEmpty(query.value(1)).startsWith(QLatin1String("Untitled:"), Qt::CaseSensitive))
            named.push_back(query.value(0).toInt());
    }
    query.finish();

    *namedCount = static_cast<int>(named.size());
    if (!named.empty() && !facecore::tkfCopy(named, namedIds))
        return -2;
    // Every multi-face cluster that is not a named person, in list order; its
    // count is what the list holds, so no unnamed cluster is left unoffered
    // when a named id is not among the clusters.
    std::vector<int32_t> unnamed;
    for (int32_t c : clusters) {
        if (std::find(named.begin(), named.end(), c) == named.end())
            unnamed.push_back(c);
    }
    *unnamedCount = static_cast<int>(unnamed.size());
    if (!unnamed.empty() && !facecore::tkfCopy(unnamed, unnamedIds))
        return -2;
    return 0;
}

int32_t QImageAlgo_wrapped::processsingletonsetNamed_kernel(QSqlDatabase db, QList<int>& faces, QList<int>& matches,
                                                            float high, float low, int namedCount, int* namedIds,
                                                            int unnamedCount, int* unnamedIds, int* flags)
{
    const int n = faces.size();
    if (n < 1)
        return 0;
    int32_t* block = static_cast<int32_t*>(TKF_malloc(static_cast<uint32_t>(3 * n * sizeof(int32_t))));
    if (block == nullptr)
        return -2;
    int32_t* toMatch = block;
    int32_t* resultIds = block + n;
    int32_t* scores = block + 2 * n;
    for (int i = 0; i < n; ++i) {
        toMatch[i] = faces[i];
        resultIds[i] = -1;
        scores[i] = 0;
    }
    const int32_t highLevel = percentLevel(high);
    const int32_t lowLevel = percentLevel(low);

    int32_t result = 0;
    if (namedCount > 0) {
        result = recognitionCode(
            Ostrel_FR_FaceRecognition_kernel(db, low, toMatch, namedIds, namedCount, n, resultIds, scores));
        for (int i = 0; result == 0 && i < n; ++i) {
            if (resultIds[i] != -1 && scores[i] > 0) {
                matches[i] = resultIds[i];
                toMatch[i] = -1;  // operation 15 skips it in the unnamed pass
                rateScore(scores[i], highLevel, lowLevel, &flags[i]);
            }
        }
    }
    if (result == 0 && unnamedCount > 0) {
        result = recognitionCode(
            Ostrel_FR_FaceRecognition_kernel(db, low, toMatch, unnamedIds, unnamedCount, n, resultIds, scores));
        for (int i = 0; result == 0 && i < n; ++i) {
            if (toMatch[i] >= 0 && resultIds[i] >= 0 && scores[i] > 0) {
                matches[i] = resultIds[i];
                rateScore(scores[i], highLevel, lowLevel, &flags[i]);
            }
        }
    }
    void* p = block;
    TKF_free(&p);
    return result;
}

int32_t QImageAlgo_wrapped::matchSingletonandUpdate(QSqlDatabase db, int& matched, float high, float low, int unused)
{
    Q_UNUSED(unused);
    matched = 0;
    QSqlQuery query(db);
    int newMark = 0;
    int oldMark = 0;
    if (!scalarInt(query, QStringLiteral("select MAX(PIndex) from table4"), &newMark) ||
        !scalarInt(query, QStringLiteral("select indexvalue from table6 where indexno = 2"), &oldMark))
        return -1;
    // The marks move before any matching: a failure below does not bring the
    // faces of this run back.
    const bool previous =
        execBound(query, QStringLiteral("update table6 set indexvalue = ? where indexno = 1"), {oldMark});
    const bool current =
        execBound(query, QStringLiteral("update table6 set indexvalue = ? where indexno = 2"), {newMark});
    if (!previous || !current)
        return -1;

    // The placeholder pair outlives every operation, so the batches after a
    // kernel-data driver still read live frames.
    setPlaceholderBuffers();
    if (!hasRecognitionHandle())
        return -2;
    SetTable(QStringLiteral("Table5"));

    int32_t result = 0;
    int32_t* flags = nullptr;
    int namedCount = 0;
    int unnamedCount = 0;
    int* namedIds = nullptr;
    int* unnamedIds = nullptr;
    QSqlQuery singletons(db);
    singletons.setForwardOnly(true);
    if (!execBound(singletons,
                   QStringLiteral("select pindex, Data from table3 where pindex in (select pindex from table4 where "
                                  "pindex > ? and pid !=-1 and useForClustering !=0 and personid < 0) order by pindex"),
                   {oldMark})) {
        result = -1;
    } else if ((flags = static_cast<int32_t*>(TKF_malloc(kBatchSize * sizeof(int32_t)))) == nullptr) {
        result = -2;
    } else {
        for (int i = 0; i < kBatchSize; ++i)
            flags[i] = -1;
        result = getAllNamedAndUnNamedClusterIds(db, &namedCount, &namedIds, &unnamedCount, &unnamedIds);
    }

    bool positioned = result == 0 && singletons.next();
    bool stop = false;
    while (positioned && result == 0 && !stop) {
        QList<int> batch;
        QList<int> batchMatches;
        while (positioned && batch.size() < kBatchSize) {
            batch.append(singletons.value(0).toInt());
            batchMatches.append(-1);
            positioned = singletons.next();
        }
        result = processsingletonsetNamed_kernel(db, batch, batchMatches, high, low, namedCount, namedIds,
                                                 unnamedCount, unnamedIds, flags);
        for (int i = 0; i < batch.size(); ++i) {
            if (batchMatches[i] == -1)
                continue;
            ++matched;
            const int32_t applied = applySingletonMatch(*this, db, singletons, batch[i], batchMatches[i], flags[i]);
            // A merge ends the singleton statement: no batch follows.
            positioned = positioned && singletons.isActive();
            if (applied != 0) {
                result = applied;
                stop = true;
                break;
            }
        }
    }

    void* p = flags;
    TKF_free(&p);
    p = namedIds;
    TKF_free(&p);
    p = unnamedIds;
    TKF_free(&p);
    recognitionHandle->CloseProcessing(recognitionHandle);
    singletons.finish();
    query.finish();
    return result;
}
