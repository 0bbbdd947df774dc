// facescan recognize [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE...:
// recognises the faces of each image against the named persons without
// storing anything (the recogniser's request without a source id); one JSON
// line per face that matched a named person, as add prints them. The
// database is not written.
#include "facehub/kwfacerecognizer.h"
#include "recognition.h"

namespace facescan {

int runRecognize(const Arguments& arguments)
{
    return runOverImages("recognize [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE...", arguments,
                         [](KwFaceRecognizer& recognizer, const Argument& image, const QImage& decoded,
                            const QSize& fileSize, int waitSeconds) {
                             RecognizedAnswer answer;
                             if (!awaitRecognized(recognizer, QString(), image, waitSeconds,
                                                  [&] { recognizer.processFaces(QString(), decoded, QList<QRect>()); },
                                                  &answer))
                                 return false;
                             for (const KwFaceRegion& region : answer.regions)
                                 printRegionLine(image, fileSize, region);
                             return true;
                         });
}

} // namespace facescan
