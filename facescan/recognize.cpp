// facescan recognize [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE...:
// recognises the faces of each image against the named persons without
// storing anything (the recogniser's request without a source id); one JSON
// line per face that matched a named person, as add prints them. The
// database is not written.
#include "cli.h"
#include "database_session.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacerecognizer.h"
#include "recognition.h"

namespace facescan {

int runRecognize(const Arguments& arguments)
{
    CommandLine cli("recognize [--db FILE] [--thumbs DIR] [--wait SECONDS] IMAGE...");
    cli.addDatabaseOptions();
    addWaitOption(cli);
    int waitSeconds = 0;
    if (!cli.parse(arguments, 1) || !waitOption(cli, &waitSeconds))
        return kExitUsage;
    return withDatabase(cli, [&](KwFaceDatabase& db, FileThumbnailer&) {
        int status = kExitOk;
        KwFaceRecognizer recognizer(db);
        for (const Argument& image : cli.positional()) {
            QImage decoded;
            QSize fileSize;
            RecognizedAnswer answer;
            if (!decodeForRecognizer(image, &decoded, &fileSize) ||
                !awaitRecognized(recognizer, QString(), image, waitSeconds,
                                 [&] { recognizer.processFaces(QString(), decoded, QList<QRect>()); }, &answer)) {
                status = kExitFailed;
                continue;
            }
            for (const KwFaceRegion& region : answer.regions)
                printRegionLine(image, fileSize, region);
        }
        drainRecognizer(recognizer);
        return status;
    });
}

} // namespace facescan
