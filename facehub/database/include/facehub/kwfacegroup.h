/*
 * KwFaceGroup: one group of faces (a named person, or an unnamed group) by its
 * face id. The value resolves the face id once, when it is built, and keeps no
 * list of faces: every operation on faces reads the database afresh. Later
 * edits by others do not reach a value that is held meanwhile.
 *
 * Implicitly shared; each non-const operation first detaches. The database
 * object must outlive the value.
 */
#ifndef FACEHUB_KWFACEGROUP_H
#define FACEHUB_KWFACEGROUP_H

#include <QSharedDataPointer>
#include <QString>

#include "facehub/facehub_export.h"
#include "facehub/kwfaceregion.h"

class KwFaceDatabase;
class FaceGroupData;
class FaceRegionModel;

class FACEHUB_EXPORT KwFaceGroup
{
public:
    KwFaceGroup(KwFaceDatabase& database, const QString& faceId);
    KwFaceGroup(const KwFaceGroup& other);
    KwFaceGroup& operator=(const KwFaceGroup& other);
    ~KwFaceGroup();

    // True when the group is not a named person of the database.
    bool isUnknown() const;
    QString faceId() const;
    // Thumbnail path of the group's representative face; null when none.
    QString representativeFaceThumbnail() const;

    // Renames the group, merges it into the group that has that name, or
    // (with "") takes its name away.
    void setFaceId(const QString& faceId);
    // Makes the group's face whose thumbnail this is its representative.
    void setRepresentativeFaceThumbnail(const QString& thumbnailPath);
    // The group's face in that source.
    KwFaceRegion faceRegion(const QString& sourceId);
    // A new model of the group's faces; the caller owns it.
    FaceRegionModel* faces();

private:
    QSharedDataPointer<FaceGroupData> d;
};

#endif
