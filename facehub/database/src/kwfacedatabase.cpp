// The database object, its private side (construction and destruction of the
// connection, the store and the semaphore) and the thumbnailer's base.
#include "facehub/kwfacedatabase.h"

#include <sqlite3.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMetaType>
#include <QMutexLocker>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSystemSemaphore>

#include "facecore/qfacedatabase.h"
#include "facecore/qfaceinfo.h"
#include "kwfacedatabase_p.h"
#include "facehub/facegroupmodel.h"
#include "facehub/kwfacethumbnailer.h"
#include "semaphorehold_p.h"

Q_DECLARE_METATYPE(QList<QFaceInfo>)

namespace {
const QString kDefaultPath = QStringLiteral("./FRrecog.db");
const char kSemaphoreKey[] = "zanth-imagerecog";
}

KwFaceThumbnailer::KwFaceThumbnailer(QObject* parent) : QObject(parent) {}
KwFaceThumbnailer::~KwFaceThumbnailer() = default;

namespace {

/*
 * The process's semaphore of a key, created once and never destroyed. Qt 5's
 * QSystemSemaphore removes the kernel's semaphore when the instance that
 * created it is destroyed, also while another process holds it; a later
 * process then creates a fresh one at count 1 and both hold it at once. Kept
 * alive, the semaphore stays for every process (and the kernel undoes the
 * hold of a process that dies holding it).
 */
QSystemSemaphore* processSemaphore(const QString& key)
{
    static QMutex mutex;
    // Never destroyed, not even at exit (a static table's destructor would
    // drop the last references to them).
    static QHash<QString, QSystemSemaphore*>* const semaphores = new QHash<QString, QSystemSemaphore*>;
    QMutexLocker locker(&mutex);
    QSystemSemaphore*& semaphore = (*semaphores)[key];
    if (!semaphore)
        semaphore = new QSystemSemaphore(key, 1, QSystemSemaphore::Open);
    return semaphore;
}

// The face library's tables, in lower case (SQLite's names ignore case).
const QSet<QString> kTables = {QStringLiteral("table3"), QStringLiteral("table4"), QStringLiteral("table5"),
                               QStringLiteral("table6"), QStringLiteral("table7"), QStringLiteral("table8")};

/*
 * SQLite's busy handler of the connection: how long a statement waits for
 * another program's lock on the file. Up to kLockWaitMs; once such a wait ran
 * out, a lock met again within kLockWaitMs of it gives up at once, so that an
 * operation of many statements waits once in all rather than once per
 * statement. One connection is used at a time, under the store's lock; the
 * mutex only keeps the state whole.
 */
constexpr qint64 kLockWaitMs = 5000;

int waitForLock(void*, int attempt)
{
    static QMutex mutex;
    static QElapsedTimer clock;
    static qint64 startedAt = 0;
    static qint64 gaveUpAt = -1;
    qint64 now = 0;
    {
        QMutexLocker locker(&mutex);
        if (!clock.isValid())
            clock.start();
        now = clock.elapsed();
        if (attempt == 0) {
            if (gaveUpAt >= 0 && now - gaveUpAt < kLockWaitMs) {
                gaveUpAt = now;
                return 0;
            }
            startedAt = now;
        }
        if (now - startedAt >= kLockWaitMs) {
            gaveUpAt = now;
            return 0;
        }
    }
    // Short sleeps first, as SQLite's own timeout does.
    sqlite3_sleep(attempt < 10 ? 1 + attempt * 2 : 25);
    return 1;
}

} // namespace

namespace {
QMutex testKeyMutex;
QString testKey;  // empty: the machine's key
} // namespace

QString FaceDatabasePrivate::semaphoreKey()
{
    QMutexLocker locker(&testKeyMutex);
    return testKey.isEmpty() ? QString::fromLatin1(kSemaphoreKey) : testKey;
}

void FaceDatabasePrivate::setSemaphoreKeyForTests(const QString& key)
{
    QMutexLocker locker(&testKeyMutex);
    testKey = key;
}

