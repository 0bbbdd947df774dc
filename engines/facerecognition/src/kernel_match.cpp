// Kernel matching of faces and clusters against candidate clusters
// (operations 17 and 18).
#include "kernel_match.h"

#include <cmath>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include "operations.h"
#include "tkf.h"

namespace {

constexpr int kRows = kRecordMaxVectors + 1;  // matrices of 11 x 11 floats
constexpr float kNoScore = -1.0f;

void release(void* block)
{
    TKF_free(&block);
}

// A matrix of 11 rows of 11 floats from the framework allocator.
struct WorkMatrix {
    float* block = nullptr;
    float* rows[kRows] = {};

    bool allocate(int side)
    {
        block = static_cast<float*>(TKF_malloc(static_cast<uint32_t>(sizeof(float) * side * side)));
        for (int i = 0; block != nullptr && i < side; ++i) {
            rows[i] = block + i * side;
        }
        return block != nullptr;
    }
    ~WorkMatrix() { release(block); }
};

// The member vectors and norms of one record being read.
struct RecordVectors {
    int16_t** vectors = nullptr;
    float* norms = nullptr;

    bool allocate()
    {
        vectors = static_cast<int16_t**>(TKF_calloc(kRecordMaxVectors, sizeof(int16_t*)));
        norms = static_cast<float*>(TKF_malloc(sizeof(float) * kRecordMaxVectors));
        return vectors != nullptr && norms != nullptr;
    }
    void releaseVectors()
    {
        if (vectors != nullptr) {
            releaseRecordVectors(vectors, kRecordMaxVectors);
        }
    }
    ~RecordVectors()
    {
        releaseVectors();
        release(vectors);
        release(norms);
    }
};

// Per-candidate scores; at least one element, so that an empty candidate
// list does not depend on what a zero-sized allocation returns.
struct CandidateScores {
    float* values = nullptr;

