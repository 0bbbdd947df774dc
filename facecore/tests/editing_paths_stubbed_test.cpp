// Editing paths of the face store and the bridge's cluster merge over the stub
// engines: which faces a whole-group naming adds to the kernel data, the
// confidence levels recognition reports at their boundaries, and what a failed
// kernel build inside a merge leaves behind.
#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include <QSqlQuery>

#include "edit_fixture.h"
#include "stub_engines.h"

namespace {

class EditingPaths : public StubbedBridgeTest {
protected:
    QFaceDataBase& db() { return *store; }

    // (operation, cluster, face) of every operation the engine was given.
    void recordOperations()
    {
        auto seen = std::make_shared<std::vector<std::tuple<int32_t, int32_t, int32_t>>>();
        recorded = seen;
        ops().hook = [this, seen](int32_t operation, void*) {
            seen->emplace_back(operation, ops().values[FR_CFG_CLUSTER_ID], ops().values[FR_CFG_FACE_PINDEX]);
            return failAt > 0 && int(seen->size()) == failAt ? failStatus : OstrelStatus(ENGINE_OK);
        };
    }
    std::vector<std::tuple<int32_t, int32_t, int32_t>> operations() const { return *recorded; }

    std::shared_ptr<std::vector<std::tuple<int32_t, int32_t, int32_t>>> recorded;
    int failAt = 0;  // the n-th recorded operation fails with failStatus
    OstrelStatus failStatus = ENGINE_ERR_NO_MEMORY;
};

TEST_F(EditingPaths, NamingAWholePositiveGroupAddsExactlyItsUnconfirmedFaces)
{
    // Group 7: faces confirmed (1), unconfirmed (0) and never judged (-1);
    // an unconfirmed face of group 9 is not group 7's.
    face(1, "a.jpg", 7, true, 1, 7);
    face(2, "b.jpg", 7, true, 0, 7);
    face(3, "c.jpg", 7, true, -1, 7);
    face(4, "d.jpg", 7, true, 0, 7);
    face(5, "e.jpg", 9, true, 0, 9);
    kernel(7);
    recordOperations();
    ASSERT_TRUE(db().setNameForCluster(7, QStringLiteral("Seven")));
    using Op = std::tuple<int32_t, int32_t, int32_t>;
    EXPECT_EQ(operations(), (std::vector<Op>{Op{FR_OP_UPDATE_KERNEL_MATRIX, 7, 2}, Op{FR_OP_UPDATE_KERNEL_MATRIX, 7, 4}}));
    for (int pindex : {1, 2, 3, 4}) {
        EXPECT_EQ(t4("confirmFlag", pindex).toInt(), 1) << pindex;
        EXPECT_EQ(t4("UserConfirmedFlag", pindex).toInt(), 1) << pindex;
    }
    EXPECT_EQ(t4("confirmFlag", 5).toInt(), 0);
    EXPECT_EQ(nameOf(7).toString(), QStringLiteral("Seven"));

    // Named again: every face is confirmed now, nothing more to add.
    recordOperations();
    ASSERT_TRUE(db().setNameForCluster(7, QStringLiteral("Sieben")));
    EXPECT_TRUE(operations().empty());
}

TEST_F(EditingPaths, AFailedKernelUpdateWhileNamingAWholeGroupStoresNoName)
{
    // No transaction: the faces are confirmed and the first face added stays
    // added; the failure (out of memory: code 1) keeps the name away.
    face(1, "a.jpg", 7, true, 0, 7);
    face(2, "b.jpg", 7, true, 0, 7);
    kernel(7);
    recordOperations();
    failAt = 2;
    EXPECT_FALSE(db().setNameForCluster(7, QStringLiteral("Seven")));
    EXPECT_EQ(db().lasterror(), 1);
    EXPECT_EQ(operations().size(), 2u);
    EXPECT_FALSE(hasName(7));
    EXPECT_EQ(t4("confirmFlag", 2).toInt(), 1);
}

TEST_F(EditingPaths, RecognitionConfidenceAtItsBoundaries)
{
    // The best match's score decides the confirm flag, every slot's score its
    // flag: 1 from 0.15, 0 from 0.10, else -1.
    name(3, QStringLiteral("Alice"));
    name(4, QStringLiteral("Bob"));
    stub::eyeLocator().eyes = EyePair{20, 20, 40, 20};
    stub::recognition().record.norm1 = 1.0f;
    const struct {
        float best;
        int confirm;
    } cases[] = {{0.15f, 1}, {0.14999f, 0}, {0.10f, 0}, {0.09999f, -1}, {0.06f, -1}};
    for (const auto& c : cases) {
        ops().matchIds = {3, 4};
        ops().matchScores = {c.best, c.best};
        QImage image = greyImage(100, 100);
        QList<QFaceInfo> faces{QFaceInfo(image, QRect(10, 10, 60, 60))};
        db().recognizeFace(image, faces);
        EXPECT_EQ(faces[0].clusterId(), 3) << c.best;
        EXPECT_EQ(faces[0].confirmFlag(), c.confirm) << c.best;
        QList<int> ids;
        QList<int> flags;
        faces[0].getNearestMatchAndConfigFlag(ids, flags);
        EXPECT_EQ(ids, (QList<int>{3, 4, -1, -1, -1})) << c.best;
        EXPECT_EQ(flags, (QList<int>{c.confirm, c.confirm, -1, -1, -1})) << c.best;
    }
}

// A merge of two single-face groups ends with the kernel build of every
// multi-face group whose faces have no kernel cluster yet: here group 9. That
// build (operation 10) fails after the engine wrote through the connection:
// the whole merge is undone and no transaction stays open. The two faces name
// kernel clusters 5 and 6, through which the kernel cluster merge finds them.
class FailedKernelBuildInAMerge : public EditingPaths {
protected:
    void SetUp() override
    {
        EditingPaths::SetUp();
        face(1, "a.jpg", -101, true, -1, 5);
        face(2, "b.jpg", -105, true, -1, 6);
        face(3, "c.jpg", 9, true, 1, 0);
        face(4, "d.jpg", 9, true, 1, 0);
        name(-105, QStringLiteral("Bea"));
        before = dump();
        ops().hook = [](int32_t operation, void* connection) {
            if (operation != FR_OP_CLUSTER_KERNEL_INFO)
                return OstrelStatus(ENGINE_OK);
            QSqlQuery query(*static_cast<QSqlDatabase*>(connection));
            query.exec(QStringLiteral("INSERT INTO Table5 (chunk, Data) VALUES (83886186, x'02')"));
            return OstrelStatus(ENGINE_ERR_QUERY_FAILED);
        };
    }
    void expectNothingChanged()
    {
        EXPECT_EQ(dump(), before);
        EXPECT_TRUE(noOpenTransaction());
        EXPECT_EQ(std::count(ops().operations.begin(), ops().operations.end(), FR_OP_CLUSTER_KERNEL_INFO), 1);
    }
    QList<QVariantList> before;
};

TEST_F(FailedKernelBuildInAMerge, ThroughTheStore)
{
    EXPECT_EQ(db().mergeCluster(-101, -105), -1);
    expectNothingChanged();
    // The faces are as they were: a later merge without the fault succeeds.
    ops().hook = nullptr;
    EXPECT_EQ(db().mergeCluster(-101, -105), 105);
    EXPECT_EQ(t4("PersonId", 1).toInt(), 105);
    EXPECT_EQ(nameOf(105).toString(), QStringLiteral("Bea"));
}

TEST_F(FailedKernelBuildInAMerge, ThroughTheBridgesPersonMerge)
{
    EXPECT_EQ(bridge->mergeClusterAlgo(connection(), -105, -101), -3);
    expectNothingChanged();
}

TEST_F(FailedKernelBuildInAMerge, ThroughTheKernelClusterMerge)
{
    // The merge search pairs kernel clusters 5 and 6, which name the two
    // groups: the failed person merge ends the maintenance before its log and
    // kernel steps.
    auto search = ops().hook;
    ops().hook = [search](int32_t operation, void* connection) {
        if (operation == FR_OP_MERGE_CLUSTER_ALGO_KERNEL) {
            *static_cast<int32_t*>(stub::recognitionOps().addresses[FR_CFG_MERGE_FLAG]) = 1;
            static_cast<int32_t*>(stub::recognitionOps().addresses[FR_CFG_MERGE_OUT_A])[0] = 5;
            static_cast<int32_t*>(stub::recognitionOps().addresses[FR_CFG_MERGE_OUT_B])[0] = 6;
            return OstrelStatus(ENGINE_OK);
        }
        return search(operation, connection);
    };
    int flag = 0;
    int outA[4] = {0};
    int outB[4] = {0};
    EXPECT_EQ(bridge->mergeCluster(connection(), 2, 2, &flag, outA, outB, 0.5f, 1000), -3);
    expectNothingChanged();
    EXPECT_EQ(std::count(ops().operations.begin(), ops().operations.end(), FR_OP_UPDATE_CLUSTER_KERNEL_INFO), 0);
}

} // namespace
