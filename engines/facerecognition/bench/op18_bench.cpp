// Operation 18 (one feature record against every stored cluster) over 1,000
// and 10,000 clusters of synthetic faces, with one- and five-face records.
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/kernel_test_util.h"
#include "../tests/test_schema.h"
#include "kernel_records.h"
#include "operations.h"
#include "row_cache.h"

namespace {

struct StoredClusters {
    testschema::TestSchema schema;
    std::vector<int32_t> ids;
};

using ClusterSets = std::map<std::pair<int, int>, std::unique_ptr<StoredClusters>>;

ClusterSets& builtClusters()
{
    static ClusterSets built;
    return built;
}

// Clusters 1..count, each one record of `members` faces, built once per shape.
StoredClusters& clusters(int count, int members)
{
    std::unique_ptr<StoredClusters>& slot = builtClusters()[{count, members}];
    if (!slot) {
        slot.reset(new StoredClusters);
        // The databases must close before Qt's connection registry goes at
        // exit, and that registry was created after the map: a handler
        // registered now runs before the registry's destructor.
        static const bool closeAtExit = std::atexit([] { builtClusters().clear(); }) == 0;
        (void)closeAtExit;
        testschema::TestSchema& schema = slot->schema;
        schema.db().transaction();
        for (int c = 1; c <= count; ++c) {
            std::vector<int32_t> faces;
            for (int k = 0; k < members; ++k) {
                faces.push_back(schema.addFace(testschema::randomFace(static_cast<uint32_t>(c * 8 + k)), c, c, 1));
            }
            QByteArray blob;
            ClusterInfoBlob::appendWord(&blob, 1);
            if (members == 1) {
                ClusterInfoStoreForSingleton(schema.handle(), faces.data(), c, c, 1, 0, &blob);
            } else {
                ClusterInfoStore(schema.handle(), faces.data(), members, c, c, 1, 0, &blob);
            }
            schema.putTable5(testschema::chunkOf(c), blob);
            slot->ids.push_back(c);
        }
        schema.db().commit();
    }
    return *slot;
}

void BM_Op18(benchmark::State& state)
{
    StoredClusters& stored = clusters(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const NormFData query = kerneltest::featureRecord(testschema::randomFace(424242));
    int32_t ids[5];
    float scores[5];
    for (auto _ : state) {
        const OstrelStatus status =
            kernelBasedFRFromFeatureVec(stored.schema.handle(), ids, 5, static_cast<int32_t>(stored.ids.size()),
                                        0.059f, stored.ids.data(), &query, scores);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(ids);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["clusters"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_Op18)->Args({1000, 1})->Args({10000, 1})->Args({1000, 5})->Args({10000, 5})->Unit(benchmark::kMillisecond);
