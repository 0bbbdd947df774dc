// Reassigning one face and renaming a whole group: what the database holds
// afterwards and the notifications, in order, that keep the models current.
#include <gtest/gtest.h>

#include <functional>

#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSystemSemaphore>

#include "facegroupdata_p.h"
#include "faceregiondata_p.h"
#include "facehub/kwfacegroup.h"
#include "groups_fixture.h"
#include "qfacedatabase_internal_p.h"

namespace {

using facehubtest::HangGuard;

// Sources of the sample faces 1, 2 and 5: face n lies in the file named by the n-th letter.
const QString A = QStringLiteral("/p/a.jpg");
const QString B = QStringLiteral("/p/b.jpg");
const QString E = QStringLiteral("/p/e.jpg");
using facehubtest::kSampleRect;
const QRect kRect = kSampleRect;

class ReassignTest : public facehubtest::SampleGroupsTest
{
protected:
    int literalUntitledNames()
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM Table7 WHERE Name LIKE 'Untitled:%'")).toInt();
    }
    // Every row an edit may change, as text: faces' groups and flags, name
    // rows, kernel records and counters.
    QString editableRows()
    {
        return scalar(QStringLiteral(
                          "SELECT (SELECT group_concat(PIndex || ':' || IFNULL(PersonId, 'null') || ':' || pID || ':' "
                          "|| confirmFlag || ':' || UserConfirmedFlag, ';') FROM Table4) || '|' || "
                          "(SELECT IFNULL(group_concat(PersonId || ':' || IFNULL(Name, 'null') || ':' || RepIndex, "
                          "';'), '') FROM Table7) || '|' || (SELECT COUNT(*) FROM Table5) || '|' || "
                          "(SELECT group_concat(indexvalue, ';') FROM Table6)"))
            .toString();
    }
};

// One edit with what it must announce and leave behind. An empty newId asks for a group without a
// name, and an empty expected list means that nothing may be announced. The group field is read
// only when pindex is 0, so face scenarios leave it null.
struct Scenario {
    const char* what;
    std::function<void()> prepare;  // may be empty
    int pindex;                                  // the face to reassign; 0: rename the group below
    const char* group;                           // the group to rename
    const char* newId;
    QStringList expected;
    std::function<void()> check;
};

