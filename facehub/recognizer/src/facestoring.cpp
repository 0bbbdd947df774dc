// Storing the faces of a pending source one by one, and answering the source
// with its regions after the last one.
#include <QMutexLocker>

#include "facecore/qfacedatabase.h"
#include "facecore/qfaceinfo.h"
#include "facerecognizerprivate.h"
#include "faceregiondata.h"
#include "semaphorehold.h"

void FaceRecognizerPrivate::handFacesOn(const QString& sourceId, SourceMapEntry* entry, const QSize& size,
                                        const QList<QRect>& rects)
{
    entry->expectedFaces = rects.size();
    entry->facesHandedOn = true;
    for (const QRect& r : rects)
        entry->outstanding.append(qMakePair(size, r));
    // The entry may be answered and freed inside any of the calls below.
    const bool viaThumbnailer = entry->noCallerImage;
    for (const QRect& r : rects) {
        if (stopping)
            return;
        if (viaThumbnailer)
            thumbnailer->createFaceThumbnail(sourceId, size, r);
        else
            processCreatedFaceThumbnail(sourceId, sourceId, size, r);
    }
}

void FaceRecognizerPrivate::processCreatedFaceThumbnail(const QString& thumbnailPath, const QString& sourceId,
                                                        const QSize& sourceSize, const QRect& thumbnailRect)
{
    if (stopping)
        return;
    SourceMapEntry* entry = sources.value(sourceId);
    // Only an answer to a face that this entry handed on counts; any other
    // (no pending source, a duplicate, one meant for an entry that is gone)
    // is handed back.
    const int handedOn = entry ? entry->outstanding.indexOf(qMakePair(sourceSize, thumbnailRect)) : -1;
    if (handedOn < 0) {
        handBack(sourceId, thumbnailPath);
        return;
    }
    entry->outstanding.removeAt(handedOn);

    if (!thumbnailPath.isEmpty()) {
        QFaceInfo face(entry->image, thumbnailRect);
        face.setSourceSize(sourceSize);
        face.setThumbnailPath(thumbnailPath);
        SemaphoreHold hold(semaphore);
        bool added = false;
        bool stored = false;
        int code = 0;
        if (hold.acquired() && faceLib) {
            QMutexLocker locker(faceLib->lock());
            // This call's own code decides, not an earlier failure's.
            faceLib->setFaceDatabaseError(0);
            added = faceLib->addFaceforClustering(sourceId, &face);
            code = faceLib->lasterror();
            // Without eyes or features (5, or 1 without memory or engine) the
            // face is still stored, and its thumbnail is its stored path.
            stored = added || code == QFaceDataBase::FaceDbErrRecognition ||
                     code == QFaceDataBase::FaceDbErrOutOfMemory;
        }
        // Nothing stored: the thumbnail is nobody's. An already stored face
        // (6) keeps it.
        if (!stored && code != QFaceDataBase::FaceDbErrFaceExists && entry->noCallerImage)
            handBack(sourceId, thumbnailPath);
        hold.release();
        if (added)
            ++entry->addedCount;
        // A face stored without features is a new group all the same: it is
        // announced with the others.
        if (stored)
            entry->addedRects.append(thumbnailRect);
    }

    ++entry->receivedFaces;
    if (entry->receivedFaces >= entry->expectedFaces)
        finaliseSource(sourceId, entry);
}

void FaceRecognizerPrivate::finaliseSource(const QString& sourceId, SourceMapEntry* entry)
{
    // Out of the map before anything is announced: a receiver connected
    // directly may file a new entry for the source meanwhile, which must
    // stay filed.
    takeEntry(sourceId);

    QList<QFaceInfo> faces;
    {
        SemaphoreHold hold(semaphore);
        if (hold.acquired())
            faces = faceLib->clusterId(sourceId);
    }

    QList<KwFaceRegion> regions;
    QList<KwFaceRegion> built;
    QList<QRect> tests;
    for (const QFaceInfo& face : faces) {
        KwFaceRegion region = storedRegion(sourceId, face);
        // Tested in the working image's frame, scaled from the size this face
        // was stored at (faces stored earlier may have another).
        QRect c = face.faceCoordinates();
        if (!entry->image.isNull() && entry->image.size() != face.sourceSize())
            c = extrapolateRectSize(entry->image.size(), face.sourceSize(), c);
        if (entry->kind == SourceMapEntry::FaceIdEntry) {
            built.append(region);
            tests.append(c);
        } else if (entry->kind == SourceMapEntry::RecognizeEntry) {
            if (entry->faceRects.isEmpty())
                regions.append(region);
            for (const QRect& requested : entry->faceRects)
                if (overlaps(requested, c))
                    regions.append(region);
        }
    }

    // A face id names one face: the stored face its rectangle overlaps most.
    const int best = entry->kind == SourceMapEntry::FaceIdEntry ? bestMatch(entry->faceRect, tests) : -1;
    if (best >= 0) {
        built[best].setFaceId(entry->faceId);
        regions.append(built[best]);
    }

    notifyChanges(sourceId, regions, entry->addedRects);
    notifyRecognizeCompletion(sourceId, entry->noCallerImage ? QImage() : entry->image, regions);
    delete entry;
}
