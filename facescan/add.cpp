// facescan add [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE...: hands each
// image to the recogniser (source id: its absolute path), which asks the file
// thumbnailer for the thumbnail and the face thumbnails, stores the faces and
// answers with the image's regions; one JSON line per region:
//   {"image": ..., "face": [x1, y1, x2, y2], "faceIds": [...], "confirmed": ...,
//    "unknown": ..., "thumbnail": ...}
// with the face in the pixels of the upright image file and the face ids the
// face's own first, then its candidates, best first. An image already stored
// is answered from the store with the same lines. Faces the recogniser could
// not store are an error (exit status 1); the image stays incomplete in the
// store and the next add of it stores the rest. Face thumbnails that a killed
// run made and never stored are removed by the next run (ThumbnailJournal).
//
// facescan add ... IMAGE --face X1 Y1 X2 Y2 [--face ...]: stores the given
// faces of the one image instead of detecting them (the recogniser's request
// with the caller's image and face rectangles; their thumbnail is the image
// itself). A stored face at one of the rectangles is answered from the store.
#include <stdio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QQueue>
#include <QTimer>

#include "cli.h"
#include "detect.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacerecognizer.h"
#include "filethumbnailer.h"
#include "imagedecode.h"
#include "recognition.h"
#include "thumbnailjournal.h"

namespace facescan {
namespace {

// Requests handed to the recogniser ahead of the answers: enough to keep its
// worker busy, few enough that a long list is streamed, not queued whole.
constexpr int kInFlight = 4;

struct Pending {
    Argument image;
    QSize fileSize;  // the upright image's size at full resolution
    qint64 sentAt;
};

void printRegion(const Pending& p, const KwFaceRegion& region) { printRegionLine(p.image, p.fileSize, region); }

// A source is named by text: a file whose name is not valid UTF-8 could not
// be found again by the name stored for it, so it is refused (with an error
// line) before anything is stored.
bool nameIsText(const Argument& image)
{
    if (QFile::encodeName(image.text) == image.bytes)
        return true;
    printError(QStringLiteral("cannot add image %1: its name is not valid UTF-8").arg(quotedPath(image)));
    return false;
}

class AddRun
{
public:
    AddRun(KwFaceRecognizer& recognizer, FileThumbnailer& thumbnailer, const QList<Argument>& images, int waitSeconds)
        : recognizer(recognizer), thumbnailer(thumbnailer), images(images), waitMs(qint64(waitSeconds) * 1000),
          progress(isatty(fileno(stderr)) && images.size() > 1)
    {
        connection = QObject::connect(&recognizer, &KwFaceRecognizer::facesRecognized, &recognizer,
                                      [this](const QString& sourceId, const QImage&, QList<KwFaceRegion> regions) {
                                          answered(sourceId, regions);
                                      });
        // Comes just before the answer it belongs to.
        notStoredConnection = QObject::connect(
            &recognizer, &KwFaceRecognizer::facesNotStored, &recognizer,
            [this](const QString& sourceId, const QSize&, QList<QRect> rects, const QString& reason) {
                notStored[sourceId] += rects.size();
                notStoredReasons.insert(sourceId, reason);
            });
        clock.start();
    }
    ~AddRun()
    {
        QObject::disconnect(connection);
        QObject::disconnect(notStoredConnection);
    }

    int run()
    {
        // Wakes the loop now and then to look at the time limit.
        QTimer tick;
        tick.start(250);
        while (true) {
            while (waiting < kInFlight && next < images.size())
                send(images[next++]);
            if (waiting == 0)
                break;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (timedOut())
                break;
        }
        if (status == kExitOk)
            checkEmptyAnswers();
        if (progress)
            fprintf(stderr, "\n");
        return status;
    }

private:
    void send(const Argument& image)
    {
        if (!nameIsText(image)) {
            status = kExitFailed;
            ++done;
            return;
        }
        // Only its header is read here, for its upright size and to say
        // clearly why a file cannot be added; the thumbnailer decodes it once
        // for the recogniser.
        QSize fileSize;
        QString error;
        if (!decodableUprightSize(image.bytes, &fileSize, &error)) {
            printError(QStringLiteral("cannot read image %1: %2").arg(quotedPath(image), error));
            status = kExitFailed;
            ++done;
            return;
        }
        // One image given by different relative paths is one source.
        const QString sourceId = QFileInfo(image.text).absoluteFilePath();
        pending[sourceId].enqueue({image, fileSize, clock.elapsed()});
        ++waiting;
        recognizer.processFaces(sourceId);
    }

