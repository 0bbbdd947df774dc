// The recogniser's front, its request queue, the worker thread and the two
// completions.
#include "facehub/kwfacerecognizer.h"

#include <QMetaObject>
#include <QMutexLocker>

#include "kwfacedatabase_p.h"
#include "kwfacerecognizer_p.h"
#include "facehub/kwfacedatabase.h"
#include "semaphorehold_p.h"

KwFaceRecognizer::KwFaceRecognizer(KwFaceDatabase& database, QObject* parent) : QObject(parent), d(nullptr)
{
    qRegisterMetaType<QList<KwFaceRegion>>("QList<KwFaceRegion>");
    d = new FaceRecognizerPrivate(database, database.thumbnailer(), this);
}

KwFaceRecognizer::~KwFaceRecognizer()
{
    delete d;
    d = nullptr;
}

void KwFaceRecognizer::detectFaces(const QString& sourceId, const QImage& image) { d->detectFaces(sourceId, image); }

void KwFaceRecognizer::processFaces(const QString& sourceId) { d->processFaces(sourceId); }

void KwFaceRecognizer::processFaces(const QString& sourceId, const QImage& image, const QRect& faceRect,
                                    const QString& faceId)
{
    d->processFaces(sourceId, image, faceRect, faceId);
}

void KwFaceRecognizer::processFaces(const QString& sourceId, const QImage& image, QList<QRect> faceRects)
{
    d->processFaces(sourceId, image, faceRects);
}

void KwFaceRecognizer::cancelProcessing(const QString& sourceId) { d->cancelProcessing(sourceId); }

bool KwFaceRecognizer::isProcessing() const { return d->isProcessing(); }

FaceRecognizerPrivate::FaceRecognizerPrivate(KwFaceDatabase& database, KwFaceThumbnailer& thumbnailer,
                                             KwFaceRecognizer* q)
    : QObject(nullptr), database(&database), thumbnailer(&thumbnailer), faceLib(nullptr), q(q), semaphore(nullptr)
{
    qRegisterMetaType<KwFaceThumbnailer::ThumbnailSizeHint>("KwFaceThumbnailer::ThumbnailSizeHint");
    qRegisterMetaType<FaceRecognizerRequest*>("FaceRecognizerRequest*");
    qRegisterMetaType<QList<QRect>>("QList<QRect>");

    FaceDatabasePrivate* dp = KwFaceDatabaseAccess::d(database);
    semaphore = dp->semaphore;
    // Taken before the worker starts, so that the worker never sees it unset.
    faceLib = dp->faceLibHandle();

    // The slots run on the worker. Automatic connections: a thumbnailer
    // answering from inside its call (on the worker) is handled at once, one
    // answering from another thread is queued to the worker; a request queued
    // on the worker is handled at once, nested.
    moveToThread(&workerThread);
    connect(&thumbnailer, &KwFaceThumbnailer::faceThumbnailCreated, this,
            &FaceRecognizerPrivate::processCreatedFaceThumbnail);
    connect(&thumbnailer, &KwFaceThumbnailer::thumbnailCreated, this,
            &FaceRecognizerPrivate::processCreatedThumbnail);
    connect(this, &FaceRecognizerPrivate::processRequest, this, &FaceRecognizerPrivate::handleProcessRequest);
    // Qt's InheritPriority (7): the creating thread's priority.
    workerThread.start(QThread::InheritPriority);
}

FaceRecognizerPrivate::~FaceRecognizerPrivate()
{
    // Qt 5 aborts when a running QThread is destroyed, and a thread cannot
    // wait for itself; a worker waiting for the semaphore that this thread
    // holds would never end. Both are misuse (see the public header): say so
    // instead of hanging.
    if (QThread::currentThread() == &workerThread)
        qFatal("KwFaceRecognizer destroyed on its own worker thread; use deleteLater()");
    if (SemaphoreHold::heldByThisThread())
        qFatal("KwFaceRecognizer destroyed while its thread holds the face database's semaphore");

    // Handlers still running stop asking, storing and answering; the loop
    // ends after the current event, and queued events are dropped.
    stopping = true;
    workerThread.quit();
    workerThread.wait();

    qDeleteAll(sources);
    sources.clear();
    pendingEntries = 0;
    QMutexLocker locker(&mutex);
    qDeleteAll(requests);
    requests.clear();
}

void FaceRecognizerPrivate::detectFaces(const QString& sourceId, const QImage& image)
{
    auto* request = new FaceRecognizerRequest(FaceRecognizerRequest::DetectRequest);
    request->sourceId = sourceId;
    request->image = image;
    addRequest(request);
}

void FaceRecognizerPrivate::processFaces(const QString& sourceId)
{
    auto* request = new FaceRecognizerRequest(FaceRecognizerRequest::NormalRequest);
    request->sourceId = sourceId;
    addRequest(request);
}

void FaceRecognizerPrivate::processFaces(const QString& sourceId, const QImage& image, const QRect& faceRect,
                                         const QString& faceId)
{
    auto* request = new FaceRecognizerRequest(FaceRecognizerRequest::FaceIdRequest);
    request->sourceId = sourceId;
    request->image = image;
    request->faceRect = faceRect;
    request->faceId = faceId;
    addRequest(request);
}

