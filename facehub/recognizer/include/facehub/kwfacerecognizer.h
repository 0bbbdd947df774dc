/*
 * KwFaceRecognizer: the client's asynchronous recogniser. Every request call
 * returns at once; the request is queued and handled, oldest first, on the
 * recogniser's own worker thread (a QThread with its event loop), and ends with
 * exactly one answer signal, emitted on the worker: facesDetected for
 * detectFaces, facesRecognized for the processFaces calls. Receivers on other
 * threads get the answers queued.
 *
 * A request that needs thumbnails waits for the thumbnailer's answers while
 * the worker goes on with later requests, so answers come in the order the
 * requests finish. Requests for a source that still waits for its thumbnails
 * are held until that source has been answered, then served as fresh
 * requests: the answers of one source come in the order of its requests.
 *
 * One recogniser serves one database object, which must outlive it, and uses
 * the database's thumbnailer, store and semaphore. The faces it stores (also
 * those stored without features, whose eyes were not found) are announced to
 * the item models and to KwFaceDatabase's signals from the worker, queued to
 * the client's thread (see KwFaceDatabase for the threads, and for how long a
 * client-thread call waits while the worker holds the store).
 *
 * Destruction: destroy the recogniser on the thread that created it, never
 * while that thread holds the database's semaphore (the worker may be waiting
 * for it), and never from a slot running on the worker (use deleteLater()
 * there). The destructor stops the worker; queued requests and sources still
 * waiting for thumbnails are dropped without answers.
 */
#ifndef FACEHUB_KWFACERECOGNIZER_H
#define FACEHUB_KWFACERECOGNIZER_H

#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include "facehub/facehub_export.h"
#include "facehub/kwfaceregion.h"

class KwFaceDatabase;
class FaceRecognizerPrivate;
struct KwFaceRecognizerAccess;

class FACEHUB_EXPORT KwFaceRecognizer : public QObject
{
    Q_OBJECT
public:
    // The worker thread runs when this returns.
    explicit KwFaceRecognizer(KwFaceDatabase& database, QObject* parent = nullptr);
    ~KwFaceRecognizer() override;

    // The faces of a source that the user has not hidden, detected on image
    // or, when image is null, on a thumbnail asked of the thumbnailer.
    // Nothing is stored.
    void detectFaces(const QString& sourceId, const QImage& image);
    // Stores the faces of a source not stored yet (detected on its
    // thumbnail), or reads a stored one back; answers with its regions.
    void processFaces(const QString& sourceId);
    // The face at faceRect of the caller's image, given the face id faceId.
    void processFaces(const QString& sourceId, const QImage& image, const QRect& faceRect, const QString& faceId);
    // The faces at faceRects of the caller's image (all faces when empty).
    void processFaces(const QString& sourceId, const QImage& image, QList<QRect> faceRects);

    // Withdraws the source's oldest request that is not answered yet: the
    // one that waits for its thumbnails, else the oldest queued one. No
    // answer follows for it; thumbnails that come for it later are handed
    // back. A request being handled at the moment (or whose last thumbnail is
    // already on its way to the worker) still runs to its answer. Faces it
    // stored stay stored; a source left incomplete is completed by its next
    // request.
    void cancelProcessing(const QString& sourceId);
    // True while a request is queued or being handled, or a source still
    // waits for thumbnails.
    bool isProcessing() const;

signals:
    // imageSize is the size of the image the rectangles are in; image is the
    // caller's image, or null when the faces were detected on a thumbnail.
    void facesDetected(const QString& sourceId, QImage image, const QSize& imageSize, QList<QRect> faceRects);
    // image is the caller's image, or null when it came from the thumbnailer
    // or the store.
    void facesRecognized(const QString& sourceId, const QImage& image, QList<KwFaceRegion> faceRegions);
    // Emitted just before the facesRecognized of a request when some or all
    // of its faces could not be stored (no face thumbnail, or the store
    // refused them): their rectangles, in an image of imageSize, and
    // why the first of them was not stored (SQLite's text where a statement
    // failed: "database or disk is full", "database is locked", ...). The
    // answer's regions do not include them.
    void facesNotStored(const QString& sourceId, const QSize& imageSize, QList<QRect> faceRects,
                        const QString& reason);

private:
    friend class FaceRecognizerPrivate;
    friend struct KwFaceRecognizerAccess;
    FaceRecognizerPrivate* d;
};

#endif
