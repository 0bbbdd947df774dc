// Cluster refinement: face distances, the Euclidean matrix of the group,
// rounds of tree splits and clique merges with medoid updates, and the final
// numbering of the clusters.
#include <string.h>

#include "cluster.h"
#include "face_distance.h"
#include "feature_cache.h"
#include "ostrel/facerecognition.h"
#include "tkf.h"

namespace {

const int32_t kLen = FR_FEATURE_LENGTH;
const int32_t kMaxRounds = 20;

// Combined distance of two current clusters by their first medoids, in double.
double combinedDistance(const FaceClusterContext* ctx, const int32_t* order, int32_t a, int32_t b)
{
    const double f = frTriangular(ctx->faceDistance, order[a], order[b]);
    const double g = frTriangular(ctx->groupDistance, a, b);
    return 0.5 * f + 0.5 * g / FR_EUCLIDEAN_SCALE;
}

// Pins the two medoid faces of cluster c, builds its Gram-Schmidt axes
// (two candidates for a cluster of one face, else four) and unpins them.
int32_t readClusterAxes(FaceClusterContext* ctx, const int32_t* order, int32_t c, FrClusterAxes* out)
{
    FeatVecCacher* cache = ctx->featureCache;
    const int32_t first = order[ctx->medoidA[c]];
    const int32_t second = order[ctx->medoidB[c]];
    float* v1 = ReadAt(cache, first);
    if (v1 == nullptr)
        return -1;
    float* v2 = ReadAt(cache, second);
    if (v2 == nullptr) {
        Invalidate(cache, first);
        return -1;
    }
    frClusterAxes(v1, v2, ctx->faceNorm1[first], ctx->labelSize[c] == 1 ? 2 : 4, out);
    const bool released = Invalidate(cache, first) == 0;
    return Invalidate(cache, second) == 0 && released ? 0 : -1;
}

// Clusters whose axes stay built while the earlier clusters stream past:
// 16 clusters' axes (two feature vectors' worth each), the streamed one and
// the two faces pinned while axes are built hold 36 feature vectors' worth,
// within the 50 the feature cache holds.
const int32_t kAxesBlock = 16;

}  // namespace

// Cluster distances of every changed pair: the Gram-Schmidt distance of the
// two clusters' medoid faces, kept when it is smaller than the stored one.
// The pairs go in blocks: the axes of a block of clusters are built once and
// every earlier cluster streams past the block with its axes built once, so
// a cluster's axes are built once per block instead of once per pair.
// Every pair writes its own entry and keeps the smaller value, so the order
// of the pairs does not change the result; nothing is allocated per pair.
int32_t frUpdateClusterDistances(FaceClusterContext* ctx, int32_t* clusterIndex, const int32_t* order, int32_t K,
                                 const int32_t* mergedCount, bool firstPhase)
{
    for (int32_t i = 0; i < K; ++i) {
        ctx->medoidList[i] = ctx->medoidA[i];
        if (firstPhase)
            clusterIndex[i] = i;
    }
    FrClusterAxes* axes = static_cast<FrClusterAxes*>(TKF_malloc((kAxesBlock + 1) * sizeof(FrClusterAxes)));
    if (axes == nullptr)
        return -1;
    FrClusterAxes* streamed = axes + kAxesBlock;
    bool built[kAxesBlock];
    auto needed = [&](int32_t i, int32_t j) { return mergedCount[i] != 1 || mergedCount[j] != 1; };
    // Pair (i, j), j < i, with i's axes first as the distance takes them.
    auto update = [&](int32_t i, int32_t j, const FrClusterAxes& ai, const FrClusterAxes& aj) {
        const float d = frClusterDistance(ai, aj);
        const int32_t fi = order[ctx->medoidA[i]];
        const int32_t fj = order[ctx->medoidA[j]];
        const int32_t x = fi > fj ? fi : fj;
        const int32_t y = fi > fj ? fj : fi;
        if (d < ctx->faceDistance[x][y])
            ctx->faceDistance[x][y] = d;
    };
    int32_t status = 0;
    for (int32_t start = 0; status == 0 && start < K; start += kAxesBlock) {
        const int32_t size = K - start < kAxesBlock ? K - start : kAxesBlock;
        auto ensure = [&](int32_t b) {
            if (!built[b]) {
                if (readClusterAxes(ctx, order, start + b, &axes[b]) != 0)
                    return false;
                built[b] = true;
            }
            return true;
        };
        for (int32_t b = 0; b < size; ++b)
            built[b] = false;
        bool anyChanged = false;
        for (int32_t b = 0; status == 0 && b < size; ++b) {
            anyChanged = anyChanged || mergedCount[start + b] != 1;
            for (int32_t c = 0; status == 0 && c < b; ++c) {
                if (!needed(start + b, start + c))
                    continue;
                if (!ensure(b) || !ensure(c))
                    status = -1;
                else
                    update(start + b, start + c, axes[b], axes[c]);
            }
        }
        for (int32_t j = 0; status == 0 && j < start; ++j) {
            if (!anyChanged && mergedCount[j] == 1)
                continue;
            if (readClusterAxes(ctx, order, j, streamed) != 0) {
                status = -1;
                break;
            }
            for (int32_t b = 0; status == 0 && b < size; ++b) {
                if (!needed(start + b, j))
                    continue;
                if (!ensure(b))
                    status = -1;
                else
                    update(start + b, j, axes[b], *streamed);
            }
        }
    }
    frRelease(axes);
    return status;
}