void FaceRecognizerPrivate::processFaces(const QString& sourceId, const QImage& image, QList<QRect> faceRects)
{
    auto* request = new FaceRecognizerRequest(FaceRecognizerRequest::FaceRectsRequest);
    request->sourceId = sourceId;
    request->image = image;
    request->faceRects = faceRects;
    addRequest(request);
}

void FaceRecognizerPrivate::addRequest(FaceRecognizerRequest* request)
{
    if (!request)
        return;
    {
        QMutexLocker locker(&mutex);
        requests.append(request);
    }
    // Queued to the worker from other threads; on the worker itself the
    // queue is handled at once, nested.
    emit processRequest();
}

FaceRecognizerRequest* FaceRecognizerPrivate::retrieveOutstandingRequest()
{
    QMutexLocker locker(&mutex);
    for (int i = 0; i < requests.size(); ++i) {
        const QString& id = requests[i]->sourceId;
        // A request for a source that still waits for its thumbnails stays
        // queued until that source has been answered (takeEntry).
        if (id.isEmpty() || !sources.contains(id))
            return requests.takeAt(i);
    }
    return nullptr;
}

bool FaceRecognizerPrivate::isProcessing() const
{
    {
        QMutexLocker locker(&mutex);
        if (!requests.isEmpty())
            return true;
    }
    return busy || pendingEntries > 0;
}

void FaceRecognizerPrivate::cancelProcessing(const QString& sourceId)
{
    if (sourceId.isEmpty())
        return;
    QMutexLocker locker(&mutex);
    // A pending entry is the source's oldest request: it goes first. It is
    // taken off the list at once, so that a second call reaches the queue;
    // the worker withdraws it unless it was answered meanwhile.
    const auto pending = pendingSerials.find(sourceId);
    if (pending != pendingSerials.end()) {
        const quint64 serial = pending.value();
        pendingSerials.erase(pending);
        QMetaObject::invokeMethod(
            this, [this, sourceId, serial] { withdrawEntry(sourceId, serial); }, Qt::QueuedConnection);
        return;
    }
    for (int i = 0; i < requests.size(); ++i) {
        if (requests[i]->sourceId == sourceId) {
            delete requests.takeAt(i);
            return;
        }
    }
}

void FaceRecognizerPrivate::withdrawEntry(const QString& sourceId, quint64 serial)
{
    const SourceMapEntry* entry = sources.value(sourceId);
    if (stopping || !entry || entry->serial != serial)
        return;
    delete takeEntry(sourceId);
}

void FaceRecognizerPrivate::handleProcessRequest()
{
    if (stopping)
        return;
    busy = true;
    FaceRecognizerRequest* request = retrieveOutstandingRequest();
    if (!request) {
        if (handlingDepth == 0)
            busy = false;
        return;
    }
    // A request that now waits for thumbnails is counted by pendingEntries:
    // busy ends with the outermost handling, answered or not.
    ++handlingDepth;
    switch (request->kind) {
    case FaceRecognizerRequest::DetectRequest:
        handleDetectRequest(request->sourceId, request->image);
        break;
    case FaceRecognizerRequest::NormalRequest:
        handleProcessRequestNormal(request->sourceId);
        break;
    case FaceRecognizerRequest::FaceIdRequest:
        handleProcessRequestWithFaceId(request->sourceId, request->image, request->faceRect, request->faceId);
        break;
    case FaceRecognizerRequest::FaceRectsRequest:
        handleProcessRequestWithFaceRects(request->sourceId, request->image, request->faceRects);
        break;
    default:
        break;
    }
    delete request;
    if (--handlingDepth == 0)
        busy = false;
}

void FaceRecognizerPrivate::fileEntry(const QString& sourceId, SourceMapEntry* entry)
{
    Q_ASSERT(!sources.contains(sourceId));
    entry->serial = ++lastSerial;
    sources.insert(sourceId, entry);
    pendingEntries = sources.size();
    QMutexLocker locker(&mutex);
    pendingSerials.insert(sourceId, entry->serial);
}

SourceMapEntry* FaceRecognizerPrivate::takeEntry(const QString& sourceId)
{
    SourceMapEntry* entry = sources.take(sourceId);
    pendingEntries = sources.size();
    if (entry) {
        QMutexLocker locker(&mutex);
        if (pendingSerials.value(sourceId) == entry->serial)
            pendingSerials.remove(sourceId);
    }
    if (!entry || stopping)
        return entry;
    // The requests held for this source are served now, as fresh requests:
    // one queued pass of the queue for each (the events that announced them
    // may have been spent on other requests meanwhile; a surplus pass finds
    // nothing to do).
    int held = 0;
    {
        QMutexLocker locker(&mutex);
        for (const FaceRecognizerRequest* request : requests)
            if (request->sourceId == sourceId)
                ++held;
    }
    for (int i = 0; i < held; ++i)
        QMetaObject::invokeMethod(this, "handleProcessRequest", Qt::QueuedConnection);
    return entry;
}

void FaceRecognizerPrivate::notifyDetectCompletion(const QString& sourceId, QImage image, const QSize& imageSize,
                                                   QList<QRect> faceRects)
{
    busy = false;
    if (!stopping)
        emit q->facesDetected(sourceId, image, imageSize, faceRects);
}

void FaceRecognizerPrivate::notifyRecognizeCompletion(const QString& sourceId, const QImage& image,
                                                      QList<KwFaceRegion> faceRegions)
{
    busy = false;
    if (!stopping)
        emit q->facesRecognized(sourceId, image, faceRegions);
}
