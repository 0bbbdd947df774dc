//
//  W A R N I N G
//  -------------
//
// This file is not part of the facehub API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
/*
 * The private side of KwFaceRecognizer: the request queue, the worker thread,
 * the pending-source entries and the handlers that run on the worker.
 *
 * Threads. The builders, cancelProcessing and isProcessing run on the calling
 * thread and touch only the queue (under `mutex`) and atomics. Everything else
 * runs on the worker: the slots, the handlers, the completions and every
 * access to `sources`, which therefore takes no lock. Re-entrancy on the
 * worker is normal: a thumbnailer may answer from inside its call, and a
 * request queued on the worker is handled at once, nested.
 *
 * Locking follows the database's rule: the semaphore (SemaphoreHold) first,
 * then the store lock; neither is held while the thumbnailer's create calls
 * run, while answers or notifications are emitted, or while waiting.
 */
#ifndef FACEHUB_FACERECOGNIZERPRIVATE_H
#define FACEHUB_FACERECOGNIZERPRIVATE_H

#include <atomic>

#include <QImage>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QRect>
#include <QSize>
#include <QString>
#include <QThread>

#include "facehub/facehub_export.h"
#include "facehub/kwfacerecognizer.h"
#include "facehub/kwfaceregion.h"
#include "facehub/kwfacethumbnailer.h"

class KwFaceDatabase;
class QFaceDataBase;
class QFaceInfo;
class QSystemSemaphore;

// One queued request.
struct FaceRecognizerRequest {
    enum Kind { DetectRequest = 0, NormalRequest = 1, FaceIdRequest = 2, FaceRectsRequest = 3 };

    explicit FaceRecognizerRequest(int kind) : kind(kind) {}

    QString sourceId;
    QImage image;
    QList<QRect> faceRects;
    QString faceId;
    QRect faceRect;  // the null rectangle unless given
    int kind;
};
Q_DECLARE_METATYPE(FaceRecognizerRequest*)

// A source waiting for its thumbnails, or storing its faces one by one.
struct SourceMapEntry {
    enum Kind { DetectEntry = 0, RecognizeEntry = 1, FaceIdEntry = 2 };

    explicit SourceMapEntry(int kind, const QImage& image = QImage())
        : image(image), expectedFaces(kind == FaceIdEntry ? 1 : 0), kind(kind)
    {
    }

    // The working image the faces are stored from (the thumbnail once it
    // arrived, or the caller's image).
    QImage image;
    // Faces that must pass the storing step before the source is answered.
    int expectedFaces;
    int receivedFaces = 0;
    // Faces stored with their features so far.
    int addedCount = 0;
    int kind;
    QString faceId;        // FaceIdEntry: the face id to give the face
    QRect faceRect;        // FaceIdEntry: the face in the caller's image
    QList<QRect> faceRects;  // RecognizeEntry: the requested rectangles (empty: all)
    // The rectangles of the faces this request stored (with or without
    // features), as they were stored; the change notifications pick the
    // added regions by them (positions in the read-back would name the wrong
    // faces).
    QList<QRect> addedRects;
    // The faces came without an image: face thumbnails come from the
    // thumbnailer (and failed ones are handed back to it).
    bool noCallerImage = true;
    // The faces have been handed on: a further source thumbnail is ignored.
    bool facesHandedOn = false;
    // The faces handed on and not answered yet, by the size and rectangle
    // they were asked with. An answer is matched to one of them by the
    // overlap rule (its rectangle scaled into the asked size); an answer that
    // matches none is a stray answer (a duplicate, or meant for an entry that
    // is gone): it is not counted.
    QList<QPair<QSize, QRect>> outstanding;
    // The faces were detected on the source: they are all the source's faces,
    // and the source is marked incomplete in the store until every one of
    // them is in.
    bool completesSource = false;
    // The store holds this source's incomplete mark (set before its first
    // face is stored, once per request).
    bool markedIncomplete = false;
    // The faces of this request that were not stored (the thumbnailer or the
    // store failed), in the frame they were asked in.
    QList<QRect> notStored;
    QSize notStoredSize;
    // Why the first of them was not stored.
    QString notStoredReason;
    // Tells this entry from a later one of the same source (cancelling).
    quint64 serial = 0;
};

// The worker: only its event loop.
class RecognizerThread : public QThread
{
protected:
    void run() override { exec(); }
};

class FaceRecognizerPrivate : public QObject
{
    Q_OBJECT
public:
    FaceRecognizerPrivate(KwFaceDatabase& database, KwFaceThumbnailer& thumbnailer, KwFaceRecognizer* q);
    ~FaceRecognizerPrivate() override;

    // The builders (any thread).
    void detectFaces(const QString& sourceId, const QImage& image);
    void processFaces(const QString& sourceId);
    void processFaces(const QString& sourceId, const QImage& image, const QRect& faceRect, const QString& faceId);
    void processFaces(const QString& sourceId, const QImage& image, QList<QRect> faceRects);

    void addRequest(FaceRecognizerRequest* request);
    // The oldest queued request whose source has no pending entry (worker).
    FaceRecognizerRequest* retrieveOutstandingRequest();
    bool isProcessing() const;
    // Withdraws the source's pending entry, or else its oldest queued request.
    void cancelProcessing(const QString& sourceId);
    // Withdraws the entry of sourceId when it is still the one of serial:
    // no answer follows, and its late answers are strays (worker).
    void withdrawEntry(const QString& sourceId, quint64 serial);

    void notifyDetectCompletion(const QString& sourceId, QImage image, const QSize& imageSize,
                                QList<QRect> faceRects);
    void notifyRecognizeCompletion(const QString& sourceId, const QImage& image, QList<KwFaceRegion> faceRegions);