namespace {

void releaseGroup(FaceClusterContext* ctx, int32_t rows)
{
    frReleaseRows(ctx->groupDistance, rows);
    frRelease(ctx->memberLabel);
    frRelease(ctx->labelSize);
}

// The pair loops work in blocks: a block of faces stays resident with its
// one-face terms while every earlier face streams past it once, so a face is
// read once per block instead of once per pair. 32 faces, the one
// streaming past and the 33 residuals of 560 floats together hold 49.5
// feature vectors' worth of memory, within the 50 the feature cache holds.
const int32_t kPairBlock = 32;

// The pinned faces of one block, with their rows in the cache.
struct PinnedBlock {
    FeatVecCacher* cache;
    int32_t rows[kPairBlock];
    float* v[kPairBlock];
    int32_t pinned = 0;

    explicit PinnedBlock(FeatVecCacher* c) : cache(c) {}
    ~PinnedBlock() { release(); }
    PinnedBlock(const PinnedBlock&) = delete;
    PinnedBlock& operator=(const PinnedBlock&) = delete;

    bool pin(int32_t row)
    {
        float* p = ReadAt(cache, row);
        if (p == nullptr)
            return false;
        rows[pinned] = row;
        v[pinned++] = p;
        return true;
    }
    // Unpins every face: false when one was not held.
    bool release()
    {
        bool ok = true;
        for (; pinned > 0; --pinned)
            ok = Invalidate(cache, rows[pinned - 1]) == 0 && ok;
        return ok;
    }
};

}  // namespace

// Face distances of faces k..n-1 to every earlier face, and the symmetry of
// faces k..n-1 (the first steps of performClustering). With `euclid` (n rows
// of i + 1 entries) the same pass also fills the Euclidean matrix of the
// group of all n faces, as frGroupDistanceMatrix would: each face streams
// past a block once for both distances.
int32_t frFaceDistanceMatrix(FaceClusterContext* ctx, int32_t n, int32_t k)
{
    return frPairDistanceMatrices(ctx, n, k, nullptr);
}

