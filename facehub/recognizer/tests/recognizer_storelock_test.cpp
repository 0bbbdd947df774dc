// The store lock around the face API's own statements: the client's thread
// reads groups, regions, faces and representatives (and edits) while the
// recogniser's worker stores faces, and every statement that runs on the
// shared connection is checked, as SQLite starts it, to run on a thread that
// holds the store lock. (The sanitizer build runs this too, where a statement
// of two threads at once on the connection shows up as a memory fault.)
#include "recognizer_fixture.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <QSqlDriver>
#include <QThread>

#include "facecore/qfacedatabase.h"
#include "facehub/facegroupmodel.h"
#include "facehub/faceregionmodel.h"
#include "facehub/kwfacegroup.h"
#include "faceregiondata_p.h"
#include "../../../tests/support/child_process.h"

struct sqlite3;
struct sqlite3_stmt;

namespace facehubtest {
namespace {

// The few calls of SQLite's C interface the watch below needs, looked up in
// the SQLite library that Qt's driver has loaded (so that the test needs no
// SQLite development files, also in the cross build).
struct SqliteCalls {
    using Tracer = int (*)(unsigned, void*, void*, void*);
    using Authorizer = int (*)(void*, int, const char*, const char*, const char*, const char*);
    static constexpr unsigned kTraceStatement = 0x01;  // SQLITE_TRACE_STMT
    static constexpr int kOk = 0;                      // SQLITE_OK

    int (*traceV2)(sqlite3*, unsigned, Tracer, void*) = nullptr;
    int (*setAuthorizer)(sqlite3*, Authorizer, void*) = nullptr;
    const char* (*sql)(sqlite3_stmt*) = nullptr;

    bool load()
    {
        void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            return false;
        traceV2 = reinterpret_cast<decltype(traceV2)>(dlsym(library, "sqlite3_trace_v2"));
        setAuthorizer = reinterpret_cast<decltype(setAuthorizer)>(dlsym(library, "sqlite3_set_authorizer"));
        sql = reinterpret_cast<decltype(sql)>(dlsym(library, "sqlite3_sql"));
        return traceV2 && setAuthorizer && sql;
    }
};

/*
 * Watches every statement of the store's connection as SQLite prepares it
 * (the authorizer) and as it starts running (the statement trace), both
 * called on the thread that does it, and stops the test program at the first
 * one whose thread does not hold the store lock, naming its SQL: two threads
 * in the connection at once can corrupt it or hang, so the program must not
 * go on. Whether the thread holds the recursive lock: another thread finds it
 * taken (so someone holds it), and this thread can take it once more (so it
 * is not another thread).
 */
class StoreLockWatch
{
public:
    explicit StoreLockWatch(QFaceDataBase* store) : lock(store->lock()), prober([this] { probeLoop(); })
    {
        QMutexLocker locker(lock);
        const QVariant handle = store->getDataBase().driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            connection = *static_cast<sqlite3* const*>(handle.constData());
        if (connection && !sqlite.load())
            connection = nullptr;
        if (connection) {
            sqlite.setAuthorizer(connection, &StoreLockWatch::onPrepare, this);
            sqlite.traceV2(connection, SqliteCalls::kTraceStatement, &StoreLockWatch::onStatement, this);
        }
    }
    ~StoreLockWatch()
    {
        if (connection) {
            QMutexLocker locker(lock);
            sqlite.traceV2(connection, 0, nullptr, nullptr);
            sqlite.setAuthorizer(connection, nullptr, nullptr);
        }
        {
            std::lock_guard<std::mutex> guard(probeMutex);
            stopping = true;
        }
        probeCondition.notify_all();
        prober.join();
    }
    bool watching() const { return connection != nullptr; }
    int statements()
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        return seen;
    }

private:
    static int onPrepare(void* context, int, const char* table, const char*, const char*, const char*)
    {
        static_cast<StoreLockWatch*>(context)->check(table ? table : "(no table)", "preparing a statement on");
        return SqliteCalls::kOk;
    }
    static int onStatement(unsigned, void* context, void* statement, void*)
    {
        auto* self = static_cast<StoreLockWatch*>(context);
        self->check(self->sqlite.sql(static_cast<sqlite3_stmt*>(statement)), "running");
        return 0;
    }
    void check(const char* what, const char* doing)
    {
        const bool held = takenBySomeone() && lock->tryLock();
        if (held)
            lock->unlock();
        if (!held) {
            fprintf(stderr, "store lock not held while %s: %s, by:\n", doing, what);
            void* frames[24];
            backtrace_symbols_fd(frames, backtrace(frames, 24), 2);
            fflush(stderr);
            std::abort();
        }
        std::lock_guard<std::mutex> guard(recordMutex);
        ++seen;
    }
    // Asks the probing thread whether the lock is taken (two threads may ask
    // at once: without the lock both can be inside SQLite, which Qt opens
    // without a mutex of its own per connection).
    bool takenBySomeone()
    {
        std::unique_lock<std::mutex> guard(probeMutex);
        const int ticket = ++asked;
        probeCondition.notify_all();
        probeCondition.wait(guard, [&] { return answered >= ticket; });
        return taken;
    }
    void probeLoop()
    {
        std::unique_lock<std::mutex> guard(probeMutex);
        for (;;) {
            probeCondition.wait(guard, [&] { return stopping || asked != answered; });
            if (stopping)
                return;
            const bool free = lock->tryLock();
            if (free)
                lock->unlock();
            taken = !free;
            answered = asked;
            probeCondition.notify_all();
        }
    }

