// Divisive two-means tree: splits the current clusters (each by its first
// medoid) into nodes until every node lies within the split threshold or
// falls apart into single clusters.
#include <math.h>
#include <string.h>

#include "cluster.h"
#include "feature_cache.h"
#include "lanes.h"
#include "ostrel/facerecognition.h"
#include "tkf.h"

namespace {

const int32_t kLen = FR_FEATURE_LENGTH;
const int32_t kMaxIterations = 99;

// batchUpdate's answer when the centroid step finds one group empty.
const int32_t kEmptyGroup = 1;

// Reads face `face` through the cache as two unit halves into out (1120
// floats) and releases the pin at once.
int32_t readUnitFace(FaceClusterContext* ctx, int32_t face, float* out)
{
    float* v = ReadAt(ctx->featureCache, face);
    if (v == nullptr)
        return -1;
    vectorDivision_F32(out, v, kLen, ctx->faceNorm1[face]);
    vectorDivision_F32(out + kLen, v + kLen, kLen, ctx->faceNorm2[face]);
    return Invalidate(ctx->featureCache, face) == 0 ? 0 : -1;
}

// Combined distance of two medoids as the tree rounds it.
float pairDistance(float** faceDistance, float** groupDistance, const int32_t* order, int32_t x, int32_t y)
{
    const float f = 0.5f * frTriangular(faceDistance, order[x], order[y]);
    const float g = frTriangular(groupDistance, x, y);
    return static_cast<float>(static_cast<double>(f) + static_cast<double>(g) * 0.5 / FR_EUCLIDEAN_SCALE);
}

struct UnitFace {
    float* v = nullptr;
    UnitFace() { v = static_cast<float*>(TKF_malloc(FR_FEATURE_VECTOR_FLOATS * sizeof(float))); }
    ~UnitFace() { frRelease(v); }
    UnitFace(const UnitFace&) = delete;
    UnitFace& operator=(const UnitFace&) = delete;
};

// Unit halves of the members of a two-means split. The first
// kResidentMembers members are read and divided once and kept for the whole
// split; later members are read and divided again on every use, into one
// scratch face. 48 resident faces, the scratch face and the one face pinned
// while it is read stay within the 50 feature vectors the cache holds.
class MemberFaces {
public:
    static const int32_t kResidentMembers = 48;

    MemberFaces(FaceClusterContext* ctx, const int32_t* order, const int32_t* medoids, int32_t m)
        : ctx_(ctx), order_(order), medoids_(medoids), resident_(m < kResidentMembers ? (m > 0 ? m : 0) : kResidentMembers)
    {
        block_ = static_cast<float*>(
            TKF_malloc(static_cast<uint32_t>(resident_ + 1) * FR_FEATURE_VECTOR_FLOATS * sizeof(float)));
        memset(loaded_, 0, sizeof loaded_);
    }
    ~MemberFaces() { frRelease(block_); }
    MemberFaces(const MemberFaces&) = delete;
    MemberFaces& operator=(const MemberFaces&) = delete;

    bool ok() const { return block_ != nullptr; }

    // Member i's unit halves (1120 floats); null when the face cannot be read.
    // A streamed member's halves stay valid until the next call.
    const float* get(int32_t i)
    {
        const bool resident = i < resident_;
        float* out = block_ + static_cast<size_t>(resident ? i : resident_) * FR_FEATURE_VECTOR_FLOATS;
        if (resident && loaded_[i])
            return out;
        if (readUnitFace(ctx_, order_[medoids_[i]], out) != 0)
            return nullptr;
        if (resident)
            loaded_[i] = 1;
        return out;
    }

private:
    FaceClusterContext* ctx_;
    const int32_t* order_;
    const int32_t* medoids_;
    int32_t resident_;
    float* block_;
    uint8_t loaded_[kResidentMembers];
};

// Cosine distances of a face to two centres; the nearer group, ties to 2.
// CalcDistanceCosine to both centres, its four inner products in one loop.
int32_t nearerGroup(const float* c1, const float* c2, const float* face, float* d1, float* d2)
{
    float p[4];
    frDots2x2(face, face + kLen, c1, c2, kLen, p);
    *d1 = (1.0f - p[0]) + (1.0f - p[1]);
    *d2 = (1.0f - p[2]) + (1.0f - p[3]);
    return *d1 < *d2 ? 1 : 2;
}

void labelAll(ClusterTreeNode* node, int32_t* newLabel, int32_t* count)
{
    *count += 1;
    for (int32_t i = 0; i < node->m; ++i)
        newLabel[node->members[i]] = *count;
}

// Centroid sums in double per group over its members' F[k] + M[k], in
// member order: the centroid pass, or the batch pass as each member's label
// is settled.
struct CentroidSums {
    double* sums = nullptr;  // 2 x kLen
    int32_t counts[2] = {0, 0};

