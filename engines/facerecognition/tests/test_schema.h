// Test fixture: a real SQLite file in a temporary folder with the face
// store's schema (tables, indexes, marker row and counters as the face store
// creates them), reached through QSqlDatabase "QSQLITE" under a connection
// name of its own. Helpers add faces the way the face store stores them:
// Table3 and Table4 rows with one PIndex, Data = the two 560-value vectors,
// norms as numbers with six significant digits.
#ifndef FACERECOGNITION_TESTS_TEST_SCHEMA_H
#define FACERECOGNITION_TESTS_TEST_SCHEMA_H

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

namespace testschema {

constexpr int kVectorLength = 560;
constexpr int kChunkBase = 0x5000001;

// One face's two vectors: F (values 0..559) then M (560..1119).
using FaceVectors = std::vector<int16_t>;

inline int chunkOf(int cid)
{
    return (cid < 0 ? -cid : cid) + kChunkBase;
}

// Norm as the engine computes it (float of the exact sum of squares, then its
// square root), rounded to six significant digits as the face store writes it.
inline double storedNorm(const int16_t* v)
{
    int64_t sum = 0;
    for (int i = 0; i < kVectorLength; ++i) {
        sum += static_cast<int64_t>(v[i]) * v[i];
    }
    const float norm = std::sqrt(static_cast<float>(sum));
    return QString::number(static_cast<double>(norm), 'g', 6).toDouble();
}

// A random face whose mirror vector is a noisy copy of its face vector
// (similarity of F and M about `mirrorLikeness`, 0..1).
inline FaceVectors randomFace(uint32_t seed, double mirrorLikeness = 0.6, int amplitude = 2000)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    FaceVectors v(2 * kVectorLength);
    for (int i = 0; i < kVectorLength; ++i) {
        const double f = gauss(rng);
        const double noise = gauss(rng);
        const double m = mirrorLikeness * f + std::sqrt(1.0 - mirrorLikeness * mirrorLikeness) * noise;
        v[i] = static_cast<int16_t>(std::lround(f * amplitude / 3.0));
        v[kVectorLength + i] = static_cast<int16_t>(std::lround(m * amplitude / 3.0));
    }
    return v;
}

// A face near `base`: every value moved by noise of the given relative size.
inline FaceVectors nearbyFace(const FaceVectors& base, uint32_t seed, double relativeNoise)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    FaceVectors v(base.size());
    for (size_t i = 0; i < base.size(); ++i) {
        const double value = base[i] + relativeNoise * 700.0 * gauss(rng);
        v[i] = static_cast<int16_t>(std::lround(std::max(-32000.0, std::min(32000.0, value))));
    }
    return v;
}

inline QByteArray faceBytes(const FaceVectors& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size() * sizeof(int16_t)));
}