TEST_F(ReassignTest, ScenariosChangeTheDatabaseAndAnnounceItInOrder)
{
    const Scenario scenarios[] = {
        {"a single-face group's face gets a new name: the group takes it", {}, 1, nullptr, "N",
         {"faceRemoved Untitled:-104 /p/a.jpg", "facesAdded [N]", "groupsRemoved [Untitled:-104]", "groupsFormed [N]"},
         [this] {
             EXPECT_EQ(personOf(1), -104);
             EXPECT_EQ(nameOf(-104), QVariant(QStringLiteral("N")));
         }},
        {"a face of a three-face group leaves it for a group of its own", {}, 2, nullptr, "",
         {"faceRemoved B /p/b.jpg", "facesAdded [Untitled:-130]", "groupsUpdated [B]", "groupsFormed [Untitled:-130]"},
         [this] {
             EXPECT_EQ(personOf(2), -130);
             EXPECT_EQ(scalar(QStringLiteral("SELECT indexvalue FROM Table6 WHERE indexno = 4")).toInt(), 131);
         }},
        {"a face given a name another group has joins that group", {}, 5, nullptr, "Ann",
         {"kwFaceUpdated Untitled:-110 -> Ann", "faceUpdated Untitled:-110 -> [Ann, Ann]", "groupsRemoved [Untitled:-110]", "groupsUpdated [Ann]"},
         [this] {
             EXPECT_EQ(personOf(5), 120);
             EXPECT_EQ(personOf(6), 120);
             EXPECT_EQ(nameOf(120), QVariant(QStringLiteral("Ann")));
         }},
        {"an unnamed group is named", {}, 0, "Untitled:-104", "N",
         {"kwFaceUpdated Untitled:-104 -> N", "faceUpdated Untitled:-104 -> [N]", "groupMerged Untitled:-104 -> N"},
         [this] {
             EXPECT_EQ(personOf(1), -104);
             EXPECT_EQ(nameOf(-104), QVariant(QStringLiteral("N")));
         }},
        // "Untitled:" and a group's id names that group, never a new name.
        {"a face given an unnamed group's face id joins that group", {}, 2, nullptr, "Untitled:-104",
         {"kwFaceUpdated B -> Untitled:130", "faceUpdated B -> [Untitled:130, "
          "Untitled:130]", "kwFaceUpdated Untitled:-104 -> Untitled:130", "faceUpdated Untitled:-104 -> "
          "[Untitled:130]", "groupsUpdated [B]", "groupsRemoved [Untitled:-104]", "groupsFormed [Untitled:130]"},
         [this] {
             EXPECT_EQ(personOf(1), 130);
             EXPECT_EQ(personOf(2), 130);
             EXPECT_EQ(literalUntitledNames(), 0);
         }},
        {"a face given a named group's face id takes that name", {}, 1, nullptr, "Untitled:-120",
         {"kwFaceUpdated Untitled:-104 -> Ann", "faceUpdated Untitled:-104 -> [Ann, Ann]", "groupsRemoved [Untitled:-104]", "groupsUpdated [Ann]"},
         [this] {
             EXPECT_EQ(personOf(1), 120);
             EXPECT_EQ(literalUntitledNames(), 0);
         }},
        // A name row with an empty name (choosing a representative) is no
        // person called "": the face gets a new group, which is formed.
        {"an empty id after a representative was chosen", [this] { name(-104, "", 1); }, 2,
         nullptr, "",
         {"faceRemoved B /p/b.jpg", "facesAdded [Untitled:-130]", "groupsUpdated [B]", "groupsFormed [Untitled:-130]"},
         [this] {
             EXPECT_EQ(personOf(2), -130);
             EXPECT_EQ(personOf(1), -104);
         }},
        // The name's group has no face: the face cannot join it, so it is
        // named on its own, and that is announced.
        {"a name whose group has no face", [this] { name(50, "Ghost"); }, 2, nullptr, "Ghost",
         {"faceRemoved B /p/b.jpg", "facesAdded [Ghost]", "groupsUpdated [B]", "groupsFormed [Ghost]"},
         [this] {
             EXPECT_EQ(personOf(2), -130);
             EXPECT_EQ(nameOf(-130), QVariant(QStringLiteral("Ghost")));
         }},
        // A name row of person 0 names no group: the name is new.
        {"a name whose row is person 0's", [this] { name(0, "Zero"); }, 2, nullptr, "Zero",
         {"faceRemoved B /p/b.jpg", "facesAdded [Zero]", "groupsUpdated [B]", "groupsFormed [Zero]"},
         [this] {
             EXPECT_EQ(personOf(2), -130);
             EXPECT_EQ(nameOf(-130), QVariant(QStringLiteral("Zero")));
         }},
        {"the only face of a named single-face group to its own name", {}, 6, nullptr, "Ann", {},
         [this] {
             EXPECT_EQ(personOf(6), -120);
             EXPECT_EQ(scalar(QStringLiteral("SELECT RepIndex FROM Table7 WHERE PersonId = -120")).toInt(), 6);
         }},
        {"the only face of an unnamed single-face group to its own id", {}, 1, nullptr, "Untitled:-104", {},
         [this] { EXPECT_EQ(personOf(1), -104); }},
        {"the only face of an unnamed single-face group to a group of its own", {}, 1, nullptr, "", {},
         [this] { EXPECT_EQ(personOf(1), -104); }},
        {"a face of a three-face group to that group's name", {}, 2, nullptr, "B", {"groupsUpdated [B]"},
         [this] {
             EXPECT_EQ(personOf(2), 7);
             EXPECT_EQ(countFacesOf(7), 3);
         }},
        {"a face to an id of no group", {}, 2, nullptr, "Untitled:-999", {},
         [this] { EXPECT_EQ(personOf(2), 7); }},
        {"a face to the marker row's id", {}, 2, nullptr, "Untitled:-1", {},
         [this] {
             EXPECT_EQ(personOf(2), 7);
             EXPECT_EQ(scalar(QStringLiteral("SELECT PersonId FROM Table4 WHERE PIndex = 0")).toInt(), -1);
         }},
        {"a face to a malformed unnamed id", {}, 2, nullptr, "Untitled:x", {},
         [this] { EXPECT_EQ(literalUntitledNames(), 0); }},
    };
    const QString path = dir.filePath(QStringLiteral("faces.db"));
    const QString pristine = dir.filePath(QStringLiteral("pristine.db"));
    db.reset();
    ASSERT_TRUE(QFile::copy(path, pristine));
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        // The store keeps a write-ahead log beside the file: a log left by
        // the previous scenario must not replay onto the fresh copy.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        ASSERT_TRUE(QFile::copy(pristine, path));
        open();
        log.reset(new facehubtest::NotificationLog(db.get(), priv()));
        if (s.prepare)
            s.prepare();
        if (s.pindex) {
            KwFaceRegion r = stored(s.pindex);
            r.setFaceId(QString::fromUtf8(s.newId));
        } else {
            KwFaceGroup group(*db, QString::fromUtf8(s.group));
            group.setFaceId(QString::fromUtf8(s.newId));
            EXPECT_EQ(group.faceId(), QString::fromUtf8(s.newId));
        }
        EXPECT_EQ(log->lines, s.expected);
        for (int i = 0; i < log->lines.size(); ++i)
            EXPECT_EQ(log->held().at(i), !log->lines.at(i).startsWith("groupMerged")) << log->lines.at(i).toStdString();
        s.check();
        log.reset();
    }
}

