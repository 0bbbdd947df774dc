// Engine failures of the kernel cluster merge and the singleton matching,
// forced through the stub recognition engine, on a real database file.
#include <cstring>

#include "edit_fixture.h"
#include "facecore/qimagealgo_wrapped.h"
#include "stub_engines.h"

namespace {

// Each test stores faces in the database, scripts the stub engine, makes one bridge call and then
// compares the returned code with the rows left behind. The stub is steered by two routes: a
// status per operation in ops().process, and a hook that plays the engine by writing results
// through the addresses the bridge registered as configuration keys. Both must be set before the
// bridge call. The codes expected follow one mapping: no memory gives -2, a failed query -3 and
// bad input -4.
class ClusterMergeStubbed : public StubbedBridgeTest {
protected:
    // Operation 9 reports these pairs.
    void reportPairs(std::vector<std::pair<int, int>> pairs)
    {
        // The pairs are captured by value because the hook runs later, inside mergeCluster, when
        // the argument of reportPairs is gone.
        ops().hook = [pairs](int32_t operation, void*) -> OstrelStatus {
            if (operation != FR_OP_MERGE_CLUSTER_ALGO_KERNEL)
                return ENGINE_OK;
            auto& addresses = stub::recognitionOps().addresses;
            int32_t* flag = static_cast<int32_t*>(addresses[FR_CFG_MERGE_FLAG]);
            int32_t* outA = static_cast<int32_t*>(addresses[FR_CFG_MERGE_OUT_A]);
            int32_t* outB = static_cast<int32_t*>(addresses[FR_CFG_MERGE_OUT_B]);
            *flag = 0;
            for (const auto& p : pairs) {
                outA[*flag] = p.first;
                outB[*flag] = p.second;
                // The flag is both the write index and the final pair count, so two pairs leave it
                // at 2. The fixture's own arrays have room for eight.
                ++*flag;
            }
            return ENGINE_OK;
        };
    }

    int personOf(int pindex)
    {
        return scalar(QStringLiteral("SELECT PersonId FROM Table4 WHERE PIndex = %1").arg(pindex)).toInt();
    }
    int pidOf(int pindex) { return scalar(QStringLiteral("SELECT pID FROM Table4 WHERE PIndex = %1").arg(pindex)).toInt(); }

    // googletest constructs a new fixture per test, so these start fresh there; a test that calls
    // mergeCluster repeatedly sets flag again itself.
    int flag = 1;
    int outA[8] = {};
    int outB[8] = {};
};

}  // namespace

TEST_F(ClusterMergeStubbed, AFailedMergeSearchMergesNothingAndClosesTheEngine)
{
    face(1, QStringLiteral("a.jpg"), 7, true, 1, 7);
    face(2, QStringLiteral("a.jpg"), 7, true, 1, 7);
    // With one log row already present, a count of 1 afterwards rules out both an added row and a
    // deleted one.
    exec(QStringLiteral("INSERT INTO Table8 VALUES (20, 'Old', 7, '')"));
    const struct {
        OstrelStatus status;
        int result;
    } cases[] = {{ENGINE_ERR_NO_MEMORY, -2}, {ENGINE_ERR_BAD_INPUT, -4}, {ENGINE_ERR_QUERY_FAILED, -3}};
    for (const auto& c : cases) {
        ops().process[FR_OP_MERGE_CLUSTER_ALGO_KERNEL] = c.status;
        stub::calls().clear();
        flag = 1;
        EXPECT_EQ(bridge->mergeCluster(connection(), 0, 1, &flag, outA, outB, 0.5f, 1000), c.result);
        EXPECT_EQ(stub::calls().back(), "FR.Close");
        EXPECT_EQ(count(QStringLiteral("Table8")), 1);
    }
}

TEST_F(ClusterMergeStubbed, AFailedKernelMergeKeepsThePersonMergeAndLeavesPidAlone)
{
    face(1, QStringLiteral("a.jpg"), 7, true, 1, 7);
    face(2, QStringLiteral("a.jpg"), 7, true, 1, 7);
    face(3, QStringLiteral("b.jpg"), 9, true, 1, 9);
    face(4, QStringLiteral("b.jpg"), 9, true, 1, 9);
    reportPairs({{9, 7}});
    ops().process[FR_OP_UPDATE_CLUSTER_KERNEL_INFO] = ENGINE_ERR_BAD_INPUT;
    EXPECT_EQ(bridge->mergeCluster(connection(), 0, 2, &flag, outA, outB, 0.5f, 1000), -4);
    EXPECT_EQ(flag, 1);
    // The engine reported (9, 7), yet the caller gets the survivor 7 in outA and the absorbed 9 in
    // outB.
    EXPECT_EQ(outA[0], 7);
    EXPECT_EQ(outB[0], 9);
    EXPECT_EQ(personOf(3), 7);
    // PersonId has moved to 7 but pID still says 9, since pID follows only once operation 14 has
    // succeeded. That difference is what the repeated call below resolves.
    EXPECT_EQ(pidOf(3), 9);
    EXPECT_EQ(count(QStringLiteral("Table8")), 1);
    // Operation 14 was handed the survivor's four faces and both clusters.
    EXPECT_EQ(ops().lastList.size(), 4u);
    EXPECT_EQ(ops().values[FR_CFG_MERGED_ID_A], 7);
    EXPECT_EQ(ops().values[FR_CFG_MERGED_ID_B], 9);
    EXPECT_EQ(ops().values[FR_CFG_CLUSTER_ID], 7);

    // The same pair again, now with operation 14 succeeding: the faces of 9 name 7.
    ops().process.clear();
    flag = 1;
    EXPECT_EQ(bridge->mergeCluster(connection(), 0, 2, &flag, outA, outB, 0.5f, 1000), 0);
    EXPECT_EQ(pidOf(3), 7);
}

