// Throughput of storing a folder of photos, in images per second, several ways
// on the same photos, each run on a new database file:
//  - FacescanAdd: the facescan add command, as a process (start-up included);
//  - FacescanDetect: the facescan detect command on the same photos, as a
//    process: the yardstick for add (decode, detect, eyes; nothing stored);
//  - Recognizer: what add does inside the process: the recogniser with the
//    file thumbnailer (thumbnail, face thumbnails written as JPEG files, faces
//    stored, regions read back and filled, notifications);
//  - RecognizerNoFaceFiles: the same with face thumbnails answered by name
//    only (no file decoded or written): the recogniser's own cost;
//  - DirectPath: the face library alone: decode as the thumbnailer does,
//    detect, store each face, read the photo back.
// The photos: the sample photo with a face (scikit-image's astronaut, which
// test.sh unpacks; FACELIB_SKIMAGE_DATA), mirrored and at several brightness
// levels, each a file of its own, and one photo without a face (coffee).
// FacescanAddLarge and FacescanDetectLarge run the two commands on the same
// photos at the thumbnail's size, 1280 x 960 (the face enlarged to 700
// pixels on a plain background), where decoding weighs as in a camera's
// photo scaled for the detector.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include "facecore/qfacedatabase.h"
#include "facecore/qfacedetection.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacerecognizer.h"
#include "filethumbnailer.h"
#include "imagedecode.h"

namespace {

constexpr int kPhotos = 16;

struct Folder {
    QTemporaryDir dir;
    QStringList photos;
    QString error;

    explicit Folder(bool large)
    {
        const QString data = QString::fromLocal8Bit(qgetenv("FACELIB_SKIMAGE_DATA"));
        const QImage face = QImage(data + QStringLiteral("/astronaut.png")).convertToFormat(QImage::Format_RGB32);
        if (face.isNull()) {
            error = QStringLiteral("FACELIB_SKIMAGE_DATA does not hold astronaut.png");
            return;
        }
        for (int i = 0; i < kPhotos - 1; ++i) {
            QImage image = i % 2 ? face.mirrored(true, false) : face;
            if (large)
                image = onLargeCanvas(image, i);
            const int shift = (i / 2) * 4 - 12;
            for (int y = 0; y < image.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    line[x] = qRgb(qBound(0, qRed(line[x]) + shift, 255), qBound(0, qGreen(line[x]) + shift, 255),
                                   qBound(0, qBlue(line[x]) + shift, 255));
            }
            photos << dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
            image.save(photos.last(), "JPEG", 92);
        }
        photos << dir.filePath(QStringLiteral("coffee.jpg"));
        const QImage coffee(data + QStringLiteral("/coffee.png"));
        (large ? coffee.scaled(1280, 960) : coffee).save(photos.last(), "JPEG", 92);
    }

    // The face enlarged to 700 pixels at a place of its own on a 1280 x 960
    // background.
    static QImage onLargeCanvas(const QImage& face, int i)
    {
        QImage canvas(1280, 960, QImage::Format_RGB32);
        canvas.fill(qRgb(90 + i * 5, 110, 130));
        const QImage big = face.scaled(700, 700, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < big.height(); ++y)
            memcpy(canvas.scanLine(100 + y) + (100 + i * 20) * 4, big.constScanLine(y), size_t(big.width()) * 4);
        return canvas;
    }
};

Folder& folder(bool large = false)
{
    static Folder small(false);
    if (!large)
        return small;
    static Folder f(true);
    return f;
}

// A new database file (and thumbnail folder) for each run.
QString freshDatabase(int run)
{
    const QString path = folder().dir.filePath(QStringLiteral("run%1.db").arg(run));
    QFile::remove(path);
    QDir(path + QStringLiteral(".thumbs")).removeRecursively();
    return path;
}

// Runs storeAll(database file) once per iteration on a new database; false
// from it ends the benchmark with an error.
template <class StoreAll>
void measure(benchmark::State& state, StoreAll storeAll, bool large = false)
{
    if (!folder(large).error.isEmpty()) {
        state.SkipWithError(folder(large).error.toLocal8Bit().constData());
        return;
    }
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString db = freshDatabase(run++);
        state.ResumeTiming();
        if (!storeAll(db)) {
            state.SkipWithError("storing failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * folder(large).photos.size());
}

// facescan with `arguments` and the photos, as a process.
bool runFacescan(const QStringList& arguments, bool large)
{
    QProcess process;
    process.start(QStringLiteral(FACESCAN_PATH), arguments + folder(large).photos);
    return process.waitForFinished(600000) && process.exitCode() == 0;
}

template <bool large>
void facescanAdd(benchmark::State& state)
{
    measure(
        state, [](const QString& db) { return runFacescan({QStringLiteral("add"), QStringLiteral("--db"), db}, large); },
        large);
}

template <bool large>
void facescanDetect(benchmark::State& state)
{
    measure(state, [](const QString&) { return runFacescan({QStringLiteral("detect")}, large); }, large);
}

void FacescanAdd(benchmark::State& state) { facescanAdd<false>(state); }
void FacescanDetect(benchmark::State& state) { facescanDetect<false>(state); }
void FacescanAddLarge(benchmark::State& state) { facescanAdd<true>(state); }
void FacescanDetectLarge(benchmark::State& state) { facescanDetect<true>(state); }

// Answers face thumbnails with new names without making the files.
class NamesOnlyThumbnailer : public facescan::FileThumbnailer
{
public:
    using FileThumbnailer::FileThumbnailer;
    void createFaceThumbnail(const QString& sourceId, const QSize& sourceSize, const QRect& faceRect) override
    {
        emit faceThumbnailCreated(folder() + QStringLiteral("/face-%1.jpg").arg(++made), sourceId, sourceSize, faceRect);
    }
    std::atomic<int> made{0};
};

template <class Thumbnailer>
void throughRecognizer(benchmark::State& state)
{
    measure(state, [](const QString& db) {
        Thumbnailer thumbnailer(db + QStringLiteral(".thumbs"));
        KwFaceDatabase database(thumbnailer, db);
        KwFaceRecognizer recognizer(database);
        int answers = 0;
        QObject::connect(&recognizer, &KwFaceRecognizer::facesRecognized, &recognizer, [&] { ++answers; });
        for (const QString& photo : folder().photos)
            recognizer.processFaces(photo);
        while (answers < folder().photos.size())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        return true;
    });
}

void Recognizer(benchmark::State& state) { throughRecognizer<facescan::FileThumbnailer>(state); }
void RecognizerNoFaceFiles(benchmark::State& state) { throughRecognizer<NamesOnlyThumbnailer>(state); }

void DirectPath(benchmark::State& state)
{
    measure(state, [](const QString& db) {
        {
            QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
            connection.setDatabaseName(db);
            connection.open();
            QFaceDataBase store(connection);
            for (const QString& photo : folder().photos) {
                facescan::UprightImage decoded;
                QString error;
                if (!facescan::decodeUpright(QFile::encodeName(photo),
                                             QSize(facescan::kThumbnailWidth, facescan::kThumbnailHeight), &decoded,
                                             &error))
                    continue;
                QFaceDetection detection;
                QList<QFaceInfo> faces = detection.detectFaces(decoded.image, nullptr);
                for (QFaceInfo& face : faces)
                    store.addFaceforClustering(photo, &face);
                benchmark::DoNotOptimize(store.clusterId(photo));
            }
            connection.close();
        }
        QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
        return true;
    });
}

BENCHMARK(FacescanAdd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FacescanDetect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FacescanAddLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FacescanDetectLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Recognizer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RecognizerNoFaceFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DirectPath)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
