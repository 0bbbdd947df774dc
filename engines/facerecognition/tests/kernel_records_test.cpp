// Cluster kernel records: builders, eigen-decomposition, readers, person ids.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "kernel_records.h"
#include "kernel_test_util.h"
#include "row_cache.h"
#include "test_schema.h"
#include "tkf_testing.h"

using namespace kerneltest;
using testschema::chunkOf;
using testschema::randomFace;
using testschema::TestSchema;

namespace {

// Checks the cluster kernel records from both ends: tests add faces to a fresh database, have a
// builder write a record to Table5 or append it to a byte array, then decode the bytes or read
// them back through the reader functions. Builder output is judged numerically, by recomputing the
// kernel matrix from the same faces and testing that the stored coefficients whiten it. Separate
// tests run the kernel function and the two-step eigen-decomposition (tred2, then tqli) without a
// database. Failure cases check both the returned code and that no row or output value was
// changed. The base fixture resets the process-wide row cache before each test and compares the
// live block count after it, so a leak fails the test that caused it.
class KernelRecords : public KernelDbTest {
protected:

    int add(const FaceVectors& v) { return schema.addFace(v); }
    // Returns the whole row that holds the cluster, count word included, so it fits decode(). The
    // row is chosen by chunkOf(cid), not by the id itself, and clusters of opposite sign share
    // one.
    QByteArray stored(int cid) { return schema.table5(chunkOf(cid)); }

};

bool allFinite(const Record& r)
{
    for (float c : r.coefficients) {
        if (!std::isfinite(c)) {
            return false;
        }
    }
    return true;
}

// C^T K C is the identity, except for directions the builder zeroed.
void expectWhitened(const Record& r, const std::vector<const FaceVectors*>& faces, int expectZeroed = 0)
{
    // The faces must be given in the order of the record's members, because row a of the
    // coefficients belongs to vector a in the sequence F0, M0, F1, M1 and so on. A different order
    // would pair coefficients with the wrong kernel rows.
    const std::vector<double> w = whitened(r, kernelMatrix(faces));
    int zeroed = 0;
    for (int i = 0; i < r.n; ++i) {
        bool columnZero = true;
        for (int a = 0; a < r.n; ++a) {
            // Direction i is column i of the row-major matrix, hence the stride of r.n. The
            // comparison with zero is exact: a zeroed direction is stored as true zeros, not as
            // small values.
            columnZero = columnZero && r.coefficients[a * r.n + i] == 0.0f;
        }
        zeroed += columnZero;
        for (int j = 0; j < r.n; ++j) {
            // A zeroed column makes its whole row and column of the product zero, diagonal entry
            // included, so 1 is expected only on the diagonal of a direction that was kept.
            const double expected = (i == j && !columnZero) ? 1.0 : 0.0;
            EXPECT_NEAR(w[i * r.n + j], expected, 2e-3) << "entry " << i << "," << j;
        }
    }
    EXPECT_EQ(zeroed, expectZeroed);
}

}  // namespace

TEST_F(KernelRecords, SevenFacesGiveTheFirstFiveThatHaveRows)
{
    std::vector<FaceVectors> faces;
    std::vector<int32_t> list;
    for (int i = 0; i < 7; ++i) {
        faces.push_back(randomFace(100 + i));
        list.push_back(add(faces.back()));
    }
    // The list becomes p0, 9999, p1 to p6, eight entries in all. The unknown index sits near the
    // front so that it would use up one of the five places if the builder counted entries instead
    // of rows found.
    list.insert(list.begin() + 1, 9999);  // no Table3 row: skipped
    ASSERT_EQ(ClusterInfoStore(schema.handle(), list.data(), static_cast<int>(list.size()), 7, 70, 1, 0, nullptr), 0u);

    const QByteArray blob = stored(7);
    ASSERT_EQ(word(blob, 0), 1);
    const std::vector<Record> records = decode(blob);
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    EXPECT_EQ(r.length, 109);
    // Four bytes of record count, then 109 words of 4 bytes: 4 header words (length, cluster, tag,
    // n), 5 members and 10 x 10 coefficients. Each face supplies two vectors, so five faces give n
    // = 10.
    EXPECT_EQ(blob.size(), 4 + 436);
    EXPECT_EQ(r.clusterId, 7);
    EXPECT_EQ(r.tag, 70);
    EXPECT_EQ(r.n, 10);
    // list[1] is the inserted 9999, so these are faces 0 to 4 in list order. Faces 5 and 6 are
    // left out because the record is already full.
    EXPECT_EQ(r.members, (std::vector<int32_t>{list[0], list[2], list[3], list[4], list[5]}));
    ASSERT_TRUE(allFinite(r));
    expectWhitened(r, {&faces[0], &faces[1], &faces[2], &faces[3], &faces[4]});
}

