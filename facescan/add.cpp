// facescan add [--db FILE] IMAGE...: detect the faces of each image as detect
// does, store each face in the face store, read the image back and print one
// JSON line per stored face with its person id.
#include "add.h"

#include <stdio.h>

#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>
#include <QSqlDatabase>

#include "commands.h"
#include "detect.h"
#include "facecore/qfacedatabase.h"
#include "facecore/qfacedetection.h"
#include "json.h"
#include "store_session.h"

namespace facescan {
namespace {

QByteArray faceLine(const QString& path, const QRect& r, int personId, const QByteArray& candidates)
{
    return "{\"image\": " + jsonString(path) + ", \"face\": [" + QByteArray::number(r.left()) + ", " +
           QByteArray::number(r.top()) + ", " + QByteArray::number(r.right()) + ", " +
           QByteArray::number(r.bottom()) + "], \"personId\": " + QByteArray::number(personId) +
           ", \"candidates\": [" + candidates + "]}\n";
}

// The up to five nearest named persons that recognising the face found, best
// first, each with its name and confidence (1 confident, 0 probable, -1 weak).
QByteArray candidateList(QFaceDataBase& store, const QFaceInfo& recognized)
{
    QList<int> ids;
    QList<int> flags;
    recognized.getNearestMatchAndConfigFlag(ids, flags);
    QMutexLocker locker(store.lock());
    QSqlQuery query(store.getDataBase());
    query.prepare(QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = ?"));
    QByteArray out;
    for (int i = 0; i < ids.size(); ++i) {
        if (ids[i] == -1)
            continue;
        query.bindValue(0, ids[i]);
        const bool named = query.exec() && query.next();
        if (!out.isEmpty())
            out += ", ";
        out += "{\"personId\": " + QByteArray::number(ids[i]) +
               ", \"name\": " + jsonName(named, query.value(0).toString()) +
               ", \"confidence\": " + QByteArray::number(flags.value(i, -1)) + "}";
    }
    return out;
}

// Stores the faces of one image and prints the image's stored faces. False
// when anything failed (an error line was printed).
bool addImage(QFaceDataBase& store, const QString& path)
{
    DetectInput input;
    QString error;
    if (!decodeForDetection(path, &input, &error)) {
        printError(QStringLiteral("cannot read image '%1': %2").arg(path, error));
        return false;
    }
    // The source id is the image's absolute path, so that one image given by
    // different relative paths is one source.
    const QString sourceId = QFileInfo(path).absoluteFilePath();
    QFaceDetection detection;
    QList<QFaceInfo> faces = detection.detectFaces(input.rgb, nullptr);

    bool ok = true;
    for (QFaceInfo& face : faces) {
        // The code is the store's, not this thread's: reset, call and read it
        // in one hold of the store's lock.
        QMutexLocker locker(store.lock());
        store.setFaceDatabaseError(0);
        if (store.addFaceforClustering(sourceId, &face))
            continue;
        // Stored without features (5) or already stored (6) is no failure.
        const int code = store.lasterror();
        if (code == QFaceDataBase::FaceDbErrRecognition || code == QFaceDataBase::FaceDbErrFaceExists)
            continue;
        const QRect r = face.faceCoordinates();
        printError(QStringLiteral("cannot store face [%1, %2, %3, %4] of '%5': %6")
                       .arg(r.left())
                       .arg(r.top())
                       .arg(r.right())
                       .arg(r.bottom())
                       .arg(path, storeError(store)));
        ok = false;
    }

    QList<QFaceInfo> stored;
    {
        QMutexLocker locker(store.lock());
        store.setFaceDatabaseError(0);
        stored = store.clusterId(sourceId);
        if (store.lasterror() != QFaceDataBase::FaceDbErrKernelUpdate) { // 7: no failure
            printError(QStringLiteral("cannot read back '%1': %2").arg(path, storeError(store)));
            ok = false;
        }
    }
    // Recognised against the named persons in the image they were stored from.
    QList<QFaceInfo> recognized = stored;
    QImage image = input.rgb;
    store.recognizeFace(image, recognized);
    for (int k = 0; k < stored.size(); ++k) {
        const QFaceInfo& face = stored[k];
        // Stored rectangles are in the pixels of the detected image (the
        // decoded one cut to a width that is a multiple of 4); print them in
        // the pixels of the file, as detect does.
        const QSize from = face.sourceSize() == input.rgb.size() ? input.decodedSize : face.sourceSize();
        if (from.isEmpty())
            continue;
        const QRect r = mapToFile(face.faceCoordinates(), from, input.fileSize);
        const QByteArray candidates =
            face.sourceSize() == input.rgb.size() ? candidateList(store, recognized[k]) : QByteArray();
        const QByteArray line = faceLine(path, r, face.clusterId(), candidates);
        fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    fflush(stdout);
    return ok;
}

} // namespace

int runAdd(const QStringList& args)
{
    QString dbPath = QString::fromLatin1(kDefaultDatabase);
    QStringList images;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] != QLatin1String("--db")) {
            images.append(args[i]);
        } else if (i + 1 < args.size()) {
            dbPath = args[++i];
        } else {
            images.clear(); // --db without a file
            break;
        }
    }
    if (images.isEmpty()) {
        fprintf(stderr, "usage: facescan add [--db FILE] IMAGE...\n");
        return kExitUsage;
    }

    return withStore(dbPath, [&](QFaceDataBase& store) {
        int status = kExitOk;
        for (const QString& path : images)
            if (!addImage(store, path))
                status = kExitFailed;
        return status;
    });
}

} // namespace facescan
