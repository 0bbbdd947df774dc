// Fixture of the recogniser's tests: a scripted thumbnailer (answering from
// inside its calls, or later, from another thread, when the test says so), the
// real photo with a detectable face, and waiting for answers.
#ifndef FACEHUB_TESTS_RECOGNIZER_FIXTURE_H
#define FACEHUB_TESTS_RECOGNIZER_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWaitCondition>

#include "facehub/kwfacerecognizer.h"
#include "facehub/kwfacethumbnailer.h"
#include "facehub_fixture.h"
#include "kwfacerecognizer_p.h"
#include "../../../tests/support/test_data.h"

namespace facehubtest {

struct FaceRequest {
    QString sourceId;
    QSize size;
    QRect rect;
};

// Answers as the test scripts it. Thread-safe: the worker calls it, the test
// reads it and may answer from any thread.
class ScriptedThumbnailer : public KwFaceThumbnailer
{
public:
    // Answer from inside the calls (delivered at once, on the worker), or
    // record them and leave the answers to the test.
    std::atomic<bool> answerAtOnce{true};
    // Face thumbnail requests (by their order, from 0) answered with an
    // empty path, i.e. failed.
    QList<int> failingFaces;
    // Holds the worker inside createThumbnail until release().
    std::atomic<bool> holdThumbnailCalls{false};
    // Changes the size and rectangle a face thumbnail answer echoes (set
    // before the first request).
    std::function<void(QSize*, QRect*)> echo;

    void setThumbnail(const QString& sourceId, const QImage& image)
    {
        QMutexLocker locker(&mutex);
        thumbnails.insert(sourceId, image);
    }

    void createThumbnail(const QString& sourceId, KwFaceThumbnailer::ThumbnailSizeHint hint, const QSize& size) override
    {
        QMutexLocker locker(&mutex);
        thumbnailCalls.append(sourceId);
        thumbnailHints.append(int(hint));
        thumbnailSizes.append(size);
        while (holdThumbnailCalls)
            released.wait(&mutex);
        const QImage image = thumbnails.value(sourceId);
        locker.unlock();
        if (answerAtOnce)
            emit thumbnailCreated(image, sourceId, hint);
    }
    void createFaceThumbnail(const QString& sourceId, const QSize& sourceSize, const QRect& faceRect) override
    {
        QMutexLocker locker(&mutex);
        const int n = faceCalls.size();
        faceCalls.append({sourceId, sourceSize, faceRect});
        locker.unlock();
        if (answerAtOnce)
            answerFace(n);
    }
    void removeFaceThumbnails(const QStringList& paths) override
    {
        QMutexLocker locker(&mutex);
        removed.append(paths);
    }

    // The answers, for the test to give (from any thread).
    void answerThumbnail(const QString& sourceId)
    {
        emit thumbnailCreated(thumbnailOf(sourceId), sourceId, KwFaceThumbnailer::ThumbnailSizeHint(0));
    }
    void answerFace(int n)
    {
        FaceRequest r = faceCall(n);
        if (echo)
            echo(&r.size, &r.rect);
        emit faceThumbnailCreated(failingFaces.contains(n) ? QString() : pathOf(n), r.sourceId, r.size, r.rect);
    }
    static QString pathOf(int n) { return QStringLiteral("/thumbs/face-%1.jpg").arg(n); }

    void release()
    {
        QMutexLocker locker(&mutex);
        holdThumbnailCalls = false;
        released.wakeAll();
    }
    QImage thumbnailOf(const QString& sourceId)
    {
        QMutexLocker locker(&mutex);
        return thumbnails.value(sourceId);
    }
    FaceRequest faceCall(int n)
    {
        QMutexLocker locker(&mutex);
        return faceCalls.value(n);
    }
    int faceCallCount()
    {
        QMutexLocker locker(&mutex);
        return faceCalls.size();
    }
    QStringList thumbnailCallList()
    {
        QMutexLocker locker(&mutex);
        return thumbnailCalls;
    }
    QStringList removedPaths()
    {
        QMutexLocker locker(&mutex);
        return removed;
    }

