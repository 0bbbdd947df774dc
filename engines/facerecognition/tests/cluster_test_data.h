// Synthetic faces with a known grouping for the clustering tests, and a test
// bed that puts them into a real SQLite file behind a feature cache and a
// clustering context.
#ifndef FACERECOGNITION_TESTS_CLUSTER_TEST_DATA_H
#define FACERECOGNITION_TESTS_CLUSTER_TEST_DATA_H

#include <map>
#include <vector>

#include "cluster.h"
#include "feature_cache.h"
#include "test_schema.h"

namespace clustertest {

using testschema::FaceVectors;

// Noise of faces of one person around their person's face: far inside the
// join threshold (Euclidean distance about 230 of 729.79), while faces of two
// persons lie far outside it.
constexpr double kSamePersonNoise = 0.01;

struct PlantedFaces {
    std::vector<FaceVectors> faces;
    std::vector<int> group;  // true group of each face
};

// `groups` persons with `perGroup` faces each, interleaved (face i belongs to
// group i % groups).
inline PlantedFaces plantedFaces(int groups, int perGroup, uint32_t seed)
{
    std::vector<FaceVectors> persons;
    for (int g = 0; g < groups; ++g)
        persons.push_back(testschema::randomFace(seed + 7919u * static_cast<uint32_t>(g)));
    PlantedFaces planted;
    for (int i = 0; i < groups * perGroup; ++i) {
        const int g = i % groups;
        planted.faces.push_back(testschema::nearbyFace(persons[g], seed + 31u * static_cast<uint32_t>(i) + 1u,
                                                       kSamePersonNoise));
        planted.group.push_back(g);
    }
    return planted;
}

// True when `labels` groups the faces exactly as `truth` does.
inline bool samePartition(const std::vector<int>& labels, const std::vector<int>& truth)
{
    if (labels.size() != truth.size())
        return false;
    std::map<int, int> forward;
    std::map<int, int> backward;
    for (size_t i = 0; i < labels.size(); ++i) {
        auto f = forward.emplace(labels[i], truth[i]).first;
        auto b = backward.emplace(truth[i], labels[i]).first;
        if (f->second != truth[i] || b->second != labels[i])
            return false;
    }
    return true;
}

// Faces in a real database, a feature cache over them and a context for n
// faces with its norms filled, as the clustering operation prepares them.
class ClusterBed {
public:
    explicit ClusterBed(const std::vector<FaceVectors>& faces)
    {
        for (const FaceVectors& f : faces)
            schema.addFace(f);
        ready = cache.setupSlots() == 0 &&
                cache.setupQuery(schema.db(), QStringLiteral("SELECT PIndex, Data, Norm1, Norm2 FROM Table3 "
                                                             "ORDER BY PIndex ASC")) == static_cast<int>(faces.size());
        n = static_cast<int32_t>(faces.size());
        ready = ready && faceClusterInit(&ctx, n, FR_CLUSTER_SPLIT_THRESHOLD, FR_CLUSTER_SPARE_THRESHOLD) == 0;
        if (ready) {
            ctx.featureCache = &cache;
            std::vector<int32_t> indices(n);
            ready = cache.getIndicesAndNorm(indices.data(), ctx.faceNorm1, ctx.faceNorm2) == 0;
        }
    }
    ~ClusterBed() { faceClusterClose(&ctx, n); }
    ClusterBed(const ClusterBed&) = delete;
    ClusterBed& operator=(const ClusterBed&) = delete;

    std::vector<int> faceClusters() const { return std::vector<int>(ctx.faceCluster, ctx.faceCluster + n); }
    bool nothingPinned() const
    {
        for (int s = 0; s < cache.slotCount; ++s) {
            if (cache.pinCounts[s] != 0)
                return false;
        }
        return true;
    }

    testschema::TestSchema schema;
    FeatVecCacher cache;
    FaceClusterContext ctx{};
    int32_t n = 0;
    bool ready = false;
};

}  // namespace clustertest

#endif
