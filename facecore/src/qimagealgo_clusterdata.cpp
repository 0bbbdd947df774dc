// The bridge's recognition-engine operation wrappers, the cluster-data drivers
// that keep each cluster's kernel data (Table5) in step with its faces, and the
// matching helpers of the face store.
#include "facecore/qimagealgo_wrapped.h"

#include <initializer_list>
#include <vector>

#include <QSqlQuery>
#include <QVariant>

#include "ostrel/facerecognition.h"
#include "qfacedatabase_sql_p.h"

using facecore::countOf;
using facecore::execBound;

namespace {

// ---------------------------------------------------------------- wrappers

struct Setting {
    uint32_t key;
    void* value;  // the address SetConfig receives (a value key reads through it)
};

enum FrameFlags : unsigned {
    kPrepare = 1u,         // PrepareProcessing before Process
    kRecordPrepare = 2u,   // the preparation's status goes to lastStatus too
    kRecordProcess = 4u,   // Process's status goes to lastStatus
    kCloseOnSuccess = 8u,  // CloseProcessing after a Process that returned 0
};

// The common frame of every database operation: key 1, key 2, the operation's
// keys in order, all statuses ORed; then (maybe) prepare, process, close.
int32_t runOperation(ComponentHandle* fr, TKF_FRAMEBUFFERTYPE* in, TKF_FRAMEBUFFERTYPE* out, int32_t* lastStatus,
                     int32_t operation, QSqlDatabase* db, std::initializer_list<Setting> settings, unsigned flags)
{
    OstrelStatus status = fr->SetConfig(fr, FR_CFG_OPERATION, &operation);
    status |= fr->SetConfig(fr, FR_CFG_DATABASE, db);
    for (const Setting& setting : settings)
        status |= fr->SetConfig(fr, setting.key, setting.value);
    if (status != ENGINE_OK)
        return static_cast<int32_t>(ENGINE_ERR_UNKNOWN_KEY);

    if (flags & kPrepare) {
        status = fr->PrepareProcessing(fr);
        if (flags & kRecordPrepare)
            *lastStatus = static_cast<int32_t>(status);
        if (status != ENGINE_OK)
            return static_cast<int32_t>(status);
    }
    int32_t scratch1 = 0;  // read by no engine
    int32_t scratch2 = 0;
    status = fr->Process(fr, in, &scratch1, out, &scratch2);
    if (flags & kRecordProcess)
        *lastStatus = static_cast<int32_t>(status);
    if ((flags & kCloseOnSuccess) && status == ENGINE_OK)
        fr->CloseProcessing(fr);
    return static_cast<int32_t>(status);
}

// ---------------------------------------------------------------- drivers

// The 1 x 1 placeholder frames of the database operations: never written by
// any engine, so one pair serves every bridge and thread, and it outlives
// every operation that may read it.
uint8_t g_placeholderPixels[2][4];
TKF_FRAMEBUFFERTYPE g_placeholderFrames[2];

TKF_FRAMEBUFFERTYPE* placeholderFrame(int which)
{
    static const bool filled = [] {
        for (int i = 0; i < 2; ++i) {
            g_placeholderFrames[i] = TKF_FRAMEBUFFERTYPE();
            g_placeholderFrames[i].pixels = g_placeholderPixels[i];
            g_placeholderFrames[i].bytesPerLine = 3;
            g_placeholderFrames[i].width = 1;
            g_placeholderFrames[i].height = 1;
            g_placeholderFrames[i].bitsPerPixel = 24;
        }
        return true;
    }();
    (void)filled;
    return &g_placeholderFrames[which];
}

// A wrapper's status as a driver code. Only the deletion and the manual merge
// report a refused input (-4).
int driverCode(int32_t status, bool refusedIsNothingToDo)
{
    if (status == 0)
        return 0;
    if (uint32_t(status) == ENGINE_ERR_NO_MEMORY)
        return -2;
    if (refusedIsNothingToDo && uint32_t(status) == ENGINE_ERR_BAD_INPUT)
        return -4;
    return -3;
}

// The Table5 chunk of a cluster's kernel data (c and -c share it).
qlonglong kernelChunk(int clusterId)
{
    return qlonglong(clusterId < 0 ? -qlonglong(clusterId) : qlonglong(clusterId)) + 83886081;
}

bool hasKernelData(QSqlDatabase& db, int clusterId, bool* has)
{
    qlonglong rows = 0;
    if (!countOf(db, QStringLiteral("SELECT COUNT(*) FROM Table5 WHERE chunk = ?"), {kernelChunk(clusterId)}, &rows))
        return false;
    *has = rows > 0;
    return true;
}

// The first column of every row, as PIndex values, in row order.
bool readIndexes(QSqlDatabase& db, const QString& sql, const QVariantList& values, std::vector<int32_t>* out,
                 int* withFeatures = nullptr, int dataColumn = -1, int indexColumn = 0)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!execBound(query, sql, values))
        return false;
    while (query.next()) {
        out->push_back(query.value(indexColumn).toInt());
        if (withFeatures && !query.value(dataColumn).isNull())
            ++*withFeatures;
    }
    return true;
}

