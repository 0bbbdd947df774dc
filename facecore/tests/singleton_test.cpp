// Singleton matching and automatic clustering over the real recognition
// engine: planted persons, named and unnamed clusters, the Table8 log.
#include "clustermerge_fixture.h"

#include <algorithm>
#include <set>

using clustermerge::ClusterBed;
using clustermerge::LogRow;

namespace {

std::set<int> asSet(const int* ids, int n)
{
    return ids == nullptr ? std::set<int>() : std::set<int>(ids, ids + n);
}

}  // namespace

class Singletons : public ClusterBed {
protected:
    // Cluster 7 (person 1, unnamed), cluster 8 (person 2, "Bob") and the named
    // single-face group -150 (person 3, "Cat"), each with kernel data.
    void plantKnownPersons()
    {
        cluster7 = addCluster(1, 4, 7);
        cluster8 = addCluster(2, 4, 8);
        setName(8, QStringLiteral("Bob"));
        cat = addFace(faceOf(3, 0), -150);
        setName(-150, QStringLiteral("Cat"));
        EXPECT_EQ(bridge->generateClusterInfo(db(), -150), 0);
    }

    int counter(int indexno)
    {
        return scalar(QStringLiteral("SELECT indexvalue FROM Table6 WHERE indexno = %1").arg(indexno)).toInt();
    }

    int confirmOf(int pindex)
    {
        return scalar(QStringLiteral("SELECT confirmFlag FROM Table4 WHERE PIndex = %1").arg(pindex)).toInt();
    }

    std::vector<int> cluster7;
    std::vector<int> cluster8;
    int cat = 0;
    int nextSingleton = -101;
};

TEST_F(Singletons, CandidateListsOfferEveryUnnamedCluster)
{
    int named = -1;
    int unnamed = -1;
    int* namedIds = nullptr;
    int* unnamedIds = nullptr;
    // Nothing stored: no candidate at all.
    EXPECT_EQ(QImageAlgo_wrapped::getAllNamedAndUnNamedClusterIds(db(), &named, &namedIds, &unnamed, &unnamedIds), 0);
    EXPECT_EQ(named, 0);
    EXPECT_EQ(unnamed, 0);

    addCluster(1, 2, 7);
    addCluster(2, 2, 8);
    addCluster(3, 2, 12);
    addGroup(4, 1, 13, 13, 1);  // one face: not a cluster
    setName(8, QStringLiteral("Bob"));
    setName(-101, QStringLiteral("Ann"));
    setName(30, QStringLiteral(""));  // named (empty), no faces
    setName(40, QStringLiteral("Untitled:40"));
    setName(41, QStringLiteral("untitled:41"));  // lower case counts as named
    EXPECT_EQ(QImageAlgo_wrapped::getAllNamedAndUnNamedClusterIds(db(), &named, &namedIds, &unnamed, &unnamedIds), 0);
    EXPECT_EQ(asSet(namedIds, named), (std::set<int>{8, -101, 30, 41}));
    // The named ids 30 and 41 are no cluster, yet both unnamed clusters stay
    // offered.
    EXPECT_EQ(asSet(unnamedIds, unnamed), (std::set<int>{7, 12}));
    for (int** list : {&namedIds, &unnamedIds}) {
        void* p = *list;
        TKF_free(&p);
    }
}

