// The face thumbnails an add run has made, written down as they come, so that
// the thumbnails of a run killed before it stored them can be found and
// removed by a later run.
//
// Each run keeps its own journal file in the thumbnail folder
// (".add-XXXXXX.journal": the database's path, then one thumbnail path a
// line) and holds an exclusive lock on it while it runs. A journal that no
// one holds belongs to a run that ended without removing it (killed): its
// thumbnails that no stored face names are nobody's.
#ifndef FACESCAN_THUMBNAILJOURNAL_H
#define FACESCAN_THUMBNAILJOURNAL_H

#include <QFile>
#include <QMutex>
#include <QString>

class KwFaceDatabase;

namespace facescan {

class FileThumbnailer;

class ThumbnailJournal
{
public:
    // Writes down every face thumbnail thumbnailer makes, from inside its
    // answer (before the recogniser stores the face).
    ThumbnailJournal(FileThumbnailer& thumbnailer, KwFaceDatabase& database, const QString& databasePath);
    // Removes this run's thumbnails that no stored face names (none, when the
    // recogniser handed back all it did not store), then the journal.
    ~ThumbnailJournal();

    ThumbnailJournal(const ThumbnailJournal&) = delete;
    ThumbnailJournal& operator=(const ThumbnailJournal&) = delete;

    // The journals of killed runs on this database: their thumbnails that no
    // stored face names are removed, then the journals.
    void removeLeftovers();

private:
    void note(const QString& thumbnailPath);
    // Removes those of paths that no stored face names; false when the store
    // cannot be read (then nothing is removed).
    bool removeUnstored(const QStringList& paths);

    FileThumbnailer& thumbnailer;
    KwFaceDatabase& database;
    const QString databasePath;  // absolute
    QMutex mutex;
    QFile journal;
    int lockFd = -1;
    bool failed = false;  // the journal could not be made: nothing is written down
};

} // namespace facescan

#endif