// A driver's face list (its own statement, in row order) and how many of
// those faces have features: a group without any has no kernel data.
bool readFaceList(QSqlDatabase& db, const char* sql, int clusterId, std::vector<int32_t>* faces, int* withFeatures)
{
    const QString statement = QString::fromLatin1(sql);
    if (!readIndexes(db, statement, {clusterId}, faces))
        return false;
    qlonglong featured = 0;
    if (!faces->empty() &&
        !countOf(db,
                 QStringLiteral("select count(*) from table3 where Data is not null and pindex in (%1)")
                     .arg(statement),
                 {clusterId}, &featured))
        return false;
    *withFeatures = int(featured);
    return true;
}

// An engine list in TKF memory. An empty list is no allocation (a null list
// with count 0 is "nothing"), not an allocation failure.
class FaceList {
public:
    explicit FaceList(const std::vector<int32_t>& indexes) : count_(int32_t(indexes.size()))
    {
        if (count_ == 0)
            return;
        data_ = static_cast<int32_t*>(TKF_malloc(uint32_t(indexes.size() * sizeof(int32_t))));
        if (data_ != nullptr)
            TKF_memcpy(data_, indexes.data(), uint32_t(indexes.size() * sizeof(int32_t)));
    }
    ~FaceList()
    {
        void* block = data_;
        TKF_free(&block);
    }
    FaceList(const FaceList&) = delete;
    FaceList& operator=(const FaceList&) = delete;
    bool failed() const { return count_ > 0 && data_ == nullptr; }
    int32_t* data() const { return data_; }
    int32_t count() const { return count_; }

private:
    int32_t count_;
    int32_t* data_ = nullptr;
};

// A group's confirmed faces, and all its faces.
const char* const kConfirmedFaces = "select pindex from table4 where personid = ? and confirmFlag=1";
const char* const kAllFaces = "select pindex from table4 where personid = ?";

// Kernel data (Table5.Data): little-endian 32-bit words, the record count R,
// then R records of {length in words, cluster id, tag, ...}. Writes id as the
// cluster id and tag of every record; false, leaving blob alone, when the
// records do not fit it.
bool retagKernelRecords(QByteArray* blob, int32_t id)
{
    auto word = [blob](qint64 offset) {
        const auto* b = reinterpret_cast<const uchar*>(blob->constData()) + offset;
        return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    };
    const qint64 size = blob->size();
    if (size < 4 || word(0) < 0)
        return false;
    const int32_t records = word(0);
    std::vector<qint64> headers;
    qint64 offset = 4;
    for (int32_t i = 0; i < records; ++i) {
        if (offset + 16 > size)
            return false;
        const qint64 length = word(offset);
        if (length < 4 || offset + 4 * length > size)
            return false;
        headers.push_back(offset);
        offset += 4 * length;
    }
    for (qint64 header : headers) {
        for (qint64 at : {header + 4, header + 8}) {
            for (int k = 0; k < 4; ++k)
                (*blob)[int(at + k)] = char(uint32_t(id) >> (8 * k) & 0xffu);
        }
    }
    return true;
}

// Moves b's kernel data, every record re-tagged, to a, which has none. 0;
// 1 when b's data cannot be read as records (nothing moved); -1 a statement
// failed.
int moveKernelData(QSqlDatabase& db, int a, int b)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!execBound(query, QStringLiteral("SELECT Data FROM Table5 WHERE chunk = ?"), {kernelChunk(b)}) ||
        !query.next())
        return -1;
    QByteArray blob = query.value(0).toByteArray();
    query.finish();
    if (!retagKernelRecords(&blob, a))
        return 1;
    return execBound(query, QStringLiteral("UPDATE Table5 SET chunk = ?, Data = ? WHERE chunk = ?"),
                     {kernelChunk(a), blob, kernelChunk(b)})
               ? 0
               : -1;
}

}  // namespace

