// facescan add [--db FILE] IMAGE...: detect the faces of each image as detect
// does, store each face in the face store, read the image back and print one
// JSON line per stored face with its person id.
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>
#include <QSqlDatabase>

#include "cli.h"
#include "detect.h"
#include "facecore/qfacedatabase.h"
#include "facecore/qfacedetection.h"
#include "store_session.h"

namespace facescan {
namespace {

// The up to five nearest named persons that recognising the face found, best
// first, each with its name and confidence (1 confident, 0 probable, -1 weak).
QJsonArray candidateList(QFaceDataBase& store, const QFaceInfo& recognized)
{
    QList<int> ids;
    QList<int> flags;
    recognized.getNearestMatchAndConfigFlag(ids, flags);
    QMutexLocker locker(store.lock());
    QSqlQuery query(store.getDataBase());
    query.prepare(QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = ?"));
    QJsonArray out;
    for (int i = 0; i < ids.size(); ++i) {
        if (ids[i] == -1)
            continue;
        query.bindValue(0, ids[i]);
        const bool named = query.exec() && query.next();
        out.append(QJsonObject{{QStringLiteral("personId"), ids[i]},
                               {QStringLiteral("name"), jsonName(named, query.value(0).toString())},
                               {QStringLiteral("confidence"), flags.value(i, -1)}});
    }
    return out;
}

// Stores the faces of one image and prints the image's stored faces. False
// when anything failed (an error line was printed).
bool addImage(QFaceDataBase& store, const Argument& image)
{
    const QString& path = image.text;
    DetectInput input;
    QString error;
    if (!decodeForDetection(image.bytes, &input, &error)) {
        printError(QStringLiteral("cannot read image %1: %2").arg(quotedPath(image), error));
        return false;
    }
    // The source id is the image's absolute path, so that one image given by
    // different relative paths is one source.
    const QString sourceId = QFileInfo(path).absoluteFilePath();
    QFaceDetection detection;
    QList<QFaceInfo> faces = detection.detectFaces(input.rgb, nullptr);

    bool ok = true;
    for (QFaceInfo& face : faces) {
        store.setFaceDatabaseError(0);
        if (store.addFaceforClustering(sourceId, &face))
            continue;
        // Stored without features (5) or already stored (6) is no failure.
        const int code = store.lasterror();
        if (code == QFaceDataBase::FaceDbErrRecognition || code == QFaceDataBase::FaceDbErrFaceExists)
            continue;
        const QRect r = face.faceCoordinates();
        printError(QStringLiteral("cannot store face [%1, %2, %3, %4] of %5: face store error %6")
                       .arg(r.left())
                       .arg(r.top())
                       .arg(r.right())
                       .arg(r.bottom())
                       .arg(quotedPath(image))
                       .arg(code));
        ok = false;
    }

    store.setFaceDatabaseError(0);
    const QList<QFaceInfo> stored = store.clusterId(sourceId);
    if (store.lasterror() != QFaceDataBase::FaceDbErrKernelUpdate) { // 7: no failure
        printError(QStringLiteral("cannot read back %1: face store error %2").arg(quotedPath(image)).arg(store.lasterror()));
        ok = false;
    }
    // Recognised against the named persons in the image they were stored from.
    QList<QFaceInfo> recognized = stored;
    QImage rgb = input.rgb;
    store.recognizeFace(rgb, recognized);
    for (int k = 0; k < stored.size(); ++k) {
        const QFaceInfo& face = stored[k];
        // Stored rectangles are in the pixels of the detected image (the
        // decoded one cut to a width that is a multiple of 4); print them in
        // the pixels of the file, as detect does.
        const QSize from = face.sourceSize() == input.rgb.size() ? input.decodedSize : face.sourceSize();
        if (from.isEmpty())
            continue;
        const QRect r = mapToFile(face.faceCoordinates(), from, input.fileSize);
        const QJsonArray candidates =
            face.sourceSize() == input.rgb.size() ? candidateList(store, recognized[k]) : QJsonArray();
        printJson({{QStringLiteral("image"), path},
                   {QStringLiteral("face"), jsonRect(r)},
                   {QStringLiteral("personId"), face.clusterId()},
                   {QStringLiteral("candidates"), candidates}});
    }
    return ok;
}

} // namespace

int runAdd(const Arguments& arguments)
{
    CommandLine cli("add [--db FILE] [--thumbs DIR] IMAGE...");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 1))
        return kExitUsage;
    const QList<Argument> images = cli.positional();
    const QString dbPath = cli.databasePath();
    return withStore(dbPath, [&](QFaceDataBase& store) {
        int status = kExitOk;
        for (const Argument& image : images)
            if (!addImage(store, image))
                status = kExitFailed;
        return status;
    });
}

} // namespace facescan
