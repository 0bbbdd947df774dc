//
//  W A R N I N G
//  -------------
//
// This file is not part of the facehub API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
// One row of the region model: a face's source, thumbnail, rectangle, source
// size and confirm text ("Confirmed" or "UnConfirmed").
#ifndef FACEHUB_FACEREGIONITEM_H
#define FACEHUB_FACEREGIONITEM_H

#include <QRect>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QSize>
#include <QString>
#include <QVariant>

class FaceRegionItemData : public QSharedData
{
public:
    QString sourceId;
    QString thumbnailPath;
    QRect faceRect;
    QSize sourceSize;
    QString confirmText;
};

class FaceRegionItem
{
public:
    FaceRegionItem(const QString& sourceId, const QString& thumbnailPath, const QRect& faceRect,
                   const QSize& sourceSize, QString confirmText)
        : d(new FaceRegionItemData)
    {
        d->sourceId = sourceId;
        d->thumbnailPath = thumbnailPath;
        d->faceRect = faceRect;
        d->sourceSize = sourceSize;
        d->confirmText = confirmText;
    }

    // Columns 0 to 4 in their own types; an invalid value for any other.
    QVariant at(int column) const
    {
        switch (column) {
        case 0: return d->sourceId;
        case 1: return d->thumbnailPath;
        case 2: return d->faceRect;
        case 3: return d->sourceSize;
        case 4: return d->confirmText;
        default: return QVariant();
        }
    }

    QString sourceId() const { return d->sourceId; }
    QRect faceRect() const { return d->faceRect; }
    QString confirmFlagText() const { return d->confirmText; }
    void setConfirmFlagText(const QString& text) { d->confirmText = text; }

private:
    QSharedDataPointer<FaceRegionItemData> d;
};

// The confirm texts of the region model.
inline QString confirmText(bool confirmed)
{
    return confirmed ? QStringLiteral("Confirmed") : QStringLiteral("UnConfirmed");
}

#endif
