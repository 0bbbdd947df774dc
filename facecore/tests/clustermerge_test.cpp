// Kernel cluster merge over the real recognition engine: merge pairs, person
// merges in every sign case, the Table8 log and the kernel data.
#include "clustermerge_fixture.h"

#include <utility>

using clustermerge::ClusterBed;
using clustermerge::LogRow;

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Runs getModifiedMergeList on a list of pairs. The function works in place on two parallel arrays
// and lowers the count, so the pairs are split first and only the part that is still valid is
// joined again.
Pairs modified(const Pairs& in)
{
    std::vector<int> a;
    std::vector<int> b;
    for (const auto& p : in) {
        a.push_back(p.first);
        b.push_back(p.second);
    }
    int count = int(in.size());
    EXPECT_EQ(QImageAlgo_wrapped::getModifiedMergeList(a.data(), b.data(), &count), 0);
    Pairs out;
    // Entries from the new count on are leftovers: three pairs {7,9}, {7,11}, {9,11} come back
    // with a count of 2, and the third slot must not be read.
    for (int k = 0; k < count; ++k)
        out.emplace_back(a[k], b[k]);
    return out;
}

}  // namespace

// Pairs that share an id, directly or through others, form one group. Its smallest id comes first
// in each resulting pair, and the other ids follow in ascending order: {7,3} and {3,9} link 3, 7
// and 9, which gives {3,7} and {3,9}. The comparison is signed, so -2 goes before 5, and a pair of
// equal ids stays in the list.
TEST(GetModifiedMergeList, OneTargetPerGroupSmallestIdFirst)
{
    const struct {
        Pairs in;
        Pairs out;
    } cases[] = {
        {{{7, 3}, {3, 9}, {12, 15}}, {{3, 7}, {3, 9}, {12, 15}}},
        {{{8, 5}}, {{5, 8}}},
        {{{4, 4}}, {{4, 4}}},
        {{{5, -2}}, {{-2, 5}}},
        // A later pair joins two groups: one target for all four.
        {{{1, 2}, {3, 4}, {2, 3}}, {{1, 2}, {1, 3}, {1, 4}}},
        // All pairs of three similar clusters: two merges.
        {{{7, 9}, {7, 11}, {9, 11}}, {{7, 9}, {7, 11}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modified(c.in), c.out);
}

TEST(GetModifiedMergeList, WorkAreaFailureLeavesTheListsAlone)
{
    TkfTestScope scope;
    int a[] = {7, 3};
    int b[] = {3, 9};
    int count = 2;
    // The first allocation fails, so the function must give up before it writes. Had it already
    // reordered the pairs, a[0] would be 3 instead of 7.
    TKF_TestFailAllocation(1, 0);
    EXPECT_EQ(QImageAlgo_wrapped::getModifiedMergeList(a, b, &count), -2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(b[1], 9);
}

using MergeClusterAlgo = ClusterBed;

// With two negative ids the survivor is a new positive id, the absolute value of the lower one:
// -105 is below -101, so both faces move to 105. They also become confirmed and take 105 as their
// pID, because the merge builds kernel data under that id. Neither group had a name, so Table7
// stays empty.
TEST_F(MergeClusterAlgo, TwoSingleFaceGroupsBecomeThePositiveIdOfTheMoreNegative)
{
    const int first = addFace(faceOf(1, 0), -105);
    const int second = addFace(faceOf(1, 1), -101);
    EXPECT_EQ(bridge->mergeClusterAlgo(db(), -105, -101), 105);
    for (int pindex : {first, second}) {
        EXPECT_EQ(personOf(pindex), 105);
        EXPECT_EQ(scalar(QStringLiteral("SELECT confirmFlag FROM Table4 WHERE PIndex = %1").arg(pindex)).toInt(), 1);
        EXPECT_EQ(scalar(QStringLiteral("SELECT pID FROM Table4 WHERE PIndex = %1").arg(pindex)).toInt(), 105);
    }
    EXPECT_TRUE(hasKernelData(105));
    EXPECT_EQ(count(QStringLiteral("Table7")), 0);
    EXPECT_TRUE(noOpenTransaction());
}

// A positive id outlives a negative one, the smaller of two positive ids wins, and two negative
// ids give the absolute value of the lower. A name that is missing or empty gives way to the other
// group's; if neither has text, no row remains. Id and name can come from different groups: -110
// and -104 become 110, but with both named the name kept is Fay, from -104.
TEST_F(MergeClusterAlgo, NamesFollowTheSignCases)
{
    struct Case {
        const char* what;
        int a, b;
        const char* nameA;  // nullptr: no Table7 row
        const char* nameB;
        int survivor;
        const char* survivorName;  // nullptr: no row
    };
    const Case cases[] = {
        {"single joins cluster, cluster unnamed", -120, 7, "Ann", nullptr, 7, "Ann"},
        {"single joins cluster, cluster named", -120, 7, "Ann", "Bob", 7, "Bob"},
        {"single joins cluster with empty name", -120, 7, "Ann", "", 7, "Ann"},
        {"unnamed single joins cluster", 7, -120, nullptr, "", 7, nullptr},
        {"two clusters, larger named", 9, 4, "Cid", nullptr, 4, "Cid"},
        {"two clusters, smaller empty", 4, 9, "", "Cid", 4, "Cid"},
        {"two clusters, both named", 4, 9, "Dan", "Cid", 4, "Dan"},
        {"two clusters, empty name goes", 9, 4, "", nullptr, 4, nullptr},
        {"two singles, both named", -110, -104, "Eve", "Fay", 110, "Fay"},
        {"two singles, one named", -104, -110, "Eve", nullptr, 110, "Eve"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases reuse the ids 4, 7, 9, -104, -110 and -120, so faces, kernel data and names of
        // the previous case have to go first.
        exec(QStringLiteral("DELETE FROM Table4 WHERE PIndex != 0"));
        exec(QStringLiteral("DELETE FROM Table3"));
        exec(QStringLiteral("DELETE FROM Table5"));
        exec(QStringLiteral("DELETE FROM Table7"));
        // A cluster (positive id) has two faces with kernel data; a
        // single-face group one face without.
        std::vector<int> facesA = c.a > 0 ? addGroup(1, 2, c.a, c.a, 1) : addGroup(1, 1, c.a);
        std::vector<int> facesB = c.b > 0 ? addGroup(1, 2, c.b, c.b, 1) : addGroup(1, 1, c.b);
        if (c.nameA)
            setName(c.a, QString::fromLatin1(c.nameA));
        if (c.nameB)
            setName(c.b, QString::fromLatin1(c.nameB));

        EXPECT_EQ(bridge->mergeClusterAlgo(db(), c.a, c.b), c.survivor);
        for (int pindex : facesA)
            EXPECT_EQ(personOf(pindex), c.survivor);
        for (int pindex : facesB)
            EXPECT_EQ(personOf(pindex), c.survivor);
        const QList<QVariantList> names = rows(QStringLiteral("SELECT PersonId, Name FROM Table7"));
        if (c.survivorName) {
            // Exactly one row also proves that the absorbed id's row is gone. The check is an
            // ASSERT because the next lines index into the list.
            ASSERT_EQ(names.size(), 1);
            EXPECT_EQ(names[0][0].toInt(), c.survivor);
            EXPECT_EQ(names[0][1].toString(), QString::fromLatin1(c.survivorName));
        } else {
            EXPECT_TRUE(names.isEmpty());
        }
        EXPECT_TRUE(noOpenTransaction());
    }
}

// The face starts without a kernel cluster. PersonId, pID and confirmFlag have to change together,
// here to 7, 7 and 1, so that the face counts as a confirmed member of the kernel cluster as well
// as of the person.
TEST_F(MergeClusterAlgo, ASingleFaceGroupsFacesWithoutKernelDataAreConfirmedIntoTheCluster)
{
    addCluster(1, 2, 7);
    const int face = addFace(faceOf(1, 5), -120);
    EXPECT_EQ(bridge->mergeClusterAlgo(db(), -120, 7), 7);
    EXPECT_EQ(rows(QStringLiteral("SELECT PersonId, pID, confirmFlag FROM Table4 WHERE PIndex = %1").arg(face)),
              (QList<QVariantList>{{7, 7, 1}}));
}

// Equal ids return that id, and a first id of 0 returns 0. A person without faces gives -1 in
// either argument position. The one real face must keep -101 through all four calls.
TEST_F(MergeClusterAlgo, NothingToDo)
{
    const int face = addFace(faceOf(1, 0), -101);
    EXPECT_EQ(bridge->mergeClusterAlgo(db(), -101, -101), -101);
    EXPECT_EQ(bridge->mergeClusterAlgo(db(), 0, -101), 0);
    // A person without a face: nothing changes.
    EXPECT_EQ(bridge->mergeClusterAlgo(db(), -101, 7), -1);
    EXPECT_EQ(bridge->mergeClusterAlgo(db(), 7, -101), -1);
    EXPECT_EQ(personOf(face), -101);
}

TEST_F(MergeClusterAlgo, AFailedCommitIsRolledBackAndReported)
{
    const std::vector<int> small = addGroup(1, 2, 4, 4, 1);
    const std::vector<int> large = addGroup(1, 2, 9, 9, 1);
    setName(9, QStringLiteral("Cid"));
    failCommitsAfterTable4Updates();
    // The rows are already updated when the commit fails. A merge that went through would have
    // moved the faces of 9 to 4 and the name Cid with them, so finding both still under 9 shows
    // that the rollback ran.
    EXPECT_EQ(bridge->mergeClusterAlgo(db(), 9, 4), -1);
    EXPECT_TRUE(noOpenTransaction());
    for (int pindex : large)
        EXPECT_EQ(personOf(pindex), 9);
    EXPECT_EQ(rows(QStringLiteral("SELECT PersonId, Name FROM Table7")), (QList<QVariantList>{{9, "Cid"}}));
}

TEST_F(MergeClusterAlgo, AFailedBeginLeavesTheCallersTransactionAlone)
{
    const int face = addFace(faceOf(1, 0), -101);
    addFace(faceOf(1, 1), -102);
    // SQLite does not nest transactions, so the BEGIN inside the merge fails while this one is
    // open. The merge may then only return -1: a rollback at that point would end the caller's
    // transaction and lose the row for person 30, which serves as the witness.
    exec(QStringLiteral("BEGIN"));
    setName(30, QStringLiteral("Kept"));
    EXPECT_EQ(bridge->mergeClusterAlgo(db(), -101, -102), -1);
    EXPECT_EQ(personOf(face), -101);
    exec(QStringLiteral("COMMIT"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = 30")).toString(),
              QStringLiteral("Kept"));
}

using MergeCluster = ClusterBed;

TEST_F(MergeCluster, SimilarClustersMergeWithTheirNamesLogAndKernelData)
{
    // Person 1 in three clusters (one named), person 2 in two, person 3 alone.
    const std::vector<int> p1a = addCluster(1, 4, 7);
    const std::vector<int> p1b = addCluster(1, 3, 9);
    const std::vector<int> p1c = addCluster(1, 2, 11);
    const std::vector<int> p2a = addCluster(2, 3, 8);
    const std::vector<int> p2b = addCluster(2, 2, 12);
    const std::vector<int> p3 = addCluster(3, 3, 15);
    // The name sits on a cluster that will vanish, so it has to move to 7 during the merge.
    setName(9, QStringLiteral("Ann"));
    // An earlier rename that pointed at 12.
    exec(QStringLiteral("INSERT INTO Table8 VALUES (20, 'Old', 12, '')"));

    int flag = 1;  // one set: every cluster against every other
    int outA[32];
    int outB[32];
    // The flag works both ways: it goes in as 1 and comes back as the number of merged pairs.
    // Clusters 7, 9 and 11 give two pairs, 8 and 12 give one, and 15 matches nothing, hence 3.
    EXPECT_EQ(bridge->mergeCluster(db(), 0, 6, &flag, outA, outB, 0.5f, 1000), 0);
    ASSERT_EQ(flag, 3);
    EXPECT_EQ(Pairs({{outA[0], outB[0]}, {outA[1], outB[1]}, {outA[2], outB[2]}}), Pairs({{7, 9}, {7, 11}, {8, 12}}));

    for (const auto* group : {&p1a, &p1b, &p1c})
        for (int pindex : *group)
            EXPECT_EQ(personOf(pindex), 7);
    for (const auto* group : {&p2a, &p2b})
        for (int pindex : *group)
            EXPECT_EQ(personOf(pindex), 8);
    for (int pindex : p3)
        EXPECT_EQ(personOf(pindex), 15);
    EXPECT_EQ(rows(QStringLiteral("SELECT PersonId, Name FROM Table7")), (QList<QVariantList>{{7, "Ann"}}));

    // Every vanished id is logged with the survivor's name as it stood when
    // its pair merged; the older row now points at the survivor.
    const std::map<int, LogRow> expected = {
        {9, {QStringLiteral("Ann"), 7, QStringLiteral("")}},
        {11, {QStringLiteral(""), 7, QStringLiteral("Ann")}},
        {12, {QStringLiteral(""), 8, QStringLiteral("")}},
        {20, {QStringLiteral("Old"), 8, QStringLiteral("")}},
    };
    // The pairs are merged in order, which shows in the last column. When 9 goes into 7, 7 has no
    // name yet, so the text is empty; by the time 11 follows, 7 has taken over Ann.
    EXPECT_EQ(log(), expected);

    // Kernel data went to the smaller ids, and the faces name them.
    for (int gone : {9, 11, 12})
        EXPECT_FALSE(hasKernelData(gone)) << gone;
    for (int kept : {7, 8, 15})
        EXPECT_TRUE(hasKernelData(kept)) << kept;
    EXPECT_EQ(rows(QStringLiteral("SELECT DISTINCT pID FROM Table4 WHERE PIndex != 0 ORDER BY pID")),
              (QList<QVariantList>{{7}, {8}, {15}}));

    // Nothing similar is left.
    flag = 1;
    // The flag was reset because the first call left 3 in it. Three clusters remain, 7, 8 and 15,
    // one for each person.
    EXPECT_EQ(bridge->mergeCluster(db(), 0, 3, &flag, outA, outB, 0.5f, 1000), 0);
    EXPECT_EQ(flag, 0);
}

TEST_F(MergeCluster, ALogLimitBelowBothIdsWritesNoRowButRenames)
{
    addCluster(2, 3, 8);
    addCluster(2, 2, 12);
    exec(QStringLiteral("INSERT INTO Table8 VALUES (20, 'Old', 12, '')"));
    setName(8, QStringLiteral("Bob"));
    int flag = 1;
    int outA[4];
    int outB[4];
    // The last argument limits the ids that get a log row. With 5, below both 8 and 12, the
    // vanished 12 is not logged, but the older row for 20 still moves from 12 to 8 and takes the
    // survivor's name Bob.
    EXPECT_EQ(bridge->mergeCluster(db(), 0, 2, &flag, outA, outB, 0.5f, 5), 0);
    EXPECT_EQ(flag, 1);
    const std::map<int, LogRow> expected = {{20, {QStringLiteral("Old"), 8, QStringLiteral("Bob")}}};
    EXPECT_EQ(log(), expected);
}

TEST_F(MergeCluster, NoPairNoHandle)
{
    addCluster(1, 3, 7);
    addCluster(2, 3, 8);
    exec(QStringLiteral("INSERT INTO Table8 VALUES (20, 'Old', 8, '')"));
    int flag = 1;
    int outA[4];
    int outB[4];
    EXPECT_EQ(bridge->mergeCluster(db(), 0, 2, &flag, outA, outB, 0.5f, 1000), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(count(QStringLiteral("Table8")), 1);

    // Without clusters operation 9 refuses: an engine failure.
    exec(QStringLiteral("UPDATE Table4 SET pID = 0"));
    // The previous call wrote 0 here, so the input value has to be set again before each call.
    flag = 1;
    EXPECT_EQ(bridge->mergeCluster(db(), 0, 2, &flag, outA, outB, 0.5f, 1000), -3);

    // A bridge built without a mode returns 0 and leaves the flag at the caller's 1. A result of 0
    // therefore does not by itself mean that the flag holds a pair count.
    QImageAlgo_wrapped none;
    flag = 1;
    EXPECT_EQ(none.mergeCluster(db(), 0, 2, &flag, outA, outB, 0.5f, 1000), 0);
    EXPECT_EQ(flag, 1);
}