// ---------------------------------------------------------------- wrappers

int32_t QImageAlgo_wrapped::Ostrel_FR_GenerateKernelMatrixForCluster(QSqlDatabase db, int32_t* list, int32_t count,
                                                                     int32_t clusterId, int32_t tag)
{
    return runOperation(recognitionHandle, inputFrame, outputFrame, &lastStatus, FR_OP_CLUSTER_KERNEL_INFO, &db,
                        {{FR_CFG_PINDEX_LIST, list},
                         {FR_CFG_PINDEX_COUNT, &count},
                         {FR_CFG_GENERATE_CLUSTER_ID, &clusterId},
                         {FR_CFG_CLUSTER_ID, &tag}},
                        kRecordProcess);
}

int32_t QImageAlgo_wrapped::Ostrel_FR_UpdateKernelMatrixForCluster(QSqlDatabase db, int32_t* list, int32_t count,
                                                                   int32_t idA, int32_t idB, int32_t tag)
{
    return runOperation(recognitionHandle, inputFrame, outputFrame, &lastStatus, FR_OP_UPDATE_CLUSTER_KERNEL_INFO,
                        &db,
                        {{FR_CFG_PINDEX_LIST, list},
                         {FR_CFG_PINDEX_COUNT, &count},
                         {FR_CFG_MERGED_ID_A, &idA},
                         {FR_CFG_MERGED_ID_B, &idB},
                         {FR_CFG_CLUSTER_ID, &tag}},
                        kRecordProcess);
}

int32_t QImageAlgo_wrapped::Ostrel_FR_FaceRecognition_kernel(QSqlDatabase db, float threshold, int32_t* faces,
                                                             int32_t* candidates, int32_t candidateCount,
                                                             int32_t faceCount, int32_t* resultIds,
                                                             int32_t* resultScores)
{
    return runOperation(recognitionHandle, inputFrame, outputFrame, &lastStatus, FR_OP_KERNEL_BASED_RECOGNITION, &db,
                        {{FR_CFG_FACE_PINDEX_LIST, faces},
                         {FR_CFG_CANDIDATE_IDS, candidates},
                         {FR_CFG_FACE_RESULT_IDS, resultIds},
                         {FR_CFG_FACE_RESULT_SCORES, resultScores},
                         {FR_CFG_THRESHOLD, &threshold},
                         {FR_CFG_CANDIDATE_COUNT, &candidateCount},
                         {FR_CFG_FACE_COUNT, &faceCount}},
                        0);
}

int32_t QImageAlgo_wrapped::Ostrel_FR_ManualClusterMerge(QSqlDatabase db, int32_t a, int32_t b)
{
    return runOperation(recognitionHandle, inputFrame, outputFrame, &lastStatus, FR_OP_MANUAL_CLUSTER_MERGING, &db,
                        {{FR_CFG_MANUAL_MERGE_A, &a}, {FR_CFG_MANUAL_MERGE_B, &b}}, kRecordProcess);
}

int32_t QImageAlgo_wrapped::Ostrel_FR_reCalcKernelMatrix(QSqlDatabase db, int32_t* list, int32_t count,
                                                         int32_t clusterId, int32_t face)
{
    return runOperation(recognitionHandle, inputFrame, outputFrame, &lastStatus, FR_OP_RECALC_KERNEL_MAT, &db,
                        {{FR_CFG_PINDEX_LIST, list},
                         {FR_CFG_PINDEX_COUNT, &count},
                         {FR_CFG_CLUSTER_ID, &clusterId},
                         {FR_CFG_FACE_PINDEX, &face}},
                        kRecordProcess);
}

int32_t QImageAlgo_wrapped::Ostrel_FR_updateKernelMatrix(QSqlDatabase db, int32_t clusterId, int32_t face)
{
    return runOperation(recognitionHandle, inputFrame, outputFrame, &lastStatus, FR_OP_UPDATE_KERNEL_MATRIX, &db,
                        {{FR_CFG_CLUSTER_ID, &clusterId}, {FR_CFG_FACE_PINDEX, &face}}, kRecordProcess);
}

