// Operation 7, the automatic clustering, on 500, 2,000 and 5,000 new faces of
// persons with ten faces each, in a real SQLite file.
//
// BM_Clustering runs the whole operation. BM_ClusterPasses times what the
// operation spends outside SQL (performClustering: both pair matrices and
// the refinement) side by side with the earlier pair loops, which re-read
// both faces and form both residuals for every pair (on the reference
// distances of the tests); the refinement is the current one in both.
#include <benchmark/benchmark.h>

#include <cstring>

#include <QSqlQuery>

#include <memory>

#include "../tests/cluster_test_data.h"
#include "../tests/reference_distances.h"
#include "operations.h"

namespace {

void resetClustering(testschema::TestSchema& schema)
{
    schema.exec(QStringLiteral("UPDATE Table4 SET PersonId = 0, confirmFlag = -1, Symmetry = 0 WHERE PIndex != 0"));
    schema.exec(QStringLiteral("UPDATE Table4 SET PersonId = -1 WHERE PIndex = 0"));
    schema.exec(QStringLiteral("UPDATE Table6 SET indexvalue = 101 WHERE indexno = 4"));
    schema.exec(QStringLiteral("DELETE FROM Table8"));
}

// A digest of every Table4 row the clustering writes (PersonId, Symmetry,
// confirmFlag), to tell runs with the same results from others.
double tableDigest(testschema::TestSchema& schema)
{
    QSqlQuery query(schema.db());
    query.exec(QStringLiteral("SELECT PIndex, PersonId, Symmetry, confirmFlag FROM Table4 ORDER BY PIndex"));
    uint32_t h = 2166136261u;
    while (query.next()) {
        const float symmetry = query.value(2).toFloat();
        uint32_t bits;
        memcpy(&bits, &symmetry, 4);
        for (uint32_t v : {static_cast<uint32_t>(query.value(0).toInt()), static_cast<uint32_t>(query.value(1).toInt()),
                           bits, static_cast<uint32_t>(query.value(3).toInt())})
            h = (h ^ v) * 16777619u;
    }
    return static_cast<double>(h % 1000000u);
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
    state.counters["digest"] = tableDigest(schema);
}

// The earlier performClustering and Euclidean matrix: every pair pins both
// faces and computes with the per-pair reference distances.
int32_t earlierPairLoops(FaceClusterContext* ctx, int32_t n)
{
    FeatVecCacher* cache = ctx->featureCache;
    for (int32_t i = 0; i < n; ++i) {
        float* v = ReadAt(cache, i);
        if (v == nullptr)
            return -1;
        ctx->faceSymmetry[i] = refdist::dot(v, v + refdist::kLen) / (ctx->faceNorm1[i] * ctx->faceNorm2[i]);
        for (int32_t j = 0; j < i; ++j) {
            float* u = ReadAt(cache, j);
            if (u == nullptr)
                return -1;
            ctx->faceDistance[i][j] = refdist::faceDistance(v, u, ctx->faceNorm1[i], ctx->faceNorm1[j]);
            Invalidate(cache, j);
        }
        ctx->faceDistance[i][i] = 0.0f;
        Invalidate(cache, i);
    }
    // The Euclidean pass of clusterMerge, timed into a scratch matrix.
    std::vector<std::vector<float>> rows(static_cast<size_t>(n));
    for (int32_t a = 0; a < n; ++a) {
        rows[static_cast<size_t>(a)].resize(static_cast<size_t>(a + 1));
        float* va = ReadAt(cache, a);
        if (va == nullptr)
            return -1;
        for (int32_t b = 0; b < a; ++b) {
            float* vb = ReadAt(cache, b);
            if (vb == nullptr)
                return -1;
            rows[static_cast<size_t>(a)][static_cast<size_t>(b)] = refdist::euclidean(va, vb);
            Invalidate(cache, b);
        }
        Invalidate(cache, a);
    }
    benchmark::DoNotOptimize(rows.data());
    return 0;
}

void BM_ClusterPasses(benchmark::State& state)
{
    const int faces = static_cast<int>(state.range(0));
    const bool earlier = state.range(1) == 0;
    const clustertest::PlantedFaces planted = clustertest::plantedFaces(faces / 10, 10, 1234);
    clustertest::ClusterBed bed(planted.faces);
    if (!bed.ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    int clusters = 0;
    for (auto _ : state) {
        state.PauseTiming();
        faceClusterClose(&bed.ctx, bed.n);
        faceClusterInit(&bed.ctx, bed.n, FR_CLUSTER_SPLIT_THRESHOLD, FR_CLUSTER_SPARE_THRESHOLD);
        bed.ctx.featureCache = &bed.cache;
        std::vector<int32_t> indices(static_cast<size_t>(bed.n));
        bed.cache.getIndicesAndNorm(indices.data(), bed.ctx.faceNorm1, bed.ctx.faceNorm2);
        state.ResumeTiming();
        // The earlier code: its two pair passes, then clusterMerge for the
        // refinement. clusterMerge also runs today's Euclidean pass, so the
        // earlier figure is high by at most the whole of the blocked one.
        const int32_t r = earlier ? (earlierPairLoops(&bed.ctx, bed.n) == 0 ? clusterMerge(&bed.ctx, bed.n) : -1)
                                  : performClustering(&bed.ctx, bed.n, 0);
        if (r != 0) {
            state.SkipWithError("clustering failed");
            break;
        }
        clusters = bed.ctx.clusterCount;
    }
    state.SetLabel(earlier ? "earlier pair loops" : "blocked pair loops");
    state.counters["faces"] = faces;
    state.counters["clusters"] = clusters;
}

BENCHMARK(BM_Clustering)->Arg(500)->Arg(2000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusterPasses)
    ->Args({500, 0})
    ->Args({500, 1})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
