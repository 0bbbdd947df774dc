// Kernel matching of faces and clusters against candidate clusters
// (operations 17 and 18).
#include "kernel_match.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include "face_distance.h"
#include "lanes.h"
#include "operations.h"
#include "sqlite_statement.h"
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
//
// A database larger than the connection's page cache has its pages read
// from the file again on every call (the matcher reads each member row once,
// in an order the cache cannot keep). For such a database the file is
// mapped for the duration of the call, so that SQLite reads pages from the
// mapping instead of copying each one with a system call; the connection's
// own setting is put back afterwards. A smaller database is served from the
// page cache, where the mapping would only add work.
class ReadTransaction {
public:
    explicit ReadTransaction(void* db) : query_(*static_cast<QSqlDatabase*>(db))
    {
        if (largerThanPageCache() && query_.exec(QStringLiteral("PRAGMA mmap_size")) && query_.next()) {
            mmapSize_ = query_.value(0).toLongLong();
            query_.finish();
            mapped_ = query_.exec(QStringLiteral("PRAGMA mmap_size = 268435456"));
        }
        open_ = query_.exec(QStringLiteral("SAVEPOINT matching"));
    }
    ~ReadTransaction()
    {
        if (open_)
            query_.exec(QStringLiteral("RELEASE matching"));
        if (mapped_)
            query_.exec(QStringLiteral("PRAGMA mmap_size = %1").arg(mmapSize_));
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    qlonglong pragma(const QString& name)
    {
        qlonglong value = 0;
        if (query_.exec(QStringLiteral("PRAGMA ") + name) && query_.next())
            value = query_.value(0).toLongLong();
        query_.finish();
        return value;
    }
    // cache_size counts pages when positive and KiB when negative.
    bool largerThanPageCache()
    {
        const qlonglong pages = pragma(QStringLiteral("page_count"));
        const qlonglong pageSize = pragma(QStringLiteral("page_size"));
        const qlonglong cache = pragma(QStringLiteral("cache_size"));
        const qlonglong cachePages = cache >= 0 ? cache : (-cache * 1024) / (pageSize > 0 ? pageSize : 4096);
        return pages > cachePages;
    }

    QSqlQuery query_;
    bool open_ = false;
    bool mapped_ = false;
    qlonglong mmapSize_ = 0;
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
    int32_t maxAbs[kRecordMaxVectors];  // largest |value| of each vector

    Subspace(const int16_t* const* v, const float* nv, int32_t count, float** c)
        : vectors(v), norms(nv), n(count), coefficients(c)
    {
        for (int32_t i = 0; i < n; ++i)
            maxAbs[i] = frMaxAbsFixed(vectors[i], kFaceVectorLength);
    }
};

void offer(Best* best, float score, int32_t index, int32_t id)
{
    if (score > best->score) {
        best->score = score;
        best->index = index;
        best->id = id;
    }
}

// Copies one vector of 560 values out of a row's bytes (which need not be
// aligned) and returns its largest |value|, in one pass over the bytes.
FR_VECTORISE int32_t copyVector(int16_t* out, const char* bytes)
{
    int16_t high = 0;
    int16_t low = 0;
    for (int32_t i = 0; i < kFaceVectorLength; ++i) {
        int16_t v;
        std::memcpy(&v, bytes + 2 * i, sizeof v);
        out[i] = v;
        high = v > high ? v : high;
        low = v < low ? v : low;
    }
    return std::max<int32_t>(high, -static_cast<int32_t>(low));
}

// Exact <x0, y0>, <x0, y1>, <x1, y0> and <x1, y1> of 560-value vectors,
// maxX bounding |x0[i]| and |x1[i]|, maxY |y0[i]| and |y1[i]|: 32-bit lanes
// over runs short enough that no partial sum can overflow, or 64-bit sums
// when even eight values could.
void exactDots(const int16_t* x0, const int16_t* x1, const int16_t* y0, const int16_t* y1, int32_t maxX, int32_t maxY,
               int64_t* out)
{
    const int64_t largest = static_cast<int64_t>(maxX) * maxY;
    const int64_t run = largest == 0 ? kFaceVectorLength : (INT64_C(2147483647) / largest) & ~INT64_C(7);
    if (run < 8) {
        out[0] = innerProductOpt_Fix32(x0, y0, kFaceVectorLength);
        out[1] = innerProductOpt_Fix32(x0, y1, kFaceVectorLength);
        out[2] = innerProductOpt_Fix32(x1, y0, kFaceVectorLength);
        out[3] = innerProductOpt_Fix32(x1, y1, kFaceVectorLength);
        return;
    }
    out[0] = out[1] = out[2] = out[3] = 0;
    for (int32_t i = 0; i < kFaceVectorLength; i += static_cast<int32_t>(run)) {
        const int32_t length = static_cast<int32_t>(std::min<int64_t>(kFaceVectorLength - i, run));
        frDotsInt16x2x2(x0 + i, x1 + i, y0 + i, y1 + i, length, out);
    }
}

// The candidates of one block: their Table5 blobs, read through the row
// cache as before, and the Table3 rows of every member face their records
// name, read with one statement per kStatementFaces faces instead of one
// statement per member of every record. A face's kernel values with the
// query's vectors depend on that face alone, so they are computed once, as
// its row is read, and the row is not kept: a record then needs only the
// kernel values of its members. A face can sit in a record more than once
// and in several candidates' records. A block ends once its records name
// kBlockFaces faces; its buffers are kept from block to block.
class CandidateBlock {
public:
    static const int32_t kBlockFaces = 256;
    static const int32_t kStatementFaces = 100;

