// Test bed of the kernel cluster merge and the singleton matching: a real
// database file with the face store's schema (built by QFaceDataBase), a
// mode-3 bridge over the real engines, and synthetic faces of known persons
// stored the way the face store stores them.
#ifndef FACECORE_CLUSTERMERGE_FIXTURE_H
#define FACECORE_CLUSTERMERGE_FIXTURE_H

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "facecore/qimagealgo_wrapped.h"
#include "qfacedatabase_fixture.h"
#include "tkf_testing.h"

// Random faces and noisy copies of them, as the recognition engine's tests
// make them.
#include "../../engines/facerecognition/tests/test_schema.h"

namespace clustermerge {

using testschema::FaceVectors;

// Noise of one person's faces around the person: far inside every match
// threshold, while two persons lie far apart.
constexpr double kSamePersonNoise = 0.01;

inline NormFData featureRecord(const FaceVectors& v)
{
    NormFData record;
    record.norm1 = float(testschema::storedNorm(v.data()));
    record.norm2 = float(testschema::storedNorm(v.data() + testschema::kVectorLength));
    std::memcpy(record.feature, v.data(), sizeof(record.feature));
    std::memcpy(record.mirroredFeature, v.data() + testschema::kVectorLength, sizeof(record.mirroredFeature));
    return record;
}

// Table8 rows as (old id -> {original name, new id, new name}).
struct LogRow {
    QString originalName;
    int newId;
    QString newName;
    bool operator==(const LogRow& o) const
    {
        return originalName == o.originalName && newId == o.newId && newName == o.newName;
    }
};

inline void PrintTo(const LogRow& r, std::ostream* os)
{
    *os << "{" << r.originalName.toStdString() << ", " << r.newId << ", " << r.newName.toStdString() << "}";
}

class ClusterBed : public FaceStoreTest {
protected:
    void SetUp() override
    {
        FaceStoreTest::SetUp();
        open();
        ASSERT_NE(store->lasterror(), 1);
        bridge.reset(new QImageAlgo_wrapped(3));
        ASSERT_EQ(bridge->geterror(), 0);
        liveBlocks = TKF_TestLiveBlocks();
    }
    void TearDown() override
    {
        EXPECT_EQ(TKF_TestLiveBlocks(), liveBlocks) << "framework blocks leaked";
        bridge.reset();
        FaceStoreTest::TearDown();
    }

    QSqlDatabase db() const { return connection(); }

    // The face of person `person` (a key of the test's own), number `k`.
    FaceVectors faceOf(int person, int k)
    {
        auto found = persons.find(person);
        if (found == persons.end())
            found = persons.emplace(person, testschema::randomFace(1000u + 7919u * uint32_t(person))).first;
        return testschema::nearbyFace(found->second, 77u + 131u * uint32_t(person) + 17u * uint32_t(k),
                                      kSamePersonNoise);
    }

    // Stores a face with features through the bridge's own statement, then
    // gives its Table4 row the person id, pID and confirm flag. Its PIndex.
    int addFace(const FaceVectors& v, int personId, int pID = 0, int confirmFlag = -1)
    {
        NormFData record = featureRecord(v);
        EXPECT_EQ(QImageAlgo_wrapped::Addentry(db(), &record, QStringLiteral("gpj.%1").arg(++faces), 10, 10, 110,
                                               110, QImage(), QStringLiteral("t.jpg"), QSize(640, 480)),
                  0);
        const int pindex = scalar(QStringLiteral("SELECT MAX(PIndex) FROM Table3")).toInt();
        QSqlQuery q(db());
        EXPECT_TRUE(facecore_exec(q, "UPDATE Table4 SET PersonId = ?, pID = ?, confirmFlag = ? WHERE PIndex = ?",
                                  {personId, pID, confirmFlag, pindex}));
        return pindex;
    }

    // `count` faces of test person `person` stored under person id `personId`.
    std::vector<int> addGroup(int person, int count, int personId, int pID = 0, int confirmFlag = -1)
    {
        std::vector<int> out;
        for (int k = 0; k < count; ++k)
            out.push_back(addFace(faceOf(person, k), personId, pID, confirmFlag));
        return out;
    }

    // A multi-face cluster `id` (> 0) of confirmed faces with its kernel data.
    std::vector<int> addCluster(int person, int count, int id)
    {
        std::vector<int> out = addGroup(person, count, id, 0, 1);
        EXPECT_EQ(bridge->storeDistances(db()), 0);
        return out;
    }

    void setName(int personId, const QString& name)
    {
        QSqlQuery q(db());
        EXPECT_TRUE(facecore_exec(q, "INSERT OR REPLACE INTO Table7 (PersonId, Name) VALUES (?, ?)", {personId, name}));
    }

    bool hasKernelData(int clusterId)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM Table5 WHERE chunk = %1")
                          .arg(qlonglong(std::abs(clusterId)) + 0x5000001))
                   .toInt() > 0;
    }

    int personOf(int pindex)
    {
        return scalar(QStringLiteral("SELECT PersonId FROM Table4 WHERE PIndex = %1").arg(pindex)).toInt();
    }

    std::map<int, LogRow> log()
    {
        std::map<int, LogRow> out;
        for (const QVariantList& row :
             rows(QStringLiteral("SELECT OldClusterId, OriginalName, NewClusterId, NewName FROM Table8")))
            out[row[0].toInt()] = LogRow{row[1].toString(), row[2].toInt(), row[3].toString()};
        return out;
    }

    static bool facecore_exec(QSqlQuery& q, const char* sql, const QVariantList& values)
    {
        if (!q.prepare(QString::fromLatin1(sql)))
            return false;
        for (const QVariant& v : values)
            q.addBindValue(v);
        return q.exec();
    }

    // Makes "Commit Transaction" fail, with the transaction left open, in
    // every transaction that updates a Table4 row: the update writes a row
    // whose deferred foreign key can never be met.
    void failCommitsAfterTable4Updates()
    {
        exec(QStringLiteral("CREATE TABLE Missing (id INTEGER PRIMARY KEY)"));
        exec(QStringLiteral("CREATE TABLE Guard (id INTEGER REFERENCES Missing(id) DEFERRABLE INITIALLY DEFERRED)"));
        exec(QStringLiteral("CREATE TRIGGER GuardTable4 AFTER UPDATE ON Table4 BEGIN INSERT INTO Guard VALUES (1); END"));
        exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    }

    // True when the connection has no transaction open.
    bool noOpenTransaction()
    {
        QSqlQuery q(db());
        if (!q.exec(QStringLiteral("BEGIN")))
            return false;
        return q.exec(QStringLiteral("ROLLBACK"));
    }

    std::unique_ptr<QImageAlgo_wrapped> bridge;
    std::map<int, FaceVectors> persons;
    int faces = 0;
    int64_t liveBlocks = 0;
};

}  // namespace clustermerge

#endif
