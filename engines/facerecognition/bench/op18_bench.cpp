// Operation 18 (one feature record against every stored cluster) over 1,000
// and 10,000 clusters of synthetic faces, with one- and five-face records.
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/kernel_test_util.h"
#include "../tests/reference_matching.h"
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

// The matching as it was before the member rows were read in blocks: a
// savepoint around the call, every record read with one statement per
// member face through one prepared statement, the kernel values one by one.
__attribute__((noinline)) void earlierMatching(StoredClusters& stored, const NormFData& query, std::vector<int32_t>* ids,
                     std::vector<float>* scores)
{
    QSqlQuery savepoint(stored.schema.db());
    savepoint.exec(QStringLiteral("SAVEPOINT matching"));
    {
        FaceRowReader reader(stored.schema.handle());
        refmatch::select(stored.ids, refmatch::candidateScores(stored.schema.handle(), stored.ids, query, &reader),
                         0.059f, 5, ids, scores);
    }
    savepoint.exec(QStringLiteral("RELEASE matching"));
}

// range(2): 0 the earlier matching, 1 operation 18 as it is.
void BM_Op18(benchmark::State& state)
{
    StoredClusters& stored = clusters(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bool earlier = state.range(2) == 0;
    const NormFData query = kerneltest::featureRecord(testschema::randomFace(424242));
    std::vector<int32_t> ids(5);
    std::vector<float> scores(5);
    for (auto _ : state) {
        if (earlier) {
            earlierMatching(stored, query, &ids, &scores);
        } else {
            const OstrelStatus status =
                kernelBasedFRFromFeatureVec(stored.schema.handle(), ids.data(), 5,
                                            static_cast<int32_t>(stored.ids.size()), 0.059f, stored.ids.data(),
                                            &query, scores.data());
            benchmark::DoNotOptimize(status);
        }
        benchmark::DoNotOptimize(ids.data());
    }
    state.SetLabel(earlier ? "earlier: a statement per member face" : "blocks of member rows");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["clusters"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_Op18)
    ->ArgsProduct({{1000, 10000}, {1, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
