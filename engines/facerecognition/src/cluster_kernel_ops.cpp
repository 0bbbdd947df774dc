// Operation 15 (the best cluster for each of a list of stored faces) and
// operation 9 (pairs of clusters similar enough to merge).
#include "cluster_kernel_ops.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include "kernel_match.h"
#include "kernel_records.h"
#include "tkf.h"

namespace {

constexpr int32_t kSide = kRecordMaxVectors + 1;  // work matrices of 11 x 11 floats
// Starting value of each running maximum here. Updates need a strictly greater similarity, so a
// result still at -1 means that nothing was scored above it.
constexpr float kNoScore = -1.0f;
// Stage 1 of operation 15 finds its lowest slot starting from this cap.
constexpr float kSlotCap = 1.1f;
// Slots are filled per record and are not keyed by cluster, so one cluster can hold several of
// them and stage 2 may then cover fewer than three distinct clusters.
constexpr int32_t kPreselected = 3;

// A square matrix of kSide rows of kSide floats from the framework allocator.
struct Matrix {
    // The matrix owns this single allocation; rows only points into it. Pass a Matrix by
    // reference, because a copy would share the block and free it a second time.
    float* block = nullptr;
    float* rows[kSide] = {};

    bool allocate()
    {
        block = static_cast<float*>(TKF_malloc(sizeof(float) * kSide * kSide));
        // Testing block in the loop condition leaves the row pointers null when the allocation
        // failed. The cells are not cleared here, so a user must fill the part it passes on.
        for (int32_t i = 0; block != nullptr && i < kSide; ++i)
            rows[i] = block + i * kSide;
        return block != nullptr;
    }
    ~Matrix() { TKF_free(reinterpret_cast<void**>(&block)); }
};

// One kernel record as read: its vectors, norms and coefficients.
struct Record {
    int16_t** vectors = nullptr;
    float* norms = nullptr;
    Matrix coefficients;
    int32_t n = 0;

