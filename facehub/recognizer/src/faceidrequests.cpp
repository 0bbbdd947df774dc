// Requests with the caller's image, one face rectangle and a face id: the
// stored face at that rectangle is given the face id, or the rectangle is
// stored as a new face of the source (the source id as its thumbnail path)
// and then given it.
#include "facecore/qfaceinfo.h"
#include "kwfacerecognizer_p.h"

void FaceRecognizerPrivate::handleProcessRequestWithFaceId(const QString& sourceId, const QImage& image,
                                                           const QRect& faceRect, const QString& faceId)
{
    if (image.isNull()) {
        // Handed on as a request by source id, handled at once (nested) on
        // the oldest queued request; this request itself answers nothing.
        if (!sourceId.isEmpty() && faceId.isEmpty() && faceRect.isNull())
            processFaces(sourceId);
        else
            notifyRecognizeCompletion(sourceId, image, {});
        return;
    }
    const bool idWithoutSource = sourceId.isEmpty() && !faceId.isEmpty();
    const bool idWithoutFace = !sourceId.isEmpty() && faceRect.isNull() && !faceId.isEmpty();
    if (idWithoutSource || idWithoutFace || !faceLib) {
        notifyRecognizeCompletion(sourceId, image, {});
        return;
    }
    if (sourceId.isEmpty()) {
        recognizeFaces(sourceId, image, faceRect.isNull() ? QList<QRect>() : QList<QRect>{faceRect});
        return;
    }

    if (isSourceStored(sourceId)) {
        const QList<QFaceInfo> faces = readStoredSource(sourceId);
        QList<QRect> tests;
        for (const QFaceInfo& face : faces)
            tests.append(inFrameOf(image.size(), face));
        // One rectangle names one face: the stored face it overlaps most.
        const int best = bestMatch(faceRect, tests);
        if (best >= 0) {
            KwFaceRegion region = storedRegion(sourceId, faces[best]);
            region.setFaceId(faceId);
            notifyRecognizeCompletion(sourceId, QImage(), {region});
            return;
        }
        // No stored face there: the rectangle becomes a new face.
    }

    if (faceRect.isNull()) {
        notifyRecognizeCompletion(sourceId, image, {});
        return;
    }
    auto* entry = new SourceMapEntry(SourceMapEntry::FaceIdEntry, image);
    entry->faceId = faceId;
    entry->faceRect = faceRect;
    entry->noCallerImage = false;
    fileEntry(sourceId, entry);
    // Stores, assigns, answers and frees the entry inside this call.
    handFacesOn(sourceId, entry, image.size(), {faceRect});
}
