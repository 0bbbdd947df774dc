// The bridge's operation wrappers and cluster-data drivers over the stub
// recognition engine, on a real database file.
#include <functional>
#include <string>
#include <vector>

#include "edit_fixture.h"
#include "facecore/qimagealgo_wrapped.h"
#include "stub_engines.h"

namespace {

std::vector<std::string> settings(std::initializer_list<uint32_t> keys)
{
    std::vector<std::string> out;
    for (uint32_t key : keys)
        out.push_back(stub::key("FR.Set", key));
    return out;
}

// The engine calls after creation, in order.
std::vector<std::string> recognitionCalls()
{
    std::vector<std::string> out;
    for (const std::string& call : stub::calls())
        if (call.rfind("FR.", 0) == 0 && call != "FR.Create" && call != "FR.Destroy")
            out.push_back(call);
    return out;
}

using ClusterDataTest = StubbedBridgeTest;

TEST_F(ClusterDataTest, EveryWrapperSetsItsKeysInOrderThenProcesses)
{
    int32_t list[2] = {3, 4};
    int32_t out[5] = {};
    float scores[5] = {};
    NormFData feature{};
    const QSqlDatabase db = connection();
    struct Case {
        const char* name;
        std::function<int32_t(QImageAlgo_wrapped&)> call;
        int32_t operation;
        std::vector<std::string> keys;  // after keys 1 and 2
        bool prepares;
        bool closes;
    } cases[] = {
        {"op 10", [&](QImageAlgo_wrapped& b) { return b.Ostrel_FR_GenerateKernelMatrixForCluster(db, list, 2, 7, 8); },
         10, settings({12, 13, 14, 15}), false, false},
        {"op 14", [&](QImageAlgo_wrapped& b) { return b.Ostrel_FR_UpdateKernelMatrixForCluster(db, list, 2, 9, 4, 5); },
         14, settings({12, 13, 16, 17, 15}), false, false},
        {"op 15",
         [&](QImageAlgo_wrapped& b) { return b.Ostrel_FR_FaceRecognition_kernel(db, 0.5f, list, list, 2, 2, out, out); },
         15, settings({22, 23, 24, 25, 8, 26, 27}), false, false},
        {"op 16", [&](QImageAlgo_wrapped& b) { return b.Ostrel_FR_ManualClusterMerge(db, 3, 9); }, 16,
         settings({28, 29}), false, false},
        {"op 19", [&](QImageAlgo_wrapped& b) { return b.Ostrel_FR_reCalcKernelMatrix(db, list, 2, 7, 3); }, 19,
         settings({12, 13, 15, 20}), false, false},
        {"op 21", [&](QImageAlgo_wrapped& b) { return b.Ostrel_FR_updateKernelMatrix(db, 7, 3); }, 21,
         settings({15, 20}), false, false},
        {"op 20", [&](QImageAlgo_wrapped& b) { return b.Ostrel_FR_deleteTable5ClusterInfo(db, 7); }, 20,
         settings({15}), false, false},
        {"op 18",
         [&](QImageAlgo_wrapped& b) { return b.matchThroughFeature(db, &feature, out, 5, 0.059f, 2, list, scores); },
         18, settings({32, 30, 33, 31, 8, 23, 26}), false, false},
        {"op 17",
         [&](QImageAlgo_wrapped& b) { return b.processClusterID_kernel(db, out, 5, 0.08f, 2, list, 7, scores); }, 17,
         settings({30, 33, 31, 15, 8, 23, 26}), false, true},
        {"op 7", [&](QImageAlgo_wrapped& b) { return b.performClustering(db, 1); }, 7, settings({21}), true, true},
        {"op 9",
         [&](QImageAlgo_wrapped& b) { return b.matchAndMergeCluster(db, 2, 3, list, out, out, 0.5f); }, 9,
         settings({6, 7, 8, 9, 10, 11}), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub::calls().clear();
        ops().operations.clear();
        bridge->setPlaceholderBuffers();
        EXPECT_EQ(c.call(*bridge), 0);
        std::vector<std::string> expected = settings({1, 2});
        expected.insert(expected.end(), c.keys.begin(), c.keys.end());
        if (c.prepares)
            expected.push_back("FR.Prepare");
        expected.push_back("FR.Process");
        if (c.closes)
            expected.push_back("FR.Close");
        EXPECT_EQ(recognitionCalls(), expected);
        EXPECT_EQ(ops().operations, std::vector<int32_t>{c.operation});
    }
    // Value keys are handed the wrapper's own copies; key 2 a connection.
    EXPECT_EQ(ops().values[FR_CFG_MATCH_COUNT], 5);
    EXPECT_EQ(ops().values[FR_CFG_MERGE_COUNT_B], 3);
    EXPECT_EQ(ops().addresses[FR_CFG_MERGE_FLAG], static_cast<void*>(list));
    bridge->deleteTable5ClusterInfo(db, 7);  // closes what operation 9 prepared
}

TEST_F(ClusterDataTest, AFailedSettingStopsBeforeProcessAfterMakingEveryOther)
{
    stub::recognition().setStatus[FR_CFG_DATABASE] = ENGINE_ERR_KEY_REFUSED;
    bridge->setPlaceholderBuffers();
    EXPECT_EQ(uint32_t(bridge->Ostrel_FR_reCalcKernelMatrix(connection(), nullptr, 0, 7, 3)), ENGINE_ERR_UNKNOWN_KEY);
    EXPECT_EQ(recognitionCalls(), settings({1, 2, 12, 13, 15, 20}));

    // Its driver maps it to -3 and still closes.
    stub::calls().clear();
    EXPECT_EQ(bridge->deleteTable5ClusterInfo(connection(), 7), -3);
    EXPECT_EQ(recognitionCalls(), (std::vector<std::string>{stub::key("FR.Set", 1), stub::key("FR.Set", 2),
                                                             stub::key("FR.Set", 15), "FR.Close"}));

    // Operations 7 and 17 stay open after a failed Process; a failed
    // preparation is returned without processing.
    stub::recognition().setStatus.clear();
    stub::calls().clear();
    ops().process[FR_OP_FR_FROM_CLUSTER_ID] = ENGINE_ERR_QUERY_FAILED;
    int32_t ids[5];
    float scores[5];
    int32_t candidates[1] = {4};
    EXPECT_EQ(uint32_t(bridge->processClusterID_kernel(connection(), ids, 5, 0.08f, 1, candidates, 7, scores)),
              ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(stub::count("FR.Close"), 0);
    stub::recognition().prepare = ENGINE_ERR_NO_MEMORY;
    EXPECT_EQ(uint32_t(bridge->performClustering(connection(), 0)), ENGINE_ERR_NO_MEMORY);
    EXPECT_EQ(stub::count("FR.Process"), 1);
    EXPECT_EQ(stub::count("FR.Close"), 0);
}

TEST_F(ClusterDataTest, DriverCodesFromEngineStatusesAndEveryDriverCloses)
{
    // Cluster 7 has two confirmed faces with features and kernel data, so
    // every driver reaches its engine operation.
    face(1, "a.jpg", 7, true, 1, 7);
    face(2, "b.jpg", 7, true, 1, 7);
    face(3, "c.jpg", 9, true, 1, 9);
    kernel(7);
    kernel(9);
    const QSqlDatabase db = connection();
    struct Driver {
        const char* name;
        int32_t operation;
        std::function<int()> call;
        bool refusedIsNothingToDo;
    } drivers[] = {
        {"deleteTable5ClusterInfo", 20, [&] { return bridge->deleteTable5ClusterInfo(db, 7); }, true},
        {"manualClusterMerge", 16, [&] { return bridge->manualClusterMerge(db, 7, 9); }, true},
        {"reCalcClusterInfo", 19, [&] { return bridge->reCalcClusterInfo(db, 7, 2); }, false},
        {"updateKernelInfo", 21, [&] { return bridge->updateKernelInfo(db, 7, 3); }, false},
        {"generateClusterInfo", 10, [&] { return bridge->generateClusterInfo(db, 7); }, false},
    };
    const struct {
        OstrelStatus status;
        int code;
        int refusedCode;
    } statuses[] = {{ENGINE_OK, 0, 0},
                    {ENGINE_ERR_NO_MEMORY, -2, -2},
                    {ENGINE_ERR_BAD_INPUT, -3, -4},
                    {ENGINE_ERR_QUERY_FAILED, -3, -3}};
    for (const Driver& d : drivers) {
        for (const auto& s : statuses) {
            SCOPED_TRACE(std::string(d.name) + " status " + std::to_string(s.status));
            stub::calls().clear();
            ops().operations.clear();
            ops().process[d.operation] = s.status;
            EXPECT_EQ(d.call(), d.refusedIsNothingToDo ? s.refusedCode : s.code);
            EXPECT_EQ(ops().operations, std::vector<int32_t>{d.operation});
            EXPECT_EQ(stub::count("FR.Close"), 1);
            EXPECT_EQ(recognitionCalls().back(), "FR.Close");
            ops().process.clear();
        }
    }
    // The lists: generate from all faces, recalculation from confirmed ones.
    exec(QStringLiteral("UPDATE Table4 SET confirmFlag = -1 WHERE PIndex = 1"));
    bridge->generateClusterInfo(db, 7);
    EXPECT_EQ(ops().lastList, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(ops().values[FR_CFG_GENERATE_CLUSTER_ID], 7);
    EXPECT_EQ(ops().values[FR_CFG_CLUSTER_ID], 7);
    bridge->reCalcClusterInfo(db, 7, 1);
    EXPECT_EQ(ops().lastList, std::vector<int32_t>{2});
    EXPECT_EQ(ops().values[FR_CFG_FACE_PINDEX], 1);
}

TEST_F(ClusterDataTest, DriversWithoutRecognitionEngineOrWithNothingToDo)
{
    face(1, "a.jpg", 7, true, -1, 7);  // unconfirmed
    kernel(7);
    QImageAlgo_wrapped none;
    const QSqlDatabase db = connection();
    EXPECT_EQ(none.deleteTable5ClusterInfo(db, 7), -1);
    EXPECT_EQ(none.manualClusterMerge(db, 7, 9), -1);
    EXPECT_EQ(none.reCalcClusterInfo(db, 7, 1), -2);
    EXPECT_EQ(none.updateKernelInfo(db, 7, 1), -2);
    EXPECT_EQ(none.generateClusterInfo(db, 7), -2);
    EXPECT_TRUE(recognitionCalls().empty());

    // No confirmed face: -4 without an operation; no face at all: -1.
    EXPECT_EQ(bridge->reCalcClusterInfo(db, 7, 1), -4);
    EXPECT_EQ(bridge->generateClusterInfo(db, 8), -1);
    EXPECT_TRUE(ops().operations.empty());
    EXPECT_EQ(stub::count("FR.Close"), 2);
}

TEST_F(ClusterDataTest, GroupsWithoutFeaturesOrKernelDataNeedNoOperation)
{
    const QSqlDatabase db = connection();
    face(1, "a.jpg", -101, false, 1);
    face(2, "b.jpg", 7, false, 1);
    face(3, "c.jpg", 7, true, 1, 7);
    face(4, "d.jpg", 12, true, 1, 12);
    // A featureless group is not built; a featureless face is not added.
    EXPECT_EQ(bridge->generateClusterInfo(db, -101), 0);
    EXPECT_EQ(bridge->updateKernelInfo(db, 7, 1), 0);
    // Cluster 7 has no kernel data: no record held the face that left.
    EXPECT_EQ(bridge->reCalcClusterInfo(db, 7, 3), 0);
    EXPECT_TRUE(ops().operations.empty());

    // A face joining a group without kernel data gets its own record.
    EXPECT_EQ(bridge->updateKernelInfo(db, 7, 3), 0);
    EXPECT_EQ(ops().operations, std::vector<int32_t>{FR_OP_CLUSTER_KERNEL_INFO});
    EXPECT_EQ(ops().lastList, std::vector<int32_t>{3});

    // With kernel data but only featureless faces left, the data go.
    kernel(7);
    exec(QStringLiteral("UPDATE Table4 SET PersonId = 99 WHERE PIndex = 3"));
    ops().operations.clear();
    EXPECT_EQ(bridge->reCalcClusterInfo(db, 7, 3), 0);
    EXPECT_EQ(ops().operations, std::vector<int32_t>{FR_OP_DELETE_ENTRY_IN_TBL5});

    // Merging into 7 (no data) from 12 (data that cannot be read as records):
    // 7 is built from its faces, 12's data go, and faces naming 12 name 7.
    exec(QStringLiteral("DELETE FROM Table5"));
    kernel(12);
    exec(QStringLiteral("UPDATE Table4 SET PersonId = 7 WHERE PIndex = 4"));
    ops().operations.clear();
    EXPECT_EQ(bridge->manualClusterMerge(db, 7, 12), 0);
    EXPECT_EQ(ops().operations, (std::vector<int32_t>{FR_OP_CLUSTER_KERNEL_INFO, FR_OP_DELETE_ENTRY_IN_TBL5}));
    EXPECT_EQ(t4("pID", 4).toInt(), 7);
}

// Kernel data in the engine's layout: one record per member list (cluster
// id and tag `id`, 2m x 2m coefficients of 0.5).
QByteArray kernelRecords(int32_t id, const std::vector<std::vector<int32_t>>& records)
{
    QByteArray blob;
    auto word = [&blob](int32_t w) {
        for (int k = 0; k < 4; ++k)
            blob.append(char(uint32_t(w) >> (8 * k) & 0xffu));
    };
    word(int32_t(records.size()));
    for (const std::vector<int32_t>& members : records) {
        const int32_t m = int32_t(members.size());
        for (int32_t w : {4 + m + 4 * m * m, id, id, 2 * m})
            word(w);
        for (int32_t member : members)
            word(member);
        for (int32_t i = 0; i < 4 * m * m; ++i)
            word(0x3f000000);
    }
    return blob;
}

TEST_F(ClusterDataTest, AGroupWithoutKernelDataTakesTheMergedGroupsRecords)
{
    QSqlDatabase db = connection();
    // 7: faces without features, no kernel data. 12: seven faces with
    // features in two records, already moved into 7 by the caller.
    face(1, "a.jpg", 7, false, 1);
    face(2, "b.jpg", 7, false, 1);
    for (int p = 3; p <= 9; ++p)
        face(p, QStringLiteral("%1.jpg").arg(p), 7, true, 1, 12);
    const std::vector<std::vector<int32_t>> records = {{3, 4, 5, 6, 7}, {8, 9}};
    {
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO Table5 (chunk, Data) VALUES (?, ?)"));
        insert.addBindValue(chunk(12));
        insert.addBindValue(kernelRecords(12, records));
        ASSERT_TRUE(insert.exec());
    }
    EXPECT_EQ(bridge->manualClusterMerge(db, 7, 12), 0);
    EXPECT_TRUE(ops().operations.empty()) << "moved, not rebuilt";
    EXPECT_FALSE(hasKernel(12));
    // Every face with features is still in a record, now tagged as 7's.
    EXPECT_EQ(scalar(QStringLiteral("SELECT Data FROM Table5 WHERE chunk = %1").arg(chunk(7))).toByteArray(),
              kernelRecords(7, records));
    for (int p = 3; p <= 9; ++p)
        EXPECT_EQ(t4("pID", p).toInt(), 7);
    EXPECT_EQ(t4("pID", 1).toInt(), -1);
}

TEST_F(ClusterDataTest, StoreDistancesCoversEveryUncoveredMultiFaceGroup)
{
    const QSqlDatabase db = connection();
    face(1, "a.jpg", 7, true, 1, 0);   // A: confirmed
    face(2, "b.jpg", 7, true, -1, 0);  // B: not
    face(3, "c.jpg", 8, true, -1, 0);  // group 8: no confirmed face
    face(4, "d.jpg", 8, true, -1, 0);
    face(5, "e.jpg", 9, true, 1, 0);   // single-face and negative groups are never selected
    face(6, "f.jpg", -110, true, 1, 0);
    face(7, "g.jpg", -110, true, 1, 0);

    // An empty face list is no allocation: the engine refuses it (-3), no -2.
    TKF_TestZeroSizeReturnsNull(1);
    ops().hook = [&](int32_t, void*) {
        return ops().values[FR_CFG_PINDEX_COUNT] < 1 ? ENGINE_ERR_QUERY_FAILED : ENGINE_OK;
    };
    EXPECT_EQ(bridge->storeDistances(db), -3);
    EXPECT_EQ(ops().operations, (std::vector<int32_t>{FR_OP_CLUSTER_KERNEL_INFO, FR_OP_CLUSTER_KERNEL_INFO}));
    EXPECT_EQ(ops().values[FR_CFG_PINDEX_COUNT], 0);
    for (int p : {1, 2})
        EXPECT_EQ(t4("pID", p).toInt(), 7);
    EXPECT_EQ(t4("pID", 5).toInt(), 0);
    EXPECT_EQ(t4("pID", 6).toInt(), 0);
    EXPECT_EQ(stub::count("FR.Close"), 1);

    // Group 7 was built from A alone; group 8 failed, 7 did not.
    exec(QStringLiteral("UPDATE Table4 SET pID = 0"));
    std::vector<std::vector<int32_t>> lists;
    ops().operations.clear();
    ops().hook = [&](int32_t, void*) {
        lists.push_back(ops().lastList);
        return lists.size() == 1 ? ENGINE_ERR_NO_MEMORY : ENGINE_OK;
    };
    EXPECT_EQ(bridge->storeDistances(db), -2);  // the last failed group's code
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], std::vector<int32_t>{1});

    // Every group covered: nothing runs at all.
    stub::calls().clear();
    EXPECT_EQ(bridge->storeDistances(db), 0);
    EXPECT_TRUE(recognitionCalls().empty());
}

}  // namespace
