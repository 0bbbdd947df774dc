// The add runs that make face thumbnails in a folder, so that the face
// thumbnails of a run that was killed before it stored them can be told from
// those of a run still at work, and removed by a later run.
//
// Each run has a journal file in the thumbnail folder, ".add-TAG.journal",
// holding the database's path, and an exclusive lock on it while it runs; its
// face thumbnails are named "face-TAG-....jpg". A journal that no one holds
// belongs to a run that ended without removing it (killed): its face
// thumbnails that no stored face names are nobody's. A folder where files
// cannot be locked gets no journal, and nothing is ever removed there.
#ifndef FACESCAN_THUMBNAILJOURNAL_H
#define FACESCAN_THUMBNAILJOURNAL_H

#include <QString>
#include <QStringList>

class KwFaceDatabase;

namespace facescan {

class FileThumbnailer;

class ThumbnailJournal
{
public:
    // Makes this run's journal (and the folder) and gives thumbnailer its
    // names. Before the first face thumbnail is asked for.
    ThumbnailJournal(FileThumbnailer& thumbnailer, KwFaceDatabase& database, const QString& databasePath);
    // Removes the journal (its run's thumbnails are stored or were handed
    // back by the recogniser). After the recogniser is gone.
    ~ThumbnailJournal();

    ThumbnailJournal(const ThumbnailJournal&) = delete;
    ThumbnailJournal& operator=(const ThumbnailJournal&) = delete;

    // The journals of killed runs on this database: their face thumbnails
    // that no stored face names are removed, then the journals.
    void removeLeftovers();

private:
    // Removes those of paths that no stored face names; false when the store
    // cannot be read (then nothing is removed).
    bool removeUnstored(const QStringList& paths);

    FileThumbnailer& thumbnailer;
    KwFaceDatabase& database;
    const QString databasePath;  // absolute
    QString journalPath;         // empty: no journal
    int lockFd = -1;
};

} // namespace facescan

#endif
