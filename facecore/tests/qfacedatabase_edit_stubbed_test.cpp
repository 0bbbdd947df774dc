// The face store's matching, naming, merging and deleting over the stub
// engines, on a real database file. The stub recognition engine records the
// operations the drivers issue and can write through the connection it is
// handed, or fail, to show what a rollback covers.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QFile>
#include <QMutexLocker>
#include <QSqlQuery>

#include "edit_fixture.h"
#include "facecore/qimagealgo_wrapped.h"
#include "stub_engines.h"

namespace {

// Runs the store on a real file while the stub engines script the answers and record the
// operations. The stubs are shared state outside the fixture, so they are reset again after the
// base class has torn down. SetUp clears the recorded calls once the store is open, which leaves a
// test with its own calls only.
class EditTest : public EditStoreTest {
protected:
    void resetEngines() override { stub::reset(); }
    void SetUp() override
    {
        EditStoreTest::SetUp();
        open();
        stub::calls().clear();
    }
    void TearDown() override
    {
        EditStoreTest::TearDown();
        stub::reset();
    }
    stub::RecognitionOpsScript& ops() { return stub::recognitionOps(); }
    QFaceDataBase& db() { return *store; }

    // A feature record for the stub's operation 8 and an image to find it in.
    void scriptFeatures()
    {
        // Both eyes, at (20, 20) and (40, 20), lie inside the 60 x 60 face rectangle at (10, 10)
        // that the recognition test uses.
        stub::eyeLocator().eyes = EyePair{20, 20, 40, 20};
        stub::recognition().record.norm1 = 1.0f;
    }
    // The stub's operation 18 answers with these matches.
    void scriptMatches(std::vector<int32_t> ids, std::vector<float> scores)
    {
        // Ids and scores belong together by position, best match first: {3, 4} with {0.20, 0.12}
        // means that 3 scored 0.20.
        ops().matchIds = ids;
        ops().matchScores = scores;
    }
};

// ------------------------------------------------------------------ matching

TEST_F(EditTest, NamedPersonsAreEveryNameButTheUntitledPrefix)
{
    // Only the exact prefix "Untitled:" takes a person off the candidate list. The lower-case
    // spelling, the empty name and the NULL name all stay, so five rows give the four candidates
    // 3, 4, 6 and 8.
    name(3, QStringLiteral("Alice"));
    name(4, QStringLiteral("untitled:lower case counts"));
    name(5, QStringLiteral("Untitled:5"));
    name(6, QStringLiteral(""));
    name(8, QVariant(QVariant::String));  // NULL
    face(1, "a.jpg", 3, true, 1);
    QList<int> out;
    scriptMatches({3, 6}, {0.5f, 0.2f});
    EXPECT_TRUE(db().nearestMatches(3, out));
    // The answer has five places whatever the engine finds: two matches fill the first two and -1
    // fills the rest. The group asked about is a candidate itself and may come back as its own
    // match.
    EXPECT_EQ(out, (QList<int>{3, 6, -1, -1, -1}));
    EXPECT_EQ(ops().lastCandidates, (std::vector<int32_t>{3, 4, 6, 8}));
    EXPECT_EQ(ops().values[FR_CFG_CLUSTER_ID], 3);
    EXPECT_EQ(ops().values[FR_CFG_MATCH_COUNT], 5);
    EXPECT_EQ(ops().threshold, QFaceDataBase::kNearestThreshold);
    EXPECT_EQ(QFaceDataBase::kNearestThreshold, 0.08f);

    // A failed match: false, out empty, the code as it was.
    ops().process[FR_OP_FR_FROM_CLUSTER_ID] = ENGINE_ERR_QUERY_FAILED;
    // The list still holds the five entries of the call before, so finding it empty shows that a
    // failed match clears it and does not leave old ids behind.
    EXPECT_FALSE(db().nearestMatches(3, out));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(db().lasterror(), 7);

    // Nobody named: five -1 without an engine call.
    exec(QStringLiteral("DELETE FROM Table7 WHERE PersonId != 5"));
    // Forget the operations of the earlier calls, so that the empty list below speaks for this
    // call alone.
    ops().operations.clear();
    EXPECT_TRUE(db().nearestMatches(3, out));
    EXPECT_EQ(out, (QList<int>{-1, -1, -1, -1, -1}));
    EXPECT_TRUE(ops().operations.empty());
}

TEST_F(EditTest, ConfidenceLevelsAndRecognitionThreshold)
{
    // Both lower bounds are inclusive: 0.15 is already level 1 and 0.1499 is not, 0.10 is level 0
    // and 0.0999 is -1. A score of 0.059 equals the recognition threshold and is still level -1,
    // so a match can be reported without reaching a confident level.
    const struct {
        float score;
        int level;
    } levels[] = {{0.15f, 1}, {0.9f, 1}, {0.1499f, 0}, {0.10f, 0}, {0.0999f, -1}, {0.059f, -1}, {-1.0f, -1}};
    for (const auto& l : levels)
        EXPECT_EQ(QFaceDataBase::confidenceLevel(l.score), l.level) << l.score;
    EXPECT_EQ(QFaceDataBase::kRecognitionThreshold, 0.059f);

    name(3, QStringLiteral("Alice"));
    name(4, QStringLiteral("Bob"));
    name(5, QStringLiteral("Carol"));
    scriptFeatures();
    // One score for each level, all above the 0.059 threshold: 0.20 gives 1, 0.12 gives 0 and 0.07
    // gives -1. The flags read back below follow in that order.
    scriptMatches({3, 4, 5}, {0.20f, 0.12f, 0.07f});
    // ARGB32 has four bytes per pixel, not the 24 bits of an engine frame, so any conversion has
    // to happen on a copy. The second QImage is there to compare the pixels afterwards.
    QImage image = greyImage(100, 100).convertToFormat(QImage::Format_ARGB32);
    const QImage before = image;
    QList<QFaceInfo> faces{QFaceInfo(image, QRect(10, 10, 60, 60))};
    db().recognizeFace(image, faces);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);  // the caller's image is left alone
    EXPECT_EQ(image, before);
    EXPECT_EQ(ops().threshold, QFaceDataBase::kRecognitionThreshold);
    EXPECT_EQ(faces[0].clusterId(), 3);
    EXPECT_EQ(faces[0].faceName(), QStringLiteral("Alice"));
    // The face's own flag is the level of its best match, here 0.20 and so 1. The flags of the
    // other matches are kept beside their ids in the nearest-match list.
    EXPECT_EQ(faces[0].confirmFlag(), 1);
    QList<int> ids;
    QList<int> flags;
    faces[0].getNearestMatchAndConfigFlag(ids, flags);
    EXPECT_EQ(ids, (QList<int>{3, 4, 5, -1, -1}));
    EXPECT_EQ(flags, (QList<int>{1, 0, -1, -1, -1}));