TEST_F(KernelRecords, DuplicatesGiveOneMemberButNormsTwoApartNever)
{
    const FaceVectors face = randomFace(1);
    const int p1 = add(face);
    const int p2 = add(face);  // identical features
    FaceVectors doubled = face;
    // Scaling both halves by two leaves every cosine as it was and doubles the norms, so only the
    // norms can tell this face from the original.
    for (int16_t& v : doubled) {
        v = static_cast<int16_t>(2 * v);
    }
    const int p3 = add(doubled);  // same direction, norms far apart

    // The first list repeats one index, the second names two rows with equal features. Both must
    // shrink to p1, the first one met, with a 9-word record: 4 header words, 1 member and 2 x 2
    // coefficients.
    for (const std::vector<int32_t>& list : {std::vector<int32_t>{p1, p1}, std::vector<int32_t>{p1, p2}}) {
        ASSERT_EQ(ClusterInfoStore(schema.handle(), list.data(), 2, 3, 3, 1, 0, nullptr), 0u);
        const std::vector<Record> r = decode(stored(3));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].length, 9);
        EXPECT_EQ(r[0].members, std::vector<int32_t>{p1});
        expectWhitened(r[0], {&face});
    }

    // Proportional vectors give a kernel above the diagonal: the direction
    // without positive eigenvalue is zeroed instead of stored as NaN.
    const int32_t apart[] = {p1, p3};
    // For a face and its double, the kernel is 1.2^5 = 2.48832 while the diagonal is 2.488. The
    // difference of the two vectors therefore has eigenvalue 2.488 - 2.48832 = -0.00032, which has
    // no real square root to divide by.
    ASSERT_EQ(ClusterInfoStore(schema.handle(), apart, 2, 3, 3, 1, 0, nullptr), 0u);
    const std::vector<Record> r = decode(stored(3));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].members, (std::vector<int32_t>{p1, p3}));
    EXPECT_TRUE(allFinite(r[0]));
    int zeroColumns = 0;
    for (int j = 0; j < 4; ++j) {
        bool zero = true;
        for (int i = 0; i < 4; ++i) {
            zero = zero && r[0].coefficients[i * 4 + j] == 0.0f;
        }
        zeroColumns += zero;
    }
    // The F halves form one such pair and the M halves another, but the test asks only for one
    // zeroed direction.
    EXPECT_GE(zeroColumns, 1);
}

TEST_F(KernelRecords, SymmetricFaceGivesFiniteCoefficients)
{
    FaceVectors symmetric = randomFace(2);
    std::copy(symmetric.begin(), symmetric.begin() + 560, symmetric.begin() + 560);  // M == F
    const int32_t p = add(symmetric);

    ASSERT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &p, -101, -101, 1, 0, nullptr), 0u);
    std::vector<Record> r = decode(stored(-101));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].length, 9);
    EXPECT_EQ(r[0].members, std::vector<int32_t>{p});
    ASSERT_TRUE(allFinite(r[0]));
    // k(F, F) = 2.48832 exceeds the diagonal: the difference direction is zeroed.
    EXPECT_GT(r[0].coefficients[0], 0.0f);
    // Row-major 2 x 2: entries 0 and 2 are the sum direction, equal in F and M, and entries 1 and
    // 3 are the difference direction. With M == F the record has the form a, 0, a, 0.
    EXPECT_EQ(r[0].coefficients[0], r[0].coefficients[2]);
    EXPECT_EQ(r[0].coefficients[1], 0.0f);
    EXPECT_EQ(r[0].coefficients[3], 0.0f);

    const int32_t twice[] = {p, p};
    // The same face now goes through the list builder, where the repeated index collapses to one
    // member. The result is checked through the whitened product, so neither the order nor the
    // sign of the directions is assumed; exactly one must be zeroed.
    ASSERT_EQ(ClusterInfoStore(schema.handle(), twice, 2, -101, -101, 1, 0, nullptr), 0u);
    r = decode(stored(-101));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(allFinite(r[0]));
    expectWhitened(r[0], {&symmetric}, 1);
}

