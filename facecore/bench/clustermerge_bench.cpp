// The cluster maintenance of the face library on 500 and 2,000 faces of
// persons with ten faces each, in a real SQLite file with the face store's
// schema, over the real recognition engine:
//  - BM_ClusteringRun: the whole run on new faces: automatic clustering
//    (DoClustering), kernel data of the new clusters (storeDistances), then
//    the singleton matching (matchSingletonandUpdate) of a tenth as many
//    later faces of the same persons;
//  - BM_SingletonMatching: the singleton matching alone, half of the faces
//    in clusters with kernel data and the other half single-face groups.
// Every iteration starts from the same state.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "facecore/qimagealgo_wrapped.h"

#include "../../engines/facerecognition/tests/test_schema.h"

namespace {

constexpr int kFacesPerPerson = 10;

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
constexpr double kSamePersonNoise = 0.01;

class Bed {
public:
    Bed()
    {
        path = dir.filePath(QStringLiteral("FRrecog.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
            db.setDatabaseName(path);
            db.open();
        }
        store.reset(new QFaceDataBase(db()));
        bridge.reset(new QImageAlgo_wrapped(3));
    }
    ~Bed()
    {
        bridge.reset();
        store.reset();
        {
            QSqlDatabase connection = db();
            connection.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    }

    QSqlDatabase db() const { return QSqlDatabase::database(QStringLiteral("bench"), false); }

    void exec(const QString& sql)
    {
        QSqlQuery q(db());
        q.exec(sql);
    }
    int scalar(const QString& sql)
    {
        QSqlQuery q(db());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }

    // Face k of person p, stored with features; its Table4 row then gets the
    // person id, pID and confirm flag.
    void addFace(int person, int k, int personId, int pID, int confirmFlag)
    {
        if (int(persons.size()) <= person)
            persons.resize(person + 1);
        if (persons[person].empty())
            persons[person] = testschema::randomFace(1000u + 7919u * uint32_t(person));
        const testschema::FaceVectors v =
            testschema::nearbyFace(persons[person], 77u + 131u * uint32_t(person) + 17u * uint32_t(k), kSamePersonNoise);
        NormFData record;
        record.norm1 = float(testschema::storedNorm(v.data()));
        record.norm2 = float(testschema::storedNorm(v.data() + testschema::kVectorLength));
        std::memcpy(record.feature, v.data(), sizeof(record.feature));
        std::memcpy(record.mirroredFeature, v.data() + testschema::kVectorLength, sizeof(record.mirroredFeature));
        QImageAlgo_wrapped::Addentry(db(), &record, QStringLiteral("gpj.%1").arg(++stored), 10, 10, 110, 110,
                                     QImage(), QStringLiteral("t.jpg"), QSize(640, 480));
        exec(QStringLiteral("UPDATE Table4 SET PersonId = %1, pID = %2, confirmFlag = %3 WHERE PIndex = "
                            "(SELECT MAX(PIndex) FROM Table4)")
                 .arg(personId)
                 .arg(pID)
                 .arg(confirmFlag));
    }

    // Copies of the tables the drivers write, and their restoring.
    void snapshot()
    {
        for (const char* table : {"Table4", "Table5", "Table6", "Table7", "Table8"})
            exec(QStringLiteral("CREATE TABLE Saved%1 AS SELECT * FROM %1").arg(QLatin1String(table)));
    }
    void restore()
    {
        db().transaction();
        for (const char* table : {"Table4", "Table5", "Table6", "Table7", "Table8"}) {
            exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
            exec(QStringLiteral("INSERT INTO %1 SELECT * FROM Saved%1").arg(QLatin1String(table)));
        }
        db().commit();
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<QFaceDataBase> store;
    std::unique_ptr<QImageAlgo_wrapped> bridge;
    std::vector<testschema::FaceVectors> persons;
    int stored = 0;
};

void BM_ClusteringRun(benchmark::State& state)
{
    const int faces = int(state.range(0));
    const int personCount = faces / kFacesPerPerson;
    Bed bed;
    bed.db().transaction();
    for (int i = 0; i < faces; ++i)
        bed.addFace(i % personCount, i / personCount, 0, 0, -1);
    bed.db().commit();
    bed.snapshot();
    int clusters = 0;
    int matched = 0;
    double clusteringMs = 0;
    double kernelMs = 0;
    double matchingMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bed.restore();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        if (bed.bridge->DoClustering(bed.db(), 0) != 0) {
            state.SkipWithError("clustering failed");
            break;
        }
        clusteringMs = millisecondsSince(start);
        start = std::chrono::steady_clock::now();
        if (bed.bridge->storeDistances(bed.db()) != 0) {
            state.SkipWithError("kernel data failed");
            break;
        }
        kernelMs = millisecondsSince(start);
        // Later faces of the same persons, as single-face groups.
        state.PauseTiming();
        clusters = bed.scalar(QStringLiteral("SELECT COUNT(DISTINCT PersonId) FROM Table4 WHERE PersonId > 0"));
        bed.exec(QStringLiteral("UPDATE Table6 SET indexvalue = (SELECT MAX(PIndex) FROM Table4) WHERE indexno = 2"));
        bed.db().transaction();
        for (int i = 0; i < faces / 10; ++i)
            bed.addFace(i % personCount, 100 + i, -1000 - i, 0, -1);
        bed.db().commit();
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        if (bed.bridge->matchSingletonandUpdate(bed.db(), matched, 0.9f, 0.5f, 0) != 0) {
            state.SkipWithError("matching failed");
            break;
        }
        matchingMs = millisecondsSince(start);
        state.PauseTiming();
        bed.exec(QStringLiteral("DELETE FROM Table3 WHERE PIndex > %1").arg(faces));
        state.ResumeTiming();
    }
    state.counters["faces"] = faces;
    state.counters["clusters"] = clusters;
    state.counters["matched"] = matched;
    state.counters["op7_ms"] = clusteringMs;
    state.counters["kernel_ms"] = kernelMs;
    state.counters["match_ms"] = matchingMs;
}

void BM_SingletonMatching(benchmark::State& state)
{
    const int faces = int(state.range(0));
    const int personCount = faces / kFacesPerPerson;
    Bed bed;
    bed.db().transaction();
    // Half of each person's faces in its cluster (id 1000 + person), half as
    // single-face groups.
    int singleton = -101;
    for (int i = 0; i < faces; ++i) {
        const int person = i % personCount;
        const int k = i / personCount;
        if (k < kFacesPerPerson / 2)
            bed.addFace(person, k, 1000 + person, 0, 1);
        else
            bed.addFace(person, k, singleton--, 0, -1);
    }
    bed.db().commit();
    bed.bridge->storeDistances(bed.db());
    bed.snapshot();
    int matched = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bed.restore();
        state.ResumeTiming();
        if (bed.bridge->matchSingletonandUpdate(bed.db(), matched, 0.9f, 0.5f, 0) != 0) {
            state.SkipWithError("matching failed");
            break;
        }
    }
    state.counters["faces"] = faces;
    state.counters["singletons"] = faces - faces / 2;
    state.counters["clusters"] = personCount;
    state.counters["matched"] = matched;
}

BENCHMARK(BM_ClusteringRun)->Arg(500)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingletonMatching)->Arg(500)->Arg(2000)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