int32_t frPairDistanceMatrices(FaceClusterContext* ctx, int32_t n, int32_t k, float** euclid)
{
    // Pair (i, j), j < i, from its sums with i as x: the face distance and,
    // with `euclid`, the Euclidean entry, which is the sentinel when the
    // face distance marks the pair as never compared.
    auto store = [&](int32_t i, int32_t j, const FrFaceTerms& x, const FrFaceTerms& y, const float* sums) {
        ctx->faceDistance[i][j] = frFaceDistanceFromSums(x, y, sums);
        if (euclid != nullptr)
            euclid[i][j] = ctx->faceDistance[i][j] != 1.0f ? frEuclideanFromSums(sums) : FR_UNCOMPARED_EUCLIDEAN;
    };
    if (euclid != nullptr) {
        for (int32_t i = 0; i < k && i < n; ++i)
            for (int32_t j = 0; j <= i; ++j)
                euclid[i][j] = FR_UNCOMPARED_EUCLIDEAN;
    }
    // The block's copies (32 faces with their residuals: 48 feature vectors'
    // worth) and the residual of the face being read; with that face's slot
    // in the cache, 49.5 feature vectors' worth. Zeroed, so that the unused
    // half of a last slot holds numbers.
    const int32_t slotCount = kPairBlock / 2;
    float* block = static_cast<float*>(TKF_calloc(slotCount * FR_BLOCK_SLOT_FLOATS + kLen, sizeof(float)));
    if (block == nullptr)
        return -1;
    float* residual = block + slotCount * FR_BLOCK_SLOT_FLOATS;
    // Every face's terms and the inner product of its two vectors, formed
    // when the face is first read; later reads form only its residual.
    FrFaceTerms* known = frAllocZeroed<FrFaceTerms>(n);
    float* knownFm = frAllocZeroed<float>(n);
    if (known == nullptr || knownFm == nullptr) {
        frRelease(block);
        frRelease(known);
        frRelease(knownFm);
        return -1;
    }
    FeatVecCacher* cache = ctx->featureCache;
    FrFaceTerms terms[kPairBlock];
    float sums[kPairBlock][7];
    int32_t status = 0;
    for (int32_t start = k; status == 0 && start < n; start += kPairBlock) {
        const int32_t size = n - start < kPairBlock ? n - start : kPairBlock;
        // The block's faces are read one by one: each meets the block's
        // earlier faces (as the later face, x, with the roles of the sums
        // swapped) and is copied into its slot.
        for (int32_t b = 0; status == 0 && b < size; ++b) {
            const int32_t i = start + b;
            float* v = ReadAt(cache, i);
            if (v == nullptr) {
                status = -1;
                break;
            }
            knownFm[i] = frFaceTerms(v, ctx->faceNorm1[i], residual, &known[i]);
            terms[b] = known[i];
            ctx->faceSymmetry[i] = knownFm[i] / (ctx->faceNorm1[i] * ctx->faceNorm2[i]);
            if (b > 0)
                frBlockPairSums(block, (b + 1) / 2, v, residual, sums);
            for (int32_t c = 0; c < b; ++c) {
                const float* s = sums[c];
                const float swapped[7] = {s[0], s[2], s[1], s[3], s[4], s[6], s[5]};
                store(i, start + c, terms[b], terms[c], swapped);
            }
            ctx->faceDistance[i][i] = 0.0f;
            if (euclid != nullptr)
                euclid[i][i] = 0.0f;
            frBlockPut(block + (b / 2) * FR_BLOCK_SLOT_FLOATS, b % 2, v, residual);
            terms[b].face = nullptr;  // the vectors now live in the block
            terms[b].residual = nullptr;
            if (Invalidate(cache, i) != 0)
                status = -1;
        }
        // Every earlier face streams past the block once.
        for (int32_t j = 0; status == 0 && j < start; ++j) {
            float* u = ReadAt(cache, j);
            if (u == nullptr) {
                status = -1;
                break;
            }
            // Faces from k on were read in their own block, earlier ones
            // by the first block.
            if (j >= k || start > k)
                frFaceResidual(u, knownFm[j], residual, &known[j]);
            else
                knownFm[j] = frFaceTerms(u, ctx->faceNorm1[j], residual, &known[j]);
            frBlockPairSums(block, (size + 1) / 2, u, residual, sums);
            for (int32_t b = 0; b < size; ++b)
                store(start + b, j, terms[b], known[j], sums[b]);
            if (Invalidate(cache, j) != 0)
                status = -1;
        }
    }
    frRelease(block);
    frRelease(known);
    frRelease(knownFm);
    return status;
}