TEST_F(KernelRecords, MembersAlongOneDirectionGiveADegenerateButFiniteRecord)
{
    // Proportional faces whose norms differ by more than 2 are no duplicates;
    // their kernel matrix has one dominant eigenvalue and nine near zero.
    FaceVectors base = randomFace(12, 1.0, 300);
    // With equal halves, the five scaled faces give ten vectors along one direction. Off the
    // diagonal the kernel is 2.48832, so one eigenvalue is about 24.88 and the other nine are
    // about -0.00032.
    std::copy(base.begin(), base.begin() + 560, base.begin() + 560);
    std::vector<FaceVectors> faces;
    std::vector<int32_t> list;
    for (int scale = 1; scale <= 5; ++scale) {
        FaceVectors v = base;
        for (int16_t& x : v) {
            // The faces stay proportional only while five times each component fits in int16_t,
            // that is up to 6553 in magnitude; beyond that the cast would wrap.
            x = static_cast<int16_t>(scale * x);
        }
        faces.push_back(v);
        list.push_back(add(v));
    }
    ASSERT_EQ(ClusterInfoStore(schema.handle(), list.data(), 5, 3, 3, 1, 0, nullptr), 0u);
    const std::vector<Record> r = decode(stored(3));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].members, list);
    EXPECT_TRUE(allFinite(r[0]));
}

TEST_F(KernelRecords, SingletonMatchesTheClosedForm)
{
    const FaceVectors face = randomFace(3, 0.5);
    const int32_t p = add(face);
    ASSERT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &p, 12, 34, 1, 0, nullptr), 0u);
    const std::vector<Record> r = decode(stored(12));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].clusterId, 12);
    EXPECT_EQ(r[0].tag, 34);
    // s is the kernel between the face's own two halves, the only off-diagonal value of its 2 x 2
    // matrix.
    const double s = kernelValue(face.data(), face.data() + 560, norm(face, 0), norm(face, 1));
    // The matrix with 2.488 on the diagonal and s beside it has eigenvectors (1, 1) and (-1, 1)
    // over sqrt(2), with eigenvalues 2.488 + s and 2.488 - s. Each is divided by the root of its
    // eigenvalue; for s = 0 both a and b are about 0.4483. The short constant 0.7071 and the
    // narrowing of the root to float must stay as they are, because the next check compares floats
    // exactly.
    const float a = static_cast<float>(0.7071 / static_cast<float>(std::sqrt(2.488 + s)));
    const float b = static_cast<float>(0.7071 / static_cast<float>(std::sqrt(2.488 - s)));
    EXPECT_EQ(r[0].coefficients, (std::vector<float>{a, -b, a, b}));
    expectWhitened(r[0], {&face});
}

TEST_F(KernelRecords, MembersWithoutFeaturesAreSkipped)
{
    const FaceVectors good1 = randomFace(4);
    const FaceVectors good2 = randomFace(5);
    // Four rows that exist but cannot be used: NULL data, 100 bytes where two vectors of 560
    // int16_t values need 2240, and good features whose norms are zero or NULL. They come first in
    // the list, so the builder has to pass all of them to reach g1 and g2.
    const int noData = schema.addFaceRow(QVariant(), -1.0, -1.0);
    const int shortData = schema.addFaceRow(QByteArray(100, '\1'), 10.0, 10.0);
    const int zeroNorm = schema.addFaceRow(testschema::faceBytes(good1), 0.0, 0.0);
    const int nullNorms = schema.addFaceRow(testschema::faceBytes(good1), QVariant(), QVariant());
    const int g1 = add(good1);
    const int g2 = add(good2);

    const int32_t list[] = {noData, shortData, zeroNorm, nullNorms, g1, g2};
    ASSERT_EQ(ClusterInfoStore(schema.handle(), list, 6, 9, 9, 1, 0, nullptr), 0u);
    const std::vector<Record> r = decode(stored(9));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].members, (std::vector<int32_t>{g1, g2}));
    EXPECT_TRUE(allFinite(r[0]));

    // Nothing usable: refused, nothing written.
    EXPECT_EQ(ClusterInfoStore(schema.handle(), list, 4, 10, 10, 1, 0, nullptr), ENGINE_ERR_QUERY_FAILED);
    for (int32_t p : {noData, shortData, zeroNorm, 9999}) {
        EXPECT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &p, 10, 10, 1, 0, nullptr), ENGINE_ERR_QUERY_FAILED);
    }
    // One check after all the refused calls for cluster 10: none of them may leave even an empty
    // row behind.
    EXPECT_EQ(schema.table5Rows(chunkOf(10)), 0);
    EXPECT_EQ(ClusterInfoStore(schema.handle(), list, 0, 10, 10, 1, 0, nullptr), ENGINE_ERR_QUERY_FAILED);
}

