// Fixture of the group side's tests: the face API fixture with a log of every
// notification in the order it was emitted, and a guard that ends a test
// that would otherwise wait for the semaphore for ever.
#ifndef FACEHUB_TESTS_GROUPS_FIXTURE_H
#define FACEHUB_TESTS_GROUPS_FIXTURE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include "facehub/facegroupmodel.h"
#include "facehub/faceregionmodel.h"
#include "facehub/kwfacegroup.h"
#include "facehub_fixture.h"
#include "faceregiondata_p.h"
#include "semaphorehold_p.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace facehubtest {

// One line per notification, in emission order, for example
// "faceRemoved Untitled:-104 /a.jpg", "facesAdded [Ann]",
// "groupsFormed [Ann]", "faceUpdated Untitled:-104 -> [Ann, Ann]" (the raw
// first face id of each region), "kwFaceUpdated Untitled:-104 -> Ann",
// "groupMerged Untitled:-104 -> Ann".
class NotificationLog : public QObject
{
public:
    NotificationLog(KwFaceDatabase* db, FaceDatabasePrivate* d)
    {
        connect(d, &FaceDatabasePrivate::faceRemoved, this,
                [this](const QString& id, const QString& source, const QList<QRect>& rects) {
                    add(QStringLiteral("faceRemoved %1 %2").arg(id, source));
                    removedRects << rects;
                });
        connect(d, &FaceDatabasePrivate::facesAdded, this,
                [this](const QList<KwFaceRegion>& regions) { add("facesAdded " + firstIds(regions)); });
        connect(d, &FaceDatabasePrivate::groupsFormed, this,
                [this](const QStringList& ids) { add("groupsFormed " + list(ids)); });
        connect(d, &FaceDatabasePrivate::groupsRemoved, this,
                [this](const QStringList& ids) { add("groupsRemoved " + list(ids)); });
        connect(d, &FaceDatabasePrivate::groupsUpdated, this,
                [this](const QStringList& ids) { add("groupsUpdated " + list(ids)); });
        connect(d, &FaceDatabasePrivate::faceUpdated, this,
                [this](const QList<KwFaceRegion>& regions, const QString& old) {
                    add(QStringLiteral("faceUpdated %1 -> %2").arg(old, firstIds(regions)));
                });
        connect(db, &KwFaceDatabase::faceUpdated, this, [this](const KwFaceRegion& region, const QString& old) {
            const QStringList ids = KwFaceRegionAccess::constData(region)->faceIds;
            add(QStringLiteral("kwFaceUpdated %1 -> %2").arg(old, ids.value(0)));
        });
        connect(db, &KwFaceDatabase::groupMerged, this, [this](const QString& old, const QString& now) {
            add(QStringLiteral("groupMerged %1 -> %2").arg(old, now));
        });
    }

    // Whether this thread held the semaphore at each line's emission.
    QList<bool> held() const { return heldAt; }

    static QString list(const QStringList& ids) { return "[" + ids.join(", ") + "]"; }
    static QString firstIds(const QList<KwFaceRegion>& regions)
    {
        QStringList ids;
        for (const KwFaceRegion& region : regions)
            ids << KwFaceRegionAccess::constData(region)->faceIds.value(0);
        return list(ids);
    }

    QStringList lines;
    QList<QList<QRect>> removedRects;

private:
    void add(const QString& line)
    {
        lines << line;
        heldAt << SemaphoreHold::heldByThisThread();
    }
    QList<bool> heldAt;
};

// Ends the process when the test is not done within the time given: a call
// that waits for the semaphore it already holds never returns.
class HangGuard
{
public:
    explicit HangGuard(int seconds = 30)
        : thread([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!done.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished; })) {
                  std::fprintf(stderr, "test hung (waiting for the semaphore?)\n");
                  std::_Exit(3);
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

// QAbstractItemModelTester on a model for the life of this object, in Fatal
// mode: any finding ends the test program.
class ModelChecker
{
public:
    explicit ModelChecker(QAbstractItemModel* model)
        : tester(new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal))
    {
    }

private:
    std::unique_ptr<QAbstractItemModelTester> tester;
};

using facehubsamples::cellText;
// Every cell of every row, one text per row, sorted.
inline QStringList cellsOf(const QAbstractItemModel& model) { return facehubsamples::rowsOf(model); }

// A region model row as cellsOf gives it.
inline QString rowText(const KwFaceRegion& region, const QString& confirm)
{
    return QStringList{region.sourceId(), region.thumbnailPath(), cellText(region.faceRect()),
                       cellText(region.sourceImageSize()), confirm}
        .join(QLatin1Char('|'));
}

