//
//  W A R N I N G
//  -------------
//
// This file is not part of the facecore API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
/*
 * The face store's writes on behalf of the face API (libfacehub), so that each
 * row has one writer and one transaction idiom: the API layer calls these in
 * place of writing the store's tables itself. Internal to the two libraries,
 * not installed. Every function holds the store's lock for its whole run; the
 * callers hold the system semaphore around the editing ones, as for the
 * store's own naming and merging.
 *
 * Another process's write can refuse an edit's transaction at once ("database
 * is locked" without waiting: the transaction read first and its snapshot is
 * outdated, or the writer still holds its lock). The editing functions below
 * then undo the attempt and run the whole edit again, waiting a little longer
 * each time, for about the connection's busy timeout; a refusal that outlasts
 * that is reported as the failure it is (code 4 with SQLite's text).
 */
#ifndef FACECORE_QFACEDATABASE_INTERNAL_H
#define FACECORE_QFACEDATABASE_INTERNAL_H

#include <QRect>
#include <QString>

#include "facecore/facecore_export.h"

class QFaceDataBase;

struct FACECORE_EXPORT QFaceDataBaseInternal {
    /*
     * QFaceDataBase::mergeCluster(a, b); when name is not null, the merged
     * group also gets that name (its chosen representative kept) in the same
     * transaction, unless it already has it. -1 with everything rolled back
     * when any of it fails.
     */
    static int mergeCluster(QFaceDataBase& store, int a, int b, const QString& name);
    /*
     * QFaceDataBase::setNameForCluster of one face, retried as above (code 4
     * with SQLite's text also when its commit is refused). With a
     * group to join (not 0), the face's group is then merged with it
     * (mergeCluster(joinGroup, *newId)) in the same transaction: a failed
     * merge undoes the naming too. *merged receives the merge's result (0
     * when there was nothing to merge; the naming stands then).
     */
    static bool setNameForCluster(QFaceDataBase& store, const QString& sourceId, int clusterId, const QRect& faceRect,
                                  const QString& name, int* newId, int joinGroup = 0, int* merged = nullptr);
    // QFaceDataBase::setNameForCluster of a whole group, as one unit (all
    // of it or nothing), retried as above; code 4 when a statement of it, or
    // its commit, is refused.
    static bool setNameForCluster(QFaceDataBase& store, int clusterId, const QString& name);
    // Deletes the person's name row; false (code 4) when the statement fails.
    static bool removeName(QFaceDataBase& store, int personId);
    // QFaceDataBase::deleteFaceEntry; when it fails because a statement did
    // (its commit on a full disk, say), code 4 with SQLite's text.
    static bool deleteFaceEntry(QFaceDataBase& store, const QString& sourceId, int personId);
    /*
     * Makes the group's face in the source of the stored face whose thumbnail
     * this is the group's representative (QFaceDataBase::
     * setRepresentativeFaceThumbnail). False when no stored face has that
     * thumbnail, or the store refuses (code 4 when a statement failed).
     */
    static bool setRepresentativeByThumbnail(QFaceDataBase& store, int personId, const QString& thumbnailPath);

    // Test seam: what a retry does before the next attempt (attempt counts
    // from 1); null restores the real wait. Not thread-safe: set it while no
    // edit runs.
    using BusyWait = void (*)(int attempt);
    static void setBusyWait(BusyWait wait);
};

#endif