TEST_F(KernelRecords, FailedStatementWritesNothing)
{
    const int32_t p = add(randomFace(6));
    // Renaming the table makes the statement itself fail, although p was a valid face. The code
    // returned is the same as for a list without usable faces, so callers cannot tell the two
    // apart by it.
    ASSERT_TRUE(schema.exec("ALTER TABLE Table3 RENAME TO Gone"));
    EXPECT_EQ(ClusterInfoStore(schema.handle(), &p, 1, 4, 4, 1, 0, nullptr), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &p, 4, 4, 1, 0, nullptr), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(schema.table5Rows(chunkOf(4)), 0);
}

TEST_F(KernelRecords, AllocationFailuresWriteNothingAndLeakNothing)
{
    std::vector<int32_t> list;
    for (int i = 0; i < 3; ++i) {
        list.push_back(add(randomFace(200 + i)));
    }
    // Norms, accepted list, kernel matrix, d and e: every one may fail.
    for (uint64_t n = 1; n <= 5; ++n) {
        TkfTestScope scope;
        TKF_TestFailAllocation(n, 0);
        EXPECT_EQ(ClusterInfoStore(schema.handle(), list.data(), 3, 5, 5, 1, 0, nullptr), ENGINE_ERR_NO_MEMORY)
            << "allocation " << n;
        EXPECT_EQ(schema.table5Rows(chunkOf(5)), 0);
    }
    TkfTestScope scope;
    EXPECT_EQ(ClusterInfoStore(schema.handle(), list.data(), 3, 5, 5, 1, 0, nullptr), 0u);
    // A successful build makes exactly five allocations, which shows that the loop above reached
    // them all. If the builder gains an allocation, this number and the loop bound must change
    // together.
    EXPECT_EQ(TKF_TestAllocationCalls(), 5u);
}

TEST_F(KernelRecords, OneRecordWriteReplacesTheRowAndRefusesALaterIndexWithoutRow)
{
    const int32_t p = add(randomFace(7));
    const int32_t q = add(randomFace(8));
    EXPECT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &p, 6, 6, 1, 1, nullptr), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(schema.table5Rows(chunkOf(6)), 0);

    // A cached row is replaced in the cache too: the write goes through the
    // row functions.
    ASSERT_TRUE(schema.putTable5(chunkOf(6), QByteArray(8, '\0')));
    // This read loads the placeholder row into the cache. Without it, the later GetRowk comparison
    // would be a cold read and could not show that the write also updated the cache.
    EXPECT_FALSE(GetRowk(schema.handle(), chunkOf(6)).isNull());
    ASSERT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &q, -6, -6, 1, 0, nullptr), 0u);
    EXPECT_EQ(schema.table5Rows(chunkOf(6)), 1);
    const QByteArray blob = schema.table5(chunkOf(6));
    EXPECT_EQ(GetRowk(schema.handle(), chunkOf(6)), blob);
    const std::vector<Record> r = decode(blob);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].clusterId, -6);  // clusters 6 and -6 share the row
    EXPECT_EQ(r[0].members, std::vector<int32_t>{q});

    // The existing two bytes must survive. A record is appended without a count word, so the size
    // grows by just 9 words, 36 bytes.
    QByteArray appended("xy");
    ASSERT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &p, 6, 6, 1, 0, &appended), 0u);
    EXPECT_EQ(appended.size(), 2 + 36);
    EXPECT_EQ(schema.table5(chunkOf(6)), blob);  // append mode writes nothing
}

