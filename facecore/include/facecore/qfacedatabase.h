/*
 * The face store: the face library's object over the process's one SQLite
 * connection (Qt's QSQLITE driver). It creates the schema, adds faces, reads a
 * source's faces back, lists hidden faces, hides faces and keeps person names
 * and representative faces.
 *
 * Database conventions (every reader and writer of the tables follows them):
 *  - Table3.FileName holds the source id with its UTF-16 code units reversed
 *    (reverseString); statements selecting by source compare with that form.
 *  - Table3 keeps x1, y1 (left, top) and x2, y2 one past the right and bottom
 *    pixel; readers rebuild QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)).
 *  - A face is one Table3 row and one Table4 row under the same PIndex.
 *    Table4's row PIndex 0 is a marker, no face.
 *  - A deleted face keeps its rows until cleared: Table4.PersonId NULL (reads
 *    0) with pID -1. Readers that list faces skip rows with person id 0 and
 *    pID -1.
 *  - Every text value (source ids, names, paths) is a bound value.
 *
 * Threads. The client's thread and the recognizer's worker share the store,
 * its connection and the engines behind it. The store has one recursive lock,
 * lock(). Every store operation holds it for its whole run (transactions
 * included). Code outside the store that runs its own SQL on the store's
 * connection (getDataBase()), or uses the store's bridge or engines, must hold
 * the same lock around it, for the whole life of its QSqlQuery objects:
 *
 *     QMutexLocker locker(store->lock());
 *     QSqlQuery query(store->getDataBase());
 *     ...
 *
 * Because the lock is recursive, such code may call store operations while
 * holding it. It serialises within the process only; separating processes is
 * the system semaphore's job, which callers take outside this lock.
 *
 * The error code (lasterror()) and its text (lastErrorText()) belong to the
 * store, not to a thread: another thread's operation can overwrite them at any
 * moment the lock is free. They are meaningful only when read in the same
 * hold of the lock as the call that failed, and a caller that resets the code
 * first does so in that hold too:
 *
 *     QMutexLocker locker(store->lock());
 *     store->setFaceDatabaseError(0);
 *     if (!store->addFaceforClustering(sourceId, &face))
 *         report(store->lasterror(), store->lastErrorText());
 *
 * Between processes, SQLite makes a connection wait for another's lock for
 * the connection's busy timeout (one timeout per connection; with Qt's
 * QSQLITE driver 5 s unless its owner sets QSQLITE_BUSY_TIMEOUT). A database
 * still locked after that, a file that is not a database and a corrupt file
 * fail the statement at hand with code 4 and SQLite's text.
 *
 * Every statement runs on the store's own copy of the connection: with Qt 5 a
 * connection looked up by name on another thread than the one that opened it
 * is unusable, while a copy handed over works on any thread (one at a time,
 * which the lock ensures).
 */
#ifndef FACECORE_QFACEDATABASE_H
#define FACECORE_QFACEDATABASE_H

#include <QList>
#include <QRecursiveMutex>
#include <QRect>
#include <QSize>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include "facecore/facecore_export.h"
#include "facecore/qfaceinfo.h"

class QImageAlgo_wrapped;

class FACECORE_EXPORT QFaceDataBase
{
public:
    /*
     * Error codes, stored by a failing operation and read by lasterror().
     * No operation clears the code: lasterror() reports the last failure of
     * any earlier operation, also after later successes.
     *
     * lasterror() reports 7 both when no failure has occurred yet and when
     * updating a cluster's kernel data failed (FaceDbErrKernelUpdate). A
     * caller cannot tell these apart by the code alone; it tells failure by
     * the operation's own false or empty result, and reads the code only
     * after that.
     */
    enum FaceDbError {
        FaceDbErrOutOfMemory = 1,    // out of memory, or no working recognition engine
        FaceDbErrNoDatabaseFile = 2, // no file at the connection's database name
        FaceDbErrInvalidRect = 3,    // a face rectangle to add is not inside its image
        FaceDbErrSql = 4,            // an SQL statement failed
        FaceDbErrRecognition = 5,    // feature extraction or recognition failed
        FaceDbErrFaceExists = 6,     // the face to add is already stored for the source
        FaceDbErrKernelUpdate = 7    // updating a cluster's kernel data failed (also "no failure")
    };

