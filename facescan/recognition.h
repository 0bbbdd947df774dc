// What the facescan commands that work through the recogniser share: the
// JSON line of a region, sending one request and waiting for its answer, and
// letting the notifications still on their way land before the recogniser
// goes.
#ifndef FACESCAN_RECOGNITION_H
#define FACESCAN_RECOGNITION_H

#include <functional>

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include "cli.h"
#include "facehub/kwfaceregion.h"

class KwFaceRecognizer;

namespace facescan {

// How long a command waits for an answer by default, in seconds.
constexpr int kDefaultWaitSeconds = 120;

// --wait SECONDS: how long to wait for an image's answer.
void addWaitOption(CommandLine& cli);
// Its value (default kDefaultWaitSeconds) into *seconds; false after a usage
// error was printed.
bool waitOption(const CommandLine& cli, int* seconds);

// One line of a region of `image`, whose upright size at full resolution is
// fileSize:
//   {"image": ..., "face": [x1, y1, x2, y2], "faceIds": [...], "confirmed": ...,
//    "unknown": ..., "thumbnail": ...}
// with the face in the file's pixels and every face id of the region, its own
// (also an unnamed group's) first.
void printRegionLine(const Argument& image, const QSize& fileSize, const KwFaceRegion& region);

struct RecognizedAnswer {
    QImage image;
    QList<KwFaceRegion> regions;
};

// Runs send(), which queues one request for sourceId, and waits up to
// waitSeconds for its facesRecognized; false (an error line printed, naming
// image) when it does not come in time.
bool awaitRecognized(KwFaceRecognizer& recognizer, const QString& sourceId, const Argument& image,
                     int waitSeconds, const std::function<void()>& send, RecognizedAnswer* answer);

// Sends the recogniser's detect request for sourceId with the caller's image
// and waits up to waitSeconds for its facesDetected: the faces it reports (the
// user's hidden faces of the source left out), in the pixels of the image of
// *imageSize. False (an error line printed, naming image) when no answer comes
// in time.
bool awaitDetected(KwFaceRecognizer& recognizer, const QString& sourceId, const Argument& image,
                   const QImage& decoded, int waitSeconds, QList<QRect>* faces, QSize* imageSize);

// Waits until the recogniser has no more work and the notifications queued
// to this thread have been delivered.
void drainRecognizer(KwFaceRecognizer& recognizer);

// The upright image of a file as the file thumbnailer decodes it for the
// recogniser (scaled to fit 1280 x 960), with its full size; false with an
// error line printed when it cannot be read.
bool decodeForRecognizer(const Argument& image, QImage* decoded, QSize* fileSize);

// The frame of a command that hands each of its images, decoded for the
// recogniser, to one recogniser on the --db database: parses `arguments`
// (--db, --thumbs, --wait, one image or more; synopsis as for CommandLine),
// then calls each(recognizer, image, decoded, fileSize, waitSeconds) per
// image that could be read. kExitFailed when an image could not be read or
// `each` returned false for one; the others still run.
using EachImage = std::function<bool(KwFaceRecognizer& recognizer, const Argument& image, const QImage& decoded,
                                     const QSize& fileSize, int waitSeconds)>;
int runOverImages(const char* synopsis, const Arguments& arguments, const EachImage& each);

} // namespace facescan

#endif
