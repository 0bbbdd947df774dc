/*
 * KwFaceDatabase: the client's handle on the face database. It opens the
 * process's one SQLite connection (under Qt's default connection name, so
 * there is one database object at a time; a second one replaces the first's
 * connection), creates the face store on it, creates the system semaphore
 * that serialises writes across threads and processes, and keeps the client's
 * thumbnailer.
 *
 * The client builds, on its own thread and in this order: its thumbnailer,
 * one KwFaceDatabase on it, then recognisers, models, regions and groups on
 * the database. The thumbnailer outlives the database object; the database
 * object outlives everything built on it.
 *
 * A database file that cannot be opened leaves the object without a store:
 * every operation then answers empty and does nothing, every recogniser
 * request is answered empty, and isValid() is false with errorString() saying
 * why.
 *
 * Locking. The client's thread and the recogniser's worker share one store
 * (QFaceDataBase), its connection and the engines behind it. Two locks keep
 * them apart:
 *  - the system semaphore "zanth-imagerecog" (count 1, shared by every
 *    process on the machine), held around storing a face, reading back a
 *    source, and the reassigning, renaming, merging, unnaming and clearing
 *    operations;
 *  - the store's recursive lock (QFaceDataBase::lock()), held by every use of
 *    the store, of its connection (each QSqlQuery, from creation to
 *    destruction) and of the engines behind it, on every thread.
 * Order: the semaphore first, then the store lock. Never wait for the
 * semaphore, call the thumbnailer, emit a signal that is queued to the own
 * thread or wait for another thread while holding the store lock.
 * The semaphore is not re-entrant: code that runs while an operation holds it
 * (thumbnailer calls, slots run directly by a notification) must not start
 * another operation that takes it. Such a nested edit is refused: it changes
 * nothing and emits nothing.
 * The recogniser is destroyed on the thread that created it, never while that
 * thread holds the semaphore.
 *
 * Another program's lock on the file (a writer that does not take the
 * semaphore). A statement that meets it waits up to five seconds and then
 * fails with SQLite's "database is locked". After such a wait ran out, a
 * statement that meets a lock within the next five seconds fails at once: an
 * operation of many statements waits once, not once per statement.
 *
 * Edits started from a directly connected slot are refused. The edits
 * (KwFaceRegion::setFaceId, KwFaceGroup::setFaceId, FaceGroupModel::setData,
 * the clearing slots) announce their changes while they hold the semaphore
 * (all but groupMerged and the model updates it brings), so a slot connected
 * directly to faceUpdated or to a model's signals runs inside the edit: an
 * edit it starts changes nothing and emits nothing. Connect such a slot with
 * Qt::QueuedConnection.
 *
 * The recogniser's worker detects faces and extracts their features under the
 * store lock, so a call on the client's thread that uses the store (building
 * a model or a group, an edit, a clearing) waits for the image the worker has
 * in hand. Measured on a 1280 x 960 photo with four faces (the x86-64 build
 * machine, optimised build): the worst wait of a client-thread query during
 * the request was 40 ms, the whole request took 41 ms.
 *
 * Notifications and their threads. The item models follow the changes by
 * themselves; a client that keeps state of its own (a selected face id, a
 * region model it built, regions it holds) connects to faceUpdated and
 * groupMerged. Each change is announced on the thread that made it:
 *  - an edit or clearing called on the client's thread announces directly,
 *    before the call returns (faceUpdated and the models' updates while the
 *    semaphore is held, groupMerged after its release);
 *  - the recogniser's additions are announced on its worker after the faces
 *    are stored and before its answer signal, and reach the client's thread
 *    queued: the models change, and faceUpdated and groupMerged arrive, when
 *    the client's event loop runs, in the order emitted.
 * Notifications stay within one process: faces another process adds, edits
 * or clears (a second client, facescan) appear only in models, groups and
 * regions built afterwards.
 *
 * Ownership. faceGroups() returns a model parented to this object (deleted
 * with it; the caller may delete it earlier). KwFaceGroup::faces() returns a
 * model the caller owns and deletes before the database object.
 */
#ifndef FACEHUB_KWFACEDATABASE_H
#define FACEHUB_KWFACEDATABASE_H

#include <QObject>
#include <QString>

#include "facehub/facehub_export.h"
#include "facehub/kwfacegroup.h"
#include "facehub/kwfaceregion.h"

class FaceDatabasePrivate;
class FaceGroupModel;
class KwFaceThumbnailer;

class FACEHUB_EXPORT KwFaceDatabase : public QObject
{
    Q_OBJECT
public:
    // Which groups a group model holds; any other value acts as AllGroups.
    enum FaceGroupType { NamedGroups = 0, UnnamedGroups = 1, AllGroups = 2 };
    Q_ENUM(FaceGroupType)

    /*
     * How the file is opened. ReadWrite creates the face library's tables
     * when they are missing (under the system semaphore, so that it waits for
     * another process's write) and is refused for a file that cannot be
     * written. ReadOnly never writes: it needs a file that holds the face
     * library's tables, and works on a read-only file. Either refuses a file
     * that holds another program's tables and none of the face library's.
     */
    enum OpenMode { ReadWrite = 0, ReadOnly = 1 };

    // Opens path, or defaultPath() when path is empty, for reading and writing.
    KwFaceDatabase(KwFaceThumbnailer& thumbnailer, const QString& path = QString(), QObject* parent = nullptr);
    KwFaceDatabase(KwFaceThumbnailer& thumbnailer, const QString& path, OpenMode mode, QObject* parent = nullptr);
    ~KwFaceDatabase() override;

    // "./FRrecog.db"
    static QString defaultPath();

    // The group of that face id.
    KwFaceGroup faceGroup(const QString& faceId);
    // A new, filled model of the groups of that type; its parent is this
    // object (the caller may delete it earlier). It lives on the caller's
    // thread, which must be this object's.
    FaceGroupModel* faceGroups(FaceGroupType type);
    KwFaceThumbnailer& thumbnailer();

    // False when the database could not be opened (no store: also a file
    // refused by the open mode, see OpenMode), or when its store could not be
    // set up (locked by another program beyond the lock wait, not a database,
    // corrupt, no engines: the store is kept, but its operations fail).
    bool isValid() const;
    // Why the database is not usable: empty when it is.
    QString errorString() const;

signals:
    // One emission per face that moved from oldFaceId to its new face id (a
    // merge announces the faces of the group that was merged, not those the
    // surviving group had already). Direct from an edit on the client's
    // thread, queued from the recogniser's worker.
    void faceUpdated(const KwFaceRegion& faceRegion, const QString& oldFaceId);
    // A group got a new name, was merged into another one, or lost its name:
    // a client rebuilds what it built for oldId (a region model of
    // "Untitled:N" empties when N is named; the faces are then newId's).
    void groupMerged(const QString& oldId, const QString& newId);

public slots:
    // Forget everything stored for a source, for a group, or for a group's
    // faces in one source; thumbnails that nothing refers to any more are
    // handed to the thumbnailer for removal. The cleared faces' rows are
    // deleted last, in one transaction; when that is refused, the clearing
    // stands, the rows stay as marks of cleared faces (the next clearing of
    // their source deletes them) and the store's error is code 4 with
    // SQLite's text.
    void clearSourceReferences(const QString& sourceId);
    void clearFaceReferences(const QString& faceId);
    void clearFaceReference(const QString& sourceId, const QString& faceId);

private:
    friend class FaceDatabasePrivate;
    friend struct KwFaceDatabaseAccess;
    FaceDatabasePrivate* d;
};

#endif