TEST_F(ClusterMergeStubbed, AKernelClusterWithoutAFaceEndsTheMergeThere)
{
    face(1, QStringLiteral("a.jpg"), 7, true, 1, 7);
    face(2, QStringLiteral("a.jpg"), 7, true, 1, 7);
    face(3, QStringLiteral("b.jpg"), 9, true, 1, 9);
    face(4, QStringLiteral("b.jpg"), 9, true, 1, 9);
    // No face belongs to 30 or 31. That pair comes first so that the untouched cluster 9 shows the
    // loop stopping there, not skipping to the next pair.
    reportPairs({{30, 31}, {7, 9}});
    EXPECT_EQ(bridge->mergeCluster(connection(), 0, 2, &flag, outA, outB, 0.5f, 1000), 0);
    EXPECT_EQ(flag, 2);
    EXPECT_EQ(personOf(3), 9);
    EXPECT_EQ(count(QStringLiteral("Table8")), 0);
}

TEST_F(ClusterMergeStubbed, BatchMatchingReportsEngineFailuresAndKeepsTheNamedPass)
{
    QList<int> faces{5, 6};
    int named[] = {8};
    int unnamed[] = {7};
    int flags[10];
    // Named pass: face 5 matched by 8 at 95 percent; unnamed pass fails.
    int passes = 0;
    ops().hook = [&passes](int32_t operation, void*) -> OstrelStatus {
        if (operation != FR_OP_KERNEL_BASED_RECOGNITION)
            return ENGINE_OK;
        if (++passes == 2)
            return ENGINE_ERR_QUERY_FAILED;
        auto& addresses = stub::recognitionOps().addresses;
        static_cast<int32_t*>(addresses[FR_CFG_FACE_RESULT_IDS])[0] = 8;
        static_cast<int32_t*>(addresses[FR_CFG_FACE_RESULT_SCORES])[0] = 95;
        return ENGINE_OK;
    };
    const struct {
        OstrelStatus named;
        int result;
        int match;
    } cases[] = {{ENGINE_OK, -3, 8}, {ENGINE_ERR_NO_MEMORY, -2, -1}};
    for (const auto& c : cases) {
        // Counting restarts per case, so that pass 1 is the named one and pass 2 the unnamed one.
        passes = 0;
        ops().process[FR_OP_KERNEL_BASED_RECOGNITION] = c.named;
        QList<int> matches{-1, -1};
        std::fill(flags, flags + 10, -1);
        EXPECT_EQ(bridge->processsingletonsetNamed_kernel(connection(), faces, matches, 0.9f, 0.5f, 1, named, 1,
                                                          unnamed, flags),
                  c.result);
        // When the unnamed pass fails, the call returns -3 but face 5 keeps match 8; when the
        // named pass itself fails, the entry stays at -1.
        EXPECT_EQ(matches[0], c.match);
        EXPECT_EQ(flags[0], c.match == -1 ? -1 : 1);
        EXPECT_EQ(matches[1], -1);
    }
}

TEST_F(ClusterMergeStubbed, AFailedMergeOfAMatchedFaceIsReported)
{
    face(1, QStringLiteral("a.jpg"), -150, true, -1, 0);
    name(-150, QStringLiteral("Cat"));
    face(2, QStringLiteral("b.jpg"), -101, true, -1, 0);
    ops().hook = [](int32_t operation, void*) -> OstrelStatus {
        if (operation != FR_OP_KERNEL_BASED_RECOGNITION)
            return ENGINE_OK;
        auto& ops = stub::recognitionOps();
        const int32_t* faces = static_cast<int32_t*>(ops.addresses[FR_CFG_FACE_PINDEX_LIST]);
        // Results are parallel to the face list, so the match is written at whatever index face 2
        // occupies.
        for (int i = 0; i < ops.values[FR_CFG_FACE_COUNT]; ++i) {
            if (faces[i] == 2) {
                static_cast<int32_t*>(ops.addresses[FR_CFG_FACE_RESULT_IDS])[i] = -150;
                static_cast<int32_t*>(ops.addresses[FR_CFG_FACE_RESULT_SCORES])[i] = 95;
            }
        }
        return ENGINE_OK;
    };
    // A transaction of somebody else's keeps the merge from beginning its own.
    exec(QStringLiteral("BEGIN"));
    int matched = -1;
    EXPECT_EQ(bridge->matchSingletonandUpdate(connection(), matched, 0.9f, 0.5f, 0), -1);
    EXPECT_EQ(matched, 1);
    // This is read before the ROLLBACK below, so that statement cannot be what restored -101. The
    // match is still counted although its merge failed.
    EXPECT_EQ(personOf(2), -101);
    exec(QStringLiteral("ROLLBACK"));
    EXPECT_EQ(stub::calls().back(), "FR.Close");
}