    // r of a picture of size source, scaled to a picture of size target; the
    // null rectangle when r is inverted, a size is not positive or the result
    // does not fit in int.
    static QRect extrapolateRectSize(const QSize& target, const QSize& source, const QRect& r);
    // candidate matches reference: their intersection spans at least 0.8 of
    // the reference's width and height.
    static bool overlaps(const QRect& reference, const QRect& candidate);
    // The candidate that matches reference with the largest intersection
    // (ties go to the first), or -1 when none matches.
    static int bestMatch(const QRect& reference, const QList<QRect>& candidates);

signals:
    void processRequest();

public slots:
    void processCreatedFaceThumbnail(const QString& thumbnailPath, const QString& sourceId, const QSize& sourceSize,
                                     const QRect& thumbnailRect);
    void processCreatedThumbnail(QImage image, const QString& sourceId,
                                 KwFaceThumbnailer::ThumbnailSizeHint sizeHint);

protected slots:
    void handleProcessRequest();

public:
    // Handlers (worker).
    void handleDetectRequest(const QString& sourceId, const QImage& image);
    void handleProcessRequestNormal(const QString& sourceId);
    void handleProcessRequestWithFaceRects(const QString& sourceId, const QImage& image, QList<QRect> faceRects);
    void handleProcessRequestWithFaceId(const QString& sourceId, const QImage& image, const QRect& faceRect,
                                        const QString& faceId);
    void recognizeFaces(const QString& sourceId, const QImage& image, const QList<QRect>& faceRects);
    // Announces the request's new groups, updated groups and added faces
    // (the regions whose rectangle is one of addedRects), then the logged
    // cluster id changes.
    void notifyChanges(const QString& sourceId, QList<KwFaceRegion> faceRegions, const QList<QRect>& addedRects);

    // Helpers (worker).
    // Files entry under sourceId; the source must have none (requests for a
    // pending source are held in the queue until it is answered).
    void fileEntry(const QString& sourceId, SourceMapEntry* entry);
    // Withdraws the source's entry (null when none) and lets the requests held
    // for the source be served.
    SourceMapEntry* takeEntry(const QString& sourceId);
    // Hands the faces at rects of an image of size on to be stored: to the
    // thumbnailer for face thumbnails, or straight to the storing step when
    // the entry has the caller's image. The entry may be answered and freed
    // inside this call; it is not touched after the first face is handed on.
    void handFacesOn(const QString& sourceId, SourceMapEntry* entry, const QSize& size, const QList<QRect>& rects);
    // Reads the source back, reports the regions the entry's kind selects,
    // announces the changes, answers and frees the entry.
    void finaliseSource(const QString& sourceId, SourceMapEntry* entry);
    // The region of a stored face, filled with its ids and names.
    KwFaceRegion storedRegion(const QString& sourceId, const QFaceInfo& face);
    // The faces detected on image (under the store lock).
    QList<QRect> detect(const QImage& image);
    // The rectangles of faces (detected on an image of size) that the user
    // has not hidden for the source.
    QList<QRect> unhiddenFaces(const QString& sourceId, const QSize& size, const QList<QRect>& faces);
    // Table3 holds a row of the source (tombstones and hidden faces count).
    bool isSourceStored(const QString& sourceId);
    // When every row of the source is a tombstone (a clearing interrupted
    // after its commit), deletes them and returns true. Call under the
    // semaphore: then no clearing is in progress anywhere.
    bool removeLeftoverTombstones(const QString& sourceId);
    // Hands a face thumbnail back to the thumbnailer for removal, unless it
    // is the caller's image or a stored face's path.
    void handBack(const QString& sourceId, const QString& thumbnailPath);
    // A stored row names thumbnailPath as its thumbnail (true, too, when that
    // cannot be read: a file is never removed on a guess).
    bool isStoredThumbnail(const QString& thumbnailPath);
    // The outstanding face of entry that an answer for (size, rect) is meant
    // for: the one it overlaps most, or -1.
    static int matchOutstanding(const SourceMapEntry& entry, const QSize& size, const QRect& rect);
    // The visible stored faces of a source, read back under the semaphore;
    // none when its rows were only leftovers of an interrupted clearing
    // (removed here), so that the source is served as a new one.
    QList<QFaceInfo> readStoredSource(const QString& sourceId);
    // The rectangles of rects, in order, that are not inverted and lie inside
    // image, edges included.
    static QList<QRect> rectsInside(const QImage& image, const QList<QRect>& rects);
    // A stored face's rectangle in the frame of an image of size (scaled
    // from the face's own stored size when the two differ).
    static QRect inFrameOf(const QSize& size, const QFaceInfo& face);

    KwFaceDatabase* database;
    KwFaceThumbnailer* thumbnailer;
    QMap<QString, SourceMapEntry*> sources;
    QFaceDataBase* faceLib;
    KwFaceRecognizer* q;
    RecognizerThread workerThread;
    std::atomic<bool> busy{false};
    mutable QMutex mutex;
    QList<FaceRecognizerRequest*> requests;
    QSystemSemaphore* semaphore;
    // sources.size(), readable from any thread.
    std::atomic<int> pendingEntries{0};
    // The pending sources with their entry's serial, for cancelProcessing on
    // the calling thread (under mutex). A source being withdrawn is no longer
    // listed.
    QMap<QString, quint64> pendingSerials;
    quint64 lastSerial = 0;  // worker
    int handlingDepth = 0;   // worker: nested handleProcessRequest calls
    // Set by the destructor: nothing more is asked, stored or answered.
    std::atomic<bool> stopping{false};
};

// Reaches a recogniser's private side (for the library's own tests).
struct KwFaceRecognizerAccess {
    static FaceRecognizerPrivate* d(const KwFaceRecognizer& recognizer) { return recognizer.d; }
};

#endif