    bool allocate()
    {
        // Zeroed, because drop() hands over all kRecordMaxVectors entries, including those no read
        // has filled. If a later allocation fails, the destructor still frees what was obtained.
        vectors = static_cast<int16_t**>(TKF_calloc(kRecordMaxVectors, sizeof(int16_t*)));
        norms = static_cast<float*>(TKF_malloc(sizeof(float) * kRecordMaxVectors));
        return vectors != nullptr && norms != nullptr && coefficients.allocate();
    }
    // Reads record j of cluster cid; the status of getClusterInfo.
    OstrelStatus read(QSqlDatabase* db, int32_t cid, int32_t j)
    {
        // The same pointer array is reused for each read, so the previous record's vectors must be
        // released before getClusterInfo writes new pointers over them.
        drop();
        const OstrelStatus status = getClusterInfo(db, cid, vectors, norms, &n, coefficients.rows, j);
        // A failed read leaves the record empty, with n at 0, instead of holding part of a
        // cluster.
        if (status != ENGINE_OK)
            drop();
        return status;
    }
    void drop()
    {
        if (vectors != nullptr)
            releaseRecordVectors(vectors, kRecordMaxVectors);
        n = 0;
    }
    ~Record()
    {
        // Must come before the vectors array is freed, since drop() reaches the single vectors
        // through it. The coefficient matrix frees itself after this body has run.
        drop();
        TKF_free(reinterpret_cast<void**>(&vectors));
        TKF_free(reinterpret_cast<void**>(&norms));
    }
};

// Similarity of two records: K has one row per vector of `rows`, one column
// per vector of `cols`.
bool recordSimilarity(Record& rows, Record& cols, Matrix& kernel, float* sim)
{
    // Fills just the rows.n by cols.n corner. Values left from a larger earlier pair do no harm,
    // because the sizes passed on below limit the score to that corner.
    for (int32_t s = 0; s < rows.n; ++s)
        for (int32_t t = 0; t < cols.n; ++t)
            kernel.rows[s][t] =
                kernelValue(rows.vectors[s], cols.vectors[t], rows.norms[s], cols.norms[t]);
    float S = 0.0f;
    if (getKernelSimilarityScore(rows.coefficients.rows, rows.n, rows.n, kernel.rows, rows.n, cols.n,
                                 cols.coefficients.rows, cols.n, cols.n, &S) != ENGINE_OK)
        return false;
    *sim = kernelSubspaceSimilarity(S, rows.n, cols.n);
    return true;
}

// Similarity of a record (its first `vectorsUsed` vectors) and one face with
// vectors u, w and the query coefficients Q.
bool faceSimilarity(Record& record, int32_t vectorsUsed, const int16_t* u, const int16_t* w, float normU,
                    float normW, Matrix& kernel, Matrix& Q, float* sim)
{
    // Column 0 holds the kernel values against u and column 1 those against w, which matches the 2
    // x 2 size given for Q. Stage 1 passes 2 for vectorsUsed, stage 2 the whole record.n.
    for (int32_t t = 0; t < vectorsUsed; ++t) {
        kernel.rows[t][0] = kernelValue(record.vectors[t], u, record.norms[t], normU);
        kernel.rows[t][1] = kernelValue(record.vectors[t], w, record.norms[t], normW);
    }
    float S = 0.0f;
    if (getKernelSimilarityScore(record.coefficients.rows, vectorsUsed, vectorsUsed, kernel.rows, vectorsUsed, 2,
                                 Q.rows, 2, 2, &S) != ENGINE_OK)
        return false;
    *sim = kernelSubspaceSimilarity(S, vectorsUsed, 2);
    return true;
}

struct Slot {
    // 0 marks an empty slot, which stage 2 skips.
    int32_t id = 0;
    float score = kNoScore;
};

// Stage 1: the slot with the lowest score, from the cap, lowest index on ties.
void offerToSlots(Slot* picks, int32_t id, float sim)
{
    // With scores 0.5, 0.3 and 0.7 and an offer of 0.6, low falls from 1.1 to 0.5 and then 0.3, so
    // slot 1 is replaced. An offer equal to the lowest score changes nothing.
    int32_t lowest = -1;
    float low = kSlotCap;
    for (int32_t s = 0; s < kPreselected; ++s) {
        if (picks[s].score < low) {
            low = picks[s].score;
            lowest = s;
        }
    }
    if (lowest >= 0 && picks[lowest].score < sim) {
        picks[lowest].id = id;
        picks[lowest].score = sim;
    }
}

// Scores one face against the candidates; false when memory ran out.
bool recogniseFace(QSqlDatabase* db, int32_t personId, const int16_t* u, const int16_t* w, float normU, float normW,
                   int32_t nCand, const int32_t* candidates, Record& record, Matrix& kernel, Matrix& Q, float* best,
                   int32_t* bestId)
{
    float a = 0.0f;
    float b = 0.0f;
    singleFaceCoefficients(kernelValue(u, w, normU, normW), &a, &b);
    // Q depends on the face's own two vectors alone, so it is built once and reused for every
    // record in both stages.
    Q.rows[0][0] = a;
    Q.rows[0][1] = -b;
    Q.rows[1][0] = a;
    Q.rows[1][1] = b;
    Slot picks[kPreselected];
    // Stage 1: each record's first member face only.
    for (int32_t c = 0; c < nCand; ++c) {
        // The cluster the face already belongs to is left out, so the answer is the best other
        // cluster.
        if (candidates[c] == personId)
            continue;
        int32_t records = 0;
        if (getNumOfEntriesForCluster(db, &records, candidates[c]) != ENGINE_OK)
            continue;
        for (int32_t j = 1; j <= records; ++j) {
            const OstrelStatus status = record.read(db, candidates[c], j);
            // Running out of memory is the one status that ends the search; a record that cannot
            // be read or scored for another reason is skipped.
            if (status == ENGINE_ERR_NO_MEMORY)
                return false;
            float sim = 0.0f;
            // Two vectors are needed for the short comparison, so a record with fewer is passed
            // over before its second entry would be used.
            if (status != ENGINE_OK || record.n < 2 || !faceSimilarity(record, 2, u, w, normU, normW, kernel, Q, &sim))
                continue;
            offerToSlots(picks, candidates[c], sim);
            // The short score competes for the final result too. If a cluster gets 0.80 here and
            // 0.75 from its full record in stage 2, best stays 0.80.
            if (sim > *best) {
                *best = sim;
                *bestId = candidates[c];
            }
        }
    }
    // Stage 2: every vector of every record of the preselected clusters.
    for (const Slot& slot : picks) {
        if (slot.id == 0)
            continue;
        int32_t records = 0;
        if (getNumOfEntriesForCluster(db, &records, slot.id) != ENGINE_OK)
            continue;
        for (int32_t j = 1; j <= records; ++j) {
            const OstrelStatus status = record.read(db, slot.id, j);
            if (status == ENGINE_ERR_NO_MEMORY)
                return false;
            float sim = 0.0f;
            if (status != ENGINE_OK || !faceSimilarity(record, record.n, u, w, normU, normW, kernel, Q, &sim))
                continue;
            if (sim > *best) {
                *best = sim;
                *bestId = slot.id;
            }
        }
    }
    return true;
}

// Appends a pair unless the lists are full.
bool appendPair(int32_t* count, int64_t capacity, int32_t* outA, int32_t* outB, int32_t a, int32_t b)
{
    // Refusal leaves the count and both lists untouched. The negative test keeps a bad starting
    // count from being used as an index.
    if (*count < 0 || *count >= capacity)
        return false;
    outA[*count] = a;
    outB[*count] = b;
    *count += 1;
    return true;
}

enum WithinResult { WithinOk = 0, WithinNoMemory = -1, WithinFull = -2 };

// Compares record 1 of every id with record 1 of each later id, so each unordered pair of
// positions is tested once and the earlier id goes to outA. The outer record stays loaded while
// the inner one is reread. Clusters whose first record cannot be read are skipped.
int32_t withinSet(QSqlDatabase* db, int32_t n, const int32_t* ids, int32_t* pairCount, float threshold,
                  int32_t* outA, int32_t* outB, int64_t capacity)
{
    Record first;
    Record second;
    Matrix kernel;
    if (!first.allocate() || !second.allocate() || !kernel.allocate())
        return WithinNoMemory;
    for (int32_t i = 0; i + 1 < n; ++i) {
        const OstrelStatus status = first.read(db, ids[i], 1);
        if (status == ENGINE_ERR_NO_MEMORY)
            return WithinNoMemory;
        if (status != ENGINE_OK)
            continue;
        for (int32_t j = i + 1; j < n; ++j) {
            const OstrelStatus other = second.read(db, ids[j], 1);
            if (other == ENGINE_ERR_NO_MEMORY)
                return WithinNoMemory;
            float sim = 0.0f;
            if (other != ENGINE_OK || !recordSimilarity(first, second, kernel, &sim))
                continue;
            if (sim > threshold && !appendPair(pairCount, capacity, outA, outB, ids[i], ids[j]))
                return WithinFull;
        }
    }
    return WithinOk;
}

int32_t* allocIds(int64_t entries)
{
    const int64_t bytes = entries * static_cast<int64_t>(sizeof(int32_t));
    // The size is computed in 64 bits and checked before the cast to 32. 1,073,741,823 entries
    // make 4,294,967,292 bytes and pass; one more entry exceeds UINT32_MAX and yields null, as do
    // zero or negative counts.
    return bytes > 0 && bytes <= static_cast<int64_t>(UINT32_MAX)
               ? static_cast<int32_t*>(TKF_malloc(static_cast<uint32_t>(bytes)))
               : nullptr;
}

int64_t pairsAmong(int64_t n)
{
    // Four ids give 4 * 3 / 2 = 6 pairs. The guard matters for negative n, where the product would
    // turn positive.
    return n > 1 ? n * (n - 1) / 2 : 0;
}

}  // namespace

