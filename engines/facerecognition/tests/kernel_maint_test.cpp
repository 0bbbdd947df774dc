// Kernel record maintenance: operations 10, 14, 16, 19, 20 and 21.
#include <vector>

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtGlobal>

#include "kernel_test_util.h"
#include "operations.h"
#include "row_cache.h"
#include "test_schema.h"
#include "tkf_testing.h"

using namespace kerneltest;
using testschema::chunkOf;
using testschema::randomFace;
using testschema::TestSchema;

namespace {

using Members = std::vector<int32_t>;

// Checks the kernel record operations against a scratch database, comparing stored Table5 blobs
// before and after each call. A test makes faces, writes a known blob with storeBlob, runs one
// operation through the schema's handle, then reads the row back as raw bytes or decoded records.
// Byte comparison shows that untouched records were copied and not rebuilt, while member lists
// show which faces a rebuilt record took. Cluster ids that differ only in sign reach the same row
// through chunkOf, so several tests write with one sign and read with the other.
class KernelMaint : public KernelDbTest {
protected:

    // n new faces with features.
    Members faces(int n, int personId = 0)
    {
        Members list;
        for (int i = 0; i < n; ++i) {
            list.push_back(schema.addFace(randomFace(static_cast<uint32_t>(1000 + seed++)), personId, 0, 1));
        }
        return list;
    }
    // Adds a face row whose feature data is null. Handing such faces to the record builders makes
    // them fail, which is how the tests reach the error paths.
    int32_t featureless() { return schema.addFaceRow(QVariant(), -1.0, -1.0); }

    // Stores a blob of one record per member list (builders in append mode).
    QByteArray storeBlob(int cid, const std::vector<Members>& records)
    {
        QByteArray blob;
        // The blob opens with its record count, and the builders then append behind it, so this
        // number must equal the number of lists that follow.
        ClusterInfoBlob::appendWord(&blob, static_cast<int32_t>(records.size()));
        for (const Members& m : records) {
            // A list of one goes to the singleton builder, longer lists to the general one. Both
            // take the cluster id twice here, as id and as tag, so a test that cares about the tag
            // must build its record another way.
            const OstrelStatus st = m.size() == 1
                                        ? ClusterInfoStoreForSingleton(schema.handle(), m.data(), cid, cid, 1, 0, &blob)
                                        : ClusterInfoStore(schema.handle(), m.data(), static_cast<int>(m.size()), cid,
                                                           cid, 1, 0, &blob);
            // EXPECT and not ASSERT, because the fatal GoogleTest macros return without a value
            // and cannot be used in a function that returns one.
            EXPECT_EQ(st, 0u);
        }
        // Clearing the row first lets a test call this again for the same cluster, as the
        // operation 14 test does. It also wipes what the id of opposite sign had stored, since
        // both share the chunk.
        EXPECT_TRUE(schema.exec(QStringLiteral("DELETE FROM Table5 WHERE chunk = %1").arg(chunkOf(cid))));
        EXPECT_TRUE(schema.putTable5(chunkOf(cid), blob));
        return blob;
    }
    QByteArray blobOf(int cid) { return schema.table5(chunkOf(cid)); }
    std::vector<Record> recordsOf(int cid) { return decode(blobOf(cid)); }
    std::vector<Members> membersOf(int cid)
    {
        std::vector<Members> out;
        for (const Record& r : recordsOf(cid)) {
            out.push_back(r.members);
        }
        return out;
    }
    // Record i of a blob, as bytes.
    static QByteArray recordBytes(const QByteArray& blob, int i)
    {
        ClusterInfoBlob view;
        EXPECT_EQ(view.parse(blob), ClusterInfoBlob::Ok);
        return view.recordData(i);
    }

    // GoogleTest builds a new fixture for each test, so this restarts at 0 and the first call of
    // faces() gives list[i] the features of randomFace(1000 + i). The operation 21 test counts on
    // that to make a twin of f[1] from seed 1001. Making faces before that first call would shift
    // the numbers.
    int seed = 0;
};

// Global because a Qt message handler is a plain function pointer and has no argument through
// which a test could pass its own list.
std::vector<QString> debugMessages;
void collectMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    debugMessages.push_back(message);
}

}  // namespace

