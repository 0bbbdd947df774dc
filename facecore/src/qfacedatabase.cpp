// Face store: construction and schema, error codes, reads, hidden faces and
// names.
#include "facecore/qfacedatabase.h"

#include <QFile>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <utility>

#include "facecore/qimagealgo_wrapped.h"
#include "qfacedatabase_internal_p.h"
#include "qfacedatabase_sql_p.h"

using facecore::execBound;
using facecore::isDeletedOrUngrouped;
using facecore::storedRect;
using facecore::textOrEmpty;

namespace {

// The schema, run in this order on every construction; results are ignored,
// so the index statements without IF NOT EXISTS fail harmlessly once the
// database exists.
const char* const kTable3 =
    "CREATE TABLE IF NOT EXISTS Table3 (PIndex INTEGER primary key autoincrement, FileName TEXT, "
    "x1 INTEGER, y1 INTEGER, x2 INTEGER, y2 INTEGER, Data BLOB, Norm1 BLOB, Norm2 BLOB, "
    "Integrity BOOLEAN DEFAULT FALSE, ThumbnailPath TEXT, SourceWidth INTEGER, SourceHeight INTEGER, "
    "hideFace BOOLEAN DEFAULT FALSE)";
const char* const kTable3Indexes[] = {
    "CREATE INDEX TABLE3_FILE_NAME_idx ON Table3 (FileName)",
    "CREATE INDEX TABLE3_PINDEX_idx ON Table3 (PIndex)",
};
// The column order matters: the automatic clustering reads PersonId,
// Symmetry and confirmFlag by position.
const char* const kTable4 =
    "CREATE TABLE IF NOT EXISTS Table4 (PIndex INTEGER primary key autoincrement, PersonId INTEGER, "
    "pID INTEGER, Symmetry REAL, ThumbnailImage BLOB, confirmFlag INTEGER, "
    "useForClustering INTEGER DEFAULT 1, UserConfirmedFlag INTEGER DEFAULT 0)";
const char* const kTable4Index = "CREATE INDEX TABLE4_PERSONID_idx ON Table4 (PersonId)";
const char* const kFindMarker = "SELECT PIndex FROM Table4 WHERE PIndex = 0 ";
// Only %1 is text, the table name; %2 to %9 take integers, so filling them by arg() needs no
// quoting.
const char* const kInsertMarker =
    "INSERT INTO  %1(PIndex,PersonId,pID,Symmetry,ThumbnailImage,confirmFlag,useForClustering,"
    "UserConfirmedFlag) VALUES (%2,%3,%4,%5,%6,%7,%8,%9)";
const char* const kTable5 = "CREATE TABLE IF NOT EXISTS Table5 (chunk INTEGER, Data BLOB, namedClusterFlag INTEGER)";
const char* const kTable5Index = "create index IF NOT EXISTS table5idx on table5 (chunk asc)";
const char* const kTable6 = "CREATE TABLE IF NOT EXISTS Table6 (indexno INTEGER UNIQUE, indexvalue INTEGER)";
const char* const kFindCounters = "SELECT indexvalue FROM Table6";
// By the bridge's rules, counter 2 marks how far singleton matching has come, counter 3 grows by
// one with each face stored with features, and counter 4 supplies the ids of new single-face
// groups, which therefore start from 101.
const char* const kInsertCounters[] = {
    "INSERT INTO  Table6  (indexno,indexvalue)  VALUES (1,0)",
    "INSERT INTO  Table6  (indexno,indexvalue)  VALUES (2,0)",
    "INSERT INTO  Table6  (indexno,indexvalue)  VALUES (3,50)",
    "INSERT INTO  Table6  (indexno,indexvalue)  VALUES (4,101)",
};
const char* const kTable7 =
    "CREATE TABLE IF NOT EXISTS TABLE7 (PersonId INTEGER, Name TEXT, RepIndex INTEGER DEFAULT -1, UNIQUE(PersonId))";
const char* const kTable7Index = "CREATE INDEX TABLE7_PersonId_idx ON Table7 (PersonId)";
const char* const kTable8 =
    "CREATE TABLE IF NOT EXISTS Table8 (OldClusterId INTEGER, OriginalName TEXT, NewClusterId INTEGER, "
    "NewName TEXT, UNIQUE (OldClusterId))";
const char* const kPragmaLocking = "PRAGMA locking_mode = NORMAL";
const char* const kPragmaCache = "PRAGMA cache_size = 5000";
// The write-ahead log with synchronous=NORMAL: a power cut loses at most
// the last commits, never the file, and commits need no sync each.
const char* const kPragmaJournal = "PRAGMA journal_mode=WAL";
const char* const kPragmaSync = "PRAGMA synchronous=NORMAL";

// SQLite's primary result codes for a file that cannot be used, now or at all.
bool fileUnusable(const QSqlError& error)
{
    enum { Busy = 5, Locked = 6, Corrupt = 11, NotADatabase = 26 };
    bool ok = false;
    // SQLite's extended codes keep the primary code in their low byte: 517, a variant of busy, is
    // 2 * 256 + 5 and masks to 5. Text that is not a number leaves ok false and counts as usable.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == Busy || code == Locked || code == Corrupt || code == NotADatabase);
}

} // namespace