int64_t mergePairCapacity(int32_t mode, int32_t nA, int32_t nB)
{
    if (nA < 0 || nB < 0)
        return 0;
    if (mode == 1)
        return pairsAmong(nB);
    // The 10 extra ids match the size of setB and the limit on set B in mergeClusterAlgo_kernel;
    // change them together. For nA = 5 and nB = 4, b is 14 and the result is 91 + 70 = 161; mode 1
    // gives 6.
    const int64_t b = static_cast<int64_t>(nB) + 10;
    return pairsAmong(b) + static_cast<int64_t>(nA) * b;
}

int32_t mergeClustersWithinTheSet_kernel(QSqlDatabase* db, int32_t n, const int32_t* ids, int32_t* pairCount,
                                         float threshold, int32_t* outA, int32_t* outB)
{
    // The capacity leaves room for every pair of n ids after the existing ones, so from a count of
    // zero or more the lists cannot fill up. That is why only the memory result is turned into -1.
    const int32_t r =
        withinSet(db, n, ids, pairCount, threshold, outA, outB, static_cast<int64_t>(*pairCount) + pairsAmong(n));
    return r == WithinNoMemory ? -1 : 0;
}

// For each face, outIds[f] and outScores[f] are written only when the best score reaches the
// threshold. Entries of skipped or unmatched faces keep what the caller put there, so preset them
// to tell the cases apart.
OstrelStatus kernelBasedFR(QSqlDatabase* db, int32_t nCand, int32_t nFaces, const int32_t* facePindex,
                           float threshold, const int32_t* candidates, int32_t* outIds, int32_t* outScores)
{
    // Table5 may have changed behind the row cache since the last operation:
    // invalidated on every path, the early ones too.
    InvalidateCache();
    // Tested before the pointers, so an empty request succeeds even with null arguments.
    if (nCand == 0 || nFaces == 0)
        return ENGINE_OK;
    if (db == nullptr || nCand < 0 || nFaces < 0 || facePindex == nullptr || candidates == nullptr ||
        outIds == nullptr || outScores == nullptr)
        return ENGINE_ERR_BAD_INPUT;
    OstrelStatus result = ENGINE_OK;
    {
        Matrix Q;
        Matrix kernel;
        Record record;
        if (!Q.allocate() || !kernel.allocate() || !record.allocate())
            result = ENGINE_ERR_NO_MEMORY;
        QSqlQuery q(*db);
        for (int32_t f = 0; result == ENGINE_OK && f < nFaces; ++f) {
            const int32_t pindex = facePindex[f];
            if (pindex < 0)
                continue;
            if (!q.exec(QString("select personid from table4 where pindex=%1").arg(pindex)) || !q.next())
                continue;
            const int32_t personId = q.value(0).toInt();
            QByteArray data;
            float normU = 0.0f;
            float normW = 0.0f;
            if (readFaceRow(db, pindex, &data, &normU, &normW) != FaceRowRead::Ok ||
                !faceRowHasFeatures(data, normU, normW))
                continue;
            // u and w point into the buffer of data, with w starting kFaceVectorLength values
            // after u. data must stay alive and unmodified until recogniseFace returns.
            const int16_t* u = reinterpret_cast<const int16_t*>(data.constData());
            const int16_t* w = u + kFaceVectorLength;
            float best = kNoScore;
            int32_t bestId = 0;
            if (!recogniseFace(db, personId, u, w, normU, normW, nCand, candidates, record, kernel, Q, &best,
                               &bestId)) {
                result = ENGINE_ERR_NO_MEMORY;
                break;
            }
            if (best >= threshold) {
                outIds[f] = bestId;
                // The score is stored as a whole percentage, cut off and not rounded: 0.876
                // becomes 87.
                outScores[f] = static_cast<int32_t>(static_cast<double>(best) * 100.0);
            }
        }
    }
    InvalidateCache();
    return result;
}

