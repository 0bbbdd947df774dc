// Operation 7, the automatic clustering, on 500 and 2,000 new faces of
// persons with ten faces each, in a real SQLite file. Every run starts from
// the same unclustered state.
#include <benchmark/benchmark.h>

#include <memory>

#include "../tests/cluster_test_data.h"
#include "operations.h"

namespace {

void resetClustering(testschema::TestSchema& schema)
{
    schema.exec(QStringLiteral("UPDATE Table4 SET PersonId = 0, confirmFlag = -1, Symmetry = 0 WHERE PIndex != 0"));
    schema.exec(QStringLiteral("UPDATE Table4 SET PersonId = -1 WHERE PIndex = 0"));
    schema.exec(QStringLiteral("UPDATE Table6 SET indexvalue = 101 WHERE indexno = 4"));
    schema.exec(QStringLiteral("DELETE FROM Table8"));
}

void BM_Clustering(benchmark::State& state)
{
    const int faces = static_cast<int>(state.range(0));
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(faces / 10, 10, 1234);
    testschema::TestSchema schema;
    schema.db().transaction();
    for (const auto& f : planted.faces)
        schema.addFace(f, 0);
    schema.db().commit();
    schema.exec(QStringLiteral("UPDATE Table6 SET indexvalue = %1 WHERE indexno = 3").arg(50 + faces));
    int clusters = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetClustering(schema);
        state.ResumeTiming();
        if (Clustering(schema.handle(), 0) != ENGINE_OK) {
            state.SkipWithError("clustering failed");
            break;
        }
        state.PauseTiming();
        clusters = schema.scalarInt(QStringLiteral("SELECT count(DISTINCT PersonId) FROM Table4 WHERE PIndex != 0"));
        state.ResumeTiming();
    }
    state.counters["faces"] = faces;
    state.counters["clusters"] = clusters;
}

BENCHMARK(BM_Clustering)->Arg(500)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