    CandidateBlock(void* db, const Subspace& query) : db_(db), query_(query), statement_(db, rowStatement()) {}

    // Loads the candidates from `begin` on; returns the end of the block
    // (after begin when nCand > begin).
    int32_t load(const int32_t* candidates, int32_t begin, int32_t nCand)
    {
        faces_.clear();
        int32_t end = begin;
        while (end < nCand && (end == begin || static_cast<int32_t>(faces_.size()) < kBlockFaces)) {
            if (end - begin == static_cast<int32_t>(blobs_.size()))
                blobs_.emplace_back();
            ClusterInfoBlob& blob = blobs_[static_cast<size_t>(end - begin)];
            if (blob.parse(GetRowk(db_, clusterChunk(candidates[end]))) == ClusterInfoBlob::Ok) {
                for (int r = 0; r < blob.count(); ++r)
                    for (int k = 0; k < blob.memberCount(r); ++k)
                        faces_.push_back(blob.member(r, k));
            } else {
                blob.parse(QByteArray());  // no kernel data: no records
            }
            ++end;
        }
        std::sort(faces_.begin(), faces_.end());
        faces_.erase(std::unique(faces_.begin(), faces_.end()), faces_.end());
        kernels_.resize(faces_.size() * faceKernels());
        readable_.assign(faces_.size(), 0);
        for (size_t from = 0; from < faces_.size(); from += kStatementFaces)
            readRows(from, std::min(faces_.size(), from + kStatementFaces));
        begin_ = begin;
        return end;
    }

    // Candidate i's blob (of the block loaded last); without kernel data it
    // holds no records.
    const ClusterInfoBlob& blob(int32_t i) const { return blobs_[static_cast<size_t>(i - begin_)]; }

    // The kernel values of a member face's vectors with the query's, null
    // when the face has no row or its Data cannot hold both vectors: value
    // [h * query.n + s] for its vector h (0 F, 1 M) and query vector s.
    const float* kernels(int32_t pindex) const
    {
        const auto it = std::lower_bound(faces_.begin(), faces_.end(), pindex);
        if (it == faces_.end() || *it != pindex)
            return nullptr;
        const size_t slot = static_cast<size_t>(it - faces_.begin());
        return readable_[slot] ? &kernels_[slot * faceKernels()] : nullptr;
    }

private:
    size_t faceKernels() const { return 2 * static_cast<size_t>(query_.n); }

    // Room for kStatementFaces PIndex values, so one prepared statement
    // serves every read of the call; unused places repeat the last value.
    static QByteArray rowStatement()
    {
        QByteArray text("select PIndex,data,Norm1,Norm2 from table3 where PIndex in (?");
        for (int32_t i = 1; i < kStatementFaces; ++i)
            text += ",?";
        return text + ')';
    }