FaceDatabasePrivate::FaceDatabasePrivate(KwFaceThumbnailer& thumbnailer, QString path, KwFaceDatabase* q,
                                         KwFaceDatabase::OpenMode mode)
    : QObject(nullptr), thumbnailerRef(thumbnailer), path(path), faceLib(nullptr), q(q), semaphore(nullptr)
{
    qRegisterMetaType<QList<QFaceInfo>>("QList<QFaceInfo>");
    // Regions travel in queued signals emitted on the recogniser's worker:
    // the value type itself (KwFaceDatabase::faceUpdated) and its list.
    qRegisterMetaType<KwFaceRegion>("KwFaceRegion");
    qRegisterMetaType<QList<KwFaceRegion>>("QList<KwFaceRegion>");
    qRegisterMetaType<QList<QRect>>("QList<QRect>");

    semaphore = processSemaphore(semaphoreKey());
    // Setting up the schema writes: it waits for another process's write as
    // every other write does, under the semaphore, instead of failing on the
    // file's lock while that process is merely busy. Reading needs no hold.
    SemaphoreHold hold(mode == KwFaceDatabase::ReadWrite ? semaphore : nullptr);
    if (!openConnection(mode))
        return;
    faceLib = new QFaceDataBase(database);
    // The store is kept even when its set-up failed; the client can say why.
    QMutexLocker locker(faceLib->lock());
    const int code = faceLib->lasterror();
    if (code == QFaceDataBase::FaceDbErrOutOfMemory) {
        openError = QStringLiteral("cannot set up the face library's engines");
    } else if (code == QFaceDataBase::FaceDbErrSql) {
        const QString text = faceLib->lastErrorText();
        openError = QStringLiteral("cannot use database '%1': %2")
                        .arg(QFileInfo(database.databaseName()).absoluteFilePath(),
                             text.isEmpty() ? QStringLiteral("face store error 4") : text);
    }
}

bool FaceDatabasePrivate::openConnection(KwFaceDatabase::OpenMode mode)
{
    // Qt's default connection: adding it again replaces an earlier database
    // object's connection. It is never removed from Qt's list.
    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    const QString name = path.isEmpty() ? kDefaultPath : path;
    const QString shown = QFileInfo(name).absoluteFilePath();
    database.setDatabaseName(name);
    if (mode == KwFaceDatabase::ReadOnly)
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!database.open()) {
        openError = QStringLiteral("cannot open database '%1': %2").arg(shown, database.lastError().text());
        return false;
    }
    sqlite3* handle = nullptr;
    const QVariant driverHandle = database.driver()->handle();
    if (driverHandle.isValid() && qstrcmp(driverHandle.typeName(), "sqlite3*") == 0)
        handle = *static_cast<sqlite3* const*>(driverHandle.constData());
    if (handle)
        sqlite3_busy_handler(handle, &waitForLock, nullptr);

    const auto refuse = [&](const QString& why) {
        openError = QStringLiteral("cannot use database '%1': %2").arg(shown, why);
        database.close();
        return false;
    };
    // The tables decide: the face library's, another program's, or none.
    QStringList ours, others;
    {
        QSqlQuery query(database);
        if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                       "name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"))) {
            const QSqlError error = query.lastError();
            QString why = error.databaseText().isEmpty() ? error.text() : error.databaseText();
            bool ok = false;
            const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
            if (ok && (code == SQLITE_CANTOPEN || code == SQLITE_READONLY) &&
                ::access(QFile::encodeName(QFileInfo(name).absolutePath()).constData(), W_OK) != 0)
                why += QStringLiteral(" (its folder cannot be written: SQLite reads a database in write-ahead "
                                      "log mode only where it can make the '-shm' file beside it, or finds one)");
            query.finish();
            return refuse(why);
        }
        while (query.next()) {
            const QString table = query.value(0).toString();
            (kTables.contains(table.toLower()) ? ours : others).append(table);
        }
    }
    if (ours.isEmpty() && !others.isEmpty())
        return refuse(QStringLiteral("it holds another program's tables and none of the face library's; "
                                     "it is left unchanged"));
    if (mode == KwFaceDatabase::ReadOnly) {
        if (ours.size() < kTables.size())
            return refuse(ours.isEmpty() ? QStringLiteral("it holds no face library (nothing was added to it)")
                                         : QStringLiteral("it lacks some of the face library's tables"));
        return true;
    }
    // SQLite opens a file it cannot write for reading only, and says so
    // only at the first write.
    if (handle && sqlite3_db_readonly(handle, "main") == 1)
        return refuse(QStringLiteral("attempt to write a readonly database (the file cannot be written)"));
    return true;
}