// The models a client keeps open: a group model of each type and a region
// model of every face id listed so far (and of any other opened on purpose),
// each under a Fatal model tester. After every step they must show what
// models built afresh show; a named person's open model also shows the
// candidate rows the test expects of it (faces of other groups whose first
// named candidate is that person), and no other.
class OpenModels
{
public:
    explicit OpenModels(KwFaceDatabase& database) : db(database)
    {
        for (auto type : {KwFaceDatabase::NamedGroups, KwFaceDatabase::UnnamedGroups, KwFaceDatabase::AllGroups})
            groups[type].reset(tested(db.faceGroups(type)));
        openListed();
    }
    void open(const QString& faceId)
    {
        if (!regions.count(faceId))
            regions[faceId].reset(tested(KwFaceGroup(db, faceId).faces()));
    }
    FaceRegionModel& region(const QString& faceId)
    {
        open(faceId);
        return *regions[faceId];
    }
    QStringList listedFaceIds() { return facehubsamples::listedFaceIds(db); }
    // Compares every open model with a fresh one (queued notifications
    // delivered first); a region model whose face id is no longer listed
    // shows nothing but its expected candidates. Then opens region models for
    // face ids listed since.
    void expectAgree(const char* step)
    {
        SCOPED_TRACE(step);
        QCoreApplication::processEvents();
        for (auto& entry : groups) {
            std::unique_ptr<FaceGroupModel> fresh(tested(db.faceGroups(entry.first)));
            EXPECT_EQ(cellsOf(*entry.second), cellsOf(*fresh)) << "group type " << int(entry.first);
        }
        const QStringList listed = listedFaceIds();
        for (auto& entry : regions) {
            QStringList expected = candidates[entry.first];
            if (listed.contains(entry.first)) {
                std::unique_ptr<FaceRegionModel> fresh(tested(KwFaceGroup(db, entry.first).faces()));
                expected += cellsOf(*fresh);
            }
            expected.sort();
            EXPECT_EQ(cellsOf(*entry.second), expected) << entry.first.toStdString();
        }
        openListed();
    }

    std::map<QString, QStringList> candidates;
    std::map<KwFaceDatabase::FaceGroupType, std::unique_ptr<FaceGroupModel>> groups;
    std::map<QString, std::unique_ptr<FaceRegionModel>> regions;

private:
    void openListed()
    {
        for (const QString& faceId : listedFaceIds())
            open(faceId);
    }
    KwFaceDatabase& db;
};

class GroupTest : public FaceHubTest
{
protected:
    void SetUp() override
    {
        FaceHubTest::SetUp();
        log.reset(new NotificationLog(db.get(), priv()));
    }
    void TearDown() override
    {
        log.reset();
        FaceHubTest::TearDown();
    }

    // A stored face without features (its rows as the store writes a face
    // whose eyes were not found), so that the kernel-data drivers have
    // nothing to compute.
    void featureless(const FaceRow& f)
    {
        face(f);
        exec(QStringLiteral("UPDATE Table3 SET Data = NULL, Norm1 = -1, Norm2 = -1 WHERE PIndex = ?"), {f.pindex});
        exec(QStringLiteral("UPDATE Table4 SET pID = -1 WHERE PIndex = ?"), {f.pindex});
    }
    int personOf(int pindex) { return scalar(QStringLiteral("SELECT PersonId FROM Table4 WHERE PIndex = ?"), {pindex}).toInt(); }
    QVariant nameOf(int personId) { return scalar(QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = ?"), {personId}); }
    int countFacesOf(int personId)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PersonId = ?"), {personId}).toInt();
    }
    int rows(const QString& table) { return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(); }

    // A stored region of a face, filled as the recogniser fills it.
    KwFaceRegion region(const QString& source, const QRect& rect, int personId, const QString& name,
                        const QString& thumbnail = QString())
    {
        KwFaceRegion r(*db, source, QSize(640, 480), rect, thumbnail);
        KwFaceRegionAccess::data(r)->setInternalIdAndName(personId, name);
        return r;
    }

    std::unique_ptr<NotificationLog> log;
};

// Sample groups: face 1 in -104 (unnamed); faces 2, 3, 4 in 7 "B"
// (representative face 3); face 5 in -110 (unnamed); face 6 in -120 "Ann"
// (representative face 6). Face n lies at kSampleRect in /p/<n-th letter>.jpg
// and has thumbnail "thumb<n>.jpg"; the faces of named groups are
// confirmed. Counter 4 stands at 130.
const QRect kSampleRect(10, 10, 50, 50);

class SampleGroupsTest : public GroupTest
{
protected:
    void SetUp() override
    {
        GroupTest::SetUp();
        exec(QStringLiteral("UPDATE Table6 SET indexvalue = 130 WHERE indexno = 4"));
        const int persons[] = {-104, 7, 7, 7, -110, -120};
        for (int pindex = 1; pindex <= 6; ++pindex) {
            const int person = persons[pindex - 1];
            const bool named = person == 7 || person == -120;
            featureless({pindex, sampleSource(pindex), kSampleRect, person, QString(), QSize(640, 480), false,
                         named ? 1 : -1, named ? 1 : 0});
        }
        name(7, QStringLiteral("B"), 3);
        name(-120, QStringLiteral("Ann"), 6);
    }
    static QString sampleSource(int pindex) { return QStringLiteral("/p/%1.jpg").arg(QChar('a' + pindex - 1)); }

    // The stored face `pindex` as the recogniser reports it now.
    KwFaceRegion stored(int pindex)
    {
        const QString source = QFaceDataBase::reverseString(
            scalar(QStringLiteral("SELECT FileName FROM Table3 WHERE PIndex = ?"), {pindex}).toString());
        const int person = personOf(pindex);
        return region(source, kSampleRect, person, nameOf(person).toString());
    }
};

} // namespace facehubtest

#endif
