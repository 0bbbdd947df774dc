/*
 * Keeps a lock-held marker file in the thumbnail folder for as long as a run adds faces, so that
 * face thumbnails left by a killed run can be found and deleted later. The constructor creates and
 * locks the marker, writes the database's path into it and gives the thumbnailer its random tag as
 * a name prefix. removeLeftovers() looks for markers whose lock is free and passes the files with
 * their tag to removeUnstored(), which spares those a Table3 row names.
 */
#include "thumbnailjournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "kwfacedatabase_p.h"
#include "facehub/kwfacedatabase.h"
#include "filethumbnailer.h"

namespace facescan {
namespace {

// The tag is what stands between the two: ".add-Ab12Cd.journal" is 19 characters, less 5 and 8
// leaves "Ab12Cd", and that run's thumbnails match "face-Ab12Cd-*.jpg".
const QString kJournalStart = QStringLiteral(".add-");
const QString kJournalEnd = QStringLiteral(".journal");

// An exclusive lock on path that no other process holds: the open
// descriptor, or -1 (held elsewhere, or locking is not possible there).
int tryLock(const QString& path)
{
    // Without O_CLOEXEC a child process would inherit the descriptor and keep the lock held after
    // this run ends.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An unreadable file gives an empty array, which never equals a database's line because that ends
// in a newline.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// On any failure journalPath stays empty and no name prefix is set. The path is made absolute so
// that runs started in different directories write the same line.
ThumbnailJournal::ThumbnailJournal(FileThumbnailer& thumbnailer, KwFaceDatabase& database,
                                   const QString& databasePath)
    : thumbnailer(thumbnailer), database(database), databasePath(QFileInfo(databasePath).absoluteFilePath())
{
    if (!QDir().mkpath(thumbnailer.folder()))
        return;
    QTemporaryFile file(thumbnailer.folder() + QLatin1Char('/') + kJournalStart + QStringLiteral("XXXXXX") +
                        kJournalEnd);
    // The marker must outlive this local object; the destructor deletes it instead.
    file.setAutoRemove(false);
    if (!file.open())
        return;
    const QString path = file.fileName();
    // Locked before it says whose it is: a journal without its database's
    // path is one still being made, which no one removes.
    lockFd = tryLock(path);
    if (lockFd < 0 || file.write(QFile::encodeName(this->databasePath) + '\n') < 0 || !file.flush()) {
        file.remove();
        if (lockFd >= 0)
            ::close(lockFd);
        lockFd = -1;
        return;
    }
    journalPath = path;
    const QString name = QFileInfo(path).fileName();
    thumbnailer.setNamePrefix(name.mid(kJournalStart.size(), name.size() - kJournalStart.size() - kJournalEnd.size()) +
                              QLatin1Char('-'));
}

ThumbnailJournal::~ThumbnailJournal()
{
    if (journalPath.isEmpty())
        return;
    // Deleted while still locked, so no other run can take it for a leftover.
    QFile::remove(journalPath);
    ::close(lockFd);
}

// False means the database could not be asked, and then nothing has been deleted.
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
    const QByteArray ours = QFile::encodeName(databasePath) + '\n';
    for (const QString& name :
         folder.entryList({kJournalStart + QLatin1Char('*') + kJournalEnd},
                          QDir::Files | QDir::Hidden | QDir::CaseSensitive)) {
        const QString path = folder.absoluteFilePath(name);
        if (path == journalPath)
            continue;
        // The system drops the lock when its process dies, so getting it means that run is over.
        const int fd = tryLock(path);
        if (fd < 0)
            continue;  // its run is still at work (or the lock cannot be had)
        // Another database's journal waits for that database's next run.
        if (contents(path) == ours) {
            const QString tag = name.mid(kJournalStart.size(), name.size() - kJournalStart.size() - kJournalEnd.size());
            QStringList made;
            for (const QString& face : folder.entryList({QStringLiteral("face-") + tag + QStringLiteral("-*.jpg")},
                                                        QDir::Files | QDir::Hidden | QDir::CaseSensitive))
                made.append(folder.absoluteFilePath(face));
            // If the lookup failed the journal stays, and a later run can try again.
            if (removeUnstored(made))
                QFile::remove(path);
        }
        ::close(fd);
    }
}

} // namespace facescan