    QMutex mutex;
    QWaitCondition released;
    QHash<QString, QImage> thumbnails;
    QStringList thumbnailCalls;
    QList<int> thumbnailHints;
    QList<QSize> thumbnailSizes;
    QList<FaceRequest> faceCalls;
    QStringList removed;
};

// The real photo of a face that test.sh unpacks (scikit-image's astronaut),
// or a null image. In CI it must be there.
inline QImage astronaut()
{
    const QByteArray dir = qgetenv("FACELIB_SKIMAGE_DATA");
    const QString path = QString::fromLocal8Bit(dir) + QStringLiteral("/astronaut.png");
    QImage image;
    if (!dir.isEmpty() && QFileInfo::exists(path))
        image.load(path);
    return image.convertToFormat(QImage::Format_RGB888);
}
#define REQUIRE_PHOTO(image) \
    FACELIB_REQUIRE_DATA(!(image).isNull(), "no sample photo: FACELIB_SKIMAGE_DATA must hold astronaut.png")

// Two copies of the photo side by side: two faces.
inline QImage twoFaces(const QImage& photo)
{
    QImage image(photo.width() * 2, photo.height(), QImage::Format_RGB888);
    QPainter painter(&image);
    painter.drawImage(0, 0, photo);
    painter.drawImage(photo.width(), 0, photo.mirrored(true, false));
    return image;
}

// Processes events until done() or the time limit; false on time-out.
inline bool waitFor(const std::function<bool()>& done, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs f on the recogniser's worker and waits for it.
inline void onWorker(FaceRecognizerPrivate* d, const std::function<void()>& f)
{
    QMetaObject::invokeMethod(d, f, Qt::BlockingQueuedConnection);
}

// The answers and bus notifications, received queued on the test's thread in
// the order they were emitted (QSignalSpy records on the emitting thread).
struct Answer {
    QString sourceId;
    QImage image;
    QSize size;
    QList<QRect> rects;
    QList<KwFaceRegion> regions;
};
class Recorder : public QObject
{
public:
    Recorder(KwFaceRecognizer& recognizer, KwFaceDatabase& database)
    {
        connect(&recognizer, &KwFaceRecognizer::facesRecognized, this,
                [this](const QString& id, const QImage& image, QList<KwFaceRegion> regions) {
                    recognized.append({id, image, QSize(), {}, regions});
                    events.append(QStringLiteral("facesRecognized"));
                });
        connect(&recognizer, &KwFaceRecognizer::facesNotStored, this,
                [this](const QString& id, const QSize& size, QList<QRect> rects, const QString& reason) {
                    notStored.append({id, QImage(), size, rects, {}});
                    notStoredReasons.append(reason);
                    notStoredBeforeAnswer.append(recognized.size());
                });
        connect(&recognizer, &KwFaceRecognizer::facesDetected, this,
                [this](const QString& id, QImage image, const QSize& size, QList<QRect> rects) {
                    detected.append({id, image, size, rects, {}});
                });
        FaceDatabasePrivate* bus = KwFaceDatabaseAccess::d(database);
        connect(bus, &FaceDatabasePrivate::groupsFormed, this, [this](QStringList ids) {
            formed.append(ids);
            events.append(QStringLiteral("groupsFormed"));
        });
        connect(bus, &FaceDatabasePrivate::groupsUpdated, this, [this](QStringList ids) {
            updated.append(ids);
            events.append(QStringLiteral("groupsUpdated"));
        });
        connect(bus, &FaceDatabasePrivate::facesAdded, this, [this](QList<KwFaceRegion> regions) {
            added.append(regions);
            events.append(QStringLiteral("facesAdded"));
        });
        connect(bus, &FaceDatabasePrivate::faceRemoved, this,
                [this](const QString& faceId, const QString& sourceId, const QList<QRect>& rects) {
                    removedRects.append(rects);
                    events.append(QStringLiteral("faceRemoved ") + faceId + QLatin1Char(' ') + sourceId);
                });
        connect(bus, &FaceDatabasePrivate::faceUpdated, this, [this](QList<KwFaceRegion> regions, const QString& old) {
            events.append(QStringLiteral("faceUpdated %1 %2").arg(regions.size()).arg(old));
        });
        connect(bus, &FaceDatabasePrivate::groupsRemoved, this, [this](QStringList ids) {
            events.append(QStringLiteral("groupsRemoved ") + ids.join(QLatin1Char(',')));
        });
        connect(&database, &KwFaceDatabase::faceUpdated, this, [this](const KwFaceRegion& r, const QString& old) {
            events.append(QStringLiteral("region updated ") + r.sourceId() + QLatin1Char(' ') + old);
        });
        connect(&database, &KwFaceDatabase::groupMerged, this, [this](const QString& from, const QString& to) {
            events.append(QStringLiteral("groupMerged ") + from + QLatin1Char(' ') + to);
        });
    }
    QList<Answer> recognized, detected;
    // Reports of faces not stored, and how many answers had come before each.
    QList<Answer> notStored;
    QStringList notStoredReasons;
    QList<int> notStoredBeforeAnswer;
    QList<QStringList> formed, updated;
    QList<QList<KwFaceRegion>> added;
    QList<QList<QRect>> removedRects;
    QStringList events;
};

class RecognizerTest : public FaceHubTest
{
protected:
    void SetUp() override
    {
        FaceHubTest::SetUp();
        openWith(scripted);
    }
    void TearDown() override
    {
        seen.reset();
        recognizer.reset();
        FaceHubTest::TearDown();
    }
    // The database on the scripted thumbnailer, and its recogniser.
    void openWith(KwFaceThumbnailer& thumbnailer)
    {
        seen.reset();
        recognizer.reset();
        db.reset();
        db.reset(new KwFaceDatabase(thumbnailer, dir.filePath(QStringLiteral("faces.db"))));
        ASSERT_TRUE(db->isValid());
        recognizer.reset(new KwFaceRecognizer(*db));
        seen.reset(new Recorder(*recognizer, *db));
    }
    FaceRecognizerPrivate* rd() const { return KwFaceRecognizerAccess::d(*recognizer); }

    bool waitRecognized(int n, int ms = 30000)
    {
        return waitFor([&] { return seen->recognized.size() >= n; }, ms);
    }
    bool waitDetected(int n, int ms = 30000)
    {
        return waitFor([&] { return seen->detected.size() >= n; }, ms);
    }
    // Sends one request and waits for its answer (a default one on time-out).
    Answer ask(const std::function<void()>& request)
    {
        const int before = seen->recognized.size();
        request();
        EXPECT_TRUE(waitRecognized(before + 1));
        drain();
        return seen->recognized.value(before);
    }
    // Lets queued deliveries still under way land.
    void drain()
    {
        waitFor([&] { return !recognizer->isProcessing(); });
        QCoreApplication::processEvents();
    }
    int rowCount(const QString& table) { return scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt(); }

    ScriptedThumbnailer scripted;
    std::unique_ptr<KwFaceRecognizer> recognizer;
    std::unique_ptr<Recorder> seen;
};

} // namespace facehubtest

#endif