TEST_F(KernelRecords, FaceRowReaderReadsAsTheStatementDoesAndLeavesNoReadOpen)
{
    const int p = add(randomFace(13));
    const int noData = schema.addFaceRow(QVariant(), -1.0, -1.0);
    FaceRowReader reader(schema.handle());
    // Going from a missing row to a NULL one and then to a full one, twice, shows that nothing
    // from an earlier read affects the next use of the statement.
    for (int round = 0; round < 2; ++round) {  // one statement, reused
        QByteArray data;
        QByteArray expected;
        float n1 = 0.0f;
        float n2 = 0.0f;
        // The expected values start different from n1 and n2, so outputs that nobody wrote cannot
        // compare equal by accident.
        float e1 = 1.0f;
        float e2 = 1.0f;
        EXPECT_EQ(reader.read(9999, &data, &n1, &n2), FaceRowRead::Missing);
        ASSERT_EQ(reader.read(noData, &data, &n1, &n2), FaceRowRead::Ok);
        EXPECT_TRUE(data.isNull());
        EXPECT_EQ(n1, -1.0f);
        ASSERT_EQ(reader.read(p, &data, &n1, &n2), FaceRowRead::Ok);
        ASSERT_EQ(readFaceRow(schema.handle(), p, &expected, &e1, &e2), FaceRowRead::Ok);
        EXPECT_EQ(data, expected);
        EXPECT_EQ(n1, e1);
        EXPECT_EQ(n2, e2);
    }

    // After a read that found its row the connection holds no lock: another
    // one writes at once.
    {
        // The inner block destroys the query and the connection object before removeDatabase runs;
        // Qt requires that no handle to a connection is still in use at that point.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader_other"));
        other.setDatabaseName(schema.path());
        // With no busy timeout, a lock still held by the reader makes the update fail at once
        // instead of waiting for it to clear.
        other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        ASSERT_TRUE(other.open());
        QSqlQuery write(other);
        EXPECT_TRUE(write.exec(QStringLiteral("UPDATE Table3 SET hideFace = 1 WHERE PIndex = %1").arg(p)));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reader_other"));

    // The reader is still alive with its statement already used twice. A table that has gone must
    // be reported as Failed, not as Missing, which stands for a row that was not found.
    ASSERT_TRUE(schema.exec("DROP TABLE Table3"));
    QByteArray data;
    float n1 = 0.0f;
    float n2 = 0.0f;
    EXPECT_EQ(reader.read(p, &data, &n1, &n2), FaceRowRead::Failed);
}

TEST(KernelFunction, PowerOfTheShiftedCosine)
{
    // (cos + 0.2)^5 from the stored norms: the sum in float, the power in
    // double. Orthogonal halves of one vector, itself, its negation.
    std::vector<int16_t> x(560, 0);
    std::vector<int16_t> y(560, 0);
    std::vector<int16_t> minusX(560, 0);
    // x fills entries 0 to 255 and y entries 256 to 511, so their dot product is exactly 0. The
    // last 48 entries stay zero in all three vectors.
    for (int i = 0; i < 256; ++i) {
        x[i] = 300;
        minusX[i] = -300;
        y[256 + i] = 300;
    }
    const float norm = 4800.0f;  // sqrt(256 * 300^2), exact
    struct Case {
        const int16_t* a;
        const int16_t* b;
        float cosine;
    };
    for (const Case& c : {Case{x.data(), x.data(), 1.0f}, Case{x.data(), y.data(), 0.0f},
                          Case{x.data(), minusX.data(), -1.0f}}) {
        // The addition has to be done in float before widening, as the comparison is exact. The
        // three cases come to about 2.48832, 0.00032 and -0.32768; the odd power keeps the sign,
        // so the kernel can be negative.
        const float expected = static_cast<float>(std::pow(static_cast<double>(c.cosine + 0.2f), 5.0));
        EXPECT_EQ(kernelValue(c.a, c.b, norm, norm), expected) << c.cosine;
    }
    EXPECT_FLOAT_EQ(kernelValue(x.data(), x.data(), norm, norm), 2.48832f);  // above the diagonal 2.488
}

TEST(KernelEigen, Tred2AndTqliGiveOrthonormalEigenvectors)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    for (int n = 2; n <= 10; ++n) {
        // Both routines count from 1: row and column 0 are unused, and n = 10 needs arrays of 11.
        // They take an array of row pointers, not a flat matrix.
        float store[11][11] = {};
        float* a[11];
        for (int i = 0; i < 11; ++i) {
            a[i] = store[i];
        }
        // A copy is needed because tred2 and tqli overwrite the matrix they are given; the check
        // of A v = lambda v needs the input as it was.
        double original[11][11] = {};
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= i; ++j) {
                const float v = static_cast<float>(value(rng));
                store[i][j] = store[j][i] = v;
                original[i][j] = original[j][i] = v;
            }
        }
        float d[11];
        float e[11];
        // tred2 reduces the matrix to a diagonal d and an off-diagonal e and leaves its
        // transformation in a. tqli needs all three: it turns d into the eigenvalues and the
        // columns of a into the matching eigenvectors, so a[i][j] is component i of vector j.
        tred2(a, n, d, e);
        ASSERT_EQ(tqli(d, e, n, a), 0) << "n = " << n;
        for (int j = 1; j <= n; ++j) {
            for (int i = 1; i <= n; ++i) {
                double av = 0.0;
                for (int k = 1; k <= n; ++k) {
                    av += original[i][k] * a[k][j];
                }
                EXPECT_NEAR(av, d[j] * a[i][j], 1e-4) << "A v = lambda v, n = " << n;
            }
            for (int k = 1; k <= n; ++k) {
                double dot = 0.0;
                for (int i = 1; i <= n; ++i) {
                    dot += static_cast<double>(a[i][j]) * a[i][k];
                }
                EXPECT_NEAR(dot, j == k ? 1.0 : 0.0, 1e-5);
            }
        }
    }
}

