// Opens a face database through the installed face API, asks the recogniser
// for the faces of one picture (a plain grey one, from a thumbnailer of its
// own) and waits for the answer: no face, and the database still valid.
#include <cstdio>

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <facehub/kwfacedatabase.h>
#include <facehub/kwfacerecognizer.h>
#include <facehub/kwfacethumbnailer.h>

namespace {

class GreyThumbnailer : public KwFaceThumbnailer
{
public:
    void createThumbnail(const QString& sourceId, KwFaceThumbnailer::ThumbnailSizeHint hint, const QSize&) override
    {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(qRgb(128, 128, 128));
        emit thumbnailCreated(image, sourceId, hint);
    }
    void createFaceThumbnail(const QString& sourceId, const QSize& size, const QRect& rect) override
    {
        emit faceThumbnailCreated(QString(), sourceId, size, rect);
    }
    void removeFaceThumbnails(const QStringList&) override {}
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    GreyThumbnailer thumbnailer;
    KwFaceDatabase database(thumbnailer, dir.filePath(QStringLiteral("faces.db")));
    if (!database.isValid()) {
        fprintf(stderr, "database not valid: %s\n", qPrintable(database.errorString()));
        return 1;
    }
    KwFaceRecognizer recognizer(database);
    int faces = -1;
    QObject::connect(&recognizer, &KwFaceRecognizer::facesRecognized, &app,
                     [&](const QString&, const QImage&, QList<KwFaceRegion> regions) {
                         faces = regions.size();
                         app.quit();
                     });
    QTimer::singleShot(60000, &app, [&] { app.exit(2); });
    recognizer.processFaces(QStringLiteral("grey.png"));
    const int status = app.exec();
    if (status != 0 || faces != 0) {
        fprintf(stderr, "no answer, or faces in a grey picture (status %d, faces %d)\n", status, faces);
        return 1;
    }
    printf("facelib client: answered, %d faces\n", faces);
    return 0;
}
