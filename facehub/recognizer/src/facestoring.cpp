// Storing the faces of a pending source one by one, and answering the source
// with its regions after the last one.
#include <QMutexLocker>

#include "facecore/qfacedatabase.h"
#include "facecore/qfaceinfo.h"
#include "kwfacerecognizer_p.h"
#include "faceregiondata_p.h"
#include "semaphorehold_p.h"

namespace {

// Why the store did not keep a face, for the client: SQLite's own text where
// a statement failed.
QString storeRefusal(int code, const QString& sqliteText)
{
    switch (code) {
    case QFaceDataBase::FaceDbErrSql:
        return sqliteText.isEmpty() ? QStringLiteral("an SQL statement failed") : sqliteText;
    case QFaceDataBase::FaceDbErrNoDatabaseFile:
        return QStringLiteral("the database file is gone");
    case QFaceDataBase::FaceDbErrInvalidRect:
        return QStringLiteral("the face is not inside its image");
    default:
        return QStringLiteral("the face library refused it (code %1)").arg(code);
    }
}

} // namespace

void FaceRecognizerPrivate::handFacesOn(const QString& sourceId, SourceMapEntry* entry, const QSize& size,
                                        const QList<QRect>& rects)
{
    entry->expectedFaces = rects.size();
    entry->facesHandedOn = true;
    entry->notStoredSize = size;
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

int FaceRecognizerPrivate::matchOutstanding(const SourceMapEntry& entry, const QSize& size, const QRect& rect)
{
    int best = -1;
    qint64 bestArea = -1;
    for (int i = 0; i < entry.outstanding.size(); ++i) {
        const QSize& asked = entry.outstanding[i].first;
        const QRect& reference = entry.outstanding[i].second;
        const QRect answered = size == asked ? rect : extrapolateRectSize(asked, size, rect);
        if (!overlaps(reference, answered))
            continue;
        const QRect common = reference & answered;
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

void FaceRecognizerPrivate::processCreatedFaceThumbnail(const QString& thumbnailPath, const QString& sourceId,
                                                        const QSize& answeredSize, const QRect& answeredRect)
{
    if (stopping)
        return;
    SourceMapEntry* entry = sources.value(sourceId);
    // Only an answer to a face that this entry handed on counts; any other
    // (no pending source, a duplicate, one meant for an entry that is gone)
    // is handed back. A thumbnailer need not echo size and rectangle exactly:
    // the answer is matched by the overlap rule, and the face is stored as it
    // was asked for.
    const int handedOn = entry ? matchOutstanding(*entry, answeredSize, answeredRect) : -1;
    if (handedOn < 0) {
        handBack(sourceId, thumbnailPath);
        return;
    }
    const QSize sourceSize = entry->outstanding[handedOn].first;
    const QRect thumbnailRect = entry->outstanding[handedOn].second;
    entry->outstanding.removeAt(handedOn);

    bool stored = false;
    QString whyNot = QStringLiteral("no face thumbnail was made");
    if (!thumbnailPath.isEmpty()) {
        QFaceInfo face(entry->image, thumbnailRect);
        face.setSourceSize(sourceSize);
        face.setThumbnailPath(thumbnailPath);
        SemaphoreHold hold(semaphore);
        bool added = false;
        int code = 0;
        whyNot = hold.acquired() ? QStringLiteral("the face library is not available")
                                 : QStringLiteral("the machine-wide database lock could not be taken");
        // The source's faces that were detected are marked incomplete before
        // the first of them is stored: a storing cut short leaves the mark.
        const bool unmarked = entry->completesSource && !entry->markedIncomplete;
        if (hold.acquired() && faceLib && unmarked && !faceLib->markSourceIncomplete(sourceId)) {
            QMutexLocker locker(faceLib->lock());
            whyNot = storeRefusal(faceLib->lasterror(), faceLib->lastErrorText());
        } else if (hold.acquired() && faceLib) {
            entry->markedIncomplete = entry->completesSource;
            QMutexLocker locker(faceLib->lock());
            // This call's own code decides, not an earlier failure's.
            faceLib->setFaceDatabaseError(0);
            added = faceLib->addFaceforClustering(sourceId, &face);
            code = faceLib->lasterror();
            // Without eyes or features (5, or 1 without memory or engine) the
            // face is still stored, and its thumbnail is its stored path. An
            // already stored face (6) is in the store as well.
            stored = added || code == QFaceDataBase::FaceDbErrRecognition ||
                     code == QFaceDataBase::FaceDbErrOutOfMemory || code == QFaceDataBase::FaceDbErrFaceExists;
            if (!stored)
                whyNot = storeRefusal(code, faceLib->lastErrorText());
        }
        // A thumbnail that no stored face holds is nobody's (handBack keeps
        // the stored face's path when the face was already stored).
        if ((!stored || code == QFaceDataBase::FaceDbErrFaceExists) && entry->noCallerImage)
            handBack(sourceId, thumbnailPath);
        hold.release();
        if (added)
            ++entry->addedCount;
        // A face stored without features is a new group all the same: it is
        // announced with the others. One that was already stored is not new.
        if (stored && code != QFaceDataBase::FaceDbErrFaceExists)
            entry->addedRects.append(thumbnailRect);
    }

    if (!stored) {
        if (entry->notStored.isEmpty())
            entry->notStoredReason = whyNot;
        entry->notStored.append(thumbnailRect);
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
        if (hold.acquired()) {
            // Every detected face of the source is in the store (stored here
            // or already): the source is complete. Should the mark stay, the
            // next request finds every face stored and takes it away.
            if (entry->completesSource && entry->notStored.isEmpty())
                faceLib->clearSourceIncomplete(sourceId);
            faces = faceLib->clusterId(sourceId);
        }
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
    if (!entry->notStored.isEmpty() && !stopping)
        emit q->facesNotStored(sourceId, entry->notStoredSize, entry->notStored, entry->notStoredReason);
    notifyRecognizeCompletion(sourceId, entry->noCallerImage ? QImage() : entry->image, regions);
    delete entry;
}