    // Reads faces_[from, to) with one statement. A failed statement leaves
    // rows unread, so their records are skipped.
    void readRows(size_t from, size_t to)
    {
        if (!statement_.isValid())
            return;
        bool bound = true;
        for (size_t i = 0; i < kStatementFaces; ++i)
            bound = statement_.bind(static_cast<int>(i), faces_[std::min(from + i, to - 1)]) && bound;
        QByteArray converted;
        while (bound && statement_.step() == SqliteStatement::Row) {
            const int32_t pindex = statement_.columnInt(0);
            const auto it = std::lower_bound(faces_.begin() + from, faces_.begin() + to, pindex);
            if (it == faces_.begin() + to || *it != pindex)
                continue;
            int size = 0;
            const char* bytes = statement_.columnBytes(1, &size, &converted);
            if (size < kFaceDataBytes)
                continue;  // no features: the row counts as missing
            const size_t slot = static_cast<size_t>(it - faces_.begin());
            faceKernelValues(bytes, statement_.columnFloat(2), statement_.columnFloat(3),
                             &kernels_[slot * faceKernels()]);
            readable_[slot] = 1;
        }
        statement_.reset();
    }

    // The kernel values of one face (its 2240 bytes of Data and its norms)
    // with the query's vectors, each as kernelOfProduct of the exact inner
    // product, the query vector's norm and the face vector's norm.
    void faceKernelValues(const char* bytes, float norm1, float norm2, float* out)
    {
        int16_t* F = face_;
        int16_t* M = face_ + kFaceVectorLength;
        const int32_t maxFace = std::max(copyVector(F, bytes), copyVector(M, bytes + kFaceDataBytes / 2));
        const int32_t n = query_.n;
        for (int32_t s = 0; s < n; s += 2) {
            int64_t dots[4];
            exactDots(F, M, query_.vectors[s], query_.vectors[s + 1], maxFace,
                      std::max(query_.maxAbs[s], query_.maxAbs[s + 1]), dots);
            out[s] = kernelOfProduct(dots[0], query_.norms[s], norm1);
            out[s + 1] = kernelOfProduct(dots[1], query_.norms[s + 1], norm1);
            out[n + s] = kernelOfProduct(dots[2], query_.norms[s], norm2);
            out[n + s + 1] = kernelOfProduct(dots[3], query_.norms[s + 1], norm2);
        }
    }

    void* db_;
    const Subspace& query_;
    SqliteStatement statement_;
    int32_t begin_ = 0;
    std::vector<ClusterInfoBlob> blobs_;  // of the block's candidates, in order
    std::vector<int32_t> faces_;          // the block's member faces, ascending
    std::vector<float> kernels_;          // their kernel values, as faces_
    std::vector<char> readable_;          // as faces_: 1 when the row was read
    alignas(16) int16_t face_[2 * kFaceVectorLength];  // the row being read
};

// getKernelSimilarityScore(C, n, n, K, n, 2, Q, 2, 2) of a record against a
// single face, C being the record's n x n coefficients as stored (row-major
// bytes) and K its n x 2 kernel values with the face: the same products and
// sums in the same order, four columns of C at a time in lanes.
float singleFaceScore(const char* coefficients, int32_t n, float* const* K, float* const* Q)
{
    constexpr int32_t kPadded = 12;  // 10 columns rounded up to whole lanes
    float c[kRecordMaxVectors][kPadded] = {};
    for (int32_t k = 0; k < n; ++k)
        std::memcpy(c[k], coefficients + 4 * n * k, 4 * static_cast<size_t>(n));
    // m[j][i] = sum over k of C[k][i] * K[k][j], k ascending from 0.0f.
    float m[2][kPadded];
    for (int32_t i = 0; i < n; i += 4) {
        for (int32_t j = 0; j < 2; ++j) {
            FrLanes sum = frSplat(0.0f);
            for (int32_t k = 0; k < n; ++k)
                sum += frLoad(&c[k][i]) * frSplat(K[k][j]);
            frStore(&m[j][i], sum);
        }
    }
    float total = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < 2; ++j) {
            float sum = 0.0f;
            sum += m[0][i] * Q[0][j];
            sum += m[1][i] * Q[1][j];
            total += sum * sum;
        }
    }
    return total;
}