    CentroidSums() { sums = static_cast<double*>(TKF_malloc(2 * kLen * sizeof(double))); }
    ~CentroidSums() { frRelease(sums); }
    CentroidSums(const CentroidSums&) = delete;
    CentroidSums& operator=(const CentroidSums&) = delete;

    void clear()
    {
        memset(sums, 0, 2 * kLen * sizeof(double));
        counts[0] = counts[1] = 0;
    }
    void add(const float* face, int32_t label)
    {
        const int32_t g = label == 1 ? 0 : 1;
        counts[g] += 1;
        double* s = sums + g * kLen;
        for (int32_t k = 0; k < kLen; ++k)
            s[k] += static_cast<double>(face[k] + face[kLen + k]);
    }
    // c := sum x (1 / (2 count)), the reciprocal in float; an empty group's
    // centroid is zero.
    void finish(float* c1, float* c2, int32_t* nA, int32_t* nB) const
    {
        float* centroids[2] = {c1, c2};
        for (int32_t g = 0; g < 2; ++g) {
            if (counts[g] == 0) {
                memset(centroids[g], 0, kLen * sizeof(float));
                continue;
            }
            const float r = 1.0f / static_cast<float>(2 * counts[g]);
            for (int32_t k = 0; k < kLen; ++k)
                centroids[g][k] = static_cast<float>(sums[g * kLen + k] * static_cast<double>(r));
        }
        *nA = counts[0];
        *nB = counts[1];
    }
};

int32_t centroidsOf(MemberFaces& faces, int32_t m, const int32_t* labels, float* c1, float* c2, int32_t* nA,
                    int32_t* nB)
{
    CentroidSums sums;
    if (sums.sums == nullptr)
        return -1;
    sums.clear();
    for (int32_t i = 0; i < m; ++i) {
        const float* face = faces.get(i);
        if (face == nullptr)
            return -1;
        sums.add(face, labels[i]);
    }
    sums.finish(c1, c2, nA, nB);
    return 0;
}

// The batch iterations. Each pass also sums the members by the labels it
// leaves, which are the next iteration's centroids; and a pass whose cost
// did not fall restores the labels of its start, whose centroids are still
// in c1 and c2. So after the first centroid pass the members are read once
// per iteration.
int32_t batchSteps(MemberFaces& faces, int32_t m, int32_t* labels, int32_t* nA, int32_t* nB, float* c1, float* c2,
                   int32_t* iterations, float* u1, float* u2)
{
    *iterations = 0;
    int32_t* start = static_cast<int32_t*>(TKF_malloc(static_cast<uint32_t>(m > 0 ? m : 1) * sizeof(int32_t)));
    CentroidSums next;
    if (start == nullptr || next.sums == nullptr) {
        frRelease(start);
        return -1;
    }
    memcpy(start, labels, static_cast<size_t>(m) * sizeof(int32_t));
    double previousCost = 10000.0;
    int32_t result = 0;
    bool summed = false;  // next holds the sums of the current labels
    while (*iterations <= kMaxIterations) {
        *iterations += 1;
        if (summed) {
            next.finish(c1, c2, nA, nB);
        } else if (centroidsOf(faces, m, labels, c1, c2, nA, nB) != 0) {
            result = -1;
            break;
        }
        if (*nA == 0 || *nB == 0) {
            result = kEmptyGroup;
            break;
        }
        vectorDivision_F32(u1, c1, kLen, norm_F32(c1, kLen));
        vectorDivision_F32(u2, c2, kLen, norm_F32(c2, kLen));
        next.clear();
        double cost = 0.0;
        int32_t moved = 0;
        for (int32_t i = 0; i < m; ++i) {
            const float* face = faces.get(i);
            if (face == nullptr) {
                result = -1;
                break;
            }
            float dA = 0.0f;
            float dB = 0.0f;
            const int32_t better = nearerGroup(u1, u2, face, &dA, &dB);
            const float own = start[i] == 1 ? dA : dB;
            cost += static_cast<double>(own);
            const float there = better == 1 ? dA : dB;
            if (better != start[i] && there < own) {
                labels[i] = better;
                ++moved;
            }
            next.add(face, labels[i]);
        }
        if (result != 0)
            break;
        if (previousCost <= cost) {
            // Back to the labels of this iteration's start: c1, c2, nA and
            // nB are their centroids and sizes already.
            memcpy(labels, start, static_cast<size_t>(m) * sizeof(int32_t));
            *iterations -= 1;
            break;
        }
        previousCost = cost;
        memcpy(start, labels, static_cast<size_t>(m) * sizeof(int32_t));
        if (moved == 0)
            break;
        summed = true;
    }
    frRelease(start);
    return result;
}

int32_t onlineSteps(FaceClusterContext* ctx, MemberFaces& faces, int32_t m, const int32_t* order,
                    const int32_t* medoids, int32_t* labels, int32_t* nA, int32_t* nB, float* c1, float* c2,
                    int32_t* iterations)
{
    float* w = static_cast<float*>(TKF_malloc(kLen * sizeof(float)));
    if (w == nullptr)
        return -1;
    int32_t result = 0;
    int32_t last = 0;
    while (*iterations <= kMaxIterations) {
        const float s1 = norm_F32(c1, kLen) * static_cast<float>(*nA);
        const float s2 = norm_F32(c2, kLen) * static_cast<float>(*nB);
        // A member is a candidate when its better group is not its own and
        // is strictly nearer. A lone member never leaves its group: the move
        // would empty it. 1: candidate, 0: not, -1: the face cannot be read.
        auto candidate = [&](int32_t i) -> int32_t {
            const float* face = faces.get(i);
            if (face == nullptr)
                return -1;
            const float sigma = ctx->faceSymmetry[order[medoids[i]]];
            float p[4];
            frDots2x2(face, face + kLen, c1, c2, kLen, p);
            float d[2];
            for (int32_t g = 0; g < 2; ++g) {
                const float s = g == 0 ? s1 : s2;
                const float n = static_cast<float>(g == 0 ? *nA : *nB);
                const float q = p[2 * g] + p[2 * g + 1];
                const float e = labels[i] == g + 1 ? -1.0f : 1.0f;
                const float inner = 4.0f * s * s + e * 4.0f * n * q + 2.0f + 2.0f * sigma;
                d[g] = static_cast<float>(2.0 - static_cast<double>(e) *
                                                    (sqrt(static_cast<double>(inner)) - 2.0 * static_cast<double>(s)));
            }
            const int32_t better = d[0] < d[1] ? 1 : 2;
            const int32_t own = labels[i];
            const int32_t ownSize = own == 1 ? *nA : *nB;
            return better != own && d[better - 1] < d[own - 1] && ownSize > 1 ? 1 : 0;
        };
        // The member that moves is the first candidate after the last move,
        // else (a new pass) the first candidate of all. The distances depend
        // only on this sweep's centroids, so the members after the last move
        // are examined first and the others only when none of them is a
        // candidate.
        int32_t pick = -1;
        for (int32_t i = last + 1; result == 0 && pick < 0 && i < m; ++i) {
            const int32_t c = candidate(i);
            result = c < 0 ? -1 : 0;
            pick = c == 1 ? i : -1;
        }
        const bool wrapped = pick < 0;
        for (int32_t i = 0; result == 0 && pick < 0 && i <= last && i < m; ++i) {
            const int32_t c = candidate(i);
            result = c < 0 ? -1 : 0;
            pick = c == 1 ? i : -1;
        }
        if (result != 0 || pick < 0)
            break;
        if (wrapped) {
            *iterations += 1;
            if (*iterations > kMaxIterations)
                break;
        }
        const float* face = faces.get(pick);
        if (face == nullptr) {
            result = -1;
            break;
        }
        for (int32_t k = 0; k < kLen; ++k)
            w[k] = face[k] + face[kLen + k];
        const bool fromA = labels[pick] == 1;
        float* cFrom = fromA ? c1 : c2;
        float* cTo = fromA ? c2 : c1;
        int32_t* nFrom = fromA ? nA : nB;
        int32_t* nTo = fromA ? nB : nA;
        labels[pick] = fromA ? 2 : 1;
        *nFrom -= 1;
        *nTo += 1;
        const float rFrom = 1.0f / static_cast<float>(2 * *nFrom);
        const float rTo = 1.0f / static_cast<float>(2 * *nTo);
        for (int32_t k = 0; k < kLen; ++k) {
            cFrom[k] -= (w[k] - 2.0f * cFrom[k]) * rFrom;
            cTo[k] += (w[k] - 2.0f * cTo[k]) * rTo;
        }
        last = pick;
    }
    frRelease(w);
    return result;
}

}  // namespace