// The Euclidean matrix of a group of m members: pairs never compared take
// the sentinel and are not read.
int32_t frGroupDistanceMatrix(FaceClusterContext* ctx, const int32_t* order, int32_t m)
{
    FeatVecCacher* cache = ctx->featureCache;
    float** rows = ctx->groupDistance;
    PinnedBlock block(cache);
    auto compared = [&](int32_t a, int32_t b) { return frTriangular(ctx->faceDistance, order[a], order[b]) != 1.0f; };
    for (int32_t start = 0; start < m; start += kPairBlock) {
        const int32_t size = m - start < kPairBlock ? m - start : kPairBlock;
        for (int32_t b = 0; b < size; ++b) {
            const int32_t a = start + b;
            if (!block.pin(order[a]))
                return -1;
            for (int32_t c = 0; c < b; ++c)
                rows[a][start + c] = compared(a, start + c) ? frEuclideanDistance(block.v[b], block.v[c])
                                                            : FR_UNCOMPARED_EUCLIDEAN;
            rows[a][a] = compared(a, a) ? 0.0f : FR_UNCOMPARED_EUCLIDEAN;
        }
        for (int32_t other = 0; other < start; ++other) {
            bool needed = false;
            for (int32_t b = 0; b < size && !needed; ++b)
                needed = compared(start + b, other);
            if (!needed) {
                for (int32_t b = 0; b < size; ++b)
                    rows[start + b][other] = FR_UNCOMPARED_EUCLIDEAN;
                continue;
            }
            float* u = ReadAt(cache, order[other]);
            if (u == nullptr)
                return -1;
            int32_t b = 0;
            for (; b + 1 < size; b += 2) {
                float d[2];
                frEuclideanDistances2(block.v[b], block.v[b + 1], u, d);
                rows[start + b][other] = compared(start + b, other) ? d[0] : FR_UNCOMPARED_EUCLIDEAN;
                rows[start + b + 1][other] = compared(start + b + 1, other) ? d[1] : FR_UNCOMPARED_EUCLIDEAN;
            }
            if (b < size)
                rows[start + b][other] =
                    compared(start + b, other) ? frEuclideanDistance(block.v[b], u) : FR_UNCOMPARED_EUCLIDEAN;
            if (Invalidate(cache, order[other]) != 0)
                return -1;
        }
        if (!block.release())
            return -1;
    }
    return 0;
}