int32_t QImageAlgo_wrapped::Ostrel_FR_deleteTable5ClusterInfo(QSqlDatabase db, int32_t clusterId)
{
    return runOperation(recognitionHandle, inputFrame, outputFrame, &lastStatus, FR_OP_DELETE_ENTRY_IN_TBL5, &db,
                        {{FR_CFG_CLUSTER_ID, &clusterId}}, kRecordProcess);
}

int32_t QImageAlgo_wrapped::matchThroughFeature(QSqlDatabase db, NormFData* feature, int32_t* ids, int32_t n,
                                                float threshold, int32_t candidateCount, int32_t* candidates,
                                                float* scores)
{
    return runOperation(recognitionHandle, inputFrame, outputFrame, &lastStatus, FR_OP_FR_FROM_FEATURE_VEC, &db,
                        {{FR_CFG_QUERY_FEATURE, feature},
                         {FR_CFG_MATCH_IDS, ids},
                         {FR_CFG_MATCH_SCORES, scores},
                         {FR_CFG_MATCH_COUNT, &n},
                         {FR_CFG_THRESHOLD, &threshold},
                         {FR_CFG_CANDIDATE_IDS, candidates},
                         {FR_CFG_CANDIDATE_COUNT, &candidateCount}},
                        0);
}

int32_t QImageAlgo_wrapped::processClusterID_kernel(QSqlDatabase db, int32_t* ids, int32_t n, float threshold,
                                                    int32_t candidateCount, int32_t* candidates, int32_t clusterId,
                                                    float* scores)
{
    return runOperation(recognitionHandle, inputFrame, outputFrame, &lastStatus, FR_OP_FR_FROM_CLUSTER_ID, &db,
                        {{FR_CFG_MATCH_IDS, ids},
                         {FR_CFG_MATCH_SCORES, scores},
                         {FR_CFG_MATCH_COUNT, &n},
                         {FR_CFG_CLUSTER_ID, &clusterId},
                         {FR_CFG_THRESHOLD, &threshold},
                         {FR_CFG_CANDIDATE_IDS, candidates},
                         {FR_CFG_CANDIDATE_COUNT, &candidateCount}},
                        kCloseOnSuccess);
}

int32_t QImageAlgo_wrapped::performClustering(QSqlDatabase db, int32_t mode)
{
    return runOperation(recognitionHandle, inputFrame, outputFrame, &lastStatus, FR_OP_CLUSTERING, &db,
                        {{FR_CFG_CLUSTERING_MODE, &mode}}, kPrepare | kCloseOnSuccess);
}

int32_t QImageAlgo_wrapped::matchAndMergeCluster(QSqlDatabase db, int32_t countA, int32_t countB, int32_t* flag,
                                                 int32_t* outA, int32_t* outB, float threshold)
{
    return runOperation(recognitionHandle, inputFrame, outputFrame, &lastStatus, FR_OP_MERGE_CLUSTER_ALGO_KERNEL,
                        &db,
                        {{FR_CFG_MERGE_COUNT_A, &countA},
                         {FR_CFG_MERGE_COUNT_B, &countB},
                         {FR_CFG_THRESHOLD, &threshold},
                         {FR_CFG_MERGE_FLAG, flag},
                         {FR_CFG_MERGE_OUT_A, outA},
                         {FR_CFG_MERGE_OUT_B, outB}},
                        kPrepare | kRecordPrepare | kRecordProcess);
}

bool QImageAlgo_wrapped::hasRecognitionHandle() const
{
    return recognitionHandle != nullptr && recognitionHandle->instance != nullptr;
}

void QImageAlgo_wrapped::setPlaceholderBuffers()
{
    setBuffers(placeholderFrame(0), placeholderFrame(1));
}

// ---------------------------------------------------------------- drivers
//
// Every single-cluster driver: frames, handle test, table name, its queries
// and list, the engine operation, release, close (also after a failed step).

int QImageAlgo_wrapped::deleteTable5ClusterInfo(QSqlDatabase db, int clusterId)
{
    setPlaceholderBuffers();
    if (!hasRecognitionHandle())
        return -1;
    SetTable(QStringLiteral("Table5"));
    // Deleting data that do not exist succeeds in the engine.
    const int code = driverCode(Ostrel_FR_deleteTable5ClusterInfo(db, clusterId), true);
    recognitionHandle->CloseProcessing(recognitionHandle);
    return code;
}