TEST_F(ReassignTest, TheRegionFollowsItsNewGroup)
{
    KwFaceRegion moved = stored(2);
    // Shares its data with the region until that is changed. setFaceId() must detach first, so the
    // copy still answers "B" after the move.
    const KwFaceRegion copy = moved;
    moved.setFaceId(QString());
    EXPECT_EQ(KwFaceRegionAccess::constData(moved)->faceIds.value(0), QStringLiteral("Untitled:-130"));
    EXPECT_EQ(KwFaceRegionAccess::constData(moved)->personId, -130);
    EXPECT_EQ(copy.faceIds(), QStringList{QStringLiteral("B")});

    KwFaceRegion named = stored(5);
    named.setFaceId(QStringLiteral("Ann"));
    EXPECT_EQ(named.faceIds(), QStringList{QStringLiteral("Ann")});
    EXPECT_TRUE(named.isConfirmed());
    EXPECT_FALSE(named.isUnknown());
    // Joining Ann renumbered the group from -120 to 120, and the region must carry the number the
    // database has now, not the one it looked up.
    EXPECT_EQ(KwFaceRegionAccess::constData(named)->personId, 120);
}

TEST_F(ReassignTest, RenamingOntoATakenNameStoresItForTheMergedGroup)
{
    KwFaceGroup b(*db, QStringLiteral("B"));
    b.setFaceId(QStringLiteral("Ann"));
    EXPECT_EQ(b.faceId(), QStringLiteral("Ann"));
    EXPECT_FALSE(b.isUnknown());
    // Group 7 survives the merge with -120 and now carries the name it is shown under.
    EXPECT_EQ(personOf(6), 7);
    EXPECT_EQ(nameOf(7), QVariant(QStringLiteral("Ann")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT RepIndex FROM Table7 WHERE PersonId = 7")).toInt(), 3);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table7 WHERE Name = 'Ann'")).toInt(), 1);
    EXPECT_EQ(log->lines.last(), QStringLiteral("groupMerged B -> Ann"));
    // B's three faces moved; Ann's own face did not.
    EXPECT_EQ(log->lines.filter(QStringLiteral("kwFaceUpdated B -> Ann")).size(), 3);
}

// A merge tells the client of the faces that moved, one emission each, and
// not of the faces the surviving group had already; the models still get the
// whole group.
TEST_F(ReassignTest, AMergeAnnouncesOnlyTheFacesThatMoved)
{
    QSignalSpy updated(db.get(), &KwFaceDatabase::faceUpdated);
    KwFaceGroup(*db, QStringLiteral("Untitled:-110")).setFaceId(QStringLiteral("Ann"));
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated[0][0].value<KwFaceRegion>().sourceId(), E);
    EXPECT_EQ(updated[0][1].toString(), QStringLiteral("Untitled:-110"));
    EXPECT_EQ(log->lines.filter(QStringLiteral("faceUpdated Untitled:-110 -> [Ann, Ann]")).size(), 1);

    // One face of B reassigned to Ann: only that face.
    updated.clear();
    stored(3).setFaceId(QStringLiteral("Ann"));
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated[0][0].value<KwFaceRegion>().sourceId(), QStringLiteral("/p/c.jpg"));
    EXPECT_EQ(updated[0][1].toString(), QStringLiteral("B"));
}