TEST(KernelEigen, DegenerateKernelMatrixConverges)
{
    // Ten vectors along one direction with these signs: the kernel is
    // (1.2)^5 between equal signs and (-0.8)^5 between opposite ones, the
    // diagonal 2.488. Float storage makes this take more than thirty sweeps.
    const int sign[10] = {1, 1, 1, 1, 1, 1, -1, -1, 1, -1};
    // Computed as the kernel function does it, float sum and then double power, so that the matrix
    // holds the same float values as a real record would give.
    const float same = static_cast<float>(std::pow(static_cast<double>(1.0f + 0.2f), 5.0));
    const float opposite = static_cast<float>(std::pow(static_cast<double>(-1.0f + 0.2f), 5.0));
    float store[11][11] = {};
    float* a[11];
    double original[11][11] = {};
    for (int i = 0; i < 11; ++i) {
        a[i] = store[i];
    }
    for (int i = 1; i <= 10; ++i) {
        for (int j = 1; j <= 10; ++j) {
            // The diagonal is slightly below the value between equal signs. Differences within the
            // seven positive vectors and within the three negative ones therefore all have
            // eigenvalue -0.00032: six and two, an eightfold eigenvalue.
            store[i][j] = i == j ? kKernelDiagonal : (sign[i - 1] == sign[j - 1] ? same : opposite);
            original[i][j] = store[i][j];
        }
    }
    float d[11];
    float e[11];
    tred2(a, 10, d, e);
    ASSERT_EQ(tqli(d, e, 10, a), 0);
    for (int j = 1; j <= 10; ++j) {
        for (int i = 1; i <= 10; ++i) {
            double av = 0.0;
            for (int k = 1; k <= 10; ++k) {
                av += original[i][k] * a[k][j];
            }
            EXPECT_NEAR(av, d[j] * a[i][j], 1e-4);
        }
    }
}

TEST(KernelEigen, TqliStopsOnNaN)
{
    // The NaN is placed symmetrically at (1,2) and (2,1), with row and column 0 unused.
    // Comparisons with NaN are false, so the iteration cannot converge normally; it has to end
    // with -1, where 0 means success.
    float store[4][4] = {{0, 0, 0, 0}, {0, 1, NAN, 0}, {0, NAN, 2, 1}, {0, 0, 1, 3}};
    float* a[4] = {store[0], store[1], store[2], store[3]};
    float d[4];
    float e[4];
    tred2(a, 3, d, e);
    EXPECT_EQ(tqli(d, e, 3, a), -1);
}