int QImageAlgo_wrapped::manualClusterMerge(QSqlDatabase db, int a, int b)
{
    setPlaceholderBuffers();
    if (!hasRecognitionHandle())
        return -1;
    SetTable(QStringLiteral("Table5"));
    int code = 0;
    bool aHas = false;
    bool bHas = false;
    if (!hasKernelData(db, a, &aHas) || !hasKernelData(db, b, &bHas)) {
        code = -1;
    } else if (aHas && bHas) {
        code = driverCode(Ostrel_FR_ManualClusterMerge(db, a, b), true);
    } else {
        // A group without kernel data (none of its faces has features) has no
        // records to move. When only b has some, b's records become a's, so
        // every face with features stays in a record; then the faces that
        // named b name a, as the engine would do. Only data that cannot be
        // read as records are replaced by a's data built afresh from a's
        // faces (b's among them once the caller moved them).
        if (bHas)
            code = moveKernelData(db, a, b);
        if (code == 1) {
            code = 0;
            std::vector<int32_t> faces;
            int withFeatures = 0;
            if (!readFaceList(db, kAllFaces, a, &faces, &withFeatures)) {
                code = -1;
            } else if (withFeatures > 0) {
                FaceList list(faces);
                code = list.failed()
                           ? -2
                           : driverCode(Ostrel_FR_GenerateKernelMatrixForCluster(db, list.data(), list.count(), a, a),
                                        false);
            }
            if (code == 0)
                code = driverCode(Ostrel_FR_deleteTable5ClusterInfo(db, b), true);
        }
        if (code == 0) {
            QSqlQuery query(db);
            if (!execBound(query, QStringLiteral("update table4 set pID = ? where pID = ?"), {a, b}))
                code = -1;
        }
    }
    recognitionHandle->CloseProcessing(recognitionHandle);
    return code;
}

int QImageAlgo_wrapped::reCalcClusterInfo(QSqlDatabase db, int clusterId, int face)
{
    setPlaceholderBuffers();
    if (!hasRecognitionHandle())
        return -2;
    SetTable(QStringLiteral("Table5"));
    int code = 0;
    std::vector<int32_t> confirmed;
    int withFeatures = 0;
    bool has = false;
    if (!readFaceList(db, kConfirmedFaces, clusterId, &confirmed, &withFeatures)) {
        code = -1;
    } else if (confirmed.empty()) {
        code = -4;  // nothing to rebuild from; the data still hold the face
    } else if (!hasKernelData(db, clusterId, &has)) {
        code = -1;
    } else if (!has) {
        code = 0;  // no record held the face
    } else if (withFeatures == 0) {
        // The faces left have no features, so the group has no kernel data.
        code = driverCode(Ostrel_FR_deleteTable5ClusterInfo(db, clusterId), false);
    } else {
        FaceList list(confirmed);
        code = list.failed() ? -2
                             : driverCode(Ostrel_FR_reCalcKernelMatrix(db, list.data(), list.count(), clusterId, face),
                                          false);
    }
    recognitionHandle->CloseProcessing(recognitionHandle);
    return code;
}

int QImageAlgo_wrapped::updateKernelInfo(QSqlDatabase db, int clusterId, int face)
{
    setPlaceholderBuffers();
    if (!hasRecognitionHandle())
        return -2;
    SetTable(QStringLiteral("Table5"));
    int code = 0;
    qlonglong featured = 0;
    bool has = false;
    if (!countOf(db, QStringLiteral("select count(*) from table3 where pindex = ? and Data is not null"), {face},
                 &featured) ||
        !hasKernelData(db, clusterId, &has)) {
        code = -1;
    } else if (featured == 0) {
        code = 0;  // a face without features adds nothing
    } else if (!has) {
        // No records yet: the face's own single-face record.
        std::vector<int32_t> one{face};
        FaceList list(one);
        code = list.failed()
                   ? -2
                   : driverCode(Ostrel_FR_GenerateKernelMatrixForCluster(db, list.data(), 1, clusterId, clusterId),
                                false);
    } else {
        code = driverCode(Ostrel_FR_updateKernelMatrix(db, clusterId, face), false);
    }
    recognitionHandle->CloseProcessing(recognitionHandle);
    return code;
}

