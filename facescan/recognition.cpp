/*
 * Decodes each image, hands it to the face recogniser and turns the recogniser's asynchronous
 * signals into plain calls that return an answer or time out. runOverImages drives this: for each
 * image it decodes a reduced upright picture, then calls the command's callback, which can use
 * awaitRecognized or awaitDetected to send a request and wait. Both go through awaitAnswer, which
 * matches answers to requests by source id. An image that fails does not stop the later ones, and
 * the recogniser is drained before it is destroyed.
 */
#include "recognition.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>

#include "database_session.h"
#include "detect.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacerecognizer.h"
#include "faceregiondata_p.h"
#include "imagedecode.h"

namespace facescan {

bool waitOption(const CommandLine& cli, int* seconds)
{
    *seconds = kDefaultWaitSeconds;
    if (!cli.isSet(QStringLiteral("wait")))
        return true;
    bool ok = false;
    *seconds = cli.value(QStringLiteral("wait")).toInt(&ok);
    // Text such as "5s" fails toInt and "0" fails the range. Either way *seconds no longer holds
    // the default, so the caller must stop on false.
    if (ok && *seconds >= 1)
        return true;
    cli.usageError(QStringLiteral("--wait takes a whole number of seconds, at least 1"));
    return false;
}

void addWaitOption(CommandLine& cli)
{
    cli.addValueOption(QStringLiteral("wait"), QStringLiteral("SECONDS"),
                       QStringLiteral("How long to wait for an image's answer (default 120)."));
}

void printRegionLine(const Argument& image, const QSize& fileSize, const KwFaceRegion& region)
{
    // The public list leaves out the ids of unnamed groups ("Untitled:" and
    // a person id); the line keeps them all.
    QJsonArray ids;
    for (const QString& id : KwFaceRegionAccess::constData(region)->faceIds)
        ids.append(id);
    const QSize from = region.sourceImageSize();
    // With a source size, the rectangle is in that image's pixels and is mapped to the file's full
    // size; with an empty one there is no scale to map by, so it is printed as it stands.
    const QRect face = from.isEmpty() ? region.faceRect() : mapToFile(region.faceRect(), from, fileSize);
    printJson({{QStringLiteral("image"), image.text},
               {QStringLiteral("face"), jsonRect(face)},
               {QStringLiteral("faceIds"), ids},
               {QStringLiteral("confirmed"), region.isConfirmed()},
               {QStringLiteral("unknown"), region.isUnknown()},
               {QStringLiteral("thumbnail"), region.thumbnailPath()}});
}

namespace {

// Runs send(), which queues one request, and waits up to waitSeconds for the
// answer `signal` of sourceId; take() keeps what it carries. False (an error
// line printed) when it does not come in time.
template <typename Signal, typename Take>
bool awaitAnswer(KwFaceRecognizer& recognizer, Signal signal, const QString& sourceId, const Argument& image,
                 int waitSeconds, const std::function<void()>& send, Take take)
{
    QEventLoop loop;
    bool answered = false;
    // Emitted on the worker: queued to this thread, into the loop below.
    const QMetaObject::Connection connection =
        QObject::connect(&recognizer, signal, &loop, [&](const QString& id, const auto&... values) {
            // An answer to an earlier image that missed its own wait can still arrive here; the id
            // check keeps it from being taken for this one.
            if (answered || id != sourceId)
                return;
            answered = true;
            take(values...);
            loop.quit();
        });
    QTimer::singleShot(waitSeconds * 1000, &loop, &QEventLoop::quit);
    send();
    // quit() has no effect on a loop not yet running, so an answer delivered during send() must
    // skip exec(), which would otherwise last until the timer fires.
    if (!answered)
        loop.exec();
    QObject::disconnect(connection);
    if (!answered)
        printError(QStringLiteral("no answer for %1 within %2 s").arg(quotedPath(image)).arg(waitSeconds));
    return answered;
}

} // namespace

// send() must queue its request under this same sourceId, or the wait runs out. On a timeout
// *answer is left untouched.
bool awaitRecognized(KwFaceRecognizer& recognizer, const QString& sourceId, const Argument& image,
                     int waitSeconds, const std::function<void()>& send, RecognizedAnswer* answer)
{
    return awaitAnswer(recognizer, &KwFaceRecognizer::facesRecognized, sourceId, image, waitSeconds, send,
                       [&](const QImage& picture, const QList<KwFaceRegion>& regions) {
                           answer->image = picture;
                           answer->regions = regions;
                       });
}

bool awaitDetected(KwFaceRecognizer& recognizer, const QString& sourceId, const Argument& image,
                   const QImage& decoded, int waitSeconds, QList<QRect>* faces, QSize* imageSize)
{
    return awaitAnswer(recognizer, &KwFaceRecognizer::facesDetected, sourceId, image, waitSeconds,
                       [&] { recognizer.detectFaces(sourceId, decoded); },
                       [&](const QImage&, const QSize& size, const QList<QRect>& rects) {
                           *faces = rects;
                           *imageSize = size;
                       });
}

void drainRecognizer(KwFaceRecognizer& recognizer)
{
    QTimer tick;
    tick.start(20);
    // WaitForMoreEvents blocks until some event comes, and the worker may finish without sending
    // one to this thread. The 20 ms tick wakes the loop so that isProcessing() is read again.
    // There is no time limit here.
    while (recognizer.isProcessing())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool decodeForRecognizer(const Argument& image, QImage* decoded, QSize* fileSize)
{
    UprightImage upright;
    QString error;
    // A 4000 x 3000 file gives a 1280 x 960 picture, while *fileSize stays 4000 x 3000 for mapping
    // rectangles back.
    if (!decodeUpright(image.bytes, QSize(kThumbnailWidth, kThumbnailHeight), &upright, &error)) {
        printError(QStringLiteral("cannot read image %1: %2").arg(quotedPath(image), error));
        return false;
    }
    warnOfDamage(image.bytes, upright);
    *decoded = upright.image;
    *fileSize = upright.fullSize;
    return true;
}

int runOverImages(const char* synopsis, const Arguments& arguments, const EachImage& each)
{
    CommandLine cli(synopsis);
    cli.addDatabaseOptions();
    addWaitOption(cli);
    int waitSeconds = 0;
    if (!cli.parse(arguments, 1) || !waitOption(cli, &waitSeconds))
        return kExitUsage;
    // Recognising and detecting store nothing.
    return withDatabase(cli, KwFaceDatabase::ReadOnly, [&](KwFaceDatabase& db, FileThumbnailer&) {
        int status = kExitOk;
        KwFaceRecognizer recognizer(db);
        for (const Argument& image : cli.positional()) {
            QImage decoded;
            QSize fileSize;
            if (!decodeForRecognizer(image, &decoded, &fileSize) ||
                !each(recognizer, image, decoded, fileSize, waitSeconds))
                status = kExitFailed;
        }
        // A request whose wait ran out may still be in work, so this runs while the recogniser and
        // the database both exist.
        drainRecognizer(recognizer);
        return status;
    });
}

} // namespace facescan
