//
//  W A R N I N G
//  -------------
//
// This file is not part of the facehub API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
// One row of the group model: a group's face id (the row's key), its face
// count and its representative thumbnail path. The model changes the data in
// place.
#ifndef FACEHUB_FACEGROUPITEM_H
#define FACEHUB_FACEGROUPITEM_H

#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QVariant>

class FaceGroupItemData : public QSharedData
{
public:
    QString faceId;
    int count = 0;
    QString thumbnailPath;
};

class FaceGroupItem
{
public:
    FaceGroupItem(const QString& faceId, int count, const QString& thumbnailPath) : d(new FaceGroupItemData)
    {
        d->faceId = faceId;
        d->count = count;
        d->thumbnailPath = thumbnailPath;
    }

    // Column 0 the face id, 1 the count (int), 2 the thumbnail path.
    QVariant at(int column) const
    {
        switch (column) {
        case 0: return d->faceId;
        case 1: return d->count;
        case 2: return d->thumbnailPath;
        default: return QVariant();
        }
    }

    QString faceId() const { return d->faceId; }
    int count() const { return d->count; }
    QString thumbnailPath() const { return d->thumbnailPath; }
    void setFaceId(const QString& faceId) { d->faceId = faceId; }
    void setDetails(int count, const QString& thumbnailPath)
    {
        d->count = count;
        d->thumbnailPath = thumbnailPath;
    }

private:
    QSharedDataPointer<FaceGroupItemData> d;
};

#endif