    void answered(const QString& sourceId, const QList<KwFaceRegion>& regions)
    {
        auto it = pending.find(sourceId);
        if (it == pending.end() || it->isEmpty())
            return;
        const Pending p = it->dequeue();
        if (it->isEmpty())
            pending.erase(it);
        --waiting;
        ++done;
        for (const KwFaceRegion& region : regions)
            printRegion(p, region);
        const int refused = notStored.take(sourceId);
        QString reason = notStoredReasons.take(sourceId);
        // A face thumbnail that could not be written: the file's own cause.
        const QString writeFailure = thumbnailer.takeWriteFailure(sourceId);
        if (!writeFailure.isEmpty())
            reason += QStringLiteral(" (") + writeFailure + QLatin1Char(')');
        if (refused > 0) {
            // The image is left incomplete in the store: the next add of it
            // stores the rest.
            printError((regions.isEmpty() ? QStringLiteral("cannot store the faces of %1").arg(quotedPath(p.image))
                                          : QStringLiteral("cannot store %1 of the faces of %2")
                                                .arg(refused)
                                                .arg(quotedPath(p.image))) +
                       QStringLiteral(": ") + reason);
            status = kExitFailed;
        } else if (regions.isEmpty()) {
            emptyAnswers.append(p);
        }
        if (progress)
            fprintf(stderr, "\rfacescan add: %d of %d images", done, int(images.size()));
    }

    // An image answered without regions and without faces the recogniser
    // could not store is faceless, or its thumbnail could not be made. A
    // detection on the same image tells the two apart.
    void checkEmptyAnswers()
    {
        for (const Pending& p : emptyAnswers) {
            QImage decoded;
            QSize fileSize, detectedSize;
            QList<QRect> faces;
            if (!decodeForRecognizer(p.image, &decoded, &fileSize) ||
                !awaitDetected(recognizer, QFileInfo(p.image.text).absoluteFilePath(), p.image, decoded,
                               int(waitMs / 1000), &faces, &detectedSize)) {
                status = kExitFailed;
            } else if (!faces.isEmpty()) {
                printError(QStringLiteral("cannot store the faces of %1").arg(quotedPath(p.image)));
                status = kExitFailed;
            }
        }
    }

    bool timedOut()
    {
        bool late = false;
        for (const QQueue<Pending>& queue : pending)
            for (const Pending& p : queue)
                if (clock.elapsed() - p.sentAt > waitMs) {
                    printError(QStringLiteral("no answer for %1 within %2 s").arg(quotedPath(p.image)).arg(waitMs / 1000));
                    late = true;
                }
        if (late)
            status = kExitFailed;
        return late;
    }