class TestSchema {
public:
    TestSchema()
    {
        static std::atomic<int> serial{0};
        name_ = QStringLiteral("test_schema_%1").arg(serial.fetch_add(1));
        path_ = dir_.filePath(QStringLiteral("FRrecog.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
            db.setDatabaseName(path_);
            db.open();
        }
        db_ = QSqlDatabase::database(name_);
        createSchema();
    }

    ~TestSchema()
    {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
    }

    TestSchema(const TestSchema&) = delete;
    TestSchema& operator=(const TestSchema&) = delete;

    bool isOpen() const { return db_.isOpen(); }
    QSqlDatabase& db() { return db_; }
    // What the engine receives as FR_CFG_DATABASE.
    QSqlDatabase* handle() { return &db_; }
    QString path() const { return path_; }
    QString connectionName() const { return name_; }

    // Runs one statement; false (and the error text in lastError()) on failure.
    bool exec(const QString& sql)
    {
        QSqlQuery query(db_);
        const bool ok = query.exec(sql);
        if (!ok) {
            lastError_ = query.lastError().text();
        }
        return ok;
    }
    QString lastError() const { return lastError_; }

    // Stores a face with features; returns its PIndex (-1 on failure).
    int addFace(const FaceVectors& v, int personId = 0, int pID = 0, int confirmFlag = -1)
    {
        return addFaceRow(faceBytes(v), storedNorm(v.data()), storedNorm(v.data() + kVectorLength), personId, pID,
                          confirmFlag);
    }

    // Stores a face row with exactly these Data and norm values (a null
    // QVariant writes NULL), the way a face without features or a deleted
    // face looks.
    int addFaceRow(const QVariant& data, const QVariant& norm1, const QVariant& norm2, int personId = 0,
                   int pID = -1, int confirmFlag = -1)
    {
        QSqlQuery insert(db_);
        insert.prepare(QStringLiteral(
            "INSERT INTO Table3 (FileName, x1, y1, x2, y2, Data, Norm1, Norm2, Integrity, ThumbnailPath, "
            "SourceWidth, SourceHeight, hideFace) VALUES (:f, 10, 20, 110, 140, :d, :n1, :n2, 1, :t, 640, 480, 0)"));
        insert.bindValue(QStringLiteral(":f"), QStringLiteral("gpj.tset"));
        insert.bindValue(QStringLiteral(":d"), data.isNull() ? QVariant(QVariant::ByteArray) : data);
        insert.bindValue(QStringLiteral(":n1"), norm1);
        insert.bindValue(QStringLiteral(":n2"), norm2);
        insert.bindValue(QStringLiteral(":t"), QStringLiteral("thumb.jpg"));
        if (!insert.exec()) {
            lastError_ = insert.lastError().text();
            return -1;
        }
        const int pindex = insert.lastInsertId().toInt();
        QSqlQuery person(db_);
        person.prepare(QStringLiteral(
            "INSERT INTO Table4 (PIndex, PersonId, pID, Symmetry, ThumbnailImage, confirmFlag, useForClustering, "
            "UserConfirmedFlag) VALUES (:p, :person, :pid, 0, NULL, :c, 1, 0)"));
        person.bindValue(QStringLiteral(":p"), pindex);
        person.bindValue(QStringLiteral(":person"), personId);
        person.bindValue(QStringLiteral(":pid"), pID);
        person.bindValue(QStringLiteral(":c"), confirmFlag);
        if (!person.exec()) {
            lastError_ = person.lastError().text();
            return -1;
        }
        return pindex;
    }

    // Table5 access behind the engine's back.
    bool putTable5(int chunk, const QByteArray& data)
    {
        QSqlQuery query(db_);
        query.prepare(QStringLiteral("INSERT INTO Table5 (chunk, Data) VALUES (:c, :d)"));
        query.bindValue(QStringLiteral(":c"), chunk);
        query.bindValue(QStringLiteral(":d"), data);
        return query.exec();
    }
    bool setTable5(int chunk, const QByteArray& data)
    {
        QSqlQuery query(db_);
        query.prepare(QStringLiteral("UPDATE Table5 SET Data = :d WHERE chunk = :c"));
        query.bindValue(QStringLiteral(":c"), chunk);
        query.bindValue(QStringLiteral(":d"), data);
        return query.exec();
    }
    // The Data of chunk's row; *present tells whether the row exists.
    QByteArray table5(int chunk, bool* present = nullptr)
    {
        QSqlQuery query(db_);
        query.prepare(QStringLiteral("SELECT Data FROM Table5 WHERE chunk = :c"));
        query.bindValue(QStringLiteral(":c"), chunk);
        const bool found = query.exec() && query.next();
        if (present != nullptr) {
            *present = found;
        }
        return found ? query.value(0).toByteArray() : QByteArray();
    }
    int table5Rows(int chunk)
    {
        QSqlQuery query(db_);
        query.prepare(QStringLiteral("SELECT count(*) FROM Table5 WHERE chunk = :c"));
        query.bindValue(QStringLiteral(":c"), chunk);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }
    int scalarInt(const QString& sql) { return static_cast<int>(scalarDouble(sql)); }
    double scalarDouble(const QString& sql)
    {
        QSqlQuery query(db_);
        return query.exec(sql) && query.next() ? query.value(0).toDouble() : -1.0;
    }

private:
    void createSchema()
    {
        // The face store's construction, statement by statement.
        const QStringList statements = {
            QStringLiteral("CREATE TABLE IF NOT EXISTS Table3 (PIndex INTEGER primary key autoincrement, FileName "
                           "TEXT, x1 INTEGER, y1 INTEGER, x2 INTEGER, y2 INTEGER, Data BLOB, Norm1 BLOB, Norm2 "
                           "BLOB, Integrity BOOLEAN DEFAULT FALSE, ThumbnailPath TEXT, SourceWidth INTEGER, "
                           "SourceHeight INTEGER, hideFace BOOLEAN DEFAULT FALSE)"),
            QStringLiteral("CREATE INDEX TABLE3_FILE_NAME_idx ON Table3 (FileName)"),
            QStringLiteral("CREATE INDEX TABLE3_PINDEX_idx ON Table3 (PIndex)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS Table4 (PIndex INTEGER primary key autoincrement, PersonId "
                           "INTEGER, pID INTEGER, Symmetry REAL, ThumbnailImage BLOB, confirmFlag INTEGER, "
                           "useForClustering INTEGER DEFAULT 1, UserConfirmedFlag INTEGER DEFAULT 0)"),
            QStringLiteral("CREATE INDEX TABLE4_PERSONID_idx ON Table4 (PersonId)"),
        };
        for (const QString& sql : statements) {
            exec(sql);
        }
        if (scalarInt(QStringLiteral("SELECT PIndex FROM Table4 WHERE PIndex = 0 ")) == -1) {
            exec(QStringLiteral("INSERT INTO  %1(PIndex,PersonId,pID,Symmetry,ThumbnailImage,confirmFlag,"
                                "useForClustering,UserConfirmedFlag) VALUES (%2,%3,%4,%5,%6,%7,%8,%9)")
                     .arg(QStringLiteral("Table4"))
                     .arg(0)
                     .arg(-1)
                     .arg(0)
                     .arg(0)
                     .arg(0)
                     .arg(-1)
                     .arg(0)
                     .arg(0));
        }
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS Table5 (chunk INTEGER, Data BLOB, namedClusterFlag INTEGER)"));
        exec(QStringLiteral("create index IF NOT EXISTS table5idx on table5 (chunk asc)"));
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS Table6 (indexno INTEGER UNIQUE, indexvalue INTEGER)"));
        if (scalarInt(QStringLiteral("SELECT indexvalue FROM Table6")) == -1) {
            exec(QStringLiteral("INSERT INTO  Table6  (indexno,indexvalue)  VALUES (1,0)"));
            exec(QStringLiteral("INSERT INTO  Table6  (indexno,indexvalue)  VALUES (2,0)"));
            exec(QStringLiteral("INSERT INTO  Table6  (indexno,indexvalue)  VALUES (3,50)"));
            exec(QStringLiteral("INSERT INTO  Table6  (indexno,indexvalue)  VALUES (4,101)"));
        }
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS TABLE7 (PersonId INTEGER, Name TEXT, RepIndex INTEGER "
                            "DEFAULT -1, UNIQUE(PersonId))"));
        exec(QStringLiteral("CREATE INDEX TABLE7_PersonId_idx ON Table7 (PersonId)"));
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS Table8 (OldClusterId INTEGER, OriginalName TEXT, "
                            "NewClusterId INTEGER, NewName TEXT, UNIQUE (OldClusterId))"));
        exec(QStringLiteral("PRAGMA locking_mode = NORMAL"));
        exec(QStringLiteral("PRAGMA cache_size = 5000"));
        exec(QStringLiteral("PRAGMA synchronous=OFF "));
    }

    QTemporaryDir dir_;
    QString name_;
    QString path_;
    QSqlDatabase db_;
    QString lastError_;
};

}  // namespace testschema

#endif