TEST_F(KernelMaint, Op10BuildsOneRecordReplacingWhateverTheClusterHeld)
{
    const Members eight = faces(8);
    // These three faces are outside the first five of the list, so a record left over from the old
    // blob would show up in the checks below.
    storeBlob(5, {{eight[5]}, {eight[6]}, {eight[7]}});
    ASSERT_EQ(appendClusterInfo(schema.handle(), eight.data(), 8, 5, 50), 0u);
    const std::vector<Record> r = recordsOf(5);
    ASSERT_EQ(r.size(), 1u);
    // A record takes at most five members: of the eight faces passed, the first five are kept and
    // the rest are left out without an error.
    EXPECT_EQ(r[0].members, Members(eight.begin(), eight.begin() + 5));
    EXPECT_EQ(r[0].clusterId, 5);
    // Tag 50 differs from cluster id 5, so swapping the two arguments would be noticed.
    EXPECT_EQ(r[0].tag, 50);
    EXPECT_EQ(schema.table5Rows(chunkOf(5)), 1);

    // Cluster -5 writes to the row of cluster 5. The expected blob is put together by hand with
    // the singleton builder and the same ids, then compared byte for byte.
    ASSERT_EQ(appendClusterInfo(schema.handle(), &eight[7], 1, -5, -5), 0u);
    QByteArray singleton;
    ClusterInfoBlob::appendWord(&singleton, 1);
    ASSERT_EQ(ClusterInfoStoreForSingleton(schema.handle(), &eight[7], -5, -5, 1, 0, &singleton), 0u);
    EXPECT_EQ(blobOf(5), singleton);

    // An empty list is an error and must leave the stored blob alone.
    EXPECT_EQ(appendClusterInfo(schema.handle(), eight.data(), 0, 5, 5), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(blobOf(5), singleton);
}

// Operation 21 adds one face to a cluster that already has a blob. A record with fewer than five
// members counts as open; the first open one is rebuilt with the new face, and when none is open a
// singleton record is appended.
TEST_F(KernelMaint, Op21FillsTheFirstOpenRecordOrAppendsASingleton)
{
    const Members f = faces(12);
    storeBlob(7, {{f[0], f[1], f[2]}});
    ASSERT_EQ(reCalcClusterInfo(schema.handle(), 7, 7, f[3]), 0u);
    EXPECT_EQ(membersOf(7), (std::vector<Members>{{f[0], f[1], f[2], f[3]}}));

    // A face identical to a member leaves the member list as it was.
    const int32_t copy = schema.addFace(randomFace(1000 + 1), 0, 0, 1);  // the features of f[1]
    ASSERT_EQ(reCalcClusterInfo(schema.handle(), 7, 7, copy), 0u);
    EXPECT_EQ(membersOf(7), (std::vector<Members>{{f[0], f[1], f[2], f[3]}}));

    // The fifth member fills the record. There is still room because the identical face above was
    // accepted without taking a place.
    ASSERT_EQ(reCalcClusterInfo(schema.handle(), 7, 7, f[4]), 0u);
    const QByteArray full = blobOf(7);
    ASSERT_EQ(reCalcClusterInfo(schema.handle(), 7, 7, f[5]), 0u);  // every record full: R grows
    EXPECT_EQ(membersOf(7), (std::vector<Members>{{f[0], f[1], f[2], f[3], f[4]}, {f[5]}}));
    EXPECT_EQ(recordBytes(blobOf(7), 0), recordBytes(full, 0));

    // Several records: the open one is rebuilt in its place.
    const QByteArray before = storeBlob(8, {{f[6], f[7], f[8], f[9], f[10]}, {f[11]}, {f[0], f[1]}});
    // Records 1 and 2 are both open, with one and two members. The face must go to record 1, the
    // first of them, and not to the one with more members.
    ASSERT_EQ(reCalcClusterInfo(schema.handle(), 8, 8, f[2]), 0u);
    EXPECT_EQ(membersOf(8), (std::vector<Members>{{f[6], f[7], f[8], f[9], f[10]}, {f[11], f[2]}, {f[0], f[1]}}));
    EXPECT_EQ(recordBytes(blobOf(8), 0), recordBytes(before, 0));
    EXPECT_EQ(recordBytes(blobOf(8), 2), recordBytes(before, 2));

    // A face some record already holds is not added a second time.
    const QByteArray held = blobOf(8);
    // f[8] sits in record 0, which is full, while records 1 and 2 are open. The search for the
    // face therefore has to cover full records too, or it would be added to record 1.
    ASSERT_EQ(reCalcClusterInfo(schema.handle(), 8, 8, f[8]), 0u);
    EXPECT_EQ(blobOf(8), held);

    // Without an existing row the operation fails and does not create one; a cluster's first
    // record comes from operation 10.
    EXPECT_EQ(reCalcClusterInfo(schema.handle(), 9, 9, f[0]), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(schema.table5Rows(chunkOf(9)), 0);
}

TEST_F(KernelMaint, Op21BuilderFailureKeepsTheOldBlob)
{
    const Members f = faces(6);
    const int32_t none = featureless();
    // With no open record the new face would need a singleton of its own, so this failure happens
    // on the append path. The blob must not be left with a raised count and no record behind it.
    const QByteArray full = storeBlob(7, {{f[0], f[1], f[2], f[3], f[4]}});
    EXPECT_EQ(reCalcClusterInfo(schema.handle(), 7, 7, none), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(blobOf(7), full);

    // Open record whose only member has lost its features since.
    const QByteArray two = storeBlob(8, {{f[0], f[1], f[2], f[3], f[4]}, {f[5]}});
    // Now neither the old member nor the new face has features, so the rebuild of the open record
    // has nothing to work from.
    ASSERT_TRUE(schema.exec(QStringLiteral("UPDATE Table3 SET Data = NULL WHERE PIndex = %1").arg(f[5])));
    EXPECT_EQ(reCalcClusterInfo(schema.handle(), 8, 8, none), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(blobOf(8), two);
}

TEST_F(KernelMaint, Op21RefusesARecordRunningPastItsBlob)
{
    const Members f = faces(2);
    const QByteArray good = storeBlob(7, {{f[0]}});
    // The second record's length runs past the end, although length + 4 fits
    // the blob: only offset + length shows it.
    QByteArray bad = good + recordBytes(good, 0).left(32);
    const int32_t two = 2;
    // The count must be raised to 2 by hand, otherwise the cut-off second record would lie outside
    // what the parser looks at.
    std::memcpy(bad.data(), &two, 4);
    ASSERT_LE(36 + 4, bad.size());
    ASSERT_TRUE(schema.setTable5(chunkOf(7), bad));

    debugMessages.clear();
    // The handler is installed around the one call under test and put back before the checks, so
    // that the list holds just the messages of that call and later tests log as before.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    const OstrelStatus status = reCalcClusterInfo(schema.handle(), 7, 7, f[1]);
    qInstallMessageHandler(previous);
    EXPECT_EQ(status, ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(debugMessages, std::vector<QString>{QStringLiteral("Invalid Read")});
    EXPECT_EQ(blobOf(7), bad);
}

// Operation 19 finds the record holding the face given last and replaces its whole member list
// with the list passed in. The old members are dropped, not merged, and the other records keep
// their bytes and their order.
TEST_F(KernelMaint, Op19RebuildsTheRecordThatHeldTheFace)
{
    const Members f = faces(9);
    const QByteArray one = storeBlob(7, {{f[0], f[1], f[2]}});
    // A face that no record holds is not an error: the call succeeds and changes nothing.
    ASSERT_EQ(reCalculateClusterInfo(schema.handle(), &f[3], 2, 7, 7, f[8]), 0u);  // no record holds f[8]
    EXPECT_EQ(blobOf(7), one);

    ASSERT_EQ(reCalculateClusterInfo(schema.handle(), &f[3], 3, 7, 7, f[1]), 0u);
    EXPECT_EQ(membersOf(7), (std::vector<Members>{{f[3], f[4], f[5]}}));
    ASSERT_EQ(reCalculateClusterInfo(schema.handle(), &f[6], 1, 7, 7, f[4]), 0u);
    const std::vector<Record> single = recordsOf(7);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].length, 9);  // the singleton builder
    EXPECT_EQ(single[0].members, Members{f[6]});

    const QByteArray three = storeBlob(8, {{f[0], f[1]}, {f[2], f[3]}, {f[4]}});
    ASSERT_EQ(reCalculateClusterInfo(schema.handle(), &f[5], 2, 8, 8, f[3]), 0u);
    EXPECT_EQ(membersOf(8), (std::vector<Members>{{f[0], f[1]}, {f[5], f[6]}, {f[4]}}));
    EXPECT_EQ(recordBytes(blobOf(8), 0), recordBytes(three, 0));
    EXPECT_EQ(recordBytes(blobOf(8), 2), recordBytes(three, 2));
}

// An empty list is refused as bad input, unlike operation 10, which reports a failed query for it.
// Counts 2 and 1 then drive the general and the singleton builder into failure, and a single
// comparison at the end covers all three calls.
TEST_F(KernelMaint, Op19RefusesAnEmptyListAndKeepsTheBlobWhenTheBuilderFails)
{
    const Members f = faces(4);
    const QByteArray three = storeBlob(8, {{f[0], f[1]}, {f[2]}, {f[3]}});
    EXPECT_EQ(reCalculateClusterInfo(schema.handle(), f.data(), 0, 8, 8, f[2]), ENGINE_ERR_BAD_INPUT);
    const Members none = {featureless(), featureless()};
    EXPECT_EQ(reCalculateClusterInfo(schema.handle(), none.data(), 2, 8, 8, f[2]), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(reCalculateClusterInfo(schema.handle(), none.data(), 1, 8, 8, f[2]), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(blobOf(8), three);
    EXPECT_EQ(reCalculateClusterInfo(schema.handle(), f.data(), 2, 9, 9, f[2]), ENGINE_ERR_QUERY_FAILED);
}

TEST_F(KernelMaint, Op20DeletesTheSharedRow)
{
    const Members f = faces(1);
    storeBlob(7, {{f[0]}});
    // Deleting a cluster that has no row succeeds.
    EXPECT_EQ(deleteClusterInfo(schema.handle(), 44), 0u);
    int32_t count = 0;
    ASSERT_EQ(getNumOfEntriesForCluster(schema.handle(), &count, 7), 0u);  // loads the window
    EXPECT_EQ(deleteClusterInfo(schema.handle(), -7), 0u);
    EXPECT_EQ(schema.table5Rows(chunkOf(7)), 0);
    // The count was read before the delete, so the row cache held this cluster. If the delete left
    // that entry in place, this call would still find a record.
    EXPECT_EQ(getNumOfEntriesForCluster(schema.handle(), &count, 7), ENGINE_ERR_QUERY_FAILED);
}

TEST_F(KernelMaint, Op16MovesTheRecordsAndRenamesThePid)
{
    const Members fa = faces(3, 3);
    const Members fb = faces(1, 12);
    const QByteArray a = storeBlob(3, {{fa[0], fa[1]}, {fa[2]}});
    const QByteArray b = storeBlob(12, {{fb[0]}});
    // Sets pID on both persons' faces so that the rename can be counted afterwards: three faces
    // under 3 and one under 12 must become four under 3.
    ASSERT_TRUE(schema.exec("UPDATE Table4 SET pID = 12 WHERE PersonId = 12"));
    ASSERT_TRUE(schema.exec("UPDATE Table4 SET pID = 3 WHERE PersonId = 3"));

    ASSERT_EQ(manualClusterMerge(schema.handle(), 3, 12), 0u);
    QByteArray expected;
    ClusterInfoBlob::appendWord(&expected, 3);
    // Each source blob loses its leading four-byte count, and one new count, 2 + 1 = 3, goes in
    // front of the joined records.
    EXPECT_EQ(blobOf(3), expected + a.mid(4) + b.mid(4));  // records copied byte for byte
    EXPECT_EQ(schema.table5Rows(chunkOf(12)), 0);
    EXPECT_EQ(schema.scalarInt("SELECT count(*) FROM Table4 WHERE pID = 12"), 0);
    EXPECT_EQ(schema.scalarInt("SELECT count(*) FROM Table4 WHERE pID = 3"), 4);

    EXPECT_EQ(manualClusterMerge(schema.handle(), 3, 12), ENGINE_ERR_QUERY_FAILED);  // b has no data
    const QByteArray merged = blobOf(3);
    // One shared row: nothing moves, nothing is lost.
    EXPECT_EQ(manualClusterMerge(schema.handle(), 3, -3), 0u);
    EXPECT_EQ(manualClusterMerge(schema.handle(), 3, 3), 0u);
    EXPECT_EQ(blobOf(3), merged);
    EXPECT_EQ(schema.scalarInt("SELECT count(*) FROM Table4 WHERE pID = 3"), 4);
}

// Operation 14 picks its action from the two record counts, and cluster 9's row is gone after
// every successful call here. The face list matters just when both clusters hold one record; in
// the other cases f[0] and f[1] are passed but must not turn up in the result.
TEST_F(KernelMaint, Op14CombinesByRecordCounts)
{
    const Members f = faces(10);
    // low one record, high three: low takes high's blob, high goes.
    storeBlob(2, {{f[0]}});
    const QByteArray high3 = storeBlob(9, {{f[1]}, {f[2]}, {f[3]}});
    ASSERT_EQ(updateClusterInfo(schema.handle(), f.data(), 2, 2, 9, 2), 0u);
    EXPECT_EQ(blobOf(2), high3);
    EXPECT_EQ(schema.table5Rows(chunkOf(9)), 0);

    // low three, high one: high's record is dropped.
    storeBlob(9, {{f[4]}});
    // Cluster 2 still holds the three records taken over in the step before, so this is the
    // three-against-one case.
    ASSERT_EQ(updateClusterInfo(schema.handle(), f.data(), 2, 2, 9, 2), 0u);
    EXPECT_EQ(blobOf(2), high3);
    EXPECT_EQ(schema.table5Rows(chunkOf(9)), 0);

    // Both several: merged as operation 16 does.
    storeBlob(9, {{f[4]}, {f[5]}});
    ASSERT_EQ(updateClusterInfo(schema.handle(), f.data(), 2, 2, 9, 2), 0u);
    EXPECT_EQ(membersOf(2), (std::vector<Members>{{f[1]}, {f[2]}, {f[3]}, {f[4]}, {f[5]}}));
    EXPECT_EQ(schema.table5Rows(chunkOf(9)), 0);

    // Both one: low gets one record of the list, high goes.
    storeBlob(2, {{f[0]}});
    storeBlob(9, {{f[1]}});
    const Members list = {f[6], f[7], f[8]};
    ASSERT_EQ(updateClusterInfo(schema.handle(), list.data(), 3, 2, 9, 22), 0u);
    const std::vector<Record> r = recordsOf(2);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].members, list);
    EXPECT_EQ(r[0].clusterId, 2);
    EXPECT_EQ(r[0].tag, 22);
    EXPECT_EQ(schema.table5Rows(chunkOf(9)), 0);
    // The previous call removed cluster 9, so there is nothing to combine with.
    ASSERT_EQ(updateClusterInfo(schema.handle(), f.data(), 2, 2, 9, 2), ENGINE_ERR_QUERY_FAILED);  // high missing
}

TEST_F(KernelMaint, Op14KeepsBothBlobsWhenTheBuilderFailsOrTheChunkIsShared)
{
    const Members f = faces(3);
    const QByteArray low = storeBlob(2, {{f[0]}});
    const QByteArray high = storeBlob(9, {{f[1]}});
    const Members none = {featureless()};
    // Both clusters hold one record, so a new one has to be built, and that fails. Cluster 9 must
    // still be there afterwards, which means its row may not be deleted before the build has
    // succeeded.
    EXPECT_EQ(updateClusterInfo(schema.handle(), none.data(), 1, 2, 9, 2), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(blobOf(2), low);
    EXPECT_EQ(blobOf(9), high);

    const QByteArray shared = storeBlob(5, {{f[2]}});
    // Low and high name the same row here, and each holds one record. Treated as two clusters, the
    // row would be rebuilt from f[0] and f[1] and then deleted as the high one, losing the data.
    for (int32_t lowId : {-5, 5}) {
        EXPECT_EQ(updateClusterInfo(schema.handle(), f.data(), 2, lowId, 5, 5), 0u);
        EXPECT_EQ(schema.table5Rows(chunkOf(5)), 1);
        EXPECT_EQ(blobOf(5), shared);
    }
}

TEST_F(KernelMaint, ARolledBackOperationDoesNotLeakIntoTheNext)
{
    // Operation 16 updates cluster 3's row in place, which refreshes the
    // cached entry; the rollback restores the database but not the cache.
    const Members f = faces(3);
    storeBlob(3, {{f[0]}});
    storeBlob(12, {{f[1]}});
    ASSERT_TRUE(schema.db().transaction());
    ASSERT_EQ(manualClusterMerge(schema.handle(), 3, 12), 0u);
    ASSERT_TRUE(schema.db().rollback());
    // A stale cache entry would still hold the merged records {f[0]} and {f[1]}, and this call
    // would store {f[0], f[2]} and {f[1]}. Reading the row afresh gives the single record expected
    // below.
    ASSERT_EQ(reCalcClusterInfo(schema.handle(), 3, 3, f[2]), 0u);
    EXPECT_EQ(membersOf(3), (std::vector<Members>{{f[0], f[2]}}));
    EXPECT_EQ(membersOf(12), (std::vector<Members>{{f[1]}}));
}

TEST_F(KernelMaint, AnotherConnectionsChangeIsSeenByTheNextOperation)
{
    const Members f = faces(3);
    ASSERT_EQ(appendClusterInfo(schema.handle(), f.data(), 2, 7, 7), 0u);
    int32_t count = 0;
    ASSERT_EQ(getNumOfEntriesForCluster(schema.handle(), &count, 7), 0u);  // window holds cluster 7
    {
        // A second named connection to the same database file changes the row behind the back of
        // the first one's cache. The inner scope destroys the query and the database object before
        // removeDatabase, which Qt requires to drop a connection that is no longer in use.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maint_other"));
        other.setDatabaseName(schema.path());
        ASSERT_TRUE(other.open());
        QSqlQuery query(other);
        ASSERT_TRUE(query.exec(QStringLiteral("DELETE FROM Table5 WHERE chunk = %1").arg(chunkOf(7))));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("maint_other"));
    // Working from the cached blob would succeed and write the deleted row back, so both the error
    // and the missing row are checked.
    EXPECT_EQ(reCalcClusterInfo(schema.handle(), 7, 7, f[2]), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(schema.table5Rows(chunkOf(7)), 0);
}

TEST_F(KernelMaint, OperationsThroughTheComponentHandle)
{
    ComponentHandle handle = {};
    ASSERT_EQ(FaceRecognition_Create(&handle, 0, 0), 0u);
    const Members f = faces(3);
    QSqlDatabase* db = schema.handle();
    int32_t op = FR_OP_CLUSTER_KERNEL_INFO;
    int32_t count = 3;
    int32_t cid = 11;
    int32_t face = f[0];
    // Process takes a frame even for these database operations, so it gets a minimal one: one
    // pixel of 24 bits, three bytes per line, within the four-byte scratch buffer. The same frame
    // serves as input and output.
    TKF_FRAMEBUFFERTYPE frame = {};
    uint8_t scratch[4] = {};
    frame.pixels = scratch;
    frame.width = 1;
    frame.height = 1;
    frame.bytesPerLine = 3;
    frame.bitsPerPixel = 24;
    ASSERT_EQ(handle.SetConfig(&handle, FR_CFG_OPERATION, &op), 0u);
    ASSERT_EQ(handle.SetConfig(&handle, FR_CFG_DATABASE, db), 0u);
    ASSERT_EQ(handle.SetConfig(&handle, FR_CFG_PINDEX_LIST, const_cast<int32_t*>(f.data())), 0u);
    ASSERT_EQ(handle.SetConfig(&handle, FR_CFG_PINDEX_COUNT, &count), 0u);
    ASSERT_EQ(handle.SetConfig(&handle, FR_CFG_GENERATE_CLUSTER_ID, &cid), 0u);
    ASSERT_EQ(handle.SetConfig(&handle, FR_CFG_CLUSTER_ID, &cid), 0u);
    ASSERT_EQ(handle.Process(&handle, &frame, nullptr, &frame, nullptr), 0u);
    EXPECT_EQ(membersOf(11), (std::vector<Members>{f}));

    // Settings carry over between Process calls: the database, face list and cluster ids from
    // above still apply. With the count lowered to 1, the record holding f[0] is rebuilt from f[0]
    // alone.
    op = FR_OP_RECALC_KERNEL_MAT;
    count = 1;
    ASSERT_EQ(handle.SetConfig(&handle, FR_CFG_OPERATION, &op), 0u);
    ASSERT_EQ(handle.SetConfig(&handle, FR_CFG_PINDEX_COUNT, &count), 0u);
    ASSERT_EQ(handle.SetConfig(&handle, FR_CFG_FACE_PINDEX, &face), 0u);
    ASSERT_EQ(handle.Process(&handle, &frame, nullptr, &frame, nullptr), 0u);
    EXPECT_EQ(membersOf(11), (std::vector<Members>{{f[0]}}));

    op = FR_OP_DELETE_ENTRY_IN_TBL5;
    ASSERT_EQ(handle.SetConfig(&handle, FR_CFG_OPERATION, &op), 0u);
    ASSERT_EQ(handle.Process(&handle, &frame, nullptr, &frame, nullptr), 0u);
    EXPECT_EQ(schema.table5Rows(chunkOf(11)), 0);
    EXPECT_EQ(handle.CloseProcessing(&handle), 0u);
    handle.Destructor(&handle);
}