    /*
     * Keeps a copy of the open connection db, creates the algorithm bridge
     * (eye locator and recognition engine) and then the schema, the marker row
     * and the counters, and sets the connection to the write-ahead log
     * ("PRAGMA journal_mode=WAL") with "PRAGMA synchronous=NORMAL": a power
     * cut cannot corrupt the file, and commits need no sync each. When the
     * bridge fails, the code is 1 and no statement runs at all. When a
     * statement fails because the file is locked (beyond the busy timeout),
     * not a database or corrupt, the statements stop there: code 4, with
     * SQLite's text in lastErrorText(). Other failures are ignored (the index
     * statements fail on every later opening).
     */
    explicit QFaceDataBase(QSqlDatabase db);
    /*
     * Runs "PRAGMA locking_mode = NORMAL" when the connection is still open
     * and deletes the bridge. It does not close the connection: its owner does.
     */
    ~QFaceDataBase();

    QFaceDataBase(const QFaceDataBase&) = delete;
    QFaceDataBase& operator=(const QFaceDataBase&) = delete;

    // The store's lock (see the header comment). Never null.
    QRecursiveMutex* lock() const;

    // A copy of the store's connection handle. Hold lock() while using it.
    QSqlDatabase getDataBase() const;

    // The last failure's code when it is 1 to 6, else 7 (see FaceDbError).
    // Read it in the same hold of lock() as the call that failed.
    int lasterror();
    // Stores code (0 clears it). Code 4 takes along SQLite's text for the
    // statement of this thread that failed last, if any.
    void setFaceDatabaseError(int code);
    // Stores code 4 with SQLite's text of a statement that code outside the
    // store ran on the store's connection and that failed.
    void setStatementError(const QSqlError& error);
    /*
     * SQLite's own text for the failure behind code 4, for clients to print:
     * "database is locked", "file is not a database", "database disk image
     * is malformed", ... Empty when the code is not 4 or the failure gave no
     * text (an engine's statement, for one). Same lock rule as lasterror().
     */
    QString lastErrorText();

    // s with its UTF-16 code units in reverse order.
    static QString reverseString(QString s);

    /*
     * Overlap rule: reference and candidate match when their intersection
     * covers at least 0.8 of the reference's width and of its height
     * (quotients in single precision; at most 1.25 as an upper bound).
     */
    static bool overlapMatches(const QRect& reference, const QRect& candidate);

    // Rectangle-of-interest list: the faces a removal notification is about.
    QList<QRect> getRectOfInterest();
    void setRectOfInterest(const QList<QRect>& rects);
    // Fills the list with the rectangles of the source's faces of one person.
    void CalRectOfInterest(int clusterId, const QString& sourceId);

    // The source id of every face of the person, once per face.
    QStringList fileNames(int clusterId);
    // The source's hidden faces that are not deleted.
    QList<QFaceInfo> getHiddenFaces(const QString& sourceId);
    // Appends the log of cluster id changes (Table8) to the four lists.
    void ChangedClusterInfo(QList<int>* newIds, QList<QString>* newNames, QList<int>* oldIds,
                            QList<QString>* oldNames);

    // Deletes the person's name row (code 4 when the statement fails).
    void removeNameForCluster(int clusterId);
    // Makes the person's face in that source its representative.
    bool setRepresentativeFaceThumbnail(int clusterId, QString sourceId);

    /*
     * Hides the first visible stored face of the source that matches faceRect
     * by the overlap rule, the stored rectangle scaled from its stored source
     * size to sourceSize. Deleted faces (NULL rectangle or size) are skipped.
     * A statement that fails sets code 4 with SQLite's text.
     */
    void hideFace(const QString& sourceId, const QSize& sourceSize, const QRect& faceRect);

    /*
     * Stores one face of a source: the record's rectangle, its image's size and
     * its thumbnail path. True when stored with features. False with code 5
     * (or 1 when memory ran out or the bridge is missing) when the face was
     * stored without features; false with code 2, 3, 4 or 6 when nothing was
     * stored; false without a new code for a null source id or an image that
     * cannot be converted to RGB888.
     */
    bool addFaceforClustering(QString sourceId, QFaceInfo* face);

    /*
     * The visible faces of a source, after every stored face without a person
     * received a new single-face person id of its own. Empty with code 2 when
     * the file is missing, with code 4 when the marker row cannot be read.
     */
    QList<QFaceInfo> clusterId(QString sourceId);

    /* ---- Matching against the named persons (src/qfacedatabase_match.cpp).
     * A named person is a Table7 row whose Name does not begin with
     * "Untitled:" (case-sensitive); an empty or NULL name counts as named. */
    static constexpr float kRecognitionThreshold = 0.059f;  // recognizeFace
    static constexpr float kNearestThreshold = 0.08f;       // nearestMatches
    // Confidence of a score: 1 at 0.15 or more, 0 at 0.10 or more, else -1.
    static int confidenceLevel(float score);