// Creates the engine bridge first and the schema second, so a bridge that fails leaves the
// database untouched. A constructor cannot return a status: the caller learns of either failure
// from lasterror().
QFaceDataBase::QFaceDataBase(QSqlDatabase db)
    : database(db), errorCode(0), bridge(nullptr)
{
    // setFaceDatabaseError locks the same mutex again further down, which works only because the
    // mutex is recursive.
    QMutexLocker locker(&mutex);
    QSqlQuery query(database);
    bridge = new QImageAlgo_wrapped(3);
    if (bridge->geterror() != 0) {
        setFaceDatabaseError(FaceDbErrOutOfMemory);
        return;
    }

    // The statement text is shared with the other store code, so text left by an earlier failure
    // is dropped before it could be reported as this one's.
    facecore::lastStatementError().clear();
    // Each statement runs once; a failure is ignored (the index statements
    // fail on every later opening), unless the file cannot be used at all:
    // locked by another connection beyond the busy timeout, not a database,
    // or corrupt. Then the statements stop there, and the store reports code
    // 4 with SQLite's text, rather than every later statement waiting out the
    // busy timeout again.
    auto step = [&query](const QString& sql) {
        // True means "carry on", not "succeeded": an index that already exists also ends here. The
        // error is looked at only when exec returned false.
        if (query.exec(sql) || !fileUnusable(query.lastError()))
            return true;
        facecore::noteStatementError(query);
        return false;
    };
    auto schema = [&]() {
        if (!step(QString::fromLatin1(kTable3)))
            return false;
        for (const char* statement : kTable3Indexes)
            if (!step(QString::fromLatin1(statement)))
                return false;

        if (!step(QString::fromLatin1(kTable4)) || !step(QString::fromLatin1(kTable4Index)) ||
            !step(QString::fromLatin1(kFindMarker)))
            return false;
        // The query still stands on the result of kFindMarker, the last statement run. No row
        // means a new database, and the marker goes in once; no other statement may come between
        // the two.
        if (!query.next()) {
            // Each arg() fills the lowest placeholder left: %2 to %9 in order.
            QString insertMarker = QString::fromLatin1(kInsertMarker).arg(QStringLiteral("Table4"));
            // In column order: PIndex 0, PersonId -1, pID 0, Symmetry 0, ThumbnailImage 0,
            // confirmFlag -1, useForClustering 0, UserConfirmedFlag 0. The explicit PIndex 0 keeps
            // the marker apart from real faces, whose automatic numbers start at 1.
            for (int value : {0, -1, 0, 0, 0, -1, 0, 0})
                insertMarker = insertMarker.arg(value);
            if (!step(insertMarker))
                return false;
        }

        if (!step(QString::fromLatin1(kTable5)) || !step(QString::fromLatin1(kTable5Index)) ||
            !step(QString::fromLatin1(kTable6)) || !step(QString::fromLatin1(kFindCounters)))
            return false;
        // One existing row is enough to skip all four inserts, so the counters keep their running
        // values when the store is opened again.
        if (!query.next()) {
            for (const char* statement : kInsertCounters)
                if (!step(QString::fromLatin1(statement)))
                    return false;
        }

        for (const char* statement : {kTable7, kTable7Index, kTable8, kPragmaLocking, kPragmaCache, kPragmaJournal,
                                      kPragmaSync})
            if (!step(QString::fromLatin1(statement)))
                return false;
        return true;
    };
    const bool created = schema();
    // Ends the last statement so that the connection holds no open read once construction is over.
    query.finish();
    if (created)
        facecore::lastStatementError().clear();
    else
        setFaceDatabaseError(FaceDbErrSql);
}

