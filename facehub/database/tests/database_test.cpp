// The database object: opening, the default path, a missing folder, a second
// object, queued delivery of its signal, and the semaphore across processes.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSystemSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>

#include "kwfacedatabase_p.h"
#include "facehub_fixture.h"
#include "faceregiondata_p.h"
#include "facehub/facegroupmodel.h"
#include "facehub/faceregionmodel.h"
#include "facehub/kwfacegroup.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacethumbnailer.h"
#include "semaphorehold_p.h"
#include "../../../tests/support/child_process.h"

namespace {

class NullThumbnailer : public KwFaceThumbnailer
{
public:
    void createThumbnail(const QString&, KwFaceThumbnailer::ThumbnailSizeHint, const QSize&) override {}
    void createFaceThumbnail(const QString&, const QSize&, const QRect&) override {}
    void removeFaceThumbnails(const QStringList&) override {}
};

TEST(KwFaceDatabase, EmptyPathOpensDefaultFileInWorkingFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        NullThumbnailer thumbnailer;
        KwFaceDatabase db(thumbnailer, QString());
        EXPECT_TRUE(db.isValid());
        EXPECT_TRUE(db.errorString().isEmpty());
        EXPECT_EQ(KwFaceDatabase::defaultPath(), QStringLiteral("./FRrecog.db"));
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("FRrecog.db"))));
        EXPECT_EQ(&db.thumbnailer(), &thumbnailer);
    }
    QDir::setCurrent(old);
}

TEST(KwFaceDatabase, MissingFolderGivesNoStoreYetModelsAndEmptyAnswers)
{
    QTemporaryDir dir;
    NullThumbnailer thumbnailer;
    KwFaceDatabase db(thumbnailer, dir.filePath(QStringLiteral("no/such/folder/faces.db")));
    EXPECT_FALSE(db.isValid());
    EXPECT_TRUE(db.errorString().contains(QStringLiteral("faces.db"))) << db.errorString().toStdString();
    EXPECT_EQ(KwFaceDatabaseAccess::d(db)->faceLibHandle(), nullptr);
    EXPECT_NE(KwFaceDatabaseAccess::d(db)->semaphore, nullptr);

    FaceGroupModel* groups = facehubtest::tested(db.faceGroups(KwFaceDatabase::AllGroups));
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->rowCount(), 0);
    EXPECT_EQ(static_cast<QObject*>(groups)->parent(), &db);
    std::unique_ptr<FaceRegionModel> faces(facehubtest::tested(db.faceGroup(QStringLiteral("Ann")).faces()));
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(faces->rowCount(), 0);

    // A region of this database fills only its person id; hiding does nothing.
    KwFaceRegion region(db, QStringLiteral("/a.jpg"), QSize(640, 480), QRect(10, 10, 50, 50), QStringLiteral("t.jpg"));
    KwFaceRegionAccess::data(region)->setInternalIdAndName(102, QStringLiteral("Ann"));
    EXPECT_EQ(KwFaceRegionAccess::constData(region)->personId, 102);
    EXPECT_TRUE(region.faceIds().isEmpty());
    region.hide();
    region.setFaceId(QStringLiteral("Bob"));
    EXPECT_TRUE(region.isUnknown());
}

TEST(KwFaceDatabase, ASecondDatabaseObjectReplacesTheDefaultConnection)
{
    QTemporaryDir dir;
    NullThumbnailer thumbnailer;
    auto first = std::make_unique<KwFaceDatabase>(thumbnailer, dir.filePath(QStringLiteral("first.db")));
    ASSERT_TRUE(first->isValid());
    QFaceDataBase* firstStore = KwFaceDatabaseAccess::d(*first)->faceLibHandle();
    EXPECT_TRUE(firstStore->getDataBase().isOpen());

    KwFaceDatabase second(thumbnailer, dir.filePath(QStringLiteral("second.db")));
    ASSERT_TRUE(second.isValid());
    EXPECT_EQ(QSqlDatabase::database().databaseName(), dir.filePath(QStringLiteral("second.db")));
    // The first object's connection is gone (Qt disables a replaced
    // connection; statements on its handle would fall back to the default
    // connection, the second's).
    EXPECT_FALSE(firstStore->getDataBase().isValid());
    EXPECT_FALSE(firstStore->getDataBase().isOpen());
    // Destroying the first leaves the second's connection working.
    first.reset();
    QFaceDataBase* store = KwFaceDatabaseAccess::d(second)->faceLibHandle();
    QMutexLocker locker(store->lock());
    QSqlQuery query(store->getDataBase());
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM Table4")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.value(0).toInt(), 1);  // the marker row
}