    QRecursiveMutex* lock;
    SqliteCalls sqlite;
    sqlite3* connection = nullptr;
    std::mutex probeMutex;
    std::condition_variable probeCondition;
    int asked = 0, answered = 0;
    bool taken = false, stopping = false;
    std::mutex recordMutex;
    int seen = 0;
    std::thread prober;  // last: started once the fields above exist
};

// Every read of the client's side, once over: the group models and their
// details, each group's value, representative and faces, and each face's
// region (its name, confirmation and candidates).
int readEverything(KwFaceDatabase& db)
{
    int regions = 0;
    for (const KwFaceDatabase::FaceGroupType type :
         {KwFaceDatabase::AllGroups, KwFaceDatabase::NamedGroups, KwFaceDatabase::UnnamedGroups}) {
        std::unique_ptr<FaceGroupModel> groups(db.faceGroups(type));
        for (int row = 0; row < groups->rowCount(); ++row) {
            const QString faceId = groups->data(groups->index(row, 0)).toString();
            QString thumbnail;
            int count = 0;
            groups->retrieveDetails(faceId, thumbnail, count);
            KwFaceGroup group(db, faceId);
            group.representativeFaceThumbnail();
            std::unique_ptr<FaceRegionModel> faces(group.faces());
            for (int face = 0; face < faces->rowCount(); ++face) {
                const QString sourceId = faces->data(faces->index(face, 0)).toString();
                group.faceRegion(sourceId).faceIds();
                ++regions;
            }
        }
    }
    return regions;
}

class RecognizerStoreLock : public RecognizerTest
{
};

// The client's edits, once over, while the worker goes on: a face joins a
// named group and then leaves it under a new name, another joins an unnamed
// group by its "Untitled:" id, the named group takes a representative, a
// source is forgotten, and the photo is recognised without storing.
void editOnce(KwFaceDatabase& db, KwFaceRecognizer& recognizer, const QList<KwFaceRegion>& first,
              const QList<KwFaceRegion>& second, const QImage& photo)
{
    KwFaceRegion joining = first.value(1);
    joining.setFaceId(QStringLiteral("Ann"));
    KwFaceRegion unnamed = second.value(0);
    unnamed.setFaceId(KwFaceRegionAccess::constData(second.value(1))->faceIds.value(0));
    joining.setFaceId(QStringLiteral("Cleo"));
    KwFaceGroup ann(db, QStringLiteral("Ann"));
    ann.setRepresentativeFaceThumbnail(first.value(0).thumbnailPath());
    db.clearSourceReferences(QStringLiteral("/photos/1.png"));
    recognizer.processFaces(QString(), photo, QList<QRect>());
}

TEST_F(RecognizerStoreLock, ClientReadsAndEditsWhileTheWorkerStoresHoldTheStoreLock)
{
    const QImage photo = astronaut();
    REQUIRE_PHOTO(photo);
    const QImage thumbnail = twoFaces(photo);
    const int sources = 6;
    for (int i = 0; i < sources; ++i)
        scripted.setThumbnail(QStringLiteral("/photos/%1.png").arg(i), thumbnail);

    // The leftover of an interrupted clearing of the last source, removed
    // when that source is stored.
    face({100, QStringLiteral("/photos/%1.png").arg(sources - 1), QRect(10, 10, 40, 40), -900});
    exec(QStringLiteral("UPDATE Table3 SET x1 = NULL, y1 = NULL, x2 = NULL, y2 = NULL, Data = NULL, "
                        "ThumbnailPath = NULL, SourceWidth = NULL, SourceHeight = NULL WHERE PIndex = 100"));
    exec(QStringLiteral("UPDATE Table4 SET PersonId = NULL, pID = -1 WHERE PIndex = 100"));

    StoreLockWatch watch(store());
    ASSERT_TRUE(watch.watching());

    // Two sources first, so that there is something to read and edit.
    for (int i = 0; i < 2; ++i)
        recognizer->processFaces(QStringLiteral("/photos/%1.png").arg(i));
    ASSERT_TRUE(waitRecognized(2));
    drain();
    ASSERT_EQ(seen->recognized[0].regions.size(), 2);
    ASSERT_EQ(seen->recognized[1].regions.size(), 2);
    KwFaceGroup first(*db, KwFaceRegionAccess::constData(seen->recognized[0].regions.value(0))->faceIds.value(0));
    first.setFaceId(QStringLiteral("Ann"));
    ASSERT_EQ(first.faceId(), QStringLiteral("Ann"));

    // The rest: the test answers the thumbnailer's requests one by one, so
    // that the worker stores each face while the client reads and edits.
    // The counts are read before the requests go out: the worker may ask for
    // their thumbnails before processFaces returns.
    scripted.answerAtOnce = false;
    int thumbnailsAnswered = scripted.thumbnailCallList().size();
    int facesAnswered = scripted.faceCallCount();
    for (int i = 2; i < sources; ++i)
        recognizer->processFaces(QStringLiteral("/photos/%1.png").arg(i));
    int regions = 0;
    bool edited = false;
    const int answers = sources + 1;  // and the recognition without storing
    // The test answers as long as answers are missing: under emulation the
    // worker is many times slower than the client's reads.
    QElapsedTimer timer;
    timer.start();
    while (seen->recognized.size() < answers && timer.elapsed() < (facelibtest::kEmulated ? 300000 : 60000)) {
        const QStringList asked = scripted.thumbnailCallList();
        for (; thumbnailsAnswered < asked.size(); ++thumbnailsAnswered)
            scripted.answerThumbnail(asked.at(thumbnailsAnswered));
        if (facesAnswered < scripted.faceCallCount())
            scripted.answerFace(facesAnswered++);
        regions += readEverything(*db);
        if (!edited) {
            editOnce(*db, *recognizer, seen->recognized[0].regions, seen->recognized[1].regions, photo);
            edited = true;
        }
        QCoreApplication::processEvents();
        // Room for the worker to take the store lock between two rounds.
        QThread::msleep(1);
    }
    ASSERT_TRUE(waitRecognized(answers)) << seen->recognized.size() << " answers, " << scripted.faceCallCount() << " face thumbnails asked, " << facesAnswered << " answered, " << scripted.thumbnailCallList().join(",").toStdString();
    drain();
    regions += readEverything(*db);
    EXPECT_GT(regions, sources);
    EXPECT_GT(watch.statements(), 100);
    EXPECT_EQ(scalar(QStringLiteral("SELECT Name FROM Table7 WHERE RepIndex > 0")).toString(), QStringLiteral("Ann"));
    EXPECT_EQ(rowCount(QStringLiteral("Table3")) + 1, rowCount(QStringLiteral("Table4")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE PIndex = 100")).toInt(), 0);
}

} // namespace
} // namespace facehubtest