    // A probable best (0.12) confirms 0; a face without eyes stays as it was
    // (code 5) while the next is recognised; no match gives -1 everywhere.
    scriptMatches({4}, {0.12f});
    QList<QFaceInfo> two{QFaceInfo(image, QRect(10, 10, 60, 60)), QFaceInfo(image, QRect(10, 10, 60, 60))};
    int calls = 0;
    // The second hook call falls into the second face. It empties the scripted matches before the
    // stub answers, so the first face still gets 4 and the second finds nobody.
    ops().hook = [&](int32_t, void*) {
        ++calls;
        if (calls == 2)
            ops().matchIds.clear();
        return ENGINE_OK;
    };
    db().recognizeFace(image, two);
    EXPECT_EQ(two[0].clusterId(), 4);
    EXPECT_EQ(two[0].confirmFlag(), 0);
    EXPECT_EQ(two[1].clusterId(), -1);
    EXPECT_EQ(two[1].confirmFlag(), -1);
    two[1].getNearestMatchAndConfigFlag(ids, flags);
    EXPECT_EQ(ids, (QList<int>{-1, -1, -1, -1, -1}));
    EXPECT_EQ(flags, (QList<int>{-1, -1, -1, -1, -1}));

    stub::eyeLocator().eyesFound = false;
    QList<QFaceInfo> noEyes{QFaceInfo(image, QRect(10, 10, 60, 60))};
    db().recognizeFace(image, noEyes);
    EXPECT_EQ(db().lasterror(), 5);
    EXPECT_EQ(noEyes[0].clusterId(), -1);
    noEyes[0].getNearestMatchAndConfigFlag(ids, flags);
    // An empty list means that the face was never matched, because it had no features. A face that
    // was matched without success has five entries of -1 instead, as above.
    EXPECT_TRUE(ids.isEmpty());
}

TEST_F(EditTest, MatchingWithoutMemoryOrDatabaseFile)
{
    name(3, QStringLiteral("Alice"));
    QList<int> out{42};
    // The five scores, the five ids, then the named-person list.
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        // The code is cleared in every round, so the 1 read below must come from this round's
        // failed allocation and not from the one before.
        db().setFaceDatabaseError(0);
        TKF_TestFailAllocation(failing, 0);
        EXPECT_FALSE(db().nearestMatches(3, out));
        EXPECT_EQ(db().lasterror(), 1);
        TKF_TestReset();
    }
    // All three allocations come before the engine call, so no failing round may have recorded an
    // operation.
    EXPECT_TRUE(ops().operations.empty());

    QFile::remove(path);
    out = {42};
    EXPECT_FALSE(db().nearestMatches(3, out));
    // With the database file gone the call returns before it touches the list, and 42 stays. This
    // differs from a match that fails in the engine, which empties the list.
    EXPECT_EQ(out, QList<int>{42});
    EXPECT_EQ(db().lasterror(), 2);
    db().setFaceDatabaseError(0);
    int newId = 0;
    EXPECT_FALSE(db().deleteFileEntry(QStringLiteral("a.jpg")));
    EXPECT_FALSE(db().deleteFaceEntry(QStringLiteral("a.jpg"), 3));
    EXPECT_FALSE(db().deleteCluster(3));
    EXPECT_FALSE(db().setNameForCluster(QStringLiteral("a.jpg"), 3, QRect(10, 10, 40, 40), QStringLiteral("X"), &newId));
    // A missing file makes a merge return 0, the same value as having nothing to merge, not the -1
    // of a merge that failed and was rolled back. A caller has to look at the code to tell the two
    // apart.
    EXPECT_EQ(db().mergeCluster(3, 4), 0);
    EXPECT_EQ(db().lasterror(), 2);
}

// ------------------------------------------------------------------ refusals and transactions

TEST_F(EditTest, PersonIdsZeroAndMinusOneAreRefusedWithNoChange)
{
    // Person id 0 really has a face here, in the source and at the rectangle used below. The
    // refusal of 0 is therefore a rule about the id and not a search that found nothing.
    face(1, "a.jpg", 0, true);
    face(2, "b.jpg", -101, true);
    const QList<QVariantList> before = dump();
    for (int id : {0, -1}) {
        SCOPED_TRACE(id);
        // An arbitrary value that must survive: a refused call may not write to the caller's new
        // id.
        int newId = 12345;
        EXPECT_FALSE(db().setNameForCluster(id, QStringLiteral("X")));
        EXPECT_FALSE(db().setNameForCluster(QStringLiteral("a.jpg"), id, QRect(10, 10, 40, 40), QStringLiteral("X"),
                                            &newId));
        EXPECT_EQ(newId, 12345);
        EXPECT_EQ(db().mergeCluster(id, -101), 0);
        EXPECT_EQ(db().mergeCluster(-101, id), 0);
        EXPECT_FALSE(db().deleteCluster(id));
        EXPECT_FALSE(db().deleteFaceEntry(QStringLiteral("a.jpg"), id));
    }
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(ops().operations.empty());
}