    KwFaceRecognizer& recognizer;
    FileThumbnailer& thumbnailer;
    QMetaObject::Connection connection, notStoredConnection;
    const QList<Argument> images;
    const qint64 waitMs;
    const bool progress;
    QElapsedTimer clock;
    QHash<QString, QQueue<Pending>> pending;  // by source id, in the order sent
    QList<Pending> emptyAnswers;              // answered without regions
    QHash<QString, int> notStored;            // faces the recogniser could not store, by source id
    QHash<QString, QString> notStoredReasons; // and why the first of them was not
    int next = 0, waiting = 0, done = 0;
    int status = kExitOk;
};

// Takes every "--face X1 Y1 X2 Y2" out of arguments (up to a "--") into
// faces; false with *error set when one is incomplete or crossed.
bool takeFaceOptions(Arguments* arguments, QList<QRect>* faces, QString* error)
{
    Arguments rest;
    for (int i = 0; i < arguments->size(); ++i) {
        const QByteArray& a = arguments->at(i);
        if (a == "--") {
            rest += arguments->mid(i);
            break;
        }
        if (a != "--face") {
            rest.append(a);
            continue;
        }
        int corners[4];
        for (int k = 0; k < 4; ++k) {
            bool ok = false;
            corners[k] = i + 1 + k < arguments->size() ? arguments->at(i + 1 + k).toInt(&ok) : 0;
            if (!ok) {
                *error = QStringLiteral("--face takes four whole numbers X1 Y1 X2 Y2");
                return false;
            }
        }
        const QRect face(QPoint(corners[0], corners[1]), QPoint(corners[2], corners[3]));
        if (!face.isValid()) {
            *error = QStringLiteral("--face: X2 and Y2 must not be less than X1 and Y1");
            return false;
        }
        faces->append(face);
        i += 4;
    }
    *arguments = rest;
    return true;
}

// The faces at fileFaces (in the file's pixels) of one image, stored through
// the recogniser from the image as the thumbnailer decodes it.
int addFaces(KwFaceDatabase& database, const Argument& image, const QList<QRect>& fileFaces, int waitSeconds)
{
    QImage decoded;
    QSize fileSize;
    if (!nameIsText(image) || !decodeForRecognizer(image, &decoded, &fileSize))
        return kExitFailed;
    QList<QRect> faces;
    for (const QRect& face : fileFaces) {
        if (!QRect(QPoint(0, 0), fileSize).contains(face)) {
            printError(QStringLiteral("face [%1, %2, %3, %4] lies outside %5")
                           .arg(face.left()).arg(face.top()).arg(face.right()).arg(face.bottom())
                           .arg(quotedPath(image)));
            return kExitFailed;
        }
        faces.append(mapToFile(face, fileSize, decoded.size()));
    }
    const QString sourceId = QFileInfo(image.text).absoluteFilePath();
    KwFaceRecognizer recognizer(database);
    // Comes before the answer.
    int refused = 0;
    QString reason;
    QObject::connect(&recognizer, &KwFaceRecognizer::facesNotStored, &recognizer,
                     [&](const QString& id, const QSize&, QList<QRect> rects, const QString& why) {
                         if (id == sourceId) {
                             refused += rects.size();
                             reason = why;
                         }
                     });
    RecognizedAnswer answer;
    if (!awaitRecognized(recognizer, sourceId, image, waitSeconds,
                         [&] { recognizer.processFaces(sourceId, decoded, faces); }, &answer))
        return kExitFailed;
    for (const KwFaceRegion& region : answer.regions)
        printRegion({image, fileSize, 0}, region);
    drainRecognizer(recognizer);
    if (answer.regions.isEmpty()) {
        printError(QStringLiteral("no face of %1 could be stored at the given rectangles").arg(quotedPath(image)));
        return kExitFailed;
    }
    if (refused > 0) {
        printError(QStringLiteral("cannot store %1 of the faces of %2: %3").arg(refused).arg(quotedPath(image), reason));
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace

int runAdd(const Arguments& given)
{
    CommandLine cli("add [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE... | IMAGE --face X1 Y1 X2 Y2 [--face ...]");
    cli.addDatabaseOptions();
    addWaitOption(cli);
    Arguments arguments = given;
    QList<QRect> faces;
    QString error;
    if (!takeFaceOptions(&arguments, &faces, &error))
        return cli.usageError(error);
    int waitSeconds = 0;
    if (!cli.parse(arguments, 1, faces.isEmpty() ? -1 : 1) || !waitOption(cli, &waitSeconds))
        return kExitUsage;

    FileThumbnailer thumbnailer(cli.thumbnailFolder());
    KwFaceDatabase database(thumbnailer, cli.databasePath());
    if (!database.isValid()) {
        printError(database.errorString());
        return kExitFailed;
    }
    if (!faces.isEmpty())
        return addFaces(database, cli.positional().first(), faces, waitSeconds);
    int status = kExitOk;
    // Outlives the recogniser: once it is gone, no face is stored any more.
    ThumbnailJournal journal(thumbnailer, database, cli.databasePath());
    journal.removeLeftovers();
    {
        KwFaceRecognizer recognizer(database);
        AddRun run(recognizer, thumbnailer, cli.positional(), waitSeconds);
        status = run.run();
        // Let the notifications still queued to this thread land before the
        // recogniser and the database go.
        if (status == kExitOk) {
            drainRecognizer(recognizer);
        } else {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    return status;
}

} // namespace facescan