TEST_F(Singletons, MatchedFacesJoinTheirPersonsAndANamedSingleFaceGroupMerges)
{
    plantKnownPersons();
    const int markBefore = scalar(QStringLiteral("SELECT MAX(PIndex) FROM Table4")).toInt();
    exec(QStringLiteral("UPDATE Table6 SET indexvalue = %1 WHERE indexno = 2").arg(markBefore));
    std::vector<int> ann;
    std::vector<int> bob;
    for (int k = 10; k < 13; ++k)
        ann.push_back(addFace(faceOf(1, k), nextSingleton--));
    for (int k = 10; k < 12; ++k)
        bob.push_back(addFace(faceOf(2, k), nextSingleton--));
    const int catToo = addFace(faceOf(3, 10), nextSingleton--);
    const int catOwnId = nextSingleton + 1;
    const int stranger = addFace(faceOf(9, 0), nextSingleton--);
    const int stranger2 = addFace(faceOf(10, 0), nextSingleton--);
    const int faceCount7 = int(cluster7.size());
    // An earlier rename into the id that is about to vanish.
    exec(QStringLiteral("INSERT INTO Table8 VALUES (500, 'Old', %1, '')").arg(catOwnId));

    int matched = -1;
    EXPECT_EQ(bridge->matchSingletonandUpdate(db(), matched, 0.9f, 0.5f, 0), 0);
    EXPECT_EQ(matched, 6);

    for (int pindex : ann) {
        EXPECT_EQ(personOf(pindex), 7);
        EXPECT_EQ(confirmOf(pindex), 1);
    }
    for (int pindex : bob)
        EXPECT_EQ(personOf(pindex), 8);
    EXPECT_EQ(scalar(QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = 8")).toString(), QStringLiteral("Bob"));
    // Cat's two faces form the positive group of the more negative id, with
    // the name and fresh kernel data; the name row of -150 is gone.
    EXPECT_EQ(personOf(cat), 150);
    EXPECT_EQ(personOf(catToo), 150);
    EXPECT_EQ(rows(QStringLiteral("SELECT PersonId, Name FROM Table7 WHERE Name = 'Cat'")),
              (QList<QVariantList>{{150, "Cat"}}));
    EXPECT_TRUE(hasKernelData(150));
    EXPECT_EQ(personOf(stranger), catOwnId - 1);
    EXPECT_EQ(personOf(stranger2), catOwnId - 2);
    // The face's own id vanished into 150, logged with the one name; the
    // earlier row follows it.
    const std::map<int, LogRow> expected = {{catOwnId, {QStringLiteral("Cat"), 150, QStringLiteral("Cat")}},
                                            {500, {QStringLiteral("Old"), 150, QStringLiteral("Cat")}}};
    EXPECT_EQ(log(), expected);
    // The marks moved; the cluster's kernel data took the confident faces,
    // so a new face of person 1 is matched again.
    EXPECT_EQ(counter(1), markBefore);
    EXPECT_EQ(counter(2), stranger2);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PersonId = 7")).toInt(), faceCount7 + 3);

    // A second run covers only faces above the mark.
    EXPECT_EQ(bridge->matchSingletonandUpdate(db(), matched, 0.9f, 0.5f, 0), 0);
    EXPECT_EQ(matched, 0);
    EXPECT_EQ(counter(1), stranger2);
    const int late = addFace(faceOf(1, 20), nextSingleton--);
    EXPECT_EQ(bridge->matchSingletonandUpdate(db(), matched, 0.9f, 0.5f, 0), 0);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(personOf(late), 7);
    EXPECT_EQ(personOf(stranger), catOwnId - 1);
}

TEST_F(Singletons, ProbableMatchesJoinPositiveClustersOnlyAndLeaveKernelDataAlone)
{
    plantKnownPersons();
    const QByteArray kernel7 = scalar(QStringLiteral("SELECT Data FROM Table5 WHERE chunk = %1").arg(7 + 0x5000001))
                                   .toByteArray();
    const int ann = addFace(faceOf(1, 10), nextSingleton--);
    const int catToo = addFace(faceOf(3, 10), nextSingleton--);
    int matched = -1;
    // A high level above every score: every match is probable (flag 0).
    EXPECT_EQ(bridge->matchSingletonandUpdate(db(), matched, 1.5f, 0.5f, 0), 0);
    EXPECT_EQ(matched, 2);
    EXPECT_EQ(personOf(ann), 7);
    EXPECT_EQ(confirmOf(ann), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT Data FROM Table5 WHERE chunk = %1").arg(7 + 0x5000001)).toByteArray(),
              kernel7);
    // A probable match of a named single-face group changes nothing.
    EXPECT_EQ(personOf(catToo), -102);
    EXPECT_EQ(personOf(cat), -150);
    EXPECT_EQ(count(QStringLiteral("Table8")), 0);
}

TEST_F(Singletons, BatchesOfTenAndAMergeEndsTheRunAfterItsBatch)
{
    plantKnownPersons();
    exec(QStringLiteral("UPDATE Table6 SET indexvalue = (SELECT MAX(PIndex) FROM Table4) WHERE indexno = 2"));
    // 23 singletons of person 1; the third is Cat's and merges.
    std::vector<int> faces;
    for (int k = 0; k < 23; ++k)
        faces.push_back(addFace(k == 2 ? faceOf(3, 10) : faceOf(1, 30 + k), nextSingleton--));
    int matched = -1;
    EXPECT_EQ(bridge->matchSingletonandUpdate(db(), matched, 0.9f, 0.5f, 0), 0);
    EXPECT_EQ(matched, 10);
    for (int k = 0; k < 23; ++k) {
        SCOPED_TRACE(k);
        const int expected = k == 2 ? 150 : k < 10 ? 7 : -101 - k;
        EXPECT_EQ(personOf(faces[k]), expected);
    }
    // The faces after the first batch are behind the mark now: not matched again.
    EXPECT_EQ(bridge->matchSingletonandUpdate(db(), matched, 0.9f, 0.5f, 0), 0);
    EXPECT_EQ(matched, 0);

    // Without the merge all three batches run (10, 10, 3).
    exec(QStringLiteral("UPDATE Table6 SET indexvalue = (SELECT MAX(PIndex) FROM Table4) WHERE indexno = 2"));
    std::vector<int> more;
    for (int k = 0; k < 23; ++k)
        more.push_back(addFace(faceOf(2, 60 + k), nextSingleton--));
    EXPECT_EQ(bridge->matchSingletonandUpdate(db(), matched, 0.9f, 0.5f, 0), 0);
    EXPECT_EQ(matched, 23);
    for (int pindex : more)
        EXPECT_EQ(personOf(pindex), 8);
}

TEST_F(Singletons, WithoutARecognitionHandleTheMarksStillMove)
{
    addFace(faceOf(1, 0), -101);
    QImageAlgo_wrapped none;
    int matched = -1;
    EXPECT_EQ(none.matchSingletonandUpdate(db(), matched, 0.9f, 0.5f, 0), -2);
    EXPECT_EQ(matched, 0);
    EXPECT_EQ(counter(2), scalar(QStringLiteral("SELECT MAX(PIndex) FROM Table4")).toInt());
    EXPECT_EQ(none.DoClustering(db(), 0), 0);
}

TEST_F(Singletons, AnAllocationFailureOfTheBatchMatchingIsReported)
{
    plantKnownPersons();
    addFace(faceOf(1, 10), nextSingleton--);
    int matched = -1;
    TkfTestScope scope;
    // The flag array, then the two candidate lists, then the batch's work block.
    TKF_TestFailAllocation(4, 0);
    EXPECT_EQ(bridge->matchSingletonandUpdate(db(), matched, 0.9f, 0.5f, 0), -2);
    EXPECT_EQ(matched, 0);
}

using Clustering = ClusterBed;

TEST_F(Clustering, NewFacesOfPlantedPersonsEndInOneGroupEach)
{
    // Three persons, five new faces each, interleaved, all without a group.
    std::vector<std::pair<int, int>> faces;  // (pindex, person)
    for (int k = 0; k < 15; ++k)
        faces.emplace_back(addFace(faceOf(k % 3, k), 0), k % 3);
    addFace(faceOf(7, 0), 0);  // a stranger
    EXPECT_EQ(bridge->DoClustering(db(), 0), 0);
    std::map<int, int> groupOf;
    std::set<int> groups;
    for (const auto& face : faces) {
        const int id = personOf(face.first);
        EXPECT_GT(id, 0);
        auto known = groupOf.emplace(face.second, id).first;
        EXPECT_EQ(known->second, id) << "person " << face.second;
        groups.insert(id);
    }
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_EQ(scalar(QStringLiteral("SELECT PersonId FROM Table4 WHERE PIndex = 0")).toInt(), 0);

    // The groups get kernel data, and a later singleton of person 1 joins its
    // group through the matching.
    EXPECT_EQ(bridge->storeDistances(db()), 0);
    exec(QStringLiteral("UPDATE Table6 SET indexvalue = (SELECT MAX(PIndex) FROM Table4) WHERE indexno = 2"));
    const int late = addFace(faceOf(1, 40), -300);
    int matched = -1;
    EXPECT_EQ(bridge->matchSingletonandUpdate(db(), matched, 0.9f, 0.5f, 0), 0);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(personOf(late), groupOf[1]);

    // Nothing left to cluster: operation 7 refuses, an engine failure.
    exec(QStringLiteral("UPDATE Table4 SET Symmetry = 1.0 WHERE PIndex != 0"));
    EXPECT_EQ(bridge->DoClustering(db(), 0), -3);
}
