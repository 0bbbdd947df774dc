// Naming, merging, deleting and matching over the real recognition engine:
// the kernel data the drivers keep are the ones the matchers then read.
#include "clustermerge_fixture.h"

namespace {

using clustermerge::ClusterBed;

class EditRealTest : public ClusterBed {
protected:
    QFaceDataBase& db() { return *store; }
    QList<int> nearest(int group)
    {
        QList<int> out;
        EXPECT_TRUE(db().nearestMatches(group, out)) << group;
        return out;
    }
    // A face stored the way a face without eyes is: no features.
    int addFeatureless(int personId)
    {
        EXPECT_EQ(QImageAlgo_wrapped::AddentryforNoFD(connection(),
                                                      QFaceDataBase::reverseString(QStringLiteral("n%1.jpg").arg(++faces)), 10, 10,
                                                      110, 110, QSize(640, 480), QStringLiteral("n.jpg"), QImage()),
                  0);
        const int pindex = scalar(QStringLiteral("SELECT MAX(PIndex) FROM Table3")).toInt();
        exec(QStringLiteral("UPDATE Table4 SET PersonId = %1 WHERE PIndex = %2").arg(personId).arg(pindex));
        return pindex;
    }
};

TEST_F(EditRealTest, NamedAndMergedGroupsBecomeTheNearestPersons)
{
    exec(QStringLiteral("UPDATE Table6 SET indexvalue = 105 WHERE indexno = 4"));
    const int a1 = addFace(faceOf(1, 0), -101);
    addFace(faceOf(1, 1), -102);
    addFace(faceOf(1, 2), -103);
    addFace(faceOf(2, 0), -104);
    EXPECT_EQ(nearest(-103), (QList<int>{-1, -1, -1, -1, -1}));  // nobody named yet

    ASSERT_TRUE(db().setNameForCluster(-101, QStringLiteral("Ann")));
    EXPECT_TRUE(hasKernelData(-101));
    EXPECT_EQ(nearest(-103).value(0), -101);
    EXPECT_EQ(nearest(-104).value(0), -1);  // another person

    // Two of Ann's groups merged: 102 holds both faces' kernel data.
    ASSERT_EQ(db().mergeCluster(-101, -102), 102);
    EXPECT_TRUE(hasKernelData(102));
    EXPECT_EQ(scalar(QStringLiteral("SELECT pID FROM Table4 WHERE PIndex = %1").arg(a1)).toInt(), 102);
    EXPECT_EQ(nearest(-103).value(0), 102);
    EXPECT_EQ(nearest(102).value(0), 102);  // a named group is its own best match

    // A third face joins, then leaves again under a name of its own.
    ASSERT_EQ(db().mergeCluster(-103, 102), 102);
    int newId = 0;
    ASSERT_TRUE(db().setNameForCluster(QStringLiteral("1.jpg"), 102, QRect(10, 10, 100, 100), QStringLiteral("Ann 1"),
                                       &newId));
    EXPECT_EQ(newId, -105);
    EXPECT_TRUE(hasKernelData(-105));
    EXPECT_TRUE(hasKernelData(102));

    // Deleting: the source of a face of 102 (record rebuilt), then 102 itself.
    EXPECT_TRUE(db().deleteFileEntry(QStringLiteral("2.jpg")));
    EXPECT_TRUE(hasKernelData(102));
    EXPECT_EQ(nearest(102).value(0), 102);
    EXPECT_TRUE(db().deleteCluster(102));
    EXPECT_FALSE(hasKernelData(102));
    EXPECT_TRUE(noOpenTransaction());
}

TEST_F(EditRealTest, GroupsOfFacesWithoutFeaturesCanBeNamedMergedAndCleared)
{
    exec(QStringLiteral("UPDATE Table6 SET indexvalue = 110 WHERE indexno = 4"));
    const int n1 = addFeatureless(-101);
    addFeatureless(-102);
    ASSERT_TRUE(db().setNameForCluster(-101, QStringLiteral("Nobody")));
    EXPECT_FALSE(hasKernelData(-101));
    ASSERT_EQ(db().mergeCluster(-101, -102), 102);
    EXPECT_FALSE(hasKernelData(102));

    // A face with features joins the featureless group: 102 gets its record.
    addFace(faceOf(3, 0), -103);
    ASSERT_EQ(db().mergeCluster(-103, 102), 102);
    EXPECT_TRUE(hasKernelData(102));
    addFace(faceOf(3, 1), -106);
    EXPECT_EQ(nearest(-106).value(0), 102);

    // Its faces can leave and the group can go.
    int newId = 0;
    ASSERT_TRUE(db().setNameForCluster(QStringLiteral("n1.jpg"), 102, QRect(10, 10, 100, 100), QString(""), &newId));
    EXPECT_EQ(scalar(QStringLiteral("SELECT PersonId FROM Table4 WHERE PIndex = %1").arg(n1)).toInt(), newId);
    EXPECT_TRUE(db().deleteFileEntry(QStringLiteral("n2.jpg")));
    EXPECT_TRUE(db().deleteCluster(102));
    EXPECT_FALSE(hasKernelData(102));
}

// The member PIndex values of every kernel record of a group, record by record.
std::vector<std::vector<int>> recordMembers(const QByteArray& blob)
{
    auto word = [&blob](int offset) {
        const auto* b = reinterpret_cast<const uchar*>(blob.constData()) + offset;
        return int(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    };
    std::vector<std::vector<int>> records;
    if (blob.size() < 4)
        return records;
    int offset = 4;
    for (int i = 0; i < word(0) && offset + 16 <= blob.size(); ++i) {
        std::vector<int> members;
        for (int k = 0; k < word(offset + 12) / 2; ++k)
            members.push_back(word(offset + 16 + 4 * k));
        records.push_back(members);
        offset += 4 * word(offset);
    }
    return records;
}

TEST_F(EditRealTest, MergingIntoAGroupWithoutKernelDataKeepsEveryRecord)
{
    // 12: seven faces with features in two records (five, then two more).
    std::vector<int> faces = addCluster(3, 5, 12);
    for (int k = 5; k < 7; ++k) {
        faces.push_back(addFace(faceOf(3, k), 12, 12, 1));
        ASSERT_EQ(bridge->updateKernelInfo(connection(), 12, faces.back()), 0);
    }
    const QString kernelOf = QStringLiteral("SELECT Data FROM Table5 WHERE chunk = %1");
    const auto before = recordMembers(scalar(kernelOf.arg(12 + 0x5000001)).toByteArray());
    ASSERT_EQ(before.size(), 2u);
    // 7: faces without features, no kernel data; the smaller id survives.
    addFeatureless(7);
    addFeatureless(7);
    setName(7, QStringLiteral("Seven"));
    ASSERT_FALSE(hasKernelData(7));

    ASSERT_EQ(db().mergeCluster(7, 12), 7);
    EXPECT_FALSE(hasKernelData(12));
    EXPECT_EQ(recordMembers(scalar(kernelOf.arg(7 + 0x5000001)).toByteArray()), before);
    // Every face of the old group is still matched, as the survivor.
    addFace(faceOf(3, 9), -140);
    EXPECT_EQ(nearest(-140).value(0), 7);
    for (int pindex : faces)
        EXPECT_EQ(scalar(QStringLiteral("SELECT pID FROM Table4 WHERE PIndex = %1").arg(pindex)).toInt(), 7);
}

}  // namespace