extern "C" {

int32_t faceClusterInit(FaceClusterContext* ctx, int32_t n, float splitThreshold, float spareThreshold)
{
    if (n <= 0)
        return -1;
    memset(ctx, 0, sizeof *ctx);
    const uint32_t count = static_cast<uint32_t>(n);
    if ((ctx->faceNorm1 = static_cast<float*>(TKF_calloc(count, sizeof(float)))) == nullptr ||
        (ctx->faceNorm2 = static_cast<float*>(TKF_calloc(count, sizeof(float)))) == nullptr ||
        (ctx->faceDistance = static_cast<float**>(TKF_calloc(count, sizeof(float*)))) == nullptr ||
        (ctx->faceCluster = static_cast<int32_t*>(TKF_calloc(count, sizeof(int32_t)))) == nullptr ||
        (ctx->medoidA = static_cast<int32_t*>(TKF_calloc(count, sizeof(int32_t)))) == nullptr ||
        (ctx->medoidB = static_cast<int32_t*>(TKF_calloc(count, sizeof(int32_t)))) == nullptr ||
        (ctx->clusterSize = static_cast<int32_t*>(TKF_calloc(count, sizeof(int32_t)))) == nullptr ||
        (ctx->faceSymmetry = static_cast<float*>(TKF_calloc(count, sizeof(float)))) == nullptr ||
        (ctx->medoidList = static_cast<int32_t*>(TKF_calloc(count, sizeof(int32_t)))) == nullptr ||
        (ctx->groupSize = static_cast<int32_t*>(TKF_calloc(count, sizeof(int32_t)))) == nullptr ||
        (ctx->memberOrder = static_cast<int32_t*>(TKF_calloc(count, sizeof(int32_t)))) == nullptr)
        return -1;
    for (int32_t i = 0; i < n; ++i) {
        float* row = static_cast<float*>(TKF_malloc(static_cast<uint32_t>(i + 1) * sizeof(float)));
        if (row == nullptr)
            return -1;
        for (int32_t j = 0; j <= i; ++j)
            row[j] = 1.0f;
        ctx->faceDistance[i] = row;
        ctx->clusterSize[i] = 1;
    }
    ctx->splitThreshold = splitThreshold;
    ctx->spareThreshold = spareThreshold;
    return 0;
}

void faceClusterClose(FaceClusterContext* ctx, int32_t n)
{
    frReleaseRows(ctx->faceDistance, n);
    frRelease(ctx->faceNorm1);
    frRelease(ctx->faceNorm2);
    frRelease(ctx->faceCluster);
    frRelease(ctx->medoidA);
    frRelease(ctx->medoidB);
    frRelease(ctx->clusterSize);
    frRelease(ctx->faceSymmetry);
    frRelease(ctx->medoidList);
    frRelease(ctx->groupSize);
    frRelease(ctx->memberOrder);
    memset(ctx, 0, sizeof *ctx);
}

int32_t performClustering(FaceClusterContext* ctx, int32_t n, int32_t k)
{
    if (n <= 0)
        return -1;
    if (k >= n)
        return clusterMerge(ctx, n);
    // clusterMerge forms one group of all n faces in index order: its
    // Euclidean matrix is filled in the face-distance pass and handed over.
    float** euclid = n > 1 ? frAllocZeroed<float*>(n) : nullptr;
    bool ready = n == 1 || euclid != nullptr;
    for (int32_t i = 0; ready && euclid != nullptr && i < n; ++i) {
        euclid[i] = static_cast<float*>(TKF_malloc(static_cast<uint32_t>(i + 1) * sizeof(float)));
        ready = euclid[i] != nullptr;
    }
    if (!ready || frPairDistanceMatrices(ctx, n, k < 0 ? 0 : k, euclid) != 0) {
        frReleaseRows(euclid, n);
        return -1;
    }
    return frClusterMergeWith(ctx, n, euclid);
}

int32_t clusterMerge(FaceClusterContext* ctx, int32_t n)
{
    return frClusterMergeWith(ctx, n, nullptr);
}

}  // extern "C"