// Takes the mutex first, so a call still running in another thread finishes before the bridge and
// its engine handles go. The connection itself is not closed here.
QFaceDataBase::~QFaceDataBase()
{
    QMutexLocker locker(&mutex);
    if (database.isOpen()) {
        QSqlQuery query(database);
        query.exec(QString::fromLatin1(kPragmaLocking));
    }
    delete bridge;
    bridge = nullptr;
}

// Lets a caller hold the store across several calls. The mutex is recursive, so the thread that
// holds it can still call the methods here, each of which locks it again.
QRecursiveMutex* QFaceDataBase::lock() const
{
    return &mutex;
}

// The returned object is another handle on the same connection, so statements run through it
// belong to any transaction open there. The mutex is released on return; a caller that needs
// exclusion takes lock() as well.
QSqlDatabase QFaceDataBase::getDataBase() const
{
    QMutexLocker locker(&mutex);
    return database;
}

int QFaceDataBase::lasterror()
{
    QMutexLocker locker(&mutex);
    // A stored code outside this range is reported as FaceDbErrKernelUpdate. Reading does not
    // reset the code, so it stays until the next setFaceDatabaseError.
    if (errorCode >= FaceDbErrOutOfMemory && errorCode <= FaceDbErrFaceExists)
        return errorCode;
    return FaceDbErrKernelUpdate;
}

void QFaceDataBase::setFaceDatabaseError(int code)
{
    QMutexLocker locker(&mutex);
    errorCode = code;
    // Code 4 takes along SQLite's text for the statement that failed.
    errorText.clear();
    // errorText was emptied just above, so the swap both takes the text and leaves the shared one
    // empty; a later failure cannot pick up this text.
    if (code == FaceDbErrSql)
        std::swap(errorText, facecore::lastStatementError());
}

void QFaceDataBase::setStatementError(const QSqlError& error)
{
    QMutexLocker locker(&mutex);
    errorCode = FaceDbErrSql;
    errorText = error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// The text belongs to code 4 alone; with another code the caller gets a null string.
QString QFaceDataBase::lastErrorText()
{
    QMutexLocker locker(&mutex);
    return errorCode == FaceDbErrSql ? errorText : QString();
}

// File names are stored reversed, "a/b.jpg" as "gpj.b/a", and the same call turns them back. Each
// lookup by FileName must reverse its argument, or it finds no row.
QString QFaceDataBase::reverseString(QString s)
{
    // An empty string comes back as it is, so an empty non-null id stays
    // non-null and binds as '' rather than NULL.
    if (s.size() > 1)
        std::reverse(s.begin(), s.end());
    return s;
}

// Compares the overlap with the reference only, so the order of the arguments matters. For a
// reference 100 wide and high, an equal rectangle shifted right by 15 overlaps 85 wide, ratio
// 0.85, and matches; shifted by 25 it gives 0.75 and does not. Rectangles that do not meet give 0.
bool QFaceDataBase::overlapMatches(const QRect& reference, const QRect& candidate)
{
    if (reference.width() <= 0 || reference.height() <= 0)
        return false;
    const QRect i = reference.intersected(candidate);
    const float qw = float(i.width()) / float(reference.width());
    const float qh = float(i.height()) / float(reference.height());
    return double(qw) >= 0.8 && qw <= 1.25f && double(qh) >= 0.8 && qh <= 1.25f;
}

bool QFaceDataBase::requireDatabaseFile()
{
    if (QFile::exists(database.databaseName()))
        return true;
    setFaceDatabaseError(FaceDbErrNoDatabaseFile);
    return false;
}

QList<QRect> QFaceDataBase::getRectOfInterest()
{
    QMutexLocker locker(&mutex);
    return rectOfInterest;
}

void QFaceDataBase::setRectOfInterest(const QList<QRect>& rects)
{
    QMutexLocker locker(&mutex);
    rectOfInterest = rects;
}

// Replaces the list kept for getRectOfInterest with this cluster's face rectangles in one source
// image. The old list goes first, so a failed statement leaves no rectangles of a previous cluster
// behind.
void QFaceDataBase::CalRectOfInterest(int clusterId, const QString& sourceId)
{
    QMutexLocker locker(&mutex);
    rectOfInterest.clear();
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!execBound(query,
                   QStringLiteral("SELECT x1, y1, x2, y2 FROM Table3 WHERE FileName = ? AND PIndex IN "
                                  "(SELECT PIndex FROM Table4 WHERE PersonId = ?) ORDER BY PIndex"),
                   {reverseString(sourceId), clusterId}))
        return;
    QList<QRect> rects;
    while (query.next())
        rects.append(storedRect(query, 0));
    // next() returns false at the end of the rows and on an error alike; only lastError tells them
    // apart.
    if (query.lastError().isValid())
        return; // a failed read leaves the list empty
    rectOfInterest = rects;
}

