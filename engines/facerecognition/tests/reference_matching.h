// Operations 18 and 17 the plain way, for comparing the engine's scores against:
// every record read with getClusterInfo, which reads its member faces with
// one statement each, every kernel value computed on its own, and the slots
// filled by a simple search. Used by the tests and, as the earlier path, by
// the benchmark.
#ifndef FACERECOGNITION_TESTS_REFERENCE_MATCHING_H
#define FACERECOGNITION_TESTS_REFERENCE_MATCHING_H

#include <vector>

#include "kernel_match.h"
#include "kernel_records.h"
#include "ostrel/facerecognition.h"
#include "row_cache.h"

namespace refmatch {

// The exact inner product, one value at a time in two sums.
inline int64_t dotFixed(const int16_t* a, const int16_t* b)
{
    int64_t s0 = 0, s1 = 0;
    for (int i = 0; i < 560; i += 2) {
        s0 += static_cast<int32_t>(a[i]) * b[i];
        s1 += static_cast<int32_t>(a[i + 1]) * b[i + 1];
    }
    return s0 + s1;
}

// The best record similarity of each candidate with the face (-1 when none
// could be scored). With a reader, every member row is read through its one
// prepared statement; without, each record read prepares its own.
inline std::vector<float> candidateScores(void* db, const std::vector<int32_t>& candidates, const NormFData& face,
                                          FaceRowReader* reader = nullptr)
{
    float a, b;
    singleFaceCoefficients(kernelOfProduct(dotFixed(face.feature, face.mirroredFeature), face.norm1, face.norm2), &a,
                           &b);
    float qRows[2][2] = {{a, -b}, {a, b}};
    float* q[2] = {qRows[0], qRows[1]};
    const int16_t* u[2] = {face.feature, face.mirroredFeature};
    const float un[2] = {face.norm1, face.norm2};
    std::vector<float> scores;
    InvalidateCache();
    for (int32_t cid : candidates) {
        float best = -1.0f;
        int32_t records = 0;
        if (getNumOfEntriesForCluster(db, &records, cid) == ENGINE_OK) {
            for (int j = 1; j <= records; ++j) {
                int16_t* vectors[10] = {};
                float norms[10];
                float cRows[10][11];
                float* c[10];
                float kRows[10][2];
                float* k[10];
                for (int i = 0; i < 10; ++i) {
                    c[i] = cRows[i];
                    k[i] = kRows[i];
                }
                int32_t n = 0;
                const bool read = getClusterInfoWith(reader, db, cid, vectors, norms, &n, c, j) == ENGINE_OK;
                float S = 0.0f;
                if (read) {
                    for (int t = 0; t < n; ++t)
                        for (int s = 0; s < 2; ++s)
                            k[t][s] = kernelOfProduct(dotFixed(vectors[t], u[s]), norms[t], un[s]);
                }
                releaseRecordVectors(vectors, 10);
                if (read && getKernelSimilarityScore(c, n, n, k, n, 2, q, 2, 2, &S) == ENGINE_OK) {
                    const float sim = kernelSubspaceSimilarity(S, n, 2);
                    if (sim > best)
                        best = sim;
                }
            }
        }
        scores.push_back(best);
    }
    InvalidateCache();
    return scores;
}

// The same for a stored cluster as the query (operation 17): each
// candidate's best similarity over every pair of a query record and one of
// its records.
inline std::vector<float> clusterCandidateScores(void* db, const std::vector<int32_t>& candidates, int32_t queryId)
{
    struct Read {
        int16_t* vectors[10] = {};
        float norms[10];
        float cRows[10][11];
        float* c[10];
        int32_t n = 0;
        bool ok = false;
        Read(void* db, int32_t cid, int j)
        {
            for (int i = 0; i < 10; ++i)
                c[i] = cRows[i];
            ok = getClusterInfo(db, cid, vectors, norms, &n, c, j) == ENGINE_OK;
        }
        ~Read() { releaseRecordVectors(vectors, 10); }
    };
    std::vector<float> scores(candidates.size(), -1.0f);
    InvalidateCache();
    int32_t queryRecords = 0;
    if (getNumOfEntriesForCluster(db, &queryRecords, queryId) != ENGINE_OK)
        return scores;
    for (int q = 1; q <= queryRecords; ++q) {
        const Read query(db, queryId, q);
        for (size_t i = 0; query.ok && i < candidates.size(); ++i) {
            int32_t records = 0;
            if (getNumOfEntriesForCluster(db, &records, candidates[i]) != ENGINE_OK)
                continue;
            for (int j = 1; j <= records; ++j) {
                const Read record(db, candidates[i], j);
                if (!record.ok)
                    continue;
                float kRows[10][10];
                float* k[10];
                for (int s = 0; s < query.n; ++s) {
                    k[s] = kRows[s];
                    for (int t = 0; t < record.n; ++t)
                        k[s][t] = kernelOfProduct(dotFixed(query.vectors[s], record.vectors[t]), query.norms[s],
                                                  record.norms[t]);
                }
                float S = 0.0f;
                if (getKernelSimilarityScore(const_cast<float**>(query.c), query.n, query.n, k, query.n, record.n,
                                             const_cast<float**>(record.c), record.n, record.n, &S) == ENGINE_OK) {
                    const float sim = kernelSubspaceSimilarity(S, query.n, record.n);
                    if (sim > scores[i])
                        scores[i] = sim;
                }
            }
        }
    }
    InvalidateCache();
    return scores;
}

// The slots: first the highest score above the threshold (the first
// candidate among equals), then each next highest at or above it.
inline void select(const std::vector<int32_t>& candidates, std::vector<float> scores, float threshold, int N,
                   std::vector<int32_t>* ids, std::vector<float>* out)
{
    ids->assign(static_cast<size_t>(N > 0 ? N : 0), -1);
    out->assign(ids->size(), -7.0f);
    for (int slot = 0; slot < N; ++slot) {
        int pick = -1;
        for (size_t i = 0; i < scores.size(); ++i)
            if (scores[i] > -1.0f && (pick < 0 || scores[i] > scores[static_cast<size_t>(pick)]))
                pick = static_cast<int>(i);
        if (pick < 0 || (slot == 0 ? !(scores[pick] > threshold) : scores[pick] < threshold))
            return;
        (*ids)[slot] = candidates[pick];
        (*out)[slot] = scores[pick];
        scores[pick] = -1.0f;
    }
}

}  // namespace refmatch

#endif