int32_t frClusterMergeWith(FaceClusterContext* ctx, int32_t n, float** euclid)
{
    for (int32_t i = 0; i < n; ++i)
        ctx->memberOrder[i] = i;
    ctx->groupCount = 1;
    ctx->groupSize[0] = n;
    int32_t total = 0;
    for (int32_t g = 0; g < ctx->groupCount; ++g) {
        const int32_t m = ctx->groupSize[g];
        const int32_t* order = ctx->memberOrder;
        if (m == 1) {
            total = 1;
            ctx->faceCluster[order[0]] = 1;
            frReleaseRows(euclid, n);
            continue;
        }
        int32_t* clusterIndex = frAllocZeroed<int32_t>(m);
        int32_t* newLabel = frAllocZeroed<int32_t>(m);
        int32_t* mergedCount = frAllocZeroed<int32_t>(m);
        ctx->memberLabel = frAllocZeroed<int32_t>(m);
        ctx->labelSize = frAllocZeroed<int32_t>(m);
        // The group's Euclidean matrix: handed over (the one group of all n
        // faces), or computed here.
        ctx->groupDistance = euclid != nullptr ? euclid : frAllocZeroed<float*>(m);
        int32_t status = (clusterIndex && newLabel && mergedCount && ctx->memberLabel && ctx->labelSize &&
                          ctx->groupDistance)
                             ? 0
                             : -1;
        for (int32_t a = 0; euclid == nullptr && status == 0 && a < m; ++a) {
            ctx->groupDistance[a] = static_cast<float*>(TKF_malloc(static_cast<uint32_t>(a + 1) * sizeof(float)));
            if (ctx->groupDistance[a] == nullptr)
                status = -1;
        }
        if (status == 0 && euclid == nullptr)
            status = frGroupDistanceMatrix(ctx, order, m);
        for (int32_t a = 0; status == 0 && a < m; ++a) {
            ctx->medoidA[a] = ctx->medoidB[a] = ctx->medoidList[a] = a;
            ctx->memberLabel[a] = a + 1;
            ctx->labelSize[a] = 1;
            mergedCount[a] = 1;
        }
        int32_t count = 0;
        if (status == 0 && clusteringAlgo(ctx, clusterIndex, order, m, newLabel, mergedCount, &count) < 0)
            status = -1;
        frRelease(clusterIndex);
        frRelease(newLabel);
        frRelease(mergedCount);
        if (status != 0) {
            releaseGroup(ctx, m);
            return -1;
        }
        for (int32_t a = 0; a < m; ++a) {
            const int32_t cluster = ctx->memberLabel[a] + total;
            ctx->faceCluster[order[a]] = cluster;
            ctx->clusterSize[cluster - 1] = ctx->labelSize[ctx->memberLabel[a] - 1];
        }
        releaseGroup(ctx, m);
        total += count;
    }
    ctx->clusterCount = total;
    return 0;
}