    /*
     * Recognises each face of the image (at its rectangle) against the named
     * persons without storing anything: cluster id = the best match or -1,
     * its name, a confirm flag by score, and five nearest matches with their
     * levels. A face whose features or matching fail is left unchanged (code
     * 1 or 5); when the persons cannot be listed nothing changes (code 1 or
     * 4). The image is converted for the engines into a copy of its own.
     */
    void recognizeFace(QImage& image, QList<QFaceInfo>& faces);
    /*
     * The five named persons nearest to the group clusterId, best first, -1
     * in empty places (five -1 when no one is named). False when the file is
     * missing (code 2, out untouched), on allocation or SQL failure (1, 4),
     * without a recognition engine (1), or when the match fails (for a group
     * without kernel data; code unchanged).
     */
    bool nearestMatches(int clusterId, QList<int>& out);

    /* ---- Naming and merging groups (src/qfacedatabase_naming.cpp). Person
     * ids 0 (no group) and -1 (the marker row's) are refused: false, or 0 from
     * mergeCluster, with nothing changed. ---- */
    /*
     * Names a whole group (no transaction): a positive group's faces are
     * confirmed, a single-face group without a name row is confirmed and gets
     * its kernel data; then the name row is written whole (RepIndex -1).
     * A person id without faces is no group: false, nothing written, no new
     * code.
     */
    bool setNameForCluster(int clusterId, QString name);
    /*
     * Names the one face of the source at faceRect in group clusterId, in one
     * transaction. A face of a positive group moves into a new single-face
     * group (id from counter 4) that takes the name; a face of a single-face
     * group keeps its group. *newId receives the face's group (newId may be
     * null when the caller does not want it). After the
     * commit, a group left without faces loses its name row, and so does a
     * single-face group whose face is given an empty name; a positive group
     * that keeps a face keeps its name. A failure there sets code 4 but the
     * call still reports the committed work (true).
     */
    bool setNameForCluster(QString sourceId, int clusterId, QRect faceRect, QString name, int* newId);
    /*
     * Merges groups a and b in one transaction and returns the survivor: the
     * positive one of mixed signs, -min(a, b) of two single-face groups, the
     * smaller of two positive ones. 0 when there is nothing to merge (an id
     * 0 or -1, a group without faces, also when a equals b; no new code, or
     * code 2 when the file is missing); a when a equals b and has faces; -1
     * on failure (code 4 when a statement failed), everything rolled back.
     */
    int mergeCluster(int a, int b);

    /* ---- Deleting faces (src/qfacedatabase_delete.cpp). A deleted face keeps
     * its rows as a tombstone (geometry, features, paths and group cleared;
     * PIndex and FileName kept) until the caller deletes them. Each deletion
     * is one transaction: on any failure, a failed commit included, everything
     * is rolled back and the result is false. ---- */
    // Every face of the source, hidden faces and earlier tombstones included.
    bool deleteFileEntry(QString sourceId);
    // The faces of the source in group clusterId (false when there are none).
    bool deleteFaceEntry(QString sourceId, int clusterId);
    // Every face of group clusterId, with its name row and kernel data.
    bool deleteCluster(int clusterId);
    /*
     * ThumbnailPath of the faces selected: clusterId 0 and a null sourceId
     * list nothing; 0 and a source: every row of the source; an id and a null
     * source: the group in every source; both: the group in that source.
     */
    QStringList thumbnailPaths(int clusterId, const QString& sourceId);

    /* ---- Sources whose faces are still being stored
     * (src/qfacedatabase_progress.cpp). A storing that stops half-way (a
     * killed process, a refused face) leaves its mark, so that the source is
     * recognisably incomplete and the next request stores the rest. Sources
     * stored by earlier versions have no mark: they count as complete. ---- */
    // Marks the source (kept when already marked). False with code 2 or 4.
    bool markSourceIncomplete(const QString& sourceId);
    // Takes the source's mark away (true when it had none). False with code 2 or 4.
    bool clearSourceIncomplete(const QString& sourceId);
    // True when the source is marked, and when that cannot be read (code 4):
    // a source is taken for complete only when it is known to be.
    bool isSourceIncomplete(const QString& sourceId);

private:
    // The face API's writes through the store (src/qfacedatabase_internal_p.h).
    friend struct QFaceDataBaseInternal;
    // mergeCluster, and with a name that is not null the merged group's name
    // row written in the same transaction.
    int mergeGroups(int a, int b, const QString& name);

    // True when the database file exists; otherwise sets FaceDbErrNoDatabaseFile.
    bool requireDatabaseFile();
    // Whether the table of incomplete sources exists; false with code 4 when
    // that cannot be read.
    bool incompleteTableExists(bool* exists);

    QSqlDatabase database;
    int errorCode;
    QString errorText;  // SQLite's text for code 4
    QList<QRect> rectOfInterest;
    QImageAlgo_wrapped* bridge;
    mutable QRecursiveMutex mutex;
};

#endif