TEST_F(KernelRecords, ReadersAtFirstSecondAndPastTheLastRecord)
{
    std::vector<FaceVectors> faces;
    std::vector<int32_t> p;
    for (int i = 0; i < 4; ++i) {
        faces.push_back(randomFace(300 + i));
        p.push_back(add(faces.back()));
    }
    QByteArray blob;
    // The builders append records without a count, so the caller writes the count word first. The
    // records then start at bytes 4, 40 and 128, because one face takes 9 words and two faces take
    // 4 + 2 + 16 = 22.
    ClusterInfoBlob::appendWord(&blob, 3);
    ASSERT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &p[0], 8, 8, 1, 0, &blob), 0u);
    ASSERT_EQ(ClusterInfoStore(schema.handle(), &p[1], 2, 8, 8, 1, 0, &blob), 0u);
    ASSERT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &p[3], 8, 8, 1, 0, &blob), 0u);
    ASSERT_TRUE(schema.putTable5(chunkOf(8), blob));
    const std::vector<Record> records = decode(blob);
    ASSERT_EQ(records.size(), 3u);

    int32_t count = -1;
    // Asking for -8 reads the row of cluster 8, since both ids map to the same one.
    ASSERT_EQ(getNumOfEntriesForCluster(schema.handle(), &count, -8), 0u);
    EXPECT_EQ(count, 3);

    struct Case {
        int j;
        int record;
        std::vector<int> faces;
    };
    // Positions count from 1, and 0 is accepted as the first record too. The second record is the
    // larger one, so position 3 is found only if the differing lengths are followed.
    for (const Case& c : {Case{0, 0, {0}}, Case{1, 0, {0}}, Case{2, 1, {1, 2}}, Case{3, 2, {3}}}) {
        ReaderBuffers out;
        ASSERT_EQ(getClusterInfo(schema.handle(), 8, out.vectors, out.norms, &out.n, out.rows, c.j), 0u) << c.j;
        const Record& r = records[c.record];
        ASSERT_EQ(out.n, r.n);
        for (int i = 0; i < out.n; ++i) {
            // Vector i belongs to face i / 2 of the record; even i is its first half and odd i its
            // mirrored half. Each half is 560 values of 2 bytes, the 1120 bytes compared.
            const FaceVectors& f = faces[c.faces[i / 2]];
            EXPECT_EQ(std::memcmp(out.vectors[i], f.data() + (i % 2) * 560, 1120), 0);
            EXPECT_EQ(out.norms[i], norm(f, i % 2));
            for (int k = 0; k < out.n; ++k) {
                EXPECT_EQ(out.rows[i][k], r.coefficients[i * out.n + k]);
            }
        }
    }

    ReaderBuffers out;
    // A marker value: a position past the last record must be refused as bad input, with n left
    // untouched. A cluster without a row gives a different code.
    out.n = -5;
    EXPECT_EQ(getClusterInfo(schema.handle(), 8, out.vectors, out.norms, &out.n, out.rows, 4), ENGINE_ERR_BAD_INPUT);
    EXPECT_EQ(out.n, -5);
    EXPECT_EQ(getClusterInfo(schema.handle(), 77, out.vectors, out.norms, &out.n, out.rows, 1),
              ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(getNumOfEntriesForCluster(schema.handle(), &count, 77), ENGINE_ERR_QUERY_FAILED);

    // A deleted member: the vectors read before it stay with the caller.
    ASSERT_TRUE(schema.exec(QStringLiteral("UPDATE Table3 SET Data = NULL WHERE PIndex = %1").arg(p[2])));
    EXPECT_EQ(getClusterInfo(schema.handle(), 8, out.vectors, out.norms, &out.n, out.rows, 2),
              ENGINE_ERR_QUERY_FAILED);
    // The second record holds p[1] and p[2]. The vectors of p[1] were already handed over when
    // p[2] failed, so the caller must release them even after an error; the ReaderBuffers
    // destructor does so here.
    EXPECT_NE(out.vectors[0], nullptr);
    EXPECT_EQ(out.vectors[2], nullptr);
}

