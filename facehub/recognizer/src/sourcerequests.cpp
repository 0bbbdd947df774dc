// Requests by source id (detection, recognition by source id), the source
// thumbnail, and the pieces the other handlers share: rectangle scaling, the
// overlap test, the stored-source test and the hidden-face filter.
#include <limits>

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "facecore/qfacedatabase.h"
#include "facecore/qfacedetection.h"
#include "facecore/qfaceinfo.h"
#include "kwfacerecognizer_p.h"
#include "faceregiondata_p.h"
#include "semaphorehold_p.h"

namespace {
const QSize kThumbnailSize(1280, 960);
const KwFaceThumbnailer::ThumbnailSizeHint kThumbnailHint = KwFaceThumbnailer::ThumbnailSizeHint(0);

bool fitsInt(qint64 v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }
} // namespace

QRect FaceRecognizerPrivate::extrapolateRectSize(const QSize& target, const QSize& source, const QRect& r)
{
    if (r.left() > r.right() || r.top() > r.bottom())
        return QRect();
    // A zero size would divide by zero: no rectangle of it can be scaled.
    if (target.width() <= 0 || target.height() <= 0 || source.width() <= 0 || source.height() <= 0)
        return QRect();
    // 64-bit products: a side above about 46,000 pixels overflows 32 bits.
    // Each value is scaled on its own, truncating toward zero.
    const qint64 left = qint64(r.left()) * target.width() / source.width();
    const qint64 top = qint64(r.top()) * target.height() / source.height();
    const qint64 width = (qint64(r.right()) - r.left() + 1) * target.width() / source.width();
    const qint64 height = (qint64(r.bottom()) - r.top() + 1) * target.height() / source.height();
    if (!fitsInt(left) || !fitsInt(top) || !fitsInt(left + width - 1) || !fitsInt(top + height - 1))
        return QRect();
    return QRect(int(left), int(top), int(width), int(height));
}

bool FaceRecognizerPrivate::overlaps(const QRect& reference, const QRect& candidate)
{
    return QFaceDataBase::overlapMatches(reference, candidate);
}

QList<QRect> FaceRecognizerPrivate::detect(const QImage& image)
{
    QList<QRect> rects;
    // A detector of its own for each detection. The detection engines share
    // process-wide state, so detection is kept apart from the store's engines
    // by the store lock.
    QMutexLocker locker(faceLib->lock());
    QFaceDetection detection;
    for (const QFaceInfo& face : detection.detectFaces(image, nullptr))
        rects.append(face.faceCoordinates());
    return rects;
}

QList<QRect> FaceRecognizerPrivate::unhiddenFaces(const QString& sourceId, const QSize& size,
                                                  const QList<QRect>& faces)
{
    const QList<QFaceInfo> hidden = faceLib->getHiddenFaces(sourceId);
    if (hidden.isEmpty())
        return faces;
    QList<QRect> kept;
    for (const QRect& detected : faces) {
        bool isHidden = false;
        for (const QFaceInfo& h : hidden) {
            QRect c = h.faceCoordinates();
            if (h.sourceSize() != size)
                c = extrapolateRectSize(size, h.sourceSize(), c);
            if (overlaps(detected, c)) {
                isHidden = true;
                break;
            }
        }
        if (!isHidden)
            kept.append(detected);
    }
    return kept;
}

bool FaceRecognizerPrivate::isSourceStored(const QString& sourceId)
{
    QMutexLocker locker(faceLib->lock());
    QSqlQuery query(faceLib->getDataBase());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT 1 FROM Table3 WHERE FileName = ? LIMIT 1")))
        return false;
    query.addBindValue(QFaceDataBase::reverseString(sourceId));
    if (!query.exec() || !query.next())
        return false;
    query.finish();
    // Rows of a source whose storing was interrupted are not all its faces:
    // the source is served as a new one, which stores the rest (the faces
    // already stored are recognised as such and not stored twice).
    return !faceLib->isSourceIncomplete(sourceId);
}

bool FaceRecognizerPrivate::removeLeftoverTombstones(const QString& sourceId)
{
    const QString fileName = QFaceDataBase::reverseString(sourceId);
    QMutexLocker locker(faceLib->lock());
    QSqlDatabase db = faceLib->getDataBase();
    {
        // A row without its Table4 row is no tombstone.
        QSqlQuery live(db);
        live.setForwardOnly(true);
        if (!live.prepare(QStringLiteral(
                "SELECT COUNT(*) FROM Table3 LEFT JOIN Table4 ON Table4.PIndex = Table3.PIndex "
                "WHERE Table3.FileName = ? AND NOT (Table4.PersonId IS NULL AND IFNULL(Table4.pID, 0) = -1)")))
            return false;
        live.addBindValue(fileName);
        if (!live.exec() || !live.next() || live.value(0).toInt() != 0)
            return false;
    }
    if (!db.transaction())
        return false;
    bool ok = true;
    for (const char* sql : {"DELETE FROM Table4 WHERE PIndex IN (SELECT PIndex FROM Table3 WHERE FileName = ?)",
                            "DELETE FROM Table3 WHERE FileName = ?"}) {
        QSqlQuery query(db);
        ok = ok && query.prepare(QString::fromLatin1(sql));
        if (ok) {
            query.addBindValue(fileName);
            ok = query.exec();
        }
    }
    if (ok && db.commit())
        return true;
    db.rollback();
    return false;
}