TEST_F(EditTest, AFailedDriverRollsBackItsOwnSqlToo)
{
    face(1, "a.jpg", 7, true, 1, 7);
    face(2, "b.jpg", 7, true, 1, 7);
    name(7, QStringLiteral("Seven"));
    kernel(7);
    const QList<QVariantList> before = dump();
    // The engine writes through the connection it was handed, then fails.
    ops().hook = [](int32_t, void* connection) {
        // This is the connection the driver itself works on, so the row lands inside the driver's
        // open transaction. The rollback has to remove it together with the driver's own
        // statements.
        QSqlQuery query(*static_cast<QSqlDatabase*>(connection));
        query.exec(QStringLiteral("INSERT INTO Table5 (chunk, Data) VALUES (1, x'02')"));
        return OstrelStatus(ENGINE_ERR_QUERY_FAILED);
    };
    EXPECT_FALSE(db().deleteCluster(7));
    EXPECT_EQ(db().lasterror(), 4);
    EXPECT_FALSE(db().deleteFileEntry(QStringLiteral("a.jpg")));
    EXPECT_EQ(db().mergeCluster(7, -101), 0);  // no face in -101: nothing to merge
    // With a face in -101 the same merge now gets as far as the engine, fails there and returns -1
    // where it returned 0 before.
    face(3, "c.jpg", -101, true, -1);
    // The added face makes the first snapshot useless for this step, so a second one is taken. The
    // face is removed again further down to compare with the first.
    const QList<QVariantList> withThird = dump();
    EXPECT_EQ(db().mergeCluster(7, -101), -1);
    EXPECT_EQ(dump(), withThird);
    exec(QStringLiteral("DELETE FROM Table4 WHERE PIndex = 3"));
    exec(QStringLiteral("DELETE FROM Table3 WHERE PIndex = 3"));
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(noOpenTransaction());
}

TEST_F(EditTest, AFailedCommitRollsBackAndLeavesNoTransactionOpen)
{
    face(1, "a.jpg", 7, true, 1, 7);
    face(2, "b.jpg", 7, true, 1, 7);
    face(3, "a.jpg", -101, true, 1);
    face(4, "c.jpg", -102, true, 1);
    name(7, QStringLiteral("Seven"));
    kernel(7);
    const QList<QVariantList> before = dump();

    // A second connection holding a read lock keeps every commit from writing
    // (with the rollback journal; the write-ahead log lets readers be).
    exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
    {
        // The connection and its query live in a block of their own. Qt wants no open handle or
        // query left when removeDatabase is called for the name, which happens right after the
        // block.
        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName + "-reader");
        reader.setDatabaseName(path);
        ASSERT_TRUE(reader.open());
        QSqlQuery lock(reader);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN")));
        // In SQLite a plain BEGIN takes no lock yet; the first read does. The open transaction
        // then holds that read lock until the ROLLBACK after the loop.
        ASSERT_TRUE(lock.exec(QStringLiteral("SELECT COUNT(*) FROM Table4")) && lock.next());

        const struct {
            const char* name;
            std::function<bool()> call;
            // The code expected afterwards. Every case starts with the code set to 1, so 4 shows
            // that the call recorded a database error, and 1 shows the starting value still in
            // place.
            int code;
        } cases[] = {
            {"mergeCluster", [&] { return db().mergeCluster(-101, -102) != -1; }, 4},
            {"deleteFileEntry", [&] { return db().deleteFileEntry(QStringLiteral("a.jpg")); }, 4},
            {"deleteCluster", [&] { return db().deleteCluster(7); }, 4},
            {"deleteFaceEntry", [&] { return db().deleteFaceEntry(QStringLiteral("b.jpg"), 7); }, 1},
            {"naming one face",
             [&] {
                 int newId = 0;
                 return db().setNameForCluster(QStringLiteral("a.jpg"), 7, QRect(10, 10, 40, 40), QStringLiteral("N"),
                                               &newId);
             },
             1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            db().setFaceDatabaseError(1);
            EXPECT_FALSE(c.call());
            EXPECT_EQ(db().lasterror(), c.code);
            // SQLite keeps a transaction open when its commit is refused because the file is busy.
            // Without an explicit rollback the next edit on this connection could not begin.
            EXPECT_TRUE(noOpenTransaction());
        }
        lock.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase(connectionName + "-reader");
    EXPECT_EQ(dump(), before);
}

TEST_F(EditTest, AFailedBeginLeavesTheCallersTransactionAlone)
{
    face(1, "a.jpg", 7, true, 1, 7);
    // SQLite does not nest transactions, so the begin inside each edit fails while this one is
    // open. The edit has to give up without a rollback, which would end the caller's transaction.
    exec(QStringLiteral("Begin Transaction"));
    exec(QStringLiteral("INSERT INTO Table8 (OldClusterId, NewClusterId) VALUES (1, 2)"));
    EXPECT_FALSE(db().deleteCluster(7));
    EXPECT_FALSE(db().deleteFileEntry(QStringLiteral("a.jpg")));
    // Merging a group with itself changes nothing and needs no transaction, so it answers 7 even
    // here.
    EXPECT_EQ(db().mergeCluster(7, 7), 7);
    exec(QStringLiteral("Commit Transaction"));
    // The caller's row is there after the commit, so neither refused edit rolled it back or
    // emptied the change log.
    EXPECT_EQ(count(QStringLiteral("Table8")), 1);
    EXPECT_EQ(t4("PersonId", 1).toInt(), 7);
}

TEST_F(EditTest, FailedEditsRollBackWithoutTakingAnotherThreadsWritesAlong)
{
    face(1, "a.jpg", 7, true, 1, 7);
    face(2, "b.jpg", 7, true, 1, 7);
    face(3, "c.jpg", -101, true, 1);
    face(4, "d.jpg", -102, true, 1);
    kernel(7);
    kernel(-101);
    // No edit touches this table. A row missing from it at the end can only have been lost in an
    // edit's rollback.
    exec(QStringLiteral("CREATE TABLE side (n INTEGER)"));
    const QList<QVariantList> before = dump();

    // While an edit's transaction is open, its engine operation asks the
    // writer thread for a row and gives it a while, then fails. Under the
    // store's lock the writer can only write once the edit has rolled back;
    // an edit without the lock would take the row into its transaction and
    // roll it back with its own work.
    std::mutex m;
    std::condition_variable cv;
    int requested = 0;
    int written = 0;
    bool finished = false;
    ops().hook = [&](int32_t, void*) {
        std::unique_lock<std::mutex> guard(m);
        // The request number serves as a ticket: round 3 is answered once three rows have been
        // written.
        const int round = ++requested;
        cv.notify_all();
        // The wait must have a limit. The edit holds the store's lock while its hook waits here,
        // and the writer needs that lock to deliver, so waiting without end would be a deadlock.
        // With the lock in place the wait is expected to run out, and the row follows after the
        // rollback.
        cv.wait_for(guard, std::chrono::milliseconds(50), [&] { return written >= round; });
        return OstrelStatus(ENGINE_ERR_QUERY_FAILED);
    };
    std::thread writer([&] {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(m);
                cv.wait(guard, [&] { return finished || requested > written; });
                // When finished is set while a row is still owed, the writer goes on and writes it
                // first. It leaves only when every request has been answered.
                if (requested == written)
                    return;
            }
            {
                // The mutex m was released at the end of the block above. Holding it while waiting
                // for the store's lock would block the hook, which has the store's lock and needs
                // m to return from its wait.
                QMutexLocker locker(store->lock());
                QSqlQuery insert(store->getDataBase());
                EXPECT_TRUE(insert.exec(QStringLiteral("INSERT INTO side VALUES (1)")));
            }
            std::lock_guard<std::mutex> guard(m);
            ++written;
            cv.notify_all();
        }
    });

    const struct {
        const char* name;
        std::function<bool()> edit;
    } edits[] = {
        {"naming one face", [&] {
             return db().setNameForCluster(QStringLiteral("a.jpg"), 7, QRect(10, 10, 40, 40), QStringLiteral("N"),
                                           nullptr);
         }},
        {"merging", [&] { return db().mergeCluster(-101, -102) != -1; }},
        {"deleting a source", [&] { return db().deleteFileEntry(QStringLiteral("c.jpg")); }},
        {"deleting a group's faces of a source", [&] { return db().deleteFaceEntry(QStringLiteral("c.jpg"), -101); }},
        {"deleting a group", [&] { return db().deleteCluster(7); }},
    };
    // The second round starts from whatever the first left behind. An edit that was not fully
    // undone would change what the next round finds, or show in the final dump.
    constexpr int kRounds = 2;
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& e : edits) {
            SCOPED_TRACE(e.name);
            EXPECT_FALSE(e.edit());
        }
    }
    {
        std::lock_guard<std::mutex> guard(m);
        // Set under the mutex, so that the writer cannot check its condition, miss the change and
        // then sleep through the notification.
        finished = true;
        cv.notify_all();
    }
    // After the join the counters can be read without the mutex, and the mutex and condition
    // variable can safely go out of scope.
    writer.join();
    // The hook captures locals of this test by reference, so it must not outlive them in the
    // shared stub.
    ops().hook = nullptr;

    // Five edits in two rounds make 10 requests, and each request must leave one row.
    const int editsRun = int(sizeof edits / sizeof edits[0]) * kRounds;
    EXPECT_EQ(requested, editsRun) << "every edit reached its engine operation";
    EXPECT_EQ(count(QStringLiteral("side")), editsRun) << "every row of the writer survives";
    exec(QStringLiteral("DELETE FROM side"));
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(noOpenTransaction());
}