TEST_F(ReassignTest, UnknownFollowsTheNewFaceId)
{
    // A group without faces is no group: the store refuses to name it, and
    // the value keeps its face id and stays unknown.
    name(9, QStringLiteral(""));
    KwFaceGroup nine(*db, QStringLiteral("Untitled:9"));
    ASSERT_TRUE(nine.isUnknown());
    nine.setFaceId(QStringLiteral("Nine"));
    EXPECT_EQ(nine.faceId(), QStringLiteral("Untitled:9"));
    EXPECT_TRUE(nine.isUnknown());
    EXPECT_EQ(nameOf(9), QVariant(QStringLiteral("")));
    EXPECT_TRUE(log->lines.isEmpty());

    KwFaceGroup b(*db, QStringLiteral("B"));
    b.setFaceId(QString());
    EXPECT_EQ(b.faceId(), QStringLiteral("Untitled:7"));
    EXPECT_TRUE(b.isUnknown());
    // An invalid QVariant means that the query found no row at all; a NULL name would still be
    // valid. Taking the name away deletes the name row.
    EXPECT_FALSE(nameOf(7).isValid());
    EXPECT_EQ(log->lines.last(), QStringLiteral("groupMerged B -> Untitled:7"));

    // Empties the lines so that the last check sees only the edit below. The held() entries are
    // kept, so the two lists no longer match by index from here on.
    log->lines.clear();
    KwFaceGroup unnamed(*db, QStringLiteral("Untitled:-104"));
    unnamed.setFaceId(QString());
    EXPECT_EQ(unnamed.faceId(), QStringLiteral("Untitled:-104"));
    EXPECT_TRUE(log->lines.isEmpty());
}

// A write the store refuses (a trigger stands in for a full disk) undoes the
// whole edit, name row included: the value keeps its face id, nothing is
// announced, the rows are as they were, and the store holds code 4.
TEST_F(ReassignTest, ARefusedWriteUndoesTheWholeEditAndIsNotAnnounced)
{
    const auto refuse = [](const char* when) {
        static int n = 0;
        return QStringLiteral("CREATE TRIGGER refuse%1 BEFORE %2 BEGIN SELECT RAISE(ABORT, 'refused'); END")
            .arg(++n)
            .arg(QLatin1String(when));
    };
    const struct {
        const char* what;
        QStringList triggers;
        const char* group;
        const char* newId;
    } cases[] = {
        // The merge itself is allowed; only the merged group's new name is refused.
        {"renaming onto a taken name whose name row cannot be written",
         {refuse("UPDATE OF Name ON Table7 WHEN NEW.Name = 'Ann'"), refuse("INSERT ON Table7 WHEN NEW.Name = 'Ann'")},
         "B", "Ann"},
        {"taking a name away whose row cannot be deleted", {refuse("DELETE ON Table7")}, "B", ""},
        {"naming a single-face group whose name row cannot be written", {refuse("INSERT ON Table7")},
         "Untitled:-104", "Neo"},
    };
    const QString before = editableRows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& trigger : c.triggers)
            exec(trigger);
        log->lines.clear();
        store()->setFaceDatabaseError(0);
        KwFaceGroup group(*db, QString::fromUtf8(c.group));
        group.setFaceId(QString::fromUtf8(c.newId));
        EXPECT_EQ(group.faceId(), QString::fromUtf8(c.group));
        EXPECT_TRUE(log->lines.isEmpty()) << log->lines.join("\n").toStdString();
        EXPECT_EQ(editableRows(), before);
        {
            QMutexLocker locker(store()->lock());
            EXPECT_EQ(store()->lasterror(), int(QFaceDataBase::FaceDbErrSql));
            EXPECT_EQ(store()->lastErrorText(), QStringLiteral("refused"));
        }
        for (const QString& trigger : c.triggers)
            exec(QStringLiteral("DROP TRIGGER ") + trigger.section(QLatin1Char(' '), 2, 2));
    }
    // Without the triggers the same edits go through.
    KwFaceGroup b(*db, QStringLiteral("B"));
    b.setFaceId(QStringLiteral("Ann"));
    EXPECT_EQ(b.faceId(), QStringLiteral("Ann"));
    EXPECT_EQ(nameOf(7), QVariant(QStringLiteral("Ann")));
}