extern "C" {

int32_t clusteringAlgo(FaceClusterContext* ctx, int32_t* clusterIndex, const int32_t* order, int32_t m,
                       int32_t* newLabel, int32_t* mergedCount, int32_t* count)
{
    int32_t K = m;
    *count = K;
    // Phase 1 regroups by the tree split, phase 2 by the clique merge; each
    // runs at most 20 rounds and ends early when a round joins nothing.
    for (int32_t phase = 1; phase <= 2; ++phase) {
        for (int32_t round = 0; round < kMaxRounds; ++round) {
            if (frUpdateClusterDistances(ctx, clusterIndex, order, K, mergedCount, phase == 1) != 0)
                return -1;
            int32_t status = 0;
            if (phase == 1) {
                *count = 0;
                status = treeCluster(ctx, ctx->medoidList, order, clusterIndex, K, newLabel, count);
            } else {
                status = mergeCliques(ctx, order, ctx->medoidList, newLabel, K, count);
            }
            if (status != 0 || findMedoids(ctx, newLabel, m, K, *count, mergedCount) != 0)
                return -1;
            const bool unchanged = *count == K;
            K = *count;
            if (unchanged)
                break;
        }
    }
    return 0;
}

int32_t mergeCliques(FaceClusterContext* ctx, const int32_t* order, const int32_t* medoidList, int32_t* newLabel,
                     int32_t K, int32_t* count)
{
    if (K < 1) {
        *count = 0;
        return 0;
    }
    // One work area of 4K integers: list lengths, the list being built, the
    // set and the visited marks. Cluster s belongs to the list of t exactly
    // when their combined distance is within the threshold, so the clique
    // test asks that directly instead of keeping K lists of K entries.
    if (static_cast<uint64_t>(K) * 4u * sizeof(int32_t) > 0xffffffffu)
        return -1;
    int32_t* work = frAllocZeroed<int32_t>(4 * K);
    if (work == nullptr)
        return -1;
    int32_t* lengths = work;
    int32_t* list = work + K;
    int32_t* set = work + 2 * K;
    int32_t* visited = work + 3 * K;
    const double threshold = static_cast<double>(ctx->splitThreshold);
    auto near = [&](int32_t t, int32_t s) {
        return combinedDistance(ctx, order, medoidList[t], medoidList[s]) <= threshold;
    };
    *count = 0;
    for (int32_t i = 0; i < K; ++i) {
        if (visited[i])
            continue;
        visited[i] = 1;
        // The list of i: every cluster within the threshold, in increasing order.
        lengths[i] = 0;
        for (int32_t j = 0; j < K; ++j) {
            if (near(i, j))
                list[lengths[i]++] = j;
        }
        int32_t size = 0;
        set[size++] = i;
        for (int32_t x = 0; x < lengths[i]; ++x) {
            const int32_t j = list[x];
            if (!visited[j]) {
                visited[j] = 1;
                set[size++] = j;
            }
        }
        bool clique = true;
        for (int32_t t = 1; clique && t < size; ++t) {
            for (int32_t s = 0; s < t; ++s) {
                if (!near(set[t], set[s])) {
                    clique = false;
                    break;
                }
            }
        }
        if (clique) {
            *count += 1;
            for (int32_t t = 0; t < size; ++t)
                newLabel[set[t]] = *count;
        } else {
            for (int32_t t = 0; t < size; ++t) {
                *count += 1;
                newLabel[set[t]] = *count;
            }
        }
    }
    frRelease(work);
    return 0;
}

int32_t findMedoids(FaceClusterContext* ctx, const int32_t* newLabel, int32_t m, int32_t K, int32_t newK,
                    int32_t* mergedCount)
{
    int32_t* copyA = frAllocZeroed<int32_t>(K);
    int32_t* copyB = frAllocZeroed<int32_t>(K);
    int32_t* sizes = frAllocZeroed<int32_t>(newK);
    if (copyA == nullptr || copyB == nullptr || sizes == nullptr) {
        frRelease(copyA);
        frRelease(copyB);
        frRelease(sizes);
        return -1;
    }
    memcpy(copyA, ctx->medoidA, static_cast<size_t>(K) * sizeof(int32_t));
    memcpy(copyB, ctx->medoidB, static_cast<size_t>(K) * sizeof(int32_t));
    for (int32_t l = 0; l < newK; ++l)
        mergedCount[l] = 0;
    for (int32_t c = 0; c < K; ++c)
        mergedCount[newLabel[c] - 1] += 1;
    for (int32_t c = 0; c < K; ++c) {
        const int32_t l = newLabel[c];
        if (mergedCount[l - 1] == 1) {
            ctx->medoidA[l - 1] = copyA[c];
            ctx->medoidB[l - 1] = copyB[c];
        }
    }
    for (int32_t a = 0; a < m; ++a)
        ctx->memberLabel[a] = newLabel[ctx->memberLabel[a] - 1];
    frRelease(ctx->labelSize);
    ctx->labelSize = sizes;
    for (int32_t a = 0; a < m; ++a)
        ctx->labelSize[ctx->memberLabel[a] - 1] += 1;
    frRelease(copyA);
    frRelease(copyB);
    for (int32_t l = 1; l <= newK; ++l) {
        if (mergedCount[l - 1] > 1 && findMedoid(ctx, m, l, &ctx->medoidA[l - 1], &ctx->medoidB[l - 1]) != 0)
            return -1;
    }
    return 0;
}

int32_t findMedoid(FaceClusterContext* ctx, int32_t m, int32_t label, int32_t* outA, int32_t* outB)
{
    const int32_t size = ctx->labelSize[label - 1];
    int32_t* members = frAllocZeroed<int32_t>(size);
    if (members == nullptr)
        return -1;
    int32_t found = 0;
    for (int32_t a = 0; a < m && found < size; ++a) {
        if (ctx->memberLabel[a] == label)
            members[found++] = a;
    }
    float best = 1e10f;
    for (int32_t x = 0; x < found; ++x) {
        const int32_t p = members[x];
        float farthest = -1.0f;
        int32_t far = p;
        for (int32_t y = 0; y < found; ++y) {
            const float d = frTriangular(ctx->groupDistance, p, members[y]);
            if (d > farthest) {
                farthest = d;
                far = members[y];
            }
        }
        if (farthest < best) {
            best = farthest;
            *outA = p;
            *outB = far;
        }
    }
    frRelease(members);
    return 0;
}

}  // extern "C"
