// The database object, its private side (construction and destruction of the
// connection, the store and the semaphore) and the thumbnailer's base.
#include "facehub/kwfacedatabase.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMetaType>
#include <QMutexLocker>
#include <QSqlError>
#include <QSystemSemaphore>

#include "facecore/qfacedatabase.h"
#include "facecore/qfaceinfo.h"
#include "facedatabaseprivate.h"
#include "facehub/facegroupmodel.h"
#include "facehub/kwfacethumbnailer.h"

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

FaceDatabasePrivate::FaceDatabasePrivate(KwFaceThumbnailer& thumbnailer, QString path, KwFaceDatabase* q)
    : QObject(nullptr), thumbnailerRef(thumbnailer), path(path), faceLib(nullptr), q(q), semaphore(nullptr)
{
    qRegisterMetaType<QList<QFaceInfo>>("QList<QFaceInfo>");
    // Regions travel in queued signals emitted on the recogniser's worker:
    // the value type itself (KwFaceDatabase::faceUpdated) and its list.
    qRegisterMetaType<KwFaceRegion>("KwFaceRegion");
    qRegisterMetaType<QList<KwFaceRegion>>("QList<KwFaceRegion>");
    qRegisterMetaType<QList<QRect>>("QList<QRect>");

    // Qt's default connection: adding it again replaces an earlier database
    // object's connection. It is never removed from Qt's list.
    database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    const QString name = path.isEmpty() ? kDefaultPath : path;
    database.setDatabaseName(name);
    if (database.open()) {
        faceLib = new QFaceDataBase(database);
        // The store is kept even when its set-up failed; the client can say why.
        QMutexLocker locker(faceLib->lock());
        const int code = faceLib->lasterror();
        if (code == QFaceDataBase::FaceDbErrOutOfMemory) {
            openError = QStringLiteral("cannot set up the face library's engines");
        } else if (code == QFaceDataBase::FaceDbErrSql) {
            const QString text = faceLib->lastErrorText();
            openError = QStringLiteral("cannot use database '%1': %2")
                            .arg(QFileInfo(name).absoluteFilePath(),
                                 text.isEmpty() ? QStringLiteral("face store error 4") : text);
        }
    } else {
        openError = QStringLiteral("cannot open database '%1': %2")
                        .arg(QFileInfo(name).absoluteFilePath(), database.lastError().text());
    }
    semaphore = processSemaphore(semaphoreKey());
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
    : QObject(parent), d(nullptr)
{
    d = new FaceDatabasePrivate(thumbnailer, path, this);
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