// Another connection to the file (standing in for another process) that holds
// the write lock from before an edit until the edit's retry lets it commit.
struct OtherWriter {
    static int waits;
    static bool commitOnWait;
    static QSqlDatabase connection()
    {
        return QSqlDatabase::database(QStringLiteral("other writer"), false);
    }
    static void wait(int)
    {
        ++waits;
        if (commitOnWait) {
            QSqlQuery commit(connection());
            EXPECT_TRUE(commit.exec(QStringLiteral("COMMIT"))) << commit.lastError().text().toStdString();
        }
    }
};
int OtherWriter::waits = 0;
bool OtherWriter::commitOnWait = false;

// A face given a name another group has is named and joins that group in one
// unit: when the joining is refused, the naming is undone too, the region
// keeps its face id and nothing is announced.
TEST_F(ReassignTest, AFaceWhoseGroupCannotJoinTheNamedGroupKeepsItsName)
{
    exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF PersonId ON Table4 "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const QString before = editableRows();
    store()->setFaceDatabaseError(0);
    KwFaceRegion face = stored(5);
    face.setFaceId(QStringLiteral("Ann"));
    EXPECT_EQ(KwFaceRegionAccess::constData(face)->faceIds.value(0), QStringLiteral("Untitled:-110"));
    EXPECT_EQ(editableRows(), before);
    EXPECT_TRUE(log->lines.isEmpty()) << log->lines.join("\n").toStdString();
    {
        QMutexLocker locker(store()->lock());
        EXPECT_EQ(store()->lasterror(), int(QFaceDataBase::FaceDbErrSql));
    }
    exec(QStringLiteral("DROP TRIGGER refuse"));
    face.setFaceId(QStringLiteral("Ann"));
    EXPECT_EQ(KwFaceRegionAccess::constData(face)->faceIds.value(0), QStringLiteral("Ann"));
    EXPECT_EQ(personOf(5), personOf(6));
}