// Gives one entry per face, in PIndex order: an image with two faces of the cluster appears twice.
// A failed statement gives an empty list and sets no error code.
QStringList QFaceDataBase::fileNames(int clusterId)
{
    QMutexLocker locker(&mutex);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    QStringList names;
    if (!execBound(query,
                   QStringLiteral("SELECT FileName FROM Table3 WHERE PIndex IN "
                                  "(SELECT PIndex FROM Table4 WHERE PersonId = ?) ORDER BY PIndex"),
                   {clusterId}))
        return names;
    while (query.next())
        names.append(reverseString(query.value(0).toString()));
    return names;
}

QList<QFaceInfo> QFaceDataBase::getHiddenFaces(const QString& sourceId)
{
    QMutexLocker locker(&mutex);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    QList<QFaceInfo> faces;
    // The LEFT JOIN keeps a hidden face that has no Table4 row, with its person columns NULL, and
    // leaves the decision on it to isDeletedOrUngrouped. An inner join would drop it before that
    // test.
    if (!execBound(query,
                   QStringLiteral("SELECT t3.x1, t3.y1, t3.x2, t3.y2, t4.PersonId, t4.pID, t3.SourceWidth, "
                                  "t3.SourceHeight FROM Table3 t3 LEFT JOIN Table4 t4 ON t3.PIndex = t4.PIndex "
                                  "WHERE t3.FileName = ? AND t3.hideFace = 1 ORDER BY t3.PIndex"),
                   {reverseString(sourceId)}))
        return faces;
    while (query.next()) {
        if (isDeletedOrUngrouped(query.value(4), query.value(5)))
            continue;
        // The record carries a null image, and its name stays empty: a caller gets the rectangle,
        // the cluster id and the source size.
        QFaceInfo face(QImage(), storedRect(query, 0));
        face.setClusterId(query.value(4).toInt());
        face.setSourceSize(QSize(query.value(6).toInt(), query.value(7).toInt()));
        faces.append(face);
    }
    return faces;
}

// Appends to the lists without clearing them, and skips a null one. Lists that come in with equal
// lengths stay parallel, entry i of each describing the same change. Table8 is only read, so the
// next call reports the same rows again.
void QFaceDataBase::ChangedClusterInfo(QList<int>* newIds, QList<QString>* newNames, QList<int>* oldIds,
                                       QList<QString>* oldNames)
{
    QMutexLocker locker(&mutex);
    if (!requireDatabaseFile())
        return;
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT NewClusterId, NewName, OldClusterId, OriginalName FROM Table8"))) {
        setFaceDatabaseError(FaceDbErrSql);
        return;
    }
    while (query.next()) {
        if (newIds)
            newIds->append(query.value(0).toInt());
        if (newNames)
            newNames->append(textOrEmpty(query.value(1)));
        if (oldIds)
            oldIds->append(query.value(2).toInt());
        if (oldNames)
            oldNames->append(textOrEmpty(query.value(3)));
    }
}

