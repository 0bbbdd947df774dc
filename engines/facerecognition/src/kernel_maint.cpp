// Kernel record maintenance: operations 10, 14, 16, 19, 20 and 21.
//
// Each worker reads whole blobs through the row cache, assembles a new blob in
// memory and replaces the row, or lets a builder store a one-record blob.
// Every worker invalidates the row cache first: the window may hold rows that
// a rolled-back transaction or another process has changed since.
#include <QDebug>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVector>

#include "kernel_records.h"
#include "operations.h"
#include "row_cache.h"

namespace {

// Reads and checks the cluster's blob; false when it is missing or malformed.
bool readBlob(QSqlDatabase* db, int32_t cid, ClusterInfoBlob* blob, ClusterInfoBlob::Status* why = nullptr)
{
    const ClusterInfoBlob::Status status = blob->parse(GetRowk(db, clusterChunk(cid)));
    if (why != nullptr) {
        *why = status;
    }
    return status == ClusterInfoBlob::Ok;
}

// Reads the blobs of the two clusters of a merge.
OstrelStatus readPair(QSqlDatabase* db, int32_t a, int32_t b, ClusterInfoBlob* blobA, ClusterInfoBlob* blobB)
{
    if (db == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    return readBlob(db, a, blobA) && readBlob(db, b, blobB) ? ENGINE_OK : ENGINE_ERR_QUERY_FAILED;
}

// The record of a face list in append mode: the singleton builder for one
// face, the general builder for more.
OstrelStatus buildRecord(QSqlDatabase* db, const int32_t* list, int32_t count, int32_t cid, int32_t tag,
                         QByteArray* record)
{
    return count < 2 ? ClusterInfoStoreForSingleton(db, list, cid, tag, 1, 0, record)
                     : ClusterInfoStore(db, list, count, cid, tag, 1, 0, record);
}

// The same, stored as the cluster's one-record blob.
OstrelStatus storeOneRecord(QSqlDatabase* db, const int32_t* list, int32_t count, int32_t cid, int32_t tag)
{
    return count < 2 ? ClusterInfoStoreForSingleton(db, list, cid, tag, 1, 0, nullptr)
                     : ClusterInfoStore(db, list, count, cid, tag, 1, 0, nullptr);
}

QByteArray countWord(int32_t count)
{
    QByteArray blob;
    ClusterInfoBlob::appendWord(&blob, count);
    return blob;
}

// A copy of the blob's records with record `replaced` swapped for `record`.
QByteArray replaceRecord(const ClusterInfoBlob& blob, int replaced, const QByteArray& record)
{
    QByteArray out = countWord(blob.count());
    for (int i = 0; i < blob.count(); ++i) {
        out.append(i == replaced ? record : blob.recordData(i));
    }
    return out;
}

QByteArray allRecords(const ClusterInfoBlob& blob)
{
    QByteArray out;
    for (int i = 0; i < blob.count(); ++i) {
        out.append(blob.recordData(i));
    }
    return out;
}

// Deletes the cluster's row and writes the assembled blob in its place.
OstrelStatus replaceRow(QSqlDatabase* db, int32_t cid, const QByteArray& blob)
{
    const OstrelStatus deleted = DeleteRowK(db, clusterChunk(cid));
    return deleted != ENGINE_OK ? deleted : WriteRowK(db, clusterChunk(cid), blob);
}

}  // namespace

OstrelStatus appendClusterInfo(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t cid, int32_t tag)
{
    InvalidateCache();
    if (count < 1) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    if (db == nullptr || pindex == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    return storeOneRecord(db, pindex, count, cid, tag);
}

OstrelStatus updateClusterInfo(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t low, int32_t high,
                               int32_t tag)
{
    InvalidateCache();
    ClusterInfoBlob lowBlob;
    ClusterInfoBlob highBlob;
    const OstrelStatus read = readPair(db, low, high, &lowBlob, &highBlob);
    // c and -c share one row: it already holds the merged cluster's data,
    // and every path below would delete the row it writes.
    if (read != ENGINE_OK || clusterChunk(low) == clusterChunk(high)) {
        return read;
    }
    const int32_t rl = lowBlob.count();
    const int32_t rh = highBlob.count();
    if (rl > 1 && rh > 1) {
        return manualClusterMerge(db, low, high);
    }
    if (rl == 1 && rh > 1) {
        OstrelStatus status = DeleteRowK(db, clusterChunk(low));
        if (status == ENGINE_OK) {
            status = WriteRowK(db, clusterChunk(low), highBlob.data());
        }
        return status != ENGINE_OK ? status : DeleteRowK(db, clusterChunk(high));
    }
    if (rh == 1 && rl > 1) {
        return DeleteRowK(db, clusterChunk(high));
    }
    // Both hold one record (or either none): low gets one record of the list,
    // built by the general builder also for one face. Build first, so that a
    // failure leaves both clusters' data in place.
    QByteArray record;
    const OstrelStatus built = ClusterInfoStore(db, pindex, count, low, tag, 1, 0, &record);
    if (built != ENGINE_OK) {
        return built;
    }
    OstrelStatus status = replaceRow(db, low, countWord(1) + record);
    return status != ENGINE_OK ? status : DeleteRowK(db, clusterChunk(high));
}

OstrelStatus manualClusterMerge(QSqlDatabase* db, int32_t a, int32_t b)
{
    InvalidateCache();
    ClusterInfoBlob blobA;
    ClusterInfoBlob blobB;
    const OstrelStatus read = readPair(db, a, b, &blobA, &blobB);
    // One shared row: nothing to move, and deleting b's row would lose it.
    if (read != ENGINE_OK || clusterChunk(a) == clusterChunk(b)) {
        return read;
    }
    const QByteArray merged = countWord(blobA.count() + blobB.count()) + allRecords(blobA) + allRecords(blobB);
    OstrelStatus status = WriteRowK(db, clusterChunk(a), merged);
    if (status != ENGINE_OK) {
        return status;
    }
    status = DeleteRowK(db, clusterChunk(b));
    if (status != ENGINE_OK) {
        return status;
    }
    QSqlQuery query(*db);
    return query.exec(QStringLiteral("update table4 set pID = %1 where pID = %2").arg(a).arg(b))
               ? ENGINE_OK
               : ENGINE_ERR_QUERY_FAILED;
}

OstrelStatus reCalculateClusterInfo(QSqlDatabase* db, const int32_t* pindex, int32_t count, int32_t cid, int32_t tag,
                                    int32_t face)
{
    InvalidateCache();
    // The rebuilt record comes from the list: an empty list has nothing to
    // build from.
    if (db == nullptr || pindex == nullptr || count < 1) {
        return ENGINE_ERR_BAD_INPUT;
    }
    ClusterInfoBlob blob;
    if (!readBlob(db, cid, &blob)) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    if (blob.count() < 1) {
        return ENGINE_OK;
    }
    int found = -1;
    for (int i = 0; i < blob.count() && found < 0; ++i) {
        if (blob.holdsMember(i, face)) {
            found = i;
        }
    }
    if (found < 0) {
        return ENGINE_OK;
    }
    if (blob.count() == 1) {
        const OstrelStatus deleted = DeleteRowK(db, clusterChunk(cid));
        return deleted != ENGINE_OK ? deleted : storeOneRecord(db, pindex, count, cid, tag);
    }
    QByteArray record;
    const OstrelStatus built = buildRecord(db, pindex, count, cid, tag, &record);
    if (built != ENGINE_OK) {
        return built;  // the old blob stays
    }
    return replaceRow(db, cid, replaceRecord(blob, found, record));
}

OstrelStatus deleteClusterInfo(QSqlDatabase* db, int32_t cid)
{
    InvalidateCache();
    if (db == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    return DeleteRowK(db, clusterChunk(cid));
}

OstrelStatus reCalcClusterInfo(QSqlDatabase* db, int32_t cid, int32_t tag, int32_t face)
{
    InvalidateCache();
    if (db == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    ClusterInfoBlob blob;
    ClusterInfoBlob::Status why = ClusterInfoBlob::Ok;
    if (!readBlob(db, cid, &blob, &why)) {
        // A record whose offset plus length runs past the blob is not copied.
        if (why == ClusterInfoBlob::RecordOverrun) {
            qDebug("Invalid Read");
        }
        return ENGINE_ERR_QUERY_FAILED;
    }
    // A face that a record already holds stays where it is: a second copy in
    // another record would outlive the face, since rebuilding after its
    // removal touches only the first record that holds it.
    int open = -1;
    for (int i = 0; i < blob.count(); ++i) {
        if (blob.holdsMember(i, face)) {
            return ENGINE_OK;
        }
        if (open < 0 && blob.header(i).n < kRecordMaxVectors) {
            open = i;
        }
    }
    if (open >= 0) {
        // The record with room gets the face after its members.
        QVector<int32_t> list;
        for (int k = 0; k < blob.memberCount(open); ++k) {
            list.append(blob.member(open, k));
        }
        list.append(face);
        if (blob.count() == 1) {
            const OstrelStatus deleted = DeleteRowK(db, clusterChunk(cid));
            return deleted != ENGINE_OK ? deleted : storeOneRecord(db, list.constData(), list.size(), cid, tag);
        }
        QByteArray record;
        const OstrelStatus built = buildRecord(db, list.constData(), list.size(), cid, tag, &record);
        if (built != ENGINE_OK) {
            return built;  // the old blob stays
        }
        return replaceRow(db, cid, replaceRecord(blob, open, record));
    }
    // Every record is full: the face starts a record of its own.
    QByteArray record;
    const OstrelStatus built = ClusterInfoStoreForSingleton(db, &face, cid, tag, 1, 0, &record);
    if (built != ENGINE_OK) {
        return built;  // the old blob stays
    }
    return replaceRow(db, cid, countWord(blob.count() + 1) + allRecords(blob) + record);
}