// Receives KwFaceDatabase::faceUpdated on the thread it lives on.
class RegionReceiver : public QObject
{
public:
    void receive(const KwFaceRegion& region, const QString& oldFaceId)
    {
        QMutexLocker locker(&mutex);
        thread = QThread::currentThread();
        sourceId = region.sourceId();
        faceIds = region.faceIds();
        oldId = oldFaceId;
        done.wakeAll();
    }
    QMutex mutex;
    QWaitCondition done;
    QThread* thread = nullptr;
    QString sourceId, oldId;
    QStringList faceIds;
};

using DatabaseSignals = facehubtest::FaceHubTest;

TEST_F(DatabaseSignals, FaceUpdatedReachesAReceiverOnAnotherThreadQueued)
{
    QThread other;
    RegionReceiver receiver;
    receiver.moveToThread(&other);
    QObject::connect(db.get(), &KwFaceDatabase::faceUpdated, &receiver, &RegionReceiver::receive);
    other.start();

    KwFaceRegion region(*db, QStringLiteral("/p/a.jpg"), QSize(640, 480), QRect(10, 20, 100, 100),
                        QStringLiteral("t.jpg"));
    KwFaceRegionAccess::data(region)->faceIds = QStringList{QStringLiteral("Ann")};
    {
        QMutexLocker locker(&receiver.mutex);
        emit db->faceUpdated(region, QStringLiteral("Untitled:-101"));
        EXPECT_TRUE(receiver.done.wait(&receiver.mutex, 10000));
        EXPECT_EQ(receiver.thread, &other);
        EXPECT_EQ(receiver.sourceId, QStringLiteral("/p/a.jpg"));
        EXPECT_EQ(receiver.faceIds, QStringList{QStringLiteral("Ann")});
        EXPECT_EQ(receiver.oldId, QStringLiteral("Untitled:-101"));
    }
    other.quit();
    other.wait();
}

// The other process of the test below (this program again): waits for the
// semaphore with the real key, says when it has it.
void takeTheRealSemaphore(const QString& folder)
{
    NullThumbnailer thumbnailer;
    // The open sets the file up under the semaphore: it waits already.
    printf("waiting\n");
    fflush(stdout);
    KwFaceDatabase db(thumbnailer, folder + QStringLiteral("/child.db"));
    SemaphoreHold hold(KwFaceDatabaseAccess::d(db)->semaphore);
    ASSERT_TRUE(hold.acquired());
    printf("acquired\n");
    fflush(stdout);
}