void QFaceDataBase::removeNameForCluster(int clusterId) { QFaceDataBaseInternal::removeName(*this, clusterId); }

// Returns false in two ways: a failed statement sets code 4, while a cluster without faces, or
// without one in that source image, leaves the error code as it was.
bool QFaceDataBase::setRepresentativeFaceThumbnail(int clusterId, QString sourceId)
{
    QMutexLocker locker(&mutex);
    QSqlQuery query(database);
    query.setForwardOnly(true);

    if (!execBound(query, QStringLiteral("SELECT PIndex FROM Table4 WHERE PersonId = ?"), {clusterId})) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    if (!query.next())
        return false;

    if (!execBound(query,
                   QStringLiteral("SELECT PIndex FROM Table4 WHERE PersonId = ? AND PIndex IN "
                                  "(SELECT PIndex FROM Table3 WHERE FileName = ?) ORDER BY PIndex"),
                   {clusterId, reverseString(sourceId)})) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    if (!query.next())
        return false;
    // With several faces of the cluster in the image, the ORDER BY makes the lowest PIndex the
    // representative.
    const int representative = query.value(0).toInt();

    if (!execBound(query, QStringLiteral("SELECT PersonId FROM Table7 WHERE PersonId = ?"), {clusterId})) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    // Table7 allows one row per PersonId, so an existing row must be updated; that also keeps its
    // Name. A new row gets an empty name, not NULL.
    const bool hasRow = query.next();
    query.finish();

    const bool written =
        hasRow ? execBound(query, QStringLiteral("UPDATE Table7 SET RepIndex = ? WHERE PersonId = ?"),
                           {representative, clusterId})
               : execBound(query, QStringLiteral("INSERT INTO Table7 (PersonId, Name, RepIndex) VALUES (?, ?, ?)"),
                           {clusterId, QString::fromLatin1(""), representative});
    if (!written) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    return true;
}

void QFaceDataBase::hideFace(const QString& sourceId, const QSize& sourceSize, const QRect& faceRect)
{
    if (sourceId.isEmpty() || sourceSize.width() <= 0 || sourceSize.height() <= 0 ||
        faceRect.left() > faceRect.right() || faceRect.top() > faceRect.bottom())
        return;

    QMutexLocker locker(&mutex);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!execBound(query,
                   QStringLiteral("SELECT PIndex, x1, y1, x2, y2, SourceWidth, SourceHeight FROM Table3 "
                                  "WHERE hideFace = 0 AND FileName = ? ORDER BY PIndex"),
                   {reverseString(sourceId)})) {
        setFaceDatabaseError(FaceDbErrSql);
        return;
    }

    const qint64 W = sourceSize.width();
    const qint64 H = sourceSize.height();
    QVariant hidden;
    while (query.next()) {
        // A deleted face not yet cleared has NULL coordinates and size; it
        // cannot be scaled (its size would divide by zero) and is no face.
        bool deleted = false;
        for (int column = 1; column <= 6; ++column)
            deleted = deleted || query.value(column).isNull();
        const qint64 SW = query.value(5).toLongLong();
        const qint64 SH = query.value(6).toLongLong();
        if (deleted || SW <= 0 || SH <= 0)
            continue;

        const qint64 x1 = query.value(1).toLongLong();
        const qint64 y1 = query.value(2).toLongLong();
        const qint64 x2 = query.value(3).toLongLong();
        const qint64 y2 = query.value(4).toLongLong();
        QRect reference(QPoint(int(x1), int(y1)), QPoint(int(x2 - 1), int(y2 - 1)));
        if (SW != W || SH != H) {
            reference = QRect(int(x1 * W / SW), int(y1 * H / SH), int((x2 - x1) * W / SW),
                              int((y2 - y1) * H / SH));
        }
        if (overlapMatches(reference, faceRect)) {
            hidden = query.value(0);
            break;
        }
    }
    query.finish();
    // A refused write (a read-only or full file) is code 4 with SQLite's text.
    if (hidden.isValid() &&
        !execBound(query, QStringLiteral("UPDATE Table3 SET hideFace = 1 WHERE PIndex = ?"), {hidden}))
        setFaceDatabaseError(FaceDbErrSql);
}