int QImageAlgo_wrapped::generateClusterInfo(QSqlDatabase db, int clusterId)
{
    setPlaceholderBuffers();
    if (!hasRecognitionHandle())
        return -2;
    SetTable(QStringLiteral("Table5"));
    int code = 0;
    std::vector<int32_t> faces;
    int withFeatures = 0;
    if (!readFaceList(db, kAllFaces, clusterId, &faces, &withFeatures) || faces.empty()) {
        code = -1;
    } else if (withFeatures > 0) {
        // The record's tag is the cluster id; a group whose faces have no
        // features has no kernel data, and nothing is built.
        FaceList list(faces);
        code = list.failed() ? -2
                             : driverCode(Ostrel_FR_GenerateKernelMatrixForCluster(db, list.data(), list.count(),
                                                                                   clusterId, clusterId),
                                          false);
    }
    recognitionHandle->CloseProcessing(recognitionHandle);
    return code;
}

int QImageAlgo_wrapped::storeDistances(QSqlDatabase db)
{
    std::vector<int32_t> clusters;
    if (!readIndexes(db,
                     QStringLiteral("select distinct PersonId from Table4 where PersonId in (select PersonId  from "
                                    "Table4 group by PersonId  having count(PersonId) > 1) and pID = 0 and PersonId > 0 "
                                    "and PIndex != 0"),
                     {}, &clusters))
        return -1;
    if (clusters.empty())
        return 0;

    setPlaceholderBuffers();
    FaceList ids(clusters);
    int result = 0;
    if (ids.failed()) {
        result = -2;
    } else if (!hasRecognitionHandle()) {
        return -2;
    } else {
        SetTable(QStringLiteral("Table5"));
        for (int i = 0; i < ids.count(); ++i) {
            const int32_t c = ids.data()[i];
            std::vector<int32_t> faces;
            int withFeatures = 0;
            if (!readIndexes(db,
                             QStringLiteral("select data,pindex from table3 where pindex in (select pindex from "
                                            "table4 where personid = ? and confirmFlag=1)"),
                             {c}, &faces, &withFeatures, 0, 1)) {
                result = -1;
                continue;
            }
            FaceList list(faces);
            if (list.failed()) {
                result = -2;
                continue;
            }
            QSqlQuery update(db);
            if (!execBound(update, QStringLiteral("update table4 set pID = ? where PersonId = ?"), {c, c})) {
                result = -1;
                continue;
            }
            // Confirmed faces without features leave the group without kernel
            // data; an empty list still goes to the engine, which refuses it.
            if (!faces.empty() && withFeatures == 0)
                continue;
            const int code =
                driverCode(Ostrel_FR_GenerateKernelMatrixForCluster(db, list.data(), list.count(), c, c), false);
            if (code != 0)
                result = code;
        }
    }
    if (hasRecognitionHandle())
        recognitionHandle->CloseProcessing(recognitionHandle);
    return result;
}

// ---------------------------------------------------------------- matching

int QImageAlgo_wrapped::getAllNamedClusterIds(QSqlDatabase db, int* count, int** ids)
{
    *ids = nullptr;
    *count = 0;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select distinct personid,Name from Table7")))
        return -3;
    std::vector<int32_t> named;
    while (query.next()) {
        if (!query.value(1).toString().startsWith(QLatin1String("Untitled:"), Qt::CaseSensitive))
            named.push_back(query.value(0).toInt());
    }
    query.finish();
    *count = int(named.size());
    if (named.empty())
        return 0;
    int* array = static_cast<int*>(TKF_malloc(uint32_t(named.size() * sizeof(int))));
    if (array == nullptr)
        return -2;
    TKF_memcpy(array, named.data(), uint32_t(named.size() * sizeof(int)));
    *ids = array;
    return 0;
}

int QImageAlgo_wrapped::findMatchForFeature(QSqlDatabase db, NormFData* feature, int* ids, int n, float threshold,
                                            int candidateCount, int* candidates, float* scores)
{
    setPlaceholderBuffers();
    if (candidateCount < 1) {
        if (hasRecognitionHandle())
            recognitionHandle->CloseProcessing(recognitionHandle);
        return 0;
    }
    if (!hasRecognitionHandle())
        return -2;
    SetTable(QStringLiteral("Table5"));
    const int32_t status = matchThroughFeature(db, feature, ids, n, threshold, candidateCount, candidates, scores);
    recognitionHandle->CloseProcessing(recognitionHandle);
    if (status == 0)
        return 0;
    return uint32_t(status) == ENGINE_ERR_NO_MEMORY ? -2 : -3;
}
