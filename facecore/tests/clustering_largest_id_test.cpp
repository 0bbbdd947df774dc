// Automatic clustering through the bridge over the real recognition engine
// when the largest person id belongs to a positive group of one face (a group
// formed by merging, all but one face of which were named away).
#include "clustermerge_fixture.h"

#include <set>

using clustermerge::ClusterBed;

namespace {

using ClusteringLargestId = ClusterBed;

TEST_F(ClusteringLargestId, TheOneFacePositiveGroupKeepsItsIdAndNewIdsLieAboveIt)
{
    const int zed = addFace(faceOf(9, 0), 500, 500, 1);
    setName(500, QStringLiteral("Zed"));
    ASSERT_EQ(bridge->generateClusterInfo(db(), 500), 0);
    std::vector<int> ann, bob;
    for (int k = 0; k < 5; ++k) {
        ann.push_back(addFace(faceOf(1, k), 0));
        bob.push_back(addFace(faceOf(2, k), 0));
    }
    const int stranger = addFace(faceOf(7, 0), 0);

    ASSERT_EQ(bridge->DoClustering(db(), 0), 0);

    // Group 500 is no candidate; as a group of one face it is confirmed and
    // keeps its id, its name and its kernel data.
    EXPECT_EQ(personOf(zed), 500);
    EXPECT_EQ(scalar(QStringLiteral("SELECT confirmFlag FROM Table4 WHERE PIndex = %1").arg(zed)).toInt(), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = 500")).toString(), QStringLiteral("Zed"));
    EXPECT_TRUE(hasKernelData(500));

    // New clusters are numbered above every id in use; the new face that
    // stays alone gets the negative of its new id.
    std::set<int> groups;
    for (const auto* person : {&ann, &bob}) {
        const int id = personOf(person->front());
        EXPECT_GT(id, 500);
        for (int pindex : *person)
            EXPECT_EQ(personOf(pindex), id);
        groups.insert(id);
    }
    EXPECT_EQ(groups.size(), 2u);
    EXPECT_LT(personOf(stranger), -500);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PersonId IN (500, -500)")).toInt(), 1);
}

} // namespace
