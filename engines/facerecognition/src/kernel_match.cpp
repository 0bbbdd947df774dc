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
        WorkMatrix query;
        WorkMatrix coefficients;
        WorkMatrix kernel;
        RecordVectors record;
        CandidateScores candidateScores;
        if (!query.allocate(3) || !coefficients.allocate(kRows) || !kernel.allocate(kRows) || !record.allocate() ||
            !candidateScores.allocate(nCand)) {
            status = ENGINE_ERR_NO_MEMORY;
        }

        Best best;
        if (status == ENGINE_OK) {
            float a;
            float b;
            singleFaceCoefficients(kernelValue(u, w, normU, normW), &a, &b);
            query.rows[0][0] = a;
            query.rows[0][1] = -b;
            query.rows[1][0] = a;
            query.rows[1][1] = b;
        }
        for (int32_t i = 0; status == ENGINE_OK && i < nCand; ++i) {
            int32_t records = 0;
            if (getNumOfEntriesForCluster(db, &records, candidates[i]) != ENGINE_OK) {
                continue;
            }
            float recordBest = kNoScore;
            for (int32_t j = 1; j <= records; ++j) {
                int32_t n = 0;
                const OstrelStatus read =
                    getClusterInfo(db, candidates[i], record.vectors, record.norms, &n, coefficients.rows, j);
                if (read == ENGINE_OK) {
                    for (int32_t t = 0; t < n; ++t) {
                        kernel.rows[t][0] = kernelValue(record.vectors[t], u, record.norms[t], normU);
                        kernel.rows[t][1] = kernelValue(record.vectors[t], w, record.norms[t], normW);
                    }
                }
                record.releaseVectors();
                if (read == ENGINE_ERR_NO_MEMORY) {
                    status = read;
                    break;
                }
                float S;
                if (read != ENGINE_OK ||
                    getKernelSimilarityScore(coefficients.rows, n, n, kernel.rows, n, 2, query.rows, 2, 2, &S) !=
                        ENGINE_OK) {
                    continue;
                }
                const float sim = kernelSubspaceSimilarity(S, n, 2);
                if (sim > recordBest) {
                    recordBest = sim;
                }
            }
            if (status != ENGINE_OK) {
                break;
            }
            candidateScores.values[i] = recordBest;
            if (recordBest > best.score) {
                best.score = recordBest;
                best.index = i;
                best.id = candidates[i];
            }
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
        WorkMatrix queryCoefficients;
        WorkMatrix candidateCoefficients;
        WorkMatrix kernel;
        RecordVectors queryRecord;
        RecordVectors candidateRecord;
        CandidateScores candidateScores;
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
            const OstrelStatus queryRead = getClusterInfo(db, queryId, queryRecord.vectors, queryRecord.norms, &nQ,
                                                          queryCoefficients.rows, q);
            if (queryRead != ENGINE_OK) {
                queryRecord.releaseVectors();
                if (queryRead == ENGINE_ERR_NO_MEMORY) {
                    status = queryRead;
                }
                continue;
            }
            for (int32_t i = 0; status == ENGINE_OK && i < nCand; ++i) {
                int32_t records = 0;
                if (getNumOfEntriesForCluster(db, &records, candidates[i]) != ENGINE_OK) {
                    continue;
                }
                float recordBest = kNoScore;
                for (int32_t j = 1; j <= records; ++j) {
                    int32_t nC = 0;
                    const OstrelStatus read = getClusterInfo(db, candidates[i], candidateRecord.vectors,
                                                             candidateRecord.norms, &nC, candidateCoefficients.rows, j);
                    if (read == ENGINE_OK) {
                        for (int32_t s = 0; s < nQ; ++s) {
                            for (int32_t t = 0; t < nC; ++t) {
                                kernel.rows[s][t] = kernelValue(queryRecord.vectors[s], candidateRecord.vectors[t],
                                                                queryRecord.norms[s], candidateRecord.norms[t]);
                            }
                        }
                    }
                    candidateRecord.releaseVectors();
                    if (read == ENGINE_ERR_NO_MEMORY) {
                        status = read;
                        break;
                    }
                    float S;
                    if (read != ENGINE_OK ||
                        getKernelSimilarityScore(queryCoefficients.rows, nQ, nQ, kernel.rows, nQ, nC,
                                                 candidateCoefficients.rows, nC, nC, &S) != ENGINE_OK) {
                        continue;
                    }
                    const float sim = kernelSubspaceSimilarity(S, nQ, nC);
                    if (sim > recordBest) {
                        recordBest = sim;
                    }
                }
                if (status != ENGINE_OK) {
                    break;
                }
                if (recordBest > candidateScores.values[i]) {
                    candidateScores.values[i] = recordBest;
                }
                if (recordBest > best.score) {
                    best.score = recordBest;
                    best.index = i;
                    best.id = candidates[i];
                }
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
    presetIds(ids, n);
    if (query == nullptr) {
        InvalidateCache();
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
