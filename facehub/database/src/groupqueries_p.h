//
//  W A R N I N G
//  -------------
//
// This file is not part of the facehub API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
/*
 * The group side's own reads of the store's tables: resolving a face id to a
 * person id, counting a group's faces, its representative thumbnail and its
 * stored faces. Each helper holds the store lock for the life of its query
 * and releases it before returning, so callers may emit or call the
 * thumbnailer afterwards. Every value is bound.
 */
#ifndef FACEHUB_GROUPQUERIES_H
#define FACEHUB_GROUPQUERIES_H

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include "facehub/kwfaceregion.h"

class KwFaceDatabase;
class QFaceDataBase;

namespace facehub {

extern const QString kUntitledPrefix;  // "Untitled:"

inline bool isUntitled(const QString& faceId) { return faceId.startsWith(kUntitledPrefix); }

// The person id of an "Untitled:" face id: the text after the prefix up to
// the next colon (or the end), a decimal integer with an optional sign. False
// when faceId has no such prefix or the text is no such integer.
bool parseUntitled(const QString& faceId, int* personId);

// The PersonId of the first Table7 row whose Name equals name. A failed query,
// no row, or a row of person 0 count as not found.
bool personOfName(QFaceDataBase* store, const QString& name, int* personId);

// A face id to a person id: "Untitled:" and a number, else a person's name.
bool resolveFaceId(QFaceDataBase* store, const QString& faceId, int* personId);

// Person ids that name a group: 0 is no group, -1 the marker row's.
inline bool isGroupId(int personId) { return personId != 0 && personId != -1; }

// The number of faces (Table4 rows, the marker row excluded) of a person; 0
// when the query fails.
int countFaces(QFaceDataBase* store, int personId);

// The person's Table7 name: false when there is no row (or the query fails).
// A NULL name reads as "".
bool nameOfPerson(QFaceDataBase* store, int personId, QString* name);

// The person's RepIndex; 0 when the query fails or there is no row.
int repIndexOf(QFaceDataBase* store, int personId);

// The thumbnail of a group's representative face: the face repIndex when it
// is 1 or more, else the group's newest face (highest PIndex). Null when the
// face is not found. *executed (when given) tells whether the statement ran.
QString representativeThumbnail(QFaceDataBase* store, int personId, int repIndex, bool* executed = nullptr);

// One stored face of a group, as its rows give it.
struct StoredFace {
    QString sourceId;  // FileName reversed back
    QString thumbnailPath;
    QRect faceRect;    // inclusive edges
    QSize sourceSize;
    bool userConfirmed = false;
};

// Every stored face of the person, in query order. False when the query fails.
bool facesOfPerson(QFaceDataBase* store, int personId, QList<StoredFace>* faces);

// The regions of every face of the person, each filled with that person id
// and face id. False (and no regions) when the faces cannot be read.
bool regionsOfPerson(KwFaceDatabase* database, QFaceDataBase* store, int personId, const QString& faceId,
                     QList<KwFaceRegion>* regions);

// The regions whose faces (by source and rectangle) are among `faces`.
QList<KwFaceRegion> regionsAmong(const QList<KwFaceRegion>& regions, const QList<StoredFace>& faces);

} // namespace facehub

#endif
