// facescan add [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE...: hands each
// image to the recogniser (source id: its absolute path), which asks the file
// thumbnailer for the thumbnail and the face thumbnails, stores the faces and
// answers with the image's regions; one JSON line per region:
//   {"image": ..., "face": [x1, y1, x2, y2], "faceIds": [...], "confirmed": ...,
//    "unknown": ..., "thumbnail": ...}
// with the face in the pixels of the upright image file and the face ids the
// face's own first, then its candidates, best first. An image already stored
// is answered from the store with the same lines.
#include <stdio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QQueue>
#include <QTimer>

#include "cli.h"
#include "detect.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacerecognizer.h"
#include "faceregiondata.h"
#include "filethumbnailer.h"
#include "imagedecode.h"

namespace facescan {
namespace {

// Requests handed to the recogniser ahead of the answers: enough to keep its
// worker busy, few enough that a long list is streamed, not queued whole.
constexpr int kInFlight = 4;
constexpr int kDefaultWaitSeconds = 120;

struct Pending {
    Argument image;
    QSize fileSize;  // the upright image's size at full resolution
    qint64 sentAt;
};

QJsonArray faceIdList(const KwFaceRegion& region)
{
    // All of the region's ids, the own one included when it names an unnamed
    // group ("Untitled:" and its id): the public list leaves those out.
    QJsonArray ids;
    for (const QString& id : KwFaceRegionAccess::constData(region)->faceIds)
        ids.append(id);
    return ids;
}

void printRegion(const Pending& p, const KwFaceRegion& region)
{
    const QSize from = region.sourceImageSize();
    const QRect face = from.isEmpty() ? region.faceRect() : mapToFile(region.faceRect(), from, p.fileSize);
    printJson({{QStringLiteral("image"), p.image.text},
               {QStringLiteral("face"), jsonRect(face)},
               {QStringLiteral("faceIds"), faceIdList(region)},
               {QStringLiteral("confirmed"), region.isConfirmed()},
               {QStringLiteral("unknown"), region.isUnknown()},
               {QStringLiteral("thumbnail"), region.thumbnailPath()}});
}

class AddRun
{
public:
    AddRun(KwFaceRecognizer& recognizer, const QList<Argument>& images, int waitSeconds)
        : recognizer(recognizer), images(images), waitMs(qint64(waitSeconds) * 1000),
          progress(isatty(fileno(stderr)) && images.size() > 1)
    {
        connection = QObject::connect(&recognizer, &KwFaceRecognizer::facesRecognized, &recognizer,
                                      [this](const QString& sourceId, const QImage&, QList<KwFaceRegion> regions) {
                                          answered(sourceId, regions);
                                      });
        clock.start();
    }
    ~AddRun() { QObject::disconnect(connection); }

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
        if (progress)
            fprintf(stderr, "\n");
        return status;
    }

private:
    void send(const Argument& image)
    {
        // Read here only for its upright size (and to say clearly why a file
        // cannot be added); the thumbnailer decodes it for the recogniser.
        UprightImage header;
        QString error;
        if (!decodeUpright(image.bytes, QSize(1, 1), &header, &error)) {
            printError(QStringLiteral("cannot read image %1: %2").arg(quotedPath(image), error));
            status = kExitFailed;
            ++done;
            return;
        }
        // One image given by different relative paths is one source.
        const QString sourceId = QFileInfo(image.text).absoluteFilePath();
        pending[sourceId].enqueue({image, header.fullSize, clock.elapsed()});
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
        if (progress)
            fprintf(stderr, "\rfacescan add: %d of %d images", done, int(images.size()));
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
    QMetaObject::Connection connection;
    const QList<Argument> images;
    const qint64 waitMs;
    const bool progress;
    QElapsedTimer clock;
    QHash<QString, QQueue<Pending>> pending;  // by source id, in the order sent
    int next = 0, waiting = 0, done = 0;
    int status = kExitOk;
};

} // namespace

int runAdd(const Arguments& arguments)
{
    CommandLine cli("add [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE...");
    cli.addDatabaseOptions();
    cli.addValueOption(QStringLiteral("wait"), QStringLiteral("SECONDS"),
                       QStringLiteral("How long to wait for an image's answer (default 120)."));
    if (!cli.parse(arguments, 1))
        return kExitUsage;
    int waitSeconds = kDefaultWaitSeconds;
    if (cli.isSet(QStringLiteral("wait"))) {
        bool ok = false;
        waitSeconds = cli.value(QStringLiteral("wait")).toInt(&ok);
        if (!ok || waitSeconds < 1)
            return cli.usageError(QStringLiteral("--wait takes a whole number of seconds, at least 1"));
    }

    FileThumbnailer thumbnailer(cli.thumbnailFolder());
    KwFaceDatabase database(thumbnailer, cli.databasePath());
    if (!database.isValid()) {
        printError(database.errorString());
        return kExitFailed;
    }
    int status = kExitOk;
    {
        KwFaceRecognizer recognizer(database);
        AddRun run(recognizer, cli.positional(), waitSeconds);
        status = run.run();
        // Let the notifications still queued to this thread land before the
        // recogniser and the database go.
        QTimer tick;
        tick.start(20);
        while (status == kExitOk && recognizer.isProcessing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return status;
}

} // namespace facescan
