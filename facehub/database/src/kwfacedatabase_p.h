//
//  W A R N I N G
//  -------------
//
// This file is not part of the facehub API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
/*
 * The private side of KwFaceDatabase, and the system's notification bus: the
 * operations that change stored faces and groups emit its signals, and the
 * two item models listen to them. Its signals are emitted on the thread that
 * runs the emitting operation: on the client's thread they reach the models
 * at once, from the recogniser's worker they are queued.
 */
#ifndef FACEHUB_FACEDATABASEPRIVATE_H
#define FACEHUB_FACEDATABASEPRIVATE_H

#include <QList>
#include <QObject>
#include <QRect>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "facehub/facehub_export.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfaceregion.h"

class QFaceDataBase;
class QSystemSemaphore;
class KwFaceThumbnailer;
class FaceGroupModel;

class FaceDatabasePrivate : public QObject
{
    Q_OBJECT
public:
    FaceDatabasePrivate(KwFaceThumbnailer& thumbnailer, QString path, KwFaceDatabase* q,
                        KwFaceDatabase::OpenMode mode = KwFaceDatabase::ReadWrite);
    ~FaceDatabasePrivate() override;

    // The face store; null when the connection did not open.
    QFaceDataBase* faceLibHandle() const;
    KwFaceThumbnailer& thumbnailer();

    KwFaceGroup faceGroup(const QString& faceId);
    FaceGroupModel* faceGroups(KwFaceDatabase::FaceGroupType type);

    void clearFaceReferences(const QString& faceId);
    void clearSourceReferences(const QString& sourceId);
    void clearFaceReference(const QString& sourceId, const QString& faceId);

    // Announces a face that moved from group oldId to newId without a merge,
    // by the face counts of its old and its new group after the move.
    void announceMoved(int oldCount, int newCount, const QString& oldId, const QString& newId);

    // The semaphore's key: "zanth-imagerecog", unless a test program chose
    // a key of its own.
    static QString semaphoreKey();
    // Test seam, called by test programs only (the library and the shipped
    // programs never do): the key of the database objects made from now on
    // in this process, so that test processes running side by side do not
    // wait for each other. An empty key restores "zanth-imagerecog".
    static void setSemaphoreKeyForTests(const QString& key);

signals:
    void facesAdded(QList<KwFaceRegion> faceRegions);
    // The faces at faceRects of sourceId left the group faceId. The
    // rectangles travel with the signal: a queued delivery must not read the
    // store's rect-of-interest list, which later emitters overwrite.
    void faceRemoved(const QString& faceId, const QString& sourceId, const QList<QRect>& faceRects);
    void groupsFormed(QStringList faceIds);
    void groupsRemoved(QStringList faceIds);
    void groupsUpdated(QStringList faceIds);
    void faceUpdated(QList<KwFaceRegion> faceRegions, const QString& oldFaceId);

public:
    KwFaceThumbnailer& thumbnailerRef;
    QString path;
    QSqlDatabase database;
    QFaceDataBase* faceLib;
    KwFaceDatabase* q;
    QSystemSemaphore* semaphore;
    // Why the database is unusable (empty when it is usable).
    QString openError;

private:
    // Opens the connection and checks the file for the mode; false with
    // openError set when it cannot be used.
    bool openConnection(KwFaceDatabase::OpenMode mode);
};

// Reaches a database object's private side (for the library's own classes).
struct KwFaceDatabaseAccess {
    static FaceDatabasePrivate* d(const KwFaceDatabase& database) { return database.d; }
};

#endif