TEST_F(KernelRecords, MalformedBlobsAreRefused)
{
    const int32_t p = add(randomFace(9));
    QByteArray record;
    ASSERT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &p, 1, 1, 1, 0, &record), 0u);
    auto blobOf = [&](int32_t count, const QByteArray& records) {
        QByteArray b;
        ClusterInfoBlob::appendWord(&b, count);
        return b + records;
    };
    QByteArray wideN = record;
    const int32_t twelve = 12;
    // Byte 12 is word 3 of the record, after length, cluster and tag. With n = 12 a record would
    // need 4 + 6 + 144 = 154 words, and its vectors would not fit the ten places a caller
    // provides. Writing through data() detaches the copy, so record itself is unchanged.
    std::memcpy(wideN.data() + 12, &twelve, 4);  // n = 12 with a 9-word length
    QByteArray longLength = record;
    const int32_t tooLong = 200;
    std::memcpy(longLength.data(), &tooLong, 4);
    const QByteArray cases[] = {
        QByteArray(),                      // zero-length
        QByteArray(3, '\1'),               // shorter than the count word
        blobOf(3, record),                 // count larger than the records held
        blobOf(-1, QByteArray()),          // negative count
        blobOf(1, wideN),                  // more vectors than a record holds
        blobOf(1, longLength),             // length past the end
        blobOf(1, record.left(20)),        // record cut short
    };
    // Each case gets its own cluster number, printed on failure: 20 is the zero-length blob, 23
    // the negative count and 26 the record cut short.
    int cid = 20;
    for (const QByteArray& bad : cases) {
        ASSERT_TRUE(schema.putTable5(chunkOf(cid), bad));
        int32_t count = -7;
        EXPECT_EQ(getNumOfEntriesForCluster(schema.handle(), &count, cid), ENGINE_ERR_QUERY_FAILED) << cid;
        EXPECT_EQ(count, -7);
        ReaderBuffers out;
        EXPECT_EQ(getClusterInfo(schema.handle(), cid, out.vectors, out.norms, &out.n, out.rows, 1),
                  ENGINE_ERR_QUERY_FAILED)
            << cid;
        ++cid;
    }
    // getKernelInfo checks the record against its own length word too.
    const QByteArray wide = blobOf(1, wideN);
    ReaderBuffers out;
    // The pointer skips the count and length words and stands on the cluster id, so the length to
    // check against lies one word before it.
    EXPECT_EQ(getKernelInfo(schema.handle(), 1, out.vectors, out.norms, &out.n, out.rows,
                            reinterpret_cast<const int32_t*>(wide.constData()) + 2),
              ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(out.n, 0);
}

TEST_F(KernelRecords, AllPersonIdsAreTheMultiFacePositiveHolders)
{
    int32_t count = -1;
    // A marker that is never dereferenced. With no persons to list, the count becomes 0 and the
    // pointer is left alone, and the call still returns 1, its success value, where the builders
    // and other readers return 0.
    int32_t* ids = reinterpret_cast<int32_t*>(0x1);
    EXPECT_EQ(getAllPersonIds(schema.handle(), &count, &ids), 1u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ids, reinterpret_cast<int32_t*>(0x1));

    const FaceVectors f = randomFace(10);
    schema.addFace(f, 9, 9, 1);
    schema.addFace(f, 9, 9, 1);
    schema.addFace(f, 4, 4, 1);
    schema.addFace(f, 4, 0, 1);   // pID 0: not listed itself
    schema.addFace(f, 12, 12, 1); // a one-face person
    schema.addFace(f, -101, 0, 1);
    ASSERT_TRUE(schema.exec("UPDATE Table4 SET PersonId = 9, pID = 9 WHERE PIndex = 0"));
    ASSERT_EQ(getAllPersonIds(schema.handle(), &count, &ids), 1u);
    // Persons 4 and 9 remain. Person 4 qualifies with two faces although one of them has pID 0; 12
    // has a single face and -101 is negative. The ids come in ascending order, not in the order
    // the faces were added.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(ids[1], 9);
    // The list belongs to the caller, and TKF_free takes the address of a void pointer, hence the
    // copy. ids keeps the old address until the next call, which must set it to null when its
    // allocation fails.
    void* block = ids;
    TKF_free(&block);

    TkfTestScope scope;
    TKF_TestFailAllocation(1, 0);
    EXPECT_EQ(getAllPersonIds(schema.handle(), &count, &ids), ENGINE_ERR_NO_MEMORY);
    EXPECT_EQ(ids, nullptr);
    ASSERT_TRUE(schema.exec("DROP TABLE Table4"));
    count = -3;
    EXPECT_EQ(getAllPersonIds(schema.handle(), &count, &ids), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(count, -3);
}