// The semaphore with its real key: one process holds it, another waits for it.
TEST(KwFaceDatabase, TheRealSemaphoreKeySerialisesTwoProcesses)
{
    const QString ownKey = FaceDatabasePrivate::semaphoreKey();
    FaceDatabasePrivate::setSemaphoreKeyForTests(QString());
    // The environment has no say: nothing outside a test program can split
    // the machine-wide lock (the child inherits the variable).
    qputenv("FACEHUB_SEMAPHORE_KEY", "elsewhere");
    EXPECT_EQ(FaceDatabasePrivate::semaphoreKey(), QStringLiteral("zanth-imagerecog"));
    const QString childFolder = qEnvironmentVariable("FACEHUB_SEMAPHORE_CHILD");
    if (!childFolder.isEmpty()) {
        takeTheRealSemaphore(childFolder);
        return;
    }
    QTemporaryDir dir;
    NullThumbnailer thumbnailer;
    {
        KwFaceDatabase db(thumbnailer, dir.filePath(QStringLiteral("faces.db")));
        SemaphoreHold hold(KwFaceDatabaseAccess::d(db)->semaphore);
        ASSERT_TRUE(hold.acquired());

        facelibtest::ChildProcess child;
        child.setEnvironmentVariable(QStringLiteral("FACEHUB_SEMAPHORE_CHILD"), dir.path());
        ASSERT_TRUE(child.start(
            facelibtest::builtProgram(QCoreApplication::applicationFilePath()) +
            QStringList{QStringLiteral("--gtest_filter=KwFaceDatabase.TheRealSemaphoreKeySerialisesTwoProcesses")}));
        ASSERT_TRUE(child.waitForOutput("waiting", facelibtest::timeLimit(10000))) << child.out().toStdString();
        // While this process holds the semaphore the child cannot take it.
        EXPECT_FALSE(child.waitForFinished(700));
        EXPECT_FALSE(child.out().contains("acquired"));
        hold.release();
        EXPECT_TRUE(child.waitForFinished(facelibtest::timeLimit(10000)));
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_TRUE(child.out().contains("acquired")) << child.out().toStdString();
    }
    qunsetenv("FACEHUB_SEMAPHORE_KEY");
    FaceDatabasePrivate::setSemaphoreKeyForTests(ownKey);
}

// A file that is not a database opens, but its store cannot be set up: the
// object says so in SQLite's words and the file is left as it was.
TEST(KwFaceDatabase, AFileThatIsNoDatabaseIsReported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.db"));
    const QByteArray text = QByteArray("shopping list, not a database\n").repeated(100);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    NullThumbnailer thumbnailer;
    {
        KwFaceDatabase db(thumbnailer, path);
        EXPECT_FALSE(db.isValid());
        EXPECT_TRUE(db.errorString().contains(QStringLiteral("file is not a database")))
            << db.errorString().toStdString();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
}

// The database object that created the semaphore goes away while another
// holder has it: the semaphore must stay taken for the next database object
// (Qt removes a semaphore with the instance that created it).
TEST(KwFaceDatabase, TheSemaphoreOutlivesTheDatabaseObjectThatCreatedIt)
{
    const QString ownKey = FaceDatabasePrivate::semaphoreKey();
    const QString key = ownKey + QStringLiteral("-outlives");
    FaceDatabasePrivate::setSemaphoreKeyForTests(key);
    QTemporaryDir dir;
    NullThumbnailer thumbnailer;
    std::unique_ptr<KwFaceDatabase> first(new KwFaceDatabase(thumbnailer, dir.filePath(QStringLiteral("a.db"))));
    QSystemSemaphore holder(key, 1, QSystemSemaphore::Open);
    ASSERT_TRUE(holder.acquire());
    first.reset();

    // The next database object sets its file up under the semaphore: it waits
    // for the holder too, then takes the semaphore again.
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        KwFaceDatabase second(thumbnailer, dir.filePath(QStringLiteral("b.db")));
        SemaphoreHold hold(KwFaceDatabaseAccess::d(second)->semaphore);
        taken = hold.acquired() && second.isValid();
    });
    // While the holder has it, the waiter stays blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(taken.load());
    holder.release();
    waiter.join();
    EXPECT_TRUE(taken.load());
    FaceDatabasePrivate::setSemaphoreKeyForTests(ownKey);
}

} // namespace

namespace {

using facehubtest::FaceHubTest;

TEST_F(FaceHubTest, FixtureRowsReadBackThroughTheStore)
{
    face({1, QStringLiteral("/photos/a.jpg"), QRect(10, 20, 100, 200), 102});
    name(102, QStringLiteral("Ann"));
    const QList<QFaceInfo> faces = store()->clusterId(QStringLiteral("/photos/a.jpg"));
    ASSERT_EQ(faces.size(), 1);
    EXPECT_EQ(faces[0].faceCoordinates(), QRect(10, 20, 100, 200));
    EXPECT_EQ(faces[0].clusterId(), 102);
    EXPECT_EQ(faces[0].faceName(), QStringLiteral("Ann"));
}

} // namespace