KwFaceRegion FaceRecognizerPrivate::storedRegion(const QString& sourceId, const QFaceInfo& face)
{
    // Each face carries the size of the image it was stored from.
    KwFaceRegion region(*database, sourceId, face.sourceSize(), face.faceCoordinates(), face.thumbnailPath());
    KwFaceRegionAccess::data(region)->setInternalIdAndName(face.clusterId(), face.faceName());
    return region;
}

bool FaceRecognizerPrivate::isStoredThumbnail(const QString& thumbnailPath)
{
    QMutexLocker locker(faceLib->lock());
    QSqlQuery query(faceLib->getDataBase());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT 1 FROM Table3 WHERE ThumbnailPath = ? LIMIT 1")))
        return true;
    query.addBindValue(thumbnailPath);
    return !query.exec() || query.next();
}

void FaceRecognizerPrivate::handBack(const QString& sourceId, const QString& thumbnailPath)
{
    // A path equal to the source id is the caller's own image, never a face
    // thumbnail of the thumbnailer's. A path that a stored face holds (the
    // answer came twice, or the thumbnailer gave an already stored face's
    // path) stays.
    if (thumbnailPath.isEmpty() || thumbnailPath == sourceId)
        return;
    if (faceLib && isStoredThumbnail(thumbnailPath))
        return;
    thumbnailer->removeFaceThumbnails(QStringList{thumbnailPath});
}

void FaceRecognizerPrivate::handleDetectRequest(const QString& sourceId, const QImage& image)
{
    if ((sourceId.isEmpty() && image.isNull()) || !faceLib) {
        notifyDetectCompletion(sourceId, QImage(), QSize(), {});
        return;
    }
    if (image.isNull()) {
        // Filed before the call, so that an answer from inside it finds it.
        fileEntry(sourceId, new SourceMapEntry(SourceMapEntry::DetectEntry));
        thumbnailer->createThumbnail(sourceId, kThumbnailHint, kThumbnailSize);
        return;
    }
    QList<QRect> rects = detect(image);
    if (!sourceId.isEmpty())
        rects = unhiddenFaces(sourceId, image.size(), rects);
    notifyDetectCompletion(sourceId, image, image.size(), rects);
}

void FaceRecognizerPrivate::handleProcessRequestNormal(const QString& sourceId)
{
    if (!faceLib || sourceId.isEmpty()) {
        notifyRecognizeCompletion(sourceId, QImage(), {});
        return;
    }
    if (isSourceStored(sourceId)) {
        QList<QFaceInfo> faces;
        bool leftovers = false;
        {
            SemaphoreHold hold(semaphore);
            if (hold.acquired()) {
                // Rows that are all tombstones are what a clearing left when
                // it was interrupted after its commit: under the semaphore no
                // clearing runs, so they are removed and the source is new.
                leftovers = removeLeftoverTombstones(sourceId);
                if (!leftovers)
                    faces = faceLib->clusterId(sourceId);
            }
        }
        if (!leftovers) {
            QList<KwFaceRegion> regions;
            for (const QFaceInfo& face : faces)
                regions.append(storedRegion(sourceId, face));
            notifyRecognizeCompletion(sourceId, QImage(), regions);
            return;
        }
    }
    fileEntry(sourceId, new SourceMapEntry(SourceMapEntry::RecognizeEntry));
    thumbnailer->createThumbnail(sourceId, kThumbnailHint, kThumbnailSize);
}

void FaceRecognizerPrivate::processCreatedThumbnail(QImage image, const QString& sourceId,
                                                    KwFaceThumbnailer::ThumbnailSizeHint)
{
    SourceMapEntry* entry = sources.value(sourceId);
    // No entry: an answer that came after its entry was finished. An entry
    // whose faces were handed on already has its thumbnail: a further one
    // would hand every face on again and break the count.
    if (!entry || entry->facesHandedOn)
        return;
    entry->noCallerImage = entry->image.isNull();
    const bool detecting = entry->kind == SourceMapEntry::DetectEntry;
    if (image.isNull()) {
        delete takeEntry(sourceId);
        if (detecting)
            notifyDetectCompletion(sourceId, QImage(), QSize(), {});
        else
            notifyRecognizeCompletion(sourceId, QImage(), {});
        return;
    }
    if (!detecting && entry->kind != SourceMapEntry::RecognizeEntry)
        return;
    const QList<QRect> faces = detect(image);
    if (faces.isEmpty()) {
        delete takeEntry(sourceId);
        if (detecting)
            notifyDetectCompletion(sourceId, QImage(), image.size(), {});
        else
            notifyRecognizeCompletion(sourceId, QImage(), {});
        return;
    }
    if (detecting) {
        const QList<QRect> rects = unhiddenFaces(sourceId, image.size(), faces);
        delete takeEntry(sourceId);
        notifyDetectCompletion(sourceId, QImage(), image.size(), rects);
        return;
    }
    entry->image = image;
    entry->completesSource = true;
    handFacesOn(sourceId, entry, image.size(), faces);
}
