#include "thumbnailjournal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "facedatabaseprivate.h"
#include "facehub/kwfacedatabase.h"
#include "filethumbnailer.h"

namespace facescan {
namespace {

const char* const kJournalPattern = ".add-XXXXXX.journal";

// An exclusive lock on path that another process does not hold: the open
// descriptor, or -1 (held elsewhere, or locking not possible there).
int tryLock(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

ThumbnailJournal::ThumbnailJournal(FileThumbnailer& thumbnailer, KwFaceDatabase& database,
                                   const QString& databasePath)
    : thumbnailer(thumbnailer), database(database), databasePath(QFileInfo(databasePath).absoluteFilePath())
{
    // Direct: the note is written on the thread that answers, before the
    // recogniser (connected later) stores the face.
    QObject::connect(
        &thumbnailer, &KwFaceThumbnailer::faceThumbnailCreated, &thumbnailer,
        [this](const QString& path, const QString&, const QSize&, const QRect&) { note(path); }, Qt::DirectConnection);
}

ThumbnailJournal::~ThumbnailJournal()
{
    QObject::disconnect(&thumbnailer, &KwFaceThumbnailer::faceThumbnailCreated, &thumbnailer, nullptr);
    if (!journal.isOpen())
        return;
    journal.close();
    QFile read(journal.fileName());
    QStringList paths;
    if (read.open(QIODevice::ReadOnly))
        paths = QString::fromUtf8(read.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
    if (removeUnstored(paths))
        QFile::remove(journal.fileName());
    if (lockFd >= 0)
        ::close(lockFd);
}

void ThumbnailJournal::note(const QString& thumbnailPath)
{
    if (thumbnailPath.isEmpty())
        return;
    QMutexLocker locker(&mutex);
    if (!journal.isOpen() && !failed) {
        // Made beside the first thumbnail, in the folder that now exists.
        QTemporaryFile file(thumbnailer.folder() + QLatin1Char('/') + QLatin1String(kJournalPattern));
        file.setAutoRemove(false);
        failed = !file.open();
        if (!failed) {
            const QString name = file.fileName();
            file.close();
            lockFd = tryLock(name);
            journal.setFileName(name);
            failed = lockFd < 0 || !journal.open(QIODevice::WriteOnly | QIODevice::Append) ||
                     journal.write(QFile::encodeName(databasePath) + '\n') < 0;
            if (failed)
                QFile::remove(name);
        }
    }
    if (journal.isOpen()) {
        journal.write(thumbnailPath.toUtf8() + '\n');
        journal.flush();
    }
}

bool ThumbnailJournal::removeUnstored(const QStringList& paths)
{
    QStringList unstored;
    {
        QFaceDataBase* store = KwFaceDatabaseAccess::d(database)->faceLibHandle();
        if (!store)
            return false;
        QMutexLocker locker(store->lock());
        QSqlQuery query(store->getDataBase());
        query.setForwardOnly(true);
        if (!query.prepare(QStringLiteral("SELECT 1 FROM Table3 WHERE ThumbnailPath = ? LIMIT 1")))
            return false;
        for (const QString& path : paths) {
            query.addBindValue(path);
            if (!query.exec())
                return false;
            if (!query.next())
                unstored.append(path);
            query.finish();
        }
    }
    // The thumbnailer removes only regular files of its own folder.
    if (!unstored.isEmpty())
        thumbnailer.removeFaceThumbnails(unstored);
    return true;
}

void ThumbnailJournal::removeLeftovers()
{
    const QDir folder(thumbnailer.folder());
    const QString pattern = QString::fromLatin1(kJournalPattern).replace(QStringLiteral("XXXXXX"), QStringLiteral("*"));
    for (const QString& name : folder.entryList({pattern}, QDir::Files | QDir::Hidden)) {
        const QString path = folder.absoluteFilePath(name);
        const int fd = tryLock(path);
        if (fd < 0)
            continue;  // its run is still going (or the lock cannot be had)
        QFile file(path);
        QStringList lines;
        if (file.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // An empty journal may be one that its run has made and not locked
        // yet; another database's journal waits for that database's next run.
        const bool ours = !lines.isEmpty() && lines.first() == QString::fromUtf8(QFile::encodeName(databasePath));
        if (ours && removeUnstored(lines.mid(1)))
            QFile::remove(path);
        ::close(fd);
    }
}

} // namespace facescan