OstrelStatus mergeClusterAlgo_kernel(QSqlDatabase* db, int32_t nA, int32_t nB, int32_t* flag, float threshold,
                                     int32_t* outA, int32_t* outB)
{
    InvalidateCache();
    if (db == nullptr || flag == nullptr || outA == nullptr || outB == nullptr)
        return ENGINE_ERR_BAD_INPUT;
    // flag carries the mode in and the number of pairs out. The mode must be saved before the
    // reset, because the same variable then serves as the running pair count.
    const int32_t mode = *flag;
    *flag = 0;
    OstrelStatus result = ENGINE_OK;
    int32_t count = 0;
    int32_t* ids = nullptr;
    int32_t* setA = nullptr;
    int32_t* setB = nullptr;
    const int64_t capacity = mergePairCapacity(mode, nA, nB);
    if (nA < 0 || nB < 0) {
        result = ENGINE_ERR_BAD_INPUT;
    } else if (mode == 1) {
        if (getAllPersonIds(db, &count, &ids) != 1 || count == 0) {
            result = ENGINE_ERR_QUERY_FAILED;
        } else if (nB > count) {
            // Keeps withinSet from reading past the end of the id list.
            result = ENGINE_ERR_BAD_INPUT;
        } else {
            const int32_t r = withinSet(db, nB, ids, flag, threshold, outA, outB, capacity);
            result = r == WithinNoMemory ? ENGINE_ERR_NO_MEMORY : r == WithinFull ? ENGINE_ERR_BAD_INPUT : ENGINE_OK;
        }
    } else {
        setA = allocIds(static_cast<int64_t>(nA) + 10);
        setB = allocIds(static_cast<int64_t>(nB) + 10);
        if (setA == nullptr || setB == nullptr || getAllPersonIds(db, &count, &ids) != 1 || count == 0) {
            // With nA = 5 and nB = 4, a list of 5 to 19 ids is accepted; 20 would leave 15 for set
            // B, one more than setB can hold.
            result = ENGINE_ERR_QUERY_FAILED;
        } else if (nA > count || static_cast<int64_t>(count) - nA > static_cast<int64_t>(nB) + 10) {
            // Set A must exist in the list and set B fit its list.
            result = ENGINE_ERR_BAD_INPUT;
        } else {
            const int32_t sizeB = count - nA;
            for (int32_t i = 0; i < nA; ++i)
                setA[i] = ids[i];
            for (int32_t i = 0; i < sizeB; ++i)
                setB[i] = ids[nA + i];
            // Finds the pairs inside set B, which come first in the output. Pairs inside set A are
            // not searched; the cross pass then appends after these.
            const int32_t r = withinSet(db, sizeB, setB, flag, threshold, outA, outB, capacity);
            result = r == WithinNoMemory ? ENGINE_ERR_NO_MEMORY : r == WithinFull ? ENGINE_ERR_BAD_INPUT : ENGINE_OK;
            // Cross pass: each cluster of B by its first record against every
            // record of each cluster of A.
            Record fromB;
            Record fromA;
            Matrix kernel;
            if (result == ENGINE_OK && (!fromB.allocate() || !fromA.allocate() || !kernel.allocate()))
                result = ENGINE_ERR_NO_MEMORY;
            for (int32_t b = 0; result == ENGINE_OK && b < sizeB; ++b) {
                const OstrelStatus read = fromB.read(db, setB[b], 1);
                if (read == ENGINE_ERR_NO_MEMORY) {
                    result = read;
                    break;
                }
                if (read != ENGINE_OK)
                    continue;
                for (int32_t a = 0; result == ENGINE_OK && a < nA; ++a) {
                    int32_t records = 0;
                    if (getNumOfEntriesForCluster(db, &records, setA[a]) != ENGINE_OK)
                        continue;
                    // Keeps the best score over all records of one A cluster, so a pair is
                    // appended at most once however many records pass the threshold. This bounds
                    // the cross pairs by nA * sizeB.
                    float best = kNoScore;
                    for (int32_t j = 1; j <= records; ++j) {
                        const OstrelStatus status = fromA.read(db, setA[a], j);
                        if (status == ENGINE_ERR_NO_MEMORY) {
                            result = status;
                            // Leaves the record loop only; the loops over a and b then stop
                            // through their test of result.
                            break;
                        }
                        float sim = 0.0f;
                        if (status == ENGINE_OK && recordSimilarity(fromB, fromA, kernel, &sim) && sim > best)
                            best = sim;
                    }
                    if (result == ENGINE_OK && best > threshold &&
                        !appendPair(flag, capacity, outA, outB, setA[a], setB[b]))
                        result = ENGINE_ERR_BAD_INPUT;
                }
            }
        }
    }
    // Reached by every path after the argument check, so the id list is released here on failure
    // as well. Pairs found before a failure stay in the lists and in *flag.
    TKF_free(reinterpret_cast<void**>(&ids));
    TKF_free(reinterpret_cast<void**>(&setA));
    TKF_free(reinterpret_cast<void**>(&setB));
    InvalidateCache();
    return result;
}