// ------------------------------------------------------------------ merging

TEST_F(EditTest, MergeTwoSingleFaceGroupsIntoANewPositiveGroup)
{
    face(1, "a.jpg", -101, true, -1);
    face(2, "b.jpg", -105, true, -1);
    name(-101, QStringLiteral("Ann"), 1);
    kernel(-101);
    // The new group is the second id without its sign, which in these tests is also the larger
    // number: -101 and -105 become 105, and further down -106 and -107 become 107.
    EXPECT_EQ(db().mergeCluster(-101, -105), 105);
    for (int p : {1, 2}) {
        EXPECT_EQ(t4("PersonId", p).toInt(), 105);
        EXPECT_EQ(t4("confirmFlag", p).toInt(), 1);
        EXPECT_EQ(t4("UserConfirmedFlag", p).toInt(), 1);
        EXPECT_EQ(t4("pID", p).toInt(), 105);  // covered by the new kernel data
    }
    EXPECT_EQ(nameOf(105).toString(), QStringLiteral("Ann"));
    // Only one of the groups had a name, so its row moves to the new id as a whole and keeps
    // representative 1. When both have names, as below, the representative is reset to -1.
    EXPECT_EQ(scalar(QStringLiteral("SELECT RepIndex FROM Table7 WHERE PersonId = 105")).toInt(), 1);
    EXPECT_FALSE(hasName(-101));
    // Both old groups' data deleted, then the pass builds 105 from both faces.
    EXPECT_EQ(ops().operations, (std::vector<int32_t>{20, 20, 10}));
    // The build gets both faces, the one from each old group, which is why both carry pID 105
    // above.
    EXPECT_EQ(ops().lastList, (std::vector<int32_t>{1, 2}));

    // Both named: b's non-empty name wins, with no representative.
    face(3, "c.jpg", -106, true);
    face(4, "d.jpg", -107, true);
    name(-106, QStringLiteral("Old"), 3);
    name(-107, QStringLiteral("New"), 4);
    EXPECT_EQ(db().mergeCluster(-106, -107), 107);
    EXPECT_EQ(nameOf(107).toString(), QStringLiteral("New"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT RepIndex FROM Table7 WHERE PersonId = 107")).toInt(), -1);
    EXPECT_FALSE(hasName(-106) || hasName(-107));
}

TEST_F(EditTest, MergeASingleFaceGroupIntoAPositiveGroupInEitherOrder)
{
    for (bool negativeFirst : {true, false}) {
        SCOPED_TRACE(negativeFirst);
        exec(QStringLiteral("DELETE FROM Table3"));
        // Row 0 is the marker row that readers of the store require, so clearing between the
        // rounds leaves it in place.
        exec(QStringLiteral("DELETE FROM Table4 WHERE PIndex != 0"));
        exec(QStringLiteral("DELETE FROM Table7"));
        ops().operations.clear();
        face(1, "a.jpg", 7, true, 1, 7);
        face(2, "b.jpg", 7, true, 1, 7);
        face(3, "c.jpg", -101, true, -1, 0);
        name(-101, QStringLiteral("Solo"));
        kernel(7);
        EXPECT_EQ(negativeFirst ? db().mergeCluster(-101, 7) : db().mergeCluster(7, -101), 7);
        EXPECT_EQ(t4("PersonId", 3).toInt(), 7);
        EXPECT_EQ(t4("pID", 3).toInt(), 7);
        EXPECT_EQ(t4("UserConfirmedFlag", 3).toInt(), 1);
        EXPECT_EQ(nameOf(7).toString(), QStringLiteral("Solo"));  // re-keyed: 7 had no name
        EXPECT_FALSE(hasName(-101));
        // Operation 20 removes the data of the old group -101, then 21 runs for face 3 and group
        // 7, as the two values show. Group 7's existing data are extended by one face and not
        // built anew with operation 10.
        EXPECT_EQ(ops().operations, (std::vector<int32_t>{20, 21}));
        EXPECT_EQ(ops().values[FR_CFG_FACE_PINDEX], 3);
        EXPECT_EQ(ops().values[FR_CFG_CLUSTER_ID], 7);
    }
}

TEST_F(EditTest, MergeTwoPositiveGroupsKeepsTheSmallerIdAndItsName)
{
    const struct {
        // An invalid QVariant creates no name row, which is a different case from a row with an
        // empty name. In both, the name of 12 is taken over; a non-empty name of 7 stays.
        QVariant name7;  // invalid: no row
        QVariant name12;
        QString expected;
    } cases[] = {
        {QStringLiteral("Seven"), QStringLiteral("Twelve"), QStringLiteral("Seven")},
        {QStringLiteral(""), QStringLiteral("Twelve"), QStringLiteral("Twelve")},
        {QVariant(), QStringLiteral("Twelve"), QStringLiteral("Twelve")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        exec(QStringLiteral("DELETE FROM Table3"));
        exec(QStringLiteral("DELETE FROM Table4 WHERE PIndex != 0"));
        exec(QStringLiteral("DELETE FROM Table5"));
        exec(QStringLiteral("DELETE FROM Table7"));
        ops().operations.clear();
        face(1, "a.jpg", 7, true, 1, 7);
        face(2, "b.jpg", 12, true, 1, 12);
        face(3, "c.jpg", 12, true, 1, 12);
        kernel(7);
        kernel(12);
        if (c.name7.isValid())
            name(7, c.name7);
        name(12, c.name12);
        // The larger id is passed first on purpose. The result is still 7, and the engine is told
        // to merge 7 with 12, so the order of the arguments does not matter for two positive
        // groups.
        EXPECT_EQ(db().mergeCluster(12, 7), 7);
        EXPECT_EQ(nameOf(7).toString(), c.expected);
        EXPECT_FALSE(hasName(12));
        EXPECT_EQ(t4("PersonId", 3).toInt(), 7);
        // One operation merges the data of both groups, with no separate deletion of 12's data.
        EXPECT_EQ(ops().operations, std::vector<int32_t>{16});
        EXPECT_EQ(ops().values[FR_CFG_MANUAL_MERGE_A], 7);
        EXPECT_EQ(ops().values[FR_CFG_MANUAL_MERGE_B], 12);
    }
    // Nothing to merge, and a group merged with itself.
    EXPECT_EQ(db().mergeCluster(7, 99), 0);
    EXPECT_EQ(db().mergeCluster(7, 7), 7);
}

TEST_F(EditTest, PersonIdsWithoutFacesCannotBeNamedOrMerged)
{
    face(1, "a.jpg", 7, true, 1, 7);
    face(2, "b.jpg", -101, true);
    kernel(7);
    face(3, "c.jpg", 9, true, 1, 9);
    exec(QStringLiteral("DELETE FROM Table3 WHERE PIndex = 3"));
    exec(QStringLiteral("UPDATE Table4 SET PersonId = NULL, pID = -1 WHERE PIndex = 3"));  // 9's face deleted
    const QList<QVariantList> before = dump();
    // Three ways to have no faces: 99 and -150 were never used, and 9 has only a row whose person
    // id was set to NULL by a deletion.
    for (int id : {99, -150, 9}) {
        SCOPED_TRACE(id);
        db().setFaceDatabaseError(0);
        EXPECT_FALSE(db().setNameForCluster(id, QStringLiteral("Ghost")));
        // Group 7 merged with itself gives 7, but an id without faces gives 0. The check for faces
        // therefore counts even when both ids are equal.
        EXPECT_EQ(db().mergeCluster(id, id), 0);
        EXPECT_EQ(db().mergeCluster(id, 7), 0);
        EXPECT_EQ(db().mergeCluster(-101, id), 0);
        EXPECT_EQ(db().lasterror(), 7);  // no code: nothing failed
    }
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(ops().operations.empty());
}

TEST_F(EditTest, AFailedMoveOfTheFacesRollsTheMergeBack)
{
    const struct {
        const char* name;
        int a, b;
    } cases[] = {
        {"two single-face groups", -101, -102},
        {"single-face into positive", -101, 7},
        {"two positive groups", 7, 12},
    };
    face(1, "a.jpg", 7, true, 1, 7);
    face(2, "b.jpg", 7, true, 1, 7);
    face(3, "c.jpg", -101, true);
    face(4, "d.jpg", -102, true);
    face(5, "e.jpg", 12, true, 1, 12);
    name(7, QStringLiteral("Seven"));
    name(-101, QStringLiteral("Ann"));
    name(12, QStringLiteral("Twelve"));
    kernel(7);
    kernel(-101);
    kernel(12);
    // Moving faces from one group to another fails; nothing else does.
    exec(QStringLiteral("CREATE TRIGGER no_move BEFORE UPDATE OF PersonId ON Table4 "
                        "BEGIN SELECT RAISE(ABORT, 'no move'); END"));
    const QList<QVariantList> before = dump();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db().setFaceDatabaseError(0);
        EXPECT_EQ(db().mergeCluster(c.a, c.b), -1);
        EXPECT_EQ(db().lasterror(), 4);
        // A merge also touches names and kernel data. Comparing the whole dump after every case
        // shows that these come back along with the faces, and gives the next case an unchanged
        // start.
        EXPECT_EQ(dump(), before);
        EXPECT_TRUE(noOpenTransaction());
    }
}

// ------------------------------------------------------------------ naming

TEST_F(EditTest, NamingOneFaceOfAPositiveGroupMovesItIntoANewGroup)
{
    exec(QStringLiteral("UPDATE Table6 SET indexvalue = 130 WHERE indexno = 4"));
    face(1, "a.jpg", 7, true, 1, 7);
    face(2, "b.jpg", 7, true, 1, 7);
    name(7, QStringLiteral("Seven"));
    kernel(7);
    int newId = 0;
    EXPECT_TRUE(db().setNameForCluster(QStringLiteral("a.jpg"), 7, QRect(10, 10, 40, 40), QStringLiteral("Ann"), &newId));
    // A new single-face group takes counter 4 with a minus sign, here 130 and so -130. The counter
    // then moves on to 131, the number used by the next naming below.
    EXPECT_EQ(newId, -130);
    EXPECT_EQ(counter4(), 131);
    EXPECT_EQ(t4("PersonId", 1).toInt(), -130);
    EXPECT_EQ(t4("useForClustering", 1).toInt(), 0);
    EXPECT_EQ(t4("pID", 1).toInt(), 0);
    EXPECT_EQ(t4("confirmFlag", 1).toInt(), 1);
    EXPECT_EQ(nameOf(-130).toString(), QStringLiteral("Ann"));
    EXPECT_EQ(nameOf(7).toString(), QStringLiteral("Seven"));  // 7 keeps a face
    // 7's record rebuilt without face 1, then -130's data built.
    EXPECT_EQ(ops().operations, (std::vector<int32_t>{19, 10}));

    // Its last face leaves with an empty name: 7 loses its name row, and, with
    // no confirmed face left, its kernel data.
    ops().operations.clear();
    EXPECT_TRUE(db().setNameForCluster(QStringLiteral("b.jpg"), 7, QRect(10, 10, 40, 40), QString(""), &newId));
    EXPECT_EQ(newId, -131);
    EXPECT_FALSE(hasName(7));
    EXPECT_FALSE(hasName(-131));
    // An empty name leaves -131 without a name, and no data are built for it. The only operation
    // is the deletion for group 7.
    EXPECT_EQ(ops().operations, std::vector<int32_t>{20});
    EXPECT_EQ(ops().values[FR_CFG_CLUSTER_ID], 7);

    // Not found: false, nothing changed.
    const QList<QVariantList> before = dump();
    // The rectangle is one pixel wider than the stored 40 x 40. Source and group are right, so
    // this shows that the coordinates must match exactly.
    EXPECT_FALSE(db().setNameForCluster(QStringLiteral("a.jpg"), -130, QRect(10, 10, 41, 40), QStringLiteral("X"), &newId));
    EXPECT_EQ(dump(), before);
}

// A face taken away from a named two-face group with an empty name: the face
// that stays keeps the group's name; only the last face's leaving deletes it.
TEST_F(EditTest, TakingOneFaceAwayKeepsTheNameOfTheFaceThatStays)
{
    exec(QStringLiteral("UPDATE Table6 SET indexvalue = 130 WHERE indexno = 4"));
    face(1, "a.jpg", 7, true, 1, 7);
    face(2, "b.jpg", 7, true, 1, 7);
    name(7, QStringLiteral("Bo"));
    kernel(7);
    int newId = 0;
    EXPECT_TRUE(db().setNameForCluster(QStringLiteral("a.jpg"), 7, QRect(10, 10, 40, 40), QString(""), &newId));
    EXPECT_EQ(newId, -130);
    EXPECT_EQ(t4("PersonId", 2).toInt(), 7);
    EXPECT_EQ(nameOf(7).toString(), QStringLiteral("Bo"));
    EXPECT_FALSE(hasName(-130));

    EXPECT_TRUE(db().setNameForCluster(QStringLiteral("b.jpg"), 7, QRect(10, 10, 40, 40), QString(""), &newId));
    EXPECT_EQ(newId, -131);
    EXPECT_FALSE(hasName(7));
}

TEST_F(EditTest, NamingOneFaceWithoutWantingItsNewId)
{
    face(1, "a.jpg", 7, true, 1, 7);
    face(2, "b.jpg", 7, true, 1, 7);
    face(3, "c.jpg", -104, true);
    kernel(7);
    // A face that moves into a new group, and one that keeps its group.
    EXPECT_TRUE(db().setNameForCluster(QStringLiteral("a.jpg"), 7, QRect(10, 10, 40, 40), QStringLiteral("Ann"), nullptr));
    EXPECT_EQ(t4("PersonId", 1).toInt(), -101);
    EXPECT_TRUE(db().setNameForCluster(QStringLiteral("c.jpg"), -104, QRect(10, 10, 40, 40), QStringLiteral("Bo"), nullptr));
    EXPECT_EQ(nameOf(-104).toString(), QStringLiteral("Bo"));
}

TEST_F(EditTest, NamingTheFaceOfASingleFaceGroupAndStepNine)
{
    face(1, "a.jpg", -104, true);
    name(-104, QStringLiteral("Old"));
    int newId = 0;
    // An empty name removes the group's name; the group stays.
    EXPECT_TRUE(db().setNameForCluster(QStringLiteral("a.jpg"), -104, QRect(10, 10, 40, 40), QString(""), &newId));
    // The face already is a group of its own, so it is not moved. The id reported back is the old
    // one.
    EXPECT_EQ(newId, -104);
    EXPECT_EQ(t4("PersonId", 1).toInt(), -104);
    EXPECT_FALSE(hasName(-104));

    // A name another group has: both rows carry it until the caller merges.
    name(9, QStringLiteral("Bob"));
    EXPECT_TRUE(db().setNameForCluster(QStringLiteral("a.jpg"), -104, QRect(10, 10, 40, 40), QStringLiteral("Bob"), &newId));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table7 WHERE Name = 'Bob'")).toInt(), 2);
    EXPECT_EQ(t4("confirmFlag", 1).toInt(), 1);

    // The bookkeeping after the commit fails: the work stands, true, code 4.
    exec(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON Table7 BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    EXPECT_TRUE(db().setNameForCluster(QStringLiteral("a.jpg"), -104, QRect(10, 10, 40, 40), QString(""), &newId));
    EXPECT_EQ(db().lasterror(), 4);
    // The blocked statement is the one that removes the name row for an empty name, so the row
    // stays although the call returned true.
    EXPECT_TRUE(hasName(-104));
    EXPECT_TRUE(noOpenTransaction());
}

TEST_F(EditTest, NamingOneFaceWithANameASingleFaceGroupHolds)
{
    face(1, "a.jpg", -104, true, -1);
    face(2, "b.jpg", -120, true, -1);
    // The holder decides what gets confirmed. In the test before, the name belonged to the
    // positive id 9 and the named face was confirmed. Here it belongs to a single-face group, and
    // that group's face is confirmed instead.
    name(-120, QStringLiteral("Bob"));
    EXPECT_TRUE(db().setNameForCluster(QStringLiteral("a.jpg"), -104, QRect(10, 10, 40, 40), QStringLiteral("Bob"),
                                       nullptr));
    // The holder's group is confirmed; the named face is not, and no kernel
    // data are built for it.
    EXPECT_EQ(t4("confirmFlag", 2).toInt(), 1);
    EXPECT_EQ(t4("UserConfirmedFlag", 2).toInt(), 1);
    EXPECT_EQ(t4("confirmFlag", 1).toInt(), -1);
    EXPECT_EQ(t4("PersonId", 1).toInt(), -104);
    EXPECT_EQ(nameOf(-104).toString(), QStringLiteral("Bob"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table7 WHERE Name = 'Bob'")).toInt(), 2);
    EXPECT_TRUE(ops().operations.empty());
}

TEST_F(EditTest, NamingWholeGroupsAndFeaturelessFaces)
{
    face(1, "a.jpg", -101, false);  // no eyes found: no features
    EXPECT_TRUE(db().setNameForCluster(-101, QStringLiteral("Nobody")));
    EXPECT_EQ(nameOf(-101).toString(), QStringLiteral("Nobody"));
    EXPECT_EQ(t4("UserConfirmedFlag", 1).toInt(), 1);
    EXPECT_TRUE(ops().operations.empty());  // nothing to build

    face(2, "b.jpg", -102, true);
    EXPECT_TRUE(db().setNameForCluster(-102, QStringLiteral("Some")));
    EXPECT_EQ(ops().operations, std::vector<int32_t>{10});
    // Renaming replaces the row: RepIndex back to -1, no kernel data built.
    exec(QStringLiteral("UPDATE Table7 SET RepIndex = 2 WHERE PersonId = -102"));
    EXPECT_TRUE(db().setNameForCluster(-102, QStringLiteral("Other")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT RepIndex FROM Table7 WHERE PersonId = -102")).toInt(), -1);
    // Still the one build from the first naming of -102: the rename added no operation.
    EXPECT_EQ(ops().operations.size(), 1u);

    // A positive group: every face confirmed, the name stored.
    face(3, "c.jpg", 8, true, -1, 8);
    face(4, "d.jpg", 8, true, -1, 8);
    EXPECT_TRUE(db().setNameForCluster(8, QStringLiteral("Eight")));
    EXPECT_EQ(t4("confirmFlag", 4).toInt(), 1);
    EXPECT_EQ(nameOf(8).toString(), QStringLiteral("Eight"));

    // Two featureless faces merged and the group cleared again.
    face(5, "e.jpg", -110, false);
    EXPECT_EQ(db().mergeCluster(-101, -110), 110);
    EXPECT_TRUE(db().deleteCluster(110));
    EXPECT_TRUE(t4("PersonId", 5).isNull());
}

// ------------------------------------------------------------------ deleting

TEST_F(EditTest, DeletingASourceLeavesTombstonesThatReadersSkip)
{
    face(1, "a.jpg", -101, true, 1);
    // Group 7 loses this face, which is also its representative, but keeps face 3 in another
    // source. It must survive with its name and a representative of -1, while -101 and -102 lose
    // their only face.
    face(2, "a.jpg", 7, true, 1, 7, QRect(100, 100, 40, 40));
    face(3, "b.jpg", 7, true, 1, 7);
    face(4, "a.jpg", -102, true, -1, 0, QRect(200, 200, 40, 40));
    exec(QStringLiteral("UPDATE Table3 SET hideFace = 1 WHERE PIndex = 4"));
    name(-101, QStringLiteral("Ann"));
    name(7, QStringLiteral("Seven"), 2);
    kernel(-101);
    kernel(7);
    exec(QStringLiteral("INSERT INTO Table8 (OldClusterId, NewClusterId) VALUES (1, 2)"));
    EXPECT_EQ(db().thumbnailPaths(0, QStringLiteral("a.jpg")),
              (QStringList{"thumb1.jpg", "thumb2.jpg", "thumb4.jpg"}));

    EXPECT_TRUE(db().deleteFileEntry(QStringLiteral("a.jpg")));
    for (int p : {1, 2, 4}) {
        SCOPED_TRACE(p);
        const QVariantList t3 = rows(QStringLiteral("SELECT FileName, x1, y2, Data, Norm1, ThumbnailPath, SourceWidth, "
                                                    "Integrity FROM Table3 WHERE PIndex = %1").arg(p))
                                    .value(0);
        // File names are stored backwards, so "a.jpg" reads "gpj.a". The name stays in the deleted
        // row, which is how the second deletion below finds these rows again.
        EXPECT_EQ(t3.value(0).toString(), QStringLiteral("gpj.a"));
        // Columns 1 to 6 are the coordinates, the features, the norm, the thumbnail path and the
        // source width, and all must be NULL. Column 7, the integrity, keeps its 1.
        for (int column = 1; column <= 6; ++column)
            EXPECT_TRUE(t3.value(column).isNull()) << column;
        EXPECT_EQ(t3.value(7).toInt(), 1);
        EXPECT_TRUE(t4("PersonId", p).isNull());
        EXPECT_EQ(t4("pID", p).toInt(), -1);
        EXPECT_TRUE(t4("Symmetry", p).isNull());
    }
    EXPECT_FALSE(hasName(-101) || hasName(-102));
    EXPECT_EQ(nameOf(7).toString(), QStringLiteral("Seven"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT RepIndex FROM Table7 WHERE PersonId = 7")).toInt(), -1);
    EXPECT_EQ(count(QStringLiteral("Table8")), 0);
    // -101 and -102 deleted, 7 rebuilt once for its removed face.
    EXPECT_EQ(ops().operations, (std::vector<int32_t>{20, 20, 19}));
    EXPECT_EQ(ops().values[FR_CFG_FACE_PINDEX], 2);

    // Readers: the source reads back empty, paths are null, groups lost them.
    EXPECT_TRUE(db().clusterId(QStringLiteral("a.jpg")).isEmpty());
    EXPECT_TRUE(db().getHiddenFaces(QStringLiteral("a.jpg")).isEmpty());
    const QStringList paths = db().thumbnailPaths(0, QStringLiteral("a.jpg"));
    // The deleted rows still count for their source: three entries come back, each standing for a
    // face without a path.
    ASSERT_EQ(paths.size(), 3);
    EXPECT_TRUE(paths[0].isNull());
    EXPECT_EQ(db().fileNames(7), QStringList{"b.jpg"});
    EXPECT_EQ(db().thumbnailPaths(7, QString()), QStringList{"thumb3.jpg"});
    EXPECT_TRUE(db().thumbnailPaths(0, QString()).isEmpty());
    // A null source asks for the whole group and gave thumb3.jpg above. An empty one that is not
    // null is taken as a source name, and no face has it.
    EXPECT_TRUE(db().thumbnailPaths(7, QStringLiteral("")).isEmpty());

    // A second deletion takes the tombstones up again (person id 0): true.
    EXPECT_TRUE(db().deleteFileEntry(QStringLiteral("a.jpg")));
    // Deleting a source the store has never seen is no failure.
    EXPECT_TRUE(db().deleteFileEntry(QStringLiteral("never-stored.jpg")));
}

TEST_F(EditTest, DeletingOneGroupsFacesOfASourceAndAWholeGroup)
{
    face(1, "a.jpg", 7, true, 1, 7);
    face(2, "b.jpg", 9, true, 1, 9);
    face(3, "c.jpg", 9, true, 1, 9);
    name(7, QStringLiteral("Seven"), 1);
    name(9, QStringLiteral("Nine"));
    kernel(7);
    exec(QStringLiteral("INSERT INTO Table8 (OldClusterId, NewClusterId) VALUES (1, 2)"));

    // No face of the group in the source: false, code kept, Table8 kept.
    db().setFaceDatabaseError(6);
    // The code was set to 6 beforehand to show that finding no face is not recorded as an error.
    // The return value alone reports it.
    EXPECT_FALSE(db().deleteFaceEntry(QStringLiteral("a.jpg"), 9));
    EXPECT_EQ(db().lasterror(), 6);
    EXPECT_EQ(count(QStringLiteral("Table8")), 1);

    // The last face of a named positive group: its name goes, true.
    EXPECT_TRUE(db().deleteFaceEntry(QStringLiteral("a.jpg"), 7));
    EXPECT_FALSE(hasName(7));
    EXPECT_TRUE(t4("PersonId", 1).isNull());
    EXPECT_EQ(ops().operations, std::vector<int32_t>{});  // no confirmed face left: -4, nothing run

    // A single-face group's face in the source: its name row and kernel data
    // go with it, the change log is emptied, and a representative that was
    // that face is reset.
    face(4, "d.jpg", -101, true, 1);
    name(-101, QStringLiteral("Solo"), 4);
    // Person 12 has no faces and only names face 4 as its representative. The reset must go by the
    // face number and reach name rows outside the group being deleted.
    name(12, QStringLiteral("Twelve"), 4);
    kernel(-101);
    exec(QStringLiteral("INSERT INTO Table8 (OldClusterId, NewClusterId) VALUES (3, 4)"));
    ops().operations.clear();
    EXPECT_TRUE(db().deleteFaceEntry(QStringLiteral("d.jpg"), -101));
    EXPECT_TRUE(t4("PersonId", 4).isNull());
    EXPECT_EQ(t4("pID", 4).toInt(), -1);
    EXPECT_FALSE(hasName(-101));
    EXPECT_EQ(scalar(QStringLiteral("SELECT RepIndex FROM Table7 WHERE PersonId = 12")).toInt(), -1);
    EXPECT_EQ(count(QStringLiteral("Table8")), 0);
    EXPECT_EQ(ops().operations, std::vector<int32_t>{20});
    EXPECT_EQ(ops().values[FR_CFG_CLUSTER_ID], -101);
    exec(QStringLiteral("DELETE FROM Table7 WHERE PersonId = 12"));
    ops().operations.clear();

    // A group without kernel data keeps confirmed faces: not an error.
    EXPECT_TRUE(db().deleteFaceEntry(QStringLiteral("b.jpg"), 9));
    // Face 3 is still in the group, so the name stays. Only the last face takes the name row with
    // it.
    EXPECT_TRUE(hasName(9));

    // A whole group: faces, name row and kernel data; Symmetry kept.
    kernel(9);
    EXPECT_TRUE(db().deleteCluster(9));
    EXPECT_TRUE(t4("PersonId", 3).isNull());
    EXPECT_EQ(t4("Symmetry", 3).toInt(), 0);
    EXPECT_TRUE(scalar(QStringLiteral("SELECT x1 FROM Table3 WHERE PIndex = 3")).isNull());
    EXPECT_FALSE(hasName(9));
    EXPECT_EQ(ops().operations, std::vector<int32_t>{20});
    // Clearing a group that has no faces succeeds, whereas deleteFaceEntry returns false when it
    // finds none in the source.
    EXPECT_TRUE(db().deleteCluster(555));  // no faces: true
}

}  // namespace
