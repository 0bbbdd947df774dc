// Requests with the caller's image and face rectangles: answered from the
// store when a stored face matches, otherwise the rectangles (or the faces
// detected on the image) are stored as new faces of the source, with the
// source id as their thumbnail path.
#include "facecore/qfacedatabase.h"
#include "facecore/qfaceinfo.h"
#include "kwfacerecognizer_p.h"
#include "semaphorehold_p.h"

int FaceRecognizerPrivate::bestMatch(const QRect& reference, const QList<QRect>& candidates)
{
    int best = -1;
    qint64 bestArea = -1;
    for (int i = 0; i < candidates.size(); ++i) {
        if (!overlaps(reference, candidates[i]))
            continue;
        const QRect common = reference & candidates[i];
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

QList<QRect> FaceRecognizerPrivate::rectsInside(const QImage& image, const QList<QRect>& rects)
{
    // QRect::contains would take an inverted rectangle for its normalised form.
    QList<QRect> inside;
    for (const QRect& r : rects)
        if (r.left() <= r.right() && r.top() <= r.bottom() && image.rect().contains(r))
            inside.append(r);
    return inside;
}

QRect FaceRecognizerPrivate::inFrameOf(const QSize& size, const QFaceInfo& face)
{
    if (face.sourceSize() == size)
        return face.faceCoordinates();
    return extrapolateRectSize(size, face.sourceSize(), face.faceCoordinates());
}

QList<QFaceInfo> FaceRecognizerPrivate::readStoredSource(const QString& sourceId)
{
    SemaphoreHold hold(semaphore);
    // Under the semaphore no clearing runs anywhere: rows that are all
    // tombstones are leftovers of an interrupted one.
    if (!hold.acquired() || removeLeftoverTombstones(sourceId))
        return {};
    return faceLib->clusterId(sourceId);
}

void FaceRecognizerPrivate::handleProcessRequestWithFaceRects(const QString& sourceId, const QImage& image,
                                                              QList<QRect> faceRects)
{
    if (image.isNull()) {
        // Handed on as a request by source id, handled at once (nested) on
        // the oldest queued request; this request itself answers nothing.
        if (!sourceId.isEmpty() && faceRects.isEmpty())
            processFaces(sourceId);
        else
            notifyRecognizeCompletion(sourceId, image, {});
        return;
    }
    if (!faceLib) {
        notifyRecognizeCompletion(sourceId, image, {});
        return;
    }
    if (sourceId.isEmpty()) {
        recognizeFaces(sourceId, image, faceRects);
        return;
    }

    if (isSourceStored(sourceId)) {
        QList<KwFaceRegion> regions;
        for (const QFaceInfo& face : readStoredSource(sourceId)) {
            const QRect test = inFrameOf(image.size(), face);
            int times = faceRects.isEmpty() ? 1 : 0;
            for (const QRect& requested : faceRects)
                if (overlaps(requested, test))
                    ++times;
            if (times == 0)
                continue;
            const KwFaceRegion region = storedRegion(sourceId, face);
            for (int i = 0; i < times; ++i)
                regions.append(region);
        }
        if (!regions.isEmpty()) {
            notifyRecognizeCompletion(sourceId, QImage(), regions);
            return;
        }
        // No stored face matches: the rectangles become new faces.
    }

    // Checked before anything is filed: a request whose rectangles are all
    // invalid is answered empty and leaves every entry as it was.
    const QList<QRect> valid = rectsInside(image, faceRects);
    if (!faceRects.isEmpty() && valid.isEmpty()) {
        notifyRecognizeCompletion(sourceId, image, {});
        return;
    }

    auto* entry = new SourceMapEntry(SourceMapEntry::RecognizeEntry, image);
    fileEntry(sourceId, entry);
    if (valid.isEmpty()) {
        // The caller's image serves as the source thumbnail: its detected
        // faces are stored straight from it.
        processCreatedThumbnail(image, sourceId, KwFaceThumbnailer::ThumbnailSizeHint(0));
        return;
    }
    entry->faceRects = valid;
    entry->noCallerImage = false;
    // Answered, withdrawn and freed inside the last of these direct calls.
    handFacesOn(sourceId, entry, image.size(), valid);
}