    bool allocate(int32_t count)
    {
        const uint64_t bytes = sizeof(float) * static_cast<uint64_t>(count < 1 ? 1 : count);
        values = bytes > UINT32_MAX ? nullptr : static_cast<float*>(TKF_malloc(static_cast<uint32_t>(bytes)));
        for (int32_t i = 0; values != nullptr && i < count; ++i) {
            values[i] = kNoScore;
        }
        return values != nullptr;
    }
    ~CandidateScores() { release(values); }
};

// One read transaction around a matcher: every member-row and Table5 read
// of the call then shares one SQLite read lock and one check of the page
// cache instead of taking them again for each statement. A savepoint opens
// its own transaction when none is open and nests inside the caller's; the
// matcher writes nothing, so releasing it only ends the read.
class ReadTransaction {
public:
    explicit ReadTransaction(void* db) : query_(*static_cast<QSqlDatabase*>(db))
    {
        open_ = query_.exec(QStringLiteral("SAVEPOINT matching"));
    }
    ~ReadTransaction()
    {
        if (open_)
            query_.exec(QStringLiteral("RELEASE matching"));
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    QSqlQuery query_;
    bool open_ = false;
};

struct Best {
    float score = kNoScore;
    int32_t index = 0;
    int32_t id = 0;
};

// Fills the output slots from the candidate scores.
void selectMatches(int32_t* ids, int32_t N, int32_t nCand, float threshold, const int32_t* candidates,
                   float* candidateScores, const Best& best, float* scores)
{
    if (N < 1 || !(best.score > threshold)) {
        return;
    }
    ids[0] = best.id;
    scores[0] = best.score;
    candidateScores[best.index] = kNoScore;
    for (int32_t slot = 1; slot < N; ++slot) {
        int32_t pick = -1;
        for (int32_t i = 0; i < nCand; ++i) {
            if (candidateScores[i] > kNoScore && (pick < 0 || candidateScores[i] > candidateScores[pick])) {
                pick = i;
            }
        }
        if (pick < 0 || candidateScores[pick] < threshold) {
            break;
        }
        ids[slot] = candidates[pick];
        scores[slot] = candidateScores[pick];
        candidateScores[pick] = kNoScore;
    }
}

void presetIds(int32_t* ids, int32_t N)
{
    for (int32_t i = 0; ids != nullptr && i < N; ++i) {
        ids[i] = -1;
    }
}

// A kernel subspace to compare: n vectors with their norms and the n x n
// whitening coefficients.
struct Subspace {
    const int16_t* const* vectors;
    const float* norms;
    int32_t n;
    float** coefficients;
};

void offer(Best* best, float score, int32_t index, int32_t id)
{
    if (score > best->score) {
        best->score = score;
        best->index = index;
        best->id = id;
    }
}

// The best similarity of any of the candidate cluster's records with the
// query, kNoScore when none could be scored. With queryFirst the query is the
// first subspace of the score (a stored cluster); otherwise the record is (a
// single face). Only running out of memory fails.
OstrelStatus bestRecordScore(void* db, FaceRowReader* rows, int32_t cid, const Subspace& query, bool queryFirst,
                             RecordVectors* record, WorkMatrix* coefficients, WorkMatrix* kernel, float* recordBest)
{
    *recordBest = kNoScore;
    int32_t records = 0;
    if (getNumOfEntriesForCluster(db, &records, cid) != ENGINE_OK) {
        return ENGINE_OK;
    }
    for (int32_t j = 1; j <= records; ++j) {
        int32_t n = 0;
        const OstrelStatus read =
            getClusterInfoWith(rows, db, cid, record->vectors, record->norms, &n, coefficients->rows, j);
        if (read == ENGINE_OK) {
            for (int32_t s = 0; s < query.n; ++s) {
                for (int32_t t = 0; t < n; ++t) {
                    const float k = kernelValue(query.vectors[s], record->vectors[t], query.norms[s], record->norms[t]);
                    (queryFirst ? kernel->rows[s][t] : kernel->rows[t][s]) = k;
                }
            }
        }
        record->releaseVectors();
        if (read == ENGINE_ERR_NO_MEMORY) {
            return read;
        }
        float S;
        const OstrelStatus scored =
            read != ENGINE_OK ? read
            : queryFirst ? getKernelSimilarityScore(query.coefficients, query.n, query.n, kernel->rows, query.n, n,
                                                    coefficients->rows, n, n, &S)
                         : getKernelSimilarityScore(coefficients->rows, n, n, kernel->rows, n, query.n,
                                                    query.coefficients, query.n, query.n, &S);
        if (scored != ENGINE_OK) {
            continue;
        }
        const float sim = kernelSubspaceSimilarity(S, queryFirst ? query.n : n, queryFirst ? n : query.n);
        if (sim > *recordBest) {
            *recordBest = sim;
        }
    }
    return ENGINE_OK;
}

}  // namespace

OstrelStatus getKernelSimilarityScore(float** A, int32_t a, int32_t r, float** B, int32_t a2, int32_t b, float** C,
                                      int32_t b2, int32_t c, float* out)
{
    *out = 0.0f;
    if (a != a2 || b != b2 || a < 0 || a > kRecordMaxVectors || b < 0 || b > kRecordMaxVectors || r < 0 || c < 0) {
        return ENGINE_ERR_BAD_INPUT;
    }
    float M[kRecordMaxVectors][kRecordMaxVectors];
    for (int32_t i = 0; i < a; ++i) {
        for (int32_t j = 0; j < b; ++j) {
            float sum = 0.0f;
            for (int32_t k = 0; k < r; ++k) {
                sum += A[k][i] * B[k][j];
            }
            M[i][j] = sum;
        }
    }
    float total = 0.0f;
    for (int32_t i = 0; i < a; ++i) {
        for (int32_t j = 0; j < c; ++j) {
            float sum = 0.0f;
            for (int32_t k = 0; k < b; ++k) {
                sum += M[i][k] * C[k][j];
            }
            total += sum * sum;
        }
    }
    *out = total;
    return ENGINE_OK;
}

float kernelSubspaceSimilarity(float S, int32_t nA, int32_t nB)
{
    float quotient = S / static_cast<float>(nA > nB ? nA : nB);
    if (quotient > 1.0f) {
        quotient = 1.0f;
    }
    const float root = sqrt_F32(1.0f - quotient);
    return static_cast<float>(std::pow(static_cast<double>(1.0f - root), static_cast<double>(0.2f)));
}

OstrelStatus findBestMatchForSingleton(void* db, int32_t* ids, int32_t N, int32_t nCand, float threshold, float normU,
                                       float normW, const int32_t* candidates, const int16_t* u, const int16_t* w,
                                       float* scores)
{
    InvalidateCache();
    if (nCand < 0 || db == nullptr || u == nullptr || w == nullptr || (nCand > 0 && candidates == nullptr)) {
        return ENGINE_ERR_BAD_INPUT;
    }
    OstrelStatus status = ENGINE_OK;
    {
        ReadTransaction reads(db);
        WorkMatrix query;
        WorkMatrix coefficients;
        WorkMatrix kernel;
        RecordVectors record;
        CandidateScores candidateScores;
        // One prepared member-row statement serves every record read.
        FaceRowReader rows(db);
        if (!query.allocate(3) || !coefficients.allocate(kRows) || !kernel.allocate(kRows) || !record.allocate() ||
            !candidateScores.allocate(nCand)) {
            status = ENGINE_ERR_NO_MEMORY;
        }
        Best best;
        if (status == ENGINE_OK) {
            // The face's own subspace: the coefficients of a single-face record,
            // so a face whose two vectors are nearly alike (kuw at or above
            // 2.488) keeps its sum direction and gets a zero difference
            // direction, as its stored record does, instead of NaN weights
            // that would leave every candidate unscored.
            float a;
            float b;
            singleFaceCoefficients(kernelValue(u, w, normU, normW), &a, &b);
            query.rows[0][0] = a;
            query.rows[0][1] = -b;
            query.rows[1][0] = a;
            query.rows[1][1] = b;
        }
        const int16_t* faceVectors[2] = {u, w};
        const float faceNorms[2] = {normU, normW};
        const Subspace face = {faceVectors, faceNorms, 2, query.rows};
        for (int32_t i = 0; status == ENGINE_OK && i < nCand; ++i) {
            float recordBest;
            status =
                bestRecordScore(db, &rows, candidates[i], face, false, &record, &coefficients, &kernel, &recordBest);
            candidateScores.values[i] = recordBest;
            offer(&best, recordBest, i, candidates[i]);
        }
        if (status == ENGINE_OK) {
            selectMatches(ids, N, nCand, threshold, candidates, candidateScores.values, best, scores);
        }
    }
    InvalidateCache();
    return status;
}

OstrelStatus findBestMatchForCluster(void* db, int32_t* ids, int32_t N, int32_t nCand, float threshold,
                                     const int32_t* candidates, int32_t queryId, float* scores)
{
    InvalidateCache();
    if (nCand < 0 || db == nullptr || (nCand > 0 && candidates == nullptr)) {
        return ENGINE_ERR_BAD_INPUT;
    }
    OstrelStatus status = ENGINE_OK;
    {
        ReadTransaction reads(db);
        WorkMatrix queryCoefficients;
        WorkMatrix candidateCoefficients;
        WorkMatrix kernel;
        RecordVectors queryRecord;
        RecordVectors candidateRecord;
        CandidateScores candidateScores;
        FaceRowReader rows(db);
        if (!queryCoefficients.allocate(kRows) || !candidateCoefficients.allocate(kRows) || !kernel.allocate(kRows) ||
            !queryRecord.allocate() || !candidateRecord.allocate() || !candidateScores.allocate(nCand)) {
            status = ENGINE_ERR_NO_MEMORY;
        }
        int32_t queryRecords = 0;
        if (status == ENGINE_OK) {
            status = getNumOfEntriesForCluster(db, &queryRecords, queryId);
        }
        Best best;
        for (int32_t q = 1; status == ENGINE_OK && q <= queryRecords; ++q) {
            int32_t nQ = 0;
            const OstrelStatus read = getClusterInfoWith(&rows, db, queryId, queryRecord.vectors, queryRecord.norms,
                                                         &nQ, queryCoefficients.rows, q);
            if (read == ENGINE_OK) {
                const Subspace query = {queryRecord.vectors, queryRecord.norms, nQ, queryCoefficients.rows};
                for (int32_t i = 0; status == ENGINE_OK && i < nCand; ++i) {
                    float recordBest;
                    status = bestRecordScore(db, &rows, candidates[i], query, true, &candidateRecord,
                                             &candidateCoefficients, &kernel, &recordBest);
                    if (recordBest > candidateScores.values[i]) {
                        candidateScores.values[i] = recordBest;
                    }
                    offer(&best, recordBest, i, candidates[i]);
                }
            } else if (read == ENGINE_ERR_NO_MEMORY) {
                status = read;
            }
            queryRecord.releaseVectors();
        }
        if (status == ENGINE_OK) {
            selectMatches(ids, N, nCand, threshold, candidates, candidateScores.values, best, scores);
        }
    }
    InvalidateCache();
    return status;
}

OstrelStatus kernelBasedFRFromFeatureVec(QSqlDatabase* db, int32_t* ids, int32_t n, int32_t nCand, float threshold,
                                         const int32_t* candidates, const NormFData* query, float* scores)
{
    InvalidateCache();
    presetIds(ids, n);
    if (query == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    return findBestMatchForSingleton(db, ids, n, nCand, threshold, query->norm1, query->norm2, candidates,
                                     query->feature, query->mirroredFeature, scores);
}

OstrelStatus kernelBasedFRFromClusterID(QSqlDatabase* db, int32_t* ids, int32_t n, int32_t nCand, float threshold,
                                        const int32_t* candidates, int32_t queryId, float* scores)
{
    presetIds(ids, n);
    InvalidateCache();
    if (db == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    if (queryId >= 0) {
        return findBestMatchForCluster(db, ids, n, nCand, threshold, candidates, queryId, scores);
    }
    // A single-face group: its one stored face is the query.
    int32_t pindex = 0;
    {
        QSqlQuery query(*db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("select PIndex from table4 where PersonId = %1").arg(queryId)) ||
            !query.next()) {
            return ENGINE_ERR_QUERY_FAILED;
        }
        pindex = query.value(0).toInt();
    }
    QByteArray data;
    float norm1 = 0.0f;
    float norm2 = 0.0f;
    if (readFaceRow(db, pindex, &data, &norm1, &norm2) != FaceRowRead::Ok || data.size() < kFaceDataBytes) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    const int16_t* vectors = reinterpret_cast<const int16_t*>(data.constData());
    return findBestMatchForSingleton(db, ids, n, nCand, threshold, norm1, norm2, candidates, vectors,
                                     vectors + kFaceVectorLength, scores);
}