extern "C" {

ClusterTreeNode* init_node(int32_t m)
{
    ClusterTreeNode* node = static_cast<ClusterTreeNode*>(TKF_calloc(1, sizeof(ClusterTreeNode)));
    if (node == nullptr)
        return nullptr;
    node->m = m;
    const uint32_t entries = m > 0 ? static_cast<uint32_t>(m) : 1u;
    node->members = static_cast<int32_t*>(TKF_malloc(entries * sizeof(int32_t)));
    node->medoids = static_cast<int32_t*>(TKF_calloc(entries, sizeof(int32_t)));
    if (node->members == nullptr || node->medoids == nullptr) {
        delete_node(node);
        return nullptr;
    }
    return node;
}

void delete_node(ClusterTreeNode* node)
{
    if (node == nullptr)
        return;
    frRelease(node->members);
    frRelease(node->medoids);
    frRelease(node);
}

float clusterSpread(float** faceDistance, float** groupDistance, const int32_t* order, int32_t m,
                    const int32_t* medoids, int32_t* a, int32_t* b, float* smallest)
{
    float largest = -1.0f;
    *smallest = 3.0f;
    // Every ordered pair in turn, i then j; the distance is symmetric, so the
    // pair (i, j) with j < i repeats the value of (j, i), which was met
    // earlier and which a strict comparison keeps: only j > i can move
    // either extreme, and the first farthest pair is the farthest (i, j),
    // i < j, that comes first in that order. The pairs are visited by j
    // (for medoids in member order, along the rows of the matrices), so a
    // later pair of the same distance takes over when its i is smaller.
    int32_t first = -1;
    for (int32_t j = 1; j < m; ++j) {
        for (int32_t i = 0; i < j; ++i) {
            const float d = pairDistance(faceDistance, groupDistance, order, medoids[i], medoids[j]);
            if (d > largest || (d == largest && i < first)) {
                largest = d;
                first = i;
                *a = medoids[i];
                *b = medoids[j];
            }
            if (d < *smallest)
                *smallest = d;
        }
    }
    return largest;
}

int32_t findCentroids(FaceClusterContext* ctx, int32_t m, const int32_t* order, const int32_t* medoids,
                      const int32_t* labels, float* c1, float* c2, int32_t* nA, int32_t* nB)
{
    MemberFaces faces(ctx, order, medoids, m);
    return faces.ok() ? centroidsOf(faces, m, labels, c1, c2, nA, nB) : -1;
}

int32_t batchUpdate(FaceClusterContext* ctx, int32_t m, const int32_t* order, const int32_t* medoids,
                    int32_t* labels, int32_t* nA, int32_t* nB, float* c1, float* c2, int32_t* iterations, float* u1,
                    float* u2)
{
    *iterations = 0;
    MemberFaces faces(ctx, order, medoids, m);
    return faces.ok() ? batchSteps(faces, m, labels, nA, nB, c1, c2, iterations, u1, u2) : -1;
}

int32_t onlineUpdate(FaceClusterContext* ctx, int32_t m, const int32_t* order, const int32_t* medoids,
                     int32_t* labels, int32_t* nA, int32_t* nB, float* c1, float* c2, int32_t* iterations)
{
    MemberFaces faces(ctx, order, medoids, m);
    return faces.ok() ? onlineSteps(ctx, faces, m, order, medoids, labels, nA, nB, c1, c2, iterations) : -1;
}

int32_t kmeans_2(FaceClusterContext* ctx, const int32_t* medoids, const int32_t* order, int32_t a, int32_t b,
                 int32_t m, int32_t* labels, int32_t* nA, int32_t* nB)
{
    float* work = static_cast<float*>(TKF_malloc(4 * kLen * sizeof(float)));
    UnitFace face;
    if (work == nullptr || face.v == nullptr) {
        frRelease(work);
        return -1;
    }
    float* c1 = work;
    float* c2 = work + kLen;
    float* seed1 = work + 2 * kLen;
    float* seed2 = work + 3 * kLen;
    memset(c1, 0, 2 * kLen * sizeof(float));
    *nA = 0;
    *nB = 0;
    int32_t result = 0;
    if (readUnitFace(ctx, order[a], face.v) != 0)
        result = -1;
    else
        vectorSub_F32(seed1, face.v, face.v + kLen, kLen, 0.5f, -0.5f);
    if (result == 0 && readUnitFace(ctx, order[b], face.v) != 0)
        result = -1;
    else if (result == 0)
        vectorSub_F32(seed2, face.v, face.v + kLen, kLen, 0.5f, -0.5f);
    // One set of member faces serves the seeding and both refinements.
    MemberFaces faces(ctx, order, medoids, m);
    if (result == 0 && !faces.ok())
        result = -1;
    for (int32_t i = 0; result == 0 && i < m; ++i) {
        const float* member = faces.get(i);
        if (member == nullptr) {
            result = -1;
            break;
        }
        float d1 = 0.0f;
        float d2 = 0.0f;
        labels[i] = nearerGroup(seed1, seed2, member, &d1, &d2);
        if (labels[i] == 1)
            *nA += 1;
        else
            *nB += 1;
    }
    // A seeding that leaves a group empty is an empty half: the caller gives
    // the node one label. So is a group that the batch step empties.
    if (result == 0 && *nA > 0 && *nB > 0) {
        int32_t iterations = 0;
        const int32_t batch = batchSteps(faces, m, labels, nA, nB, c1, c2, &iterations, seed1, seed2);
        if (batch < 0)
            result = -1;
        else if (batch == 0 &&
                 onlineSteps(ctx, faces, m, order, medoids, labels, nA, nB, c1, c2, &iterations) != 0)
            result = -1;
    }
    frRelease(work);
    return result;
}

int32_t treeCluster(FaceClusterContext* ctx, const int32_t* medoidList, const int32_t* order,
                    const int32_t* clusterIndex, int32_t K, int32_t* newLabel, int32_t* count)
{
    if (K < 1)
        return 0;
    int32_t* labels = static_cast<int32_t*>(TKF_calloc(static_cast<uint32_t>(K), sizeof(int32_t)));
    if (labels == nullptr)
        return -1;
    ClusterTreeNode* head = init_node(K);
    if (head == nullptr) {
        frRelease(labels);
        return -1;
    }
    for (int32_t i = 0; i < K; ++i) {
        head->members[i] = clusterIndex[i];
        head->medoids[i] = medoidList[i];
    }
    int32_t result = 0;
    while (head != nullptr) {
        ClusterTreeNode* node = head;
        int32_t a = 0;
        int32_t b = 0;
        node->largest = clusterSpread(ctx->faceDistance, ctx->groupDistance, order, node->m, node->medoids, &a, &b,
                                      &node->smallest);
        if (node->smallest > ctx->splitThreshold) {
            for (int32_t i = 0; i < node->m; ++i) {
                *count += 1;
                newLabel[node->members[i]] = *count;
            }
        } else if (node->largest <= ctx->splitThreshold) {
            labelAll(node, newLabel, count);
        } else {
            int32_t nA = 0;
            int32_t nB = 0;
            if (kmeans_2(ctx, node->medoids, order, a, b, node->m, labels, &nA, &nB) != 0) {
                result = -1;
                break;
            }
            int32_t sizeA = 0;
            for (int32_t i = 0; i < node->m; ++i)
                sizeA += labels[i] == 1 ? 1 : 0;
            const int32_t sizeB = node->m - sizeA;
            if (sizeA == 0 || sizeB == 0) {
                labelAll(node, newLabel, count);
            } else {
                ClusterTreeNode* nodeA = init_node(sizeA);
                ClusterTreeNode* nodeB = init_node(sizeB);
                if (nodeA == nullptr || nodeB == nullptr) {
                    delete_node(nodeA);
                    delete_node(nodeB);
                    result = -1;
                    break;
                }
                int32_t ia = 0;
                int32_t ib = 0;
                for (int32_t i = 0; i < node->m; ++i) {
                    ClusterTreeNode* half = labels[i] == 1 ? nodeA : nodeB;
                    int32_t& at = labels[i] == 1 ? ia : ib;
                    half->members[at] = node->members[i];
                    half->medoids[at] = node->medoids[i];
                    ++at;
                }
                nodeA->next = nodeB;
                nodeB->next = node->next;
                head = nodeA;
                delete_node(node);
                continue;
            }
        }
        head = node->next;
        delete_node(node);
    }
    while (head != nullptr) {
        ClusterTreeNode* next = head->next;
        delete_node(head);
        head = next;
    }
    frRelease(labels);
    return result;
}

}  // extern "C"