// The best similarity of any of candidate i's records with the query,
// kNoScore when none could be scored (no kernel data, or every record has a
// member face that cannot be read). With queryFirst the query is the first
// subspace of the score (a stored cluster); otherwise the record is (a
// single face). The kernel matrix holds k(record vector t, query vector s)
// at [s][t] with queryFirst, else at [t][s].
float bestRecordScore(const CandidateBlock& block, int32_t i, const Subspace& query, bool queryFirst,
                      WorkMatrix* coefficients, WorkMatrix* kernel)
{
    float recordBest = kNoScore;
    const ClusterInfoBlob& blob = block.blob(i);
    for (int r = 0; r < blob.count(); ++r) {
        const int32_t n = blob.header(r).n;
        bool readable = true;
        for (int32_t k = 0; readable && k < n / 2; ++k) {
            const float* values = block.kernels(blob.member(r, k));
            readable = values != nullptr;
            for (int32_t h = 0; readable && h < 2; ++h) {
                const int32_t t = 2 * k + h;
                for (int32_t s = 0; s < query.n; ++s)
                    (queryFirst ? kernel->rows[s][t] : kernel->rows[t][s]) = values[h * query.n + s];
            }
        }
        if (!readable)
            continue;
        const char* words = blob.data().constData() + blob.recordOffset(r) + 4 * (ClusterInfoRecord::kHeaderWords + n / 2);
        if (!queryFirst && query.n == 2) {
            const float sim = kernelSubspaceSimilarity(singleFaceScore(words, n, kernel->rows, query.coefficients), n, 2);
            if (sim > recordBest)
                recordBest = sim;
            continue;
        }
        for (int32_t row = 0; row < n; ++row)
            std::memcpy(coefficients->rows[row], words + 4 * n * row, 4 * static_cast<size_t>(n));
        float S;
        const OstrelStatus scored =
            queryFirst ? getKernelSimilarityScore(query.coefficients, query.n, query.n, kernel->rows, query.n, n,
                                                  coefficients->rows, n, n, &S)
                       : getKernelSimilarityScore(coefficients->rows, n, n, kernel->rows, n, query.n,
                                                  query.coefficients, query.n, query.n, &S);
        if (scored != ENGINE_OK)
            continue;
        const float sim = kernelSubspaceSimilarity(S, queryFirst ? query.n : n, queryFirst ? n : query.n);
        if (sim > recordBest)
            recordBest = sim;
    }
    return recordBest;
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
        CandidateScores candidateScores;
        if (!query.allocate(3) || !coefficients.allocate(kRows) || !kernel.allocate(kRows) ||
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
        const Subspace face(faceVectors, faceNorms, 2, query.rows);
        CandidateBlock block(db, face);
        for (int32_t begin = 0; status == ENGINE_OK && begin < nCand;) {
            const int32_t end = block.load(candidates, begin, nCand);
            for (int32_t i = begin; i < end; ++i) {
                const float recordBest = bestRecordScore(block, i, face, false, &coefficients, &kernel);
                candidateScores.values[i] = recordBest;
                offer(&best, recordBest, i, candidates[i]);
            }
            begin = end;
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
        CandidateScores candidateScores;
        FaceRowReader rows(db);
        if (!queryCoefficients.allocate(kRows) || !candidateCoefficients.allocate(kRows) || !kernel.allocate(kRows) ||
            !queryRecord.allocate() || !candidateScores.allocate(nCand)) {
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
                const Subspace query(queryRecord.vectors, queryRecord.norms, nQ, queryCoefficients.rows);
                CandidateBlock block(db, query);
                for (int32_t begin = 0; begin < nCand;) {
                    const int32_t end = block.load(candidates, begin, nCand);
                    for (int32_t i = begin; i < end; ++i) {
                        const float recordBest =
                            bestRecordScore(block, i, query, true, &candidateCoefficients, &kernel);
                        if (recordBest > candidateScores.values[i]) {
                            candidateScores.values[i] = recordBest;
                        }
                        offer(&best, recordBest, i, candidates[i]);
                    }
                    begin = end;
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