// An edit reads before it writes; a write of another connection in between
// refuses its write at once (the driver's busy wait does not apply to it).
// The edit is then run again once the writer is done, or, while the writer
// goes on, reported as the failure it is: the value and the rows unchanged,
// nothing announced, code 4 with SQLite's text.
TEST_F(ReassignTest, AnEditRefusedByAnotherWriterIsRunAgainOrReported)
{
    for (const bool writerFinishes : {false, true}) {
        SCOPED_TRACE(writerFinishes ? "the writer commits" : "the writer goes on");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other writer"));
            other.setDatabaseName(dir.filePath(QStringLiteral("faces.db")));
            ASSERT_TRUE(other.open());
            QSqlQuery write(other);
            ASSERT_TRUE(write.exec(QStringLiteral("BEGIN IMMEDIATE")));
            ASSERT_TRUE(write.exec(QStringLiteral("UPDATE Table6 SET indexvalue = indexvalue + 1 WHERE indexno = 1")));
        }
        OtherWriter::waits = 0;
        OtherWriter::commitOnWait = writerFinishes;
        QFaceDataBaseInternal::setBusyWait(OtherWriter::wait);
        log->lines.clear();
        store()->setFaceDatabaseError(0);
        const QString before = editableRows();

        KwFaceRegion face = stored(2);
        face.setFaceId(QString());

        QFaceDataBaseInternal::setBusyWait(nullptr);
        if (writerFinishes) {
            EXPECT_EQ(OtherWriter::waits, 1);
            EXPECT_EQ(personOf(2), -130);
            EXPECT_EQ(KwFaceRegionAccess::constData(face)->faceIds.value(0), QStringLiteral("Untitled:-130"));
            EXPECT_EQ(log->lines.value(0), QStringLiteral("faceRemoved B /p/b.jpg"));
        } else {
            EXPECT_GT(OtherWriter::waits, 1);
            EXPECT_EQ(KwFaceRegionAccess::constData(face)->faceIds.value(0), QStringLiteral("B"));
            EXPECT_TRUE(log->lines.isEmpty()) << log->lines.join("\n").toStdString();
            EXPECT_EQ(editableRows(), before);
            QMutexLocker locker(store()->lock());
            EXPECT_EQ(store()->lasterror(), int(QFaceDataBase::FaceDbErrSql));
            EXPECT_EQ(store()->lastErrorText(), QStringLiteral("database is locked"));
            QSqlQuery rollback(OtherWriter::connection());
            EXPECT_TRUE(rollback.exec(QStringLiteral("ROLLBACK")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other writer"));
    }
}

// Edits that have nothing to do end before taking the semaphore: they return
// while another process holds it.
TEST_F(ReassignTest, NothingToDoEndsBeforeTheSemaphore)
{
    // If one of the edits below did wait for the semaphore, the test would never return; the guard
    // then ends the process after 30 seconds.
    HangGuard guard;
    // A second handle on the same key acts as the other process. Opening leaves the count of an
    // existing semaphore alone, and acquiring it makes the next one to ask wait.
    QSystemSemaphore other(FaceDatabasePrivate::semaphoreKey(), 1, QSystemSemaphore::Open);
    ASSERT_TRUE(other.acquire());

    KwFaceRegion noGroup(*db, A, QSize(640, 480), kRect, QString());
    // Person 0 stands for no group, so there is nothing to reassign, even though the region has a
    // name.
    KwFaceRegionAccess::data(noGroup)->setInternalIdAndName(0, QStringLiteral("Nobody"));
    noGroup.setFaceId(QStringLiteral("N"));
    stored(2).setFaceId(QStringLiteral("Untitled:abc"));
    stored(2).setFaceId(QStringLiteral("Untitled:0"));
    // Face 1 is alone in -104, so its own id changes nothing.
    stored(1).setFaceId(QStringLiteral("Untitled:-104"));
    for (const char* faceId : {"Nobody", "Untitled:x", "Untitled:0"})
        KwFaceGroup(*db, QString::fromUtf8(faceId)).setFaceId(QStringLiteral("N"));
    // A group cannot be renamed to an "Untitled:" id, whatever number follows, and the line after
    // it gives B the name it already has.
    KwFaceGroup(*db, QStringLiteral("B")).setFaceId(QStringLiteral("Untitled:5"));
    KwFaceGroup(*db, QStringLiteral("B")).setFaceId(QStringLiteral("B"));

    // Released before the checks, so that later edits in this process do not wait for it.
    other.release();
    EXPECT_TRUE(log->lines.isEmpty()) << log->lines.join("\n").toStdString();
    // Just the sample's rows for 7 and -120: none of the calls stored a name.
    EXPECT_EQ(rows(QStringLiteral("Table7")), 2);
}

// A directly connected slot runs while the edit holds the semaphore; an edit
// it starts is refused (it changes nothing) instead of waiting for ever.
TEST_F(ReassignTest, AnEditStartedFromInsideANotificationIsRefused)
{
    HangGuard guard;
    int nested = 0;
    // Gives the connection its lifetime: when the receiver is destroyed the slot is disconnected,
    // and that happens before the counter it refers to goes away.
    QObject receiver;
    QObject::connect(priv(), &FaceDatabasePrivate::groupsFormed, &receiver, [&] {
        ++nested;
        // One call of each kind of edit: renaming a group, reassigning a face, and the three ways
        // of clearing. Each needs the semaphore that the outer edit holds.
        KwFaceGroup(*db, QStringLiteral("B")).setFaceId(QStringLiteral("Zed"));
        stored(5).setFaceId(QStringLiteral("Ann"));
        db->clearFaceReferences(QStringLiteral("Ann"));
        db->clearSourceReferences(E);
        db->clearFaceReference(E, QStringLiteral("Untitled:-110"));
    });
    // Naming the single face's group ends with groupsFormed, so the slot runs after the outer edit
    // has written its changes but before it lets go of the semaphore.
    stored(1).setFaceId(QStringLiteral("N"));
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(nameOf(-104), QVariant(QStringLiteral("N")));
    EXPECT_EQ(nameOf(7), QVariant(QStringLiteral("B")));
    // Had the nested reassignment gone through, faces 5 and 6 would both be in group 120.
    EXPECT_EQ(personOf(5), -110);
    EXPECT_EQ(personOf(6), -120);
    // Any of the three clearing calls would have removed a face row or asked the thumbnailer to
    // delete a file.
    EXPECT_EQ(rows(QStringLiteral("Table3")), 6);
    EXPECT_TRUE(thumbnailer.removedPaths().isEmpty());
    EXPECT_EQ(log->lines,
              (QStringList{"faceRemoved Untitled:-104 /p/a.jpg", "facesAdded [N]", "groupsRemoved [Untitled:-104]",
                           "groupsFormed [N]"}));
    // Once the edit is over the semaphore is free again.
    KwFaceGroup(*db, QStringLiteral("B")).setFaceId(QStringLiteral("Zed"));
    // The same rename that was refused inside the slot now succeeds, so neither the semaphore nor
    // the record of who holds it was left behind.
    EXPECT_EQ(nameOf(7), QVariant(QStringLiteral("Zed")));
}

} // namespace