FaceDatabasePrivate::~FaceDatabasePrivate()
{
    if (faceLib) {
        {
            QMutexLocker locker(faceLib->lock());
            // Closed first, so that the store's destructor issues no statement.
            database.close();
        }
        delete faceLib;
        faceLib = nullptr;
    }
    // The semaphore outlives the database object (see processSemaphore).
    semaphore = nullptr;
}

QFaceDataBase* FaceDatabasePrivate::faceLibHandle() const { return faceLib; }

KwFaceThumbnailer& FaceDatabasePrivate::thumbnailer() { return thumbnailerRef; }

KwFaceGroup FaceDatabasePrivate::faceGroup(const QString& faceId) { return KwFaceGroup(*q, faceId); }

KwFaceDatabase::KwFaceDatabase(KwFaceThumbnailer& thumbnailer, const QString& path, QObject* parent)
    : KwFaceDatabase(thumbnailer, path, ReadWrite, parent)
{
}

KwFaceDatabase::KwFaceDatabase(KwFaceThumbnailer& thumbnailer, const QString& path, OpenMode mode, QObject* parent)
    : QObject(parent), d(nullptr)
{
    d = new FaceDatabasePrivate(thumbnailer, path, this, mode);
}

KwFaceDatabase::~KwFaceDatabase()
{
    delete d;
    d = nullptr;
}

QString KwFaceDatabase::defaultPath() { return kDefaultPath; }

KwFaceGroup KwFaceDatabase::faceGroup(const QString& faceId) { return d->faceGroup(faceId); }

FaceGroupModel* KwFaceDatabase::faceGroups(FaceGroupType type) { return d->faceGroups(type); }

KwFaceThumbnailer& KwFaceDatabase::thumbnailer() { return d->thumbnailer(); }

bool KwFaceDatabase::isValid() const { return d->faceLib != nullptr && d->openError.isEmpty(); }

QString KwFaceDatabase::errorString() const { return d->openError; }

void KwFaceDatabase::clearSourceReferences(const QString& sourceId) { d->clearSourceReferences(sourceId); }

void KwFaceDatabase::clearFaceReferences(const QString& faceId) { d->clearFaceReferences(faceId); }

void KwFaceDatabase::clearFaceReference(const QString& sourceId, const QString& faceId)
{
    d->clearFaceReference(sourceId, faceId);
}

// The group notification pair of a face that moved without a merge.
void FaceDatabasePrivate::announceMoved(int oldCount, int newCount, const QString& oldId, const QString& newId)
{
    const QStringList oldIds{oldId};
    const QStringList newIds{newId};
    if (oldCount == newCount) {
        emit groupsRemoved(oldIds);
        emit groupsFormed(newIds);
    } else if (oldCount > 1 && newCount > 1) {
        emit groupsUpdated(oldIds);
        emit groupsUpdated(newIds);
    } else if (oldCount > 1 && newCount == 1) {
        emit groupsUpdated(oldIds);
        emit groupsFormed(newIds);
    } else if (oldCount == 1 && newCount > 1) {
        emit groupsRemoved(oldIds);
        emit groupsUpdated(newIds);
    }
}
