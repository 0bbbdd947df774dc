// The recogniser on real engines and a real database file, with a scripted
// thumbnailer: each request kind through the queue and the worker, the
// thumbnailer answering at once and later from another thread, failures and
// stray answers, cancelling, the busy state and the destructor.
#include "recognizer_fixture.h"

#include <QSqlQuery>

#include "facecore/qfacedatabase.h"
#include "faceregiondata_p.h"

namespace facehubtest {
namespace {

const QString kSource = QStringLiteral("/photos/astronaut.png");

class RecognizerFlow : public RecognizerTest
{
protected:
    void SetUp() override
    {
        RecognizerTest::SetUp();
        photo = astronaut();
    }
    QImage photo;
};

// The real engines find the face of the photo: the ground the other cases
// stand on.
TEST_F(RecognizerFlow, DetectsOnTheCallersImageAndOnAThumbnail)
{
    REQUIRE_PHOTO(photo);
    recognizer->detectFaces(QString(), photo);
    scripted.setThumbnail(kSource, photo);
    recognizer->detectFaces(kSource, QImage());
    ASSERT_TRUE(waitDetected(2));

    const Answer& own = seen->detected[0];
    EXPECT_EQ(own.image, photo);
    EXPECT_EQ(own.size, photo.size());
    ASSERT_GE(own.rects.size(), 1);

    const Answer& viaThumbnail = seen->detected[1];
    EXPECT_EQ(viaThumbnail.sourceId, kSource);
    EXPECT_TRUE(viaThumbnail.image.isNull());
    EXPECT_EQ(viaThumbnail.size, photo.size());
    EXPECT_EQ(viaThumbnail.rects, own.rects);
    EXPECT_EQ(scripted.thumbnailCallList(), QStringList{kSource});
    EXPECT_EQ(scripted.thumbnailHints, QList<int>{0});
    EXPECT_EQ(scripted.thumbnailSizes, QList<QSize>{QSize(1280, 960)});
    EXPECT_EQ(rowCount(QStringLiteral("Table3")), 0);  // detection stores nothing
}

// A new source: a thumbnail, one face thumbnail per face in detector order,
// every face stored, the regions answered after the notifications; adding it
// again answers from the store with the same regions and nothing else.
TEST_F(RecognizerFlow, StoresANewSourceThenAnswersItFromTheStore)
{
    REQUIRE_PHOTO(photo);
    const QImage thumbnail = twoFaces(photo);
    scripted.setThumbnail(kSource, thumbnail);
    recognizer->processFaces(kSource);
    ASSERT_TRUE(waitRecognized(1));
    drain();

    const int faces = scripted.faceCallCount();
    ASSERT_GE(faces, 2);
    for (int i = 0; i < faces; ++i) {
        EXPECT_EQ(scripted.faceCall(i).sourceId, kSource);
        EXPECT_EQ(scripted.faceCall(i).size, thumbnail.size());
    }
    const Answer& first = seen->recognized[0];
    EXPECT_TRUE(first.image.isNull());
    ASSERT_EQ(first.regions.size(), faces);
    QStringList ownIds;
    for (const KwFaceRegion& r : first.regions) {
        EXPECT_EQ(r.sourceId(), kSource);
        EXPECT_EQ(r.sourceImageSize(), thumbnail.size());
        EXPECT_TRUE(r.thumbnailPath().startsWith(QStringLiteral("/thumbs/face-")));
        ownIds.append(KwFaceRegionAccess::constData(r)->faceIds.value(0));
    }
    EXPECT_TRUE(scripted.removedPaths().isEmpty());
    EXPECT_EQ(rowCount(QStringLiteral("Table3")), faces);

    // Notifications first, then the answer.
    EXPECT_EQ(seen->events, (QStringList{"groupsFormed", "facesAdded", "facesRecognized"}));
    ASSERT_EQ(seen->formed.size(), 1);
    EXPECT_EQ(seen->formed[0], ownIds);
    for (const QString& id : ownIds)
        EXPECT_TRUE(id.startsWith(QStringLiteral("Untitled:-")));
    ASSERT_EQ(seen->added.size(), 1);
    EXPECT_EQ(seen->added[0].size(), faces);

    recognizer->processFaces(kSource);
    ASSERT_TRUE(waitRecognized(2));
    drain();
    const Answer& again = seen->recognized[1];
    ASSERT_EQ(again.regions.size(), faces);
    for (int i = 0; i < faces; ++i) {
        EXPECT_EQ(again.regions[i].faceRect(), first.regions[i].faceRect());
        EXPECT_EQ(again.regions[i].thumbnailPath(), first.regions[i].thumbnailPath());
    }
    EXPECT_EQ(scripted.thumbnailCallList().size(), 1);
    EXPECT_EQ(scripted.faceCallCount(), faces);
    EXPECT_EQ(seen->events.size(), 4);  // only the second answer
    EXPECT_EQ(rowCount(QStringLiteral("Table3")), faces);
}

// The thumbnailer answers later, from another thread, with one failed face,
// stray answers (a duplicate, one for a source that is not pending, one
// naming a rectangle never asked for) and a second source thumbnail: the
// strays are not counted and handed back, except the duplicate, whose path a
// stored face holds; the second thumbnail is ignored, and the source is
// answered once, when its own last face came, just after the failed face was
// reported as not stored.
TEST_F(RecognizerFlow, AnswersFromAnotherThreadWithFailuresAndStrays)
{
    REQUIRE_PHOTO(photo);
    scripted.answerAtOnce = false;
    scripted.setThumbnail(kSource, twoFaces(photo));
    scripted.failingFaces = {0};
    recognizer->processFaces(kSource);
    ASSERT_TRUE(waitFor([&] { return scripted.thumbnailCallList().size() == 1; }));

    std::thread answers([&] { scripted.answerThumbnail(kSource); });
    answers.join();
    ASSERT_TRUE(waitFor([&] { return scripted.faceCallCount() >= 2; }));
    const int faces = scripted.faceCallCount();
    EXPECT_TRUE(recognizer->isProcessing());  // waits for its faces

    std::thread more([&] {
        scripted.answerThumbnail(kSource);  // ignored: the faces are handed on
        scripted.answerFace(1);
        scripted.answerFace(1);             // a duplicate
        const FaceRequest r = scripted.faceCall(1);
        emit scripted.faceThumbnailCreated(QStringLiteral("/thumbs/stray-other.jpg"), QStringLiteral("/other.png"),
                                           r.size, r.rect);
        emit scripted.faceThumbnailCreated(QStringLiteral("/thumbs/stray-rect.jpg"), kSource, r.size,
                                           r.rect.adjusted(1, 0, 1, 0));
        emit scripted.faceThumbnailCreated(QString(), QStringLiteral("/other.png"), r.size, r.rect);
        for (int i = 0; i < faces; ++i)
            if (i != 1)
                scripted.answerFace(i);
    });
    more.join();
    ASSERT_TRUE(waitRecognized(1));
    drain();

    EXPECT_EQ(scripted.faceCallCount(), faces);  // not handed on again
    EXPECT_EQ(seen->recognized.size(), 1);
    // Face 0 failed: not stored. The others are.
    EXPECT_EQ(rowCount(QStringLiteral("Table3")), faces - 1);
    EXPECT_EQ(seen->recognized[0].regions.size(), faces - 1);
    EXPECT_EQ(scripted.removedPaths(),
              (QStringList{QStringLiteral("/thumbs/stray-other.jpg"), QStringLiteral("/thumbs/stray-rect.jpg")}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE ThumbnailPath = ?"),
                     {ScriptedThumbnailer::pathOf(1)})
                  .toInt(),
              1);
    ASSERT_EQ(seen->notStored.size(), 1);
    EXPECT_EQ(seen->notStored[0].sourceId, kSource);
    EXPECT_EQ(seen->notStored[0].rects, QList<QRect>{scripted.faceCall(0).rect});
    EXPECT_EQ(seen->notStored[0].size, scripted.faceCall(0).size);
    EXPECT_EQ(seen->notStoredReasons, QStringList{QStringLiteral("no face thumbnail was made")});
    EXPECT_EQ(seen->notStoredBeforeAnswer, QList<int>{0});
    EXPECT_FALSE(recognizer->isProcessing());
}

// A second request for a source that still waits for its thumbnails is held
// until the first is answered, then served afresh (here from the store): both
// are answered, in order, and the first one's answers are counted in its own
// entry.
TEST_F(RecognizerFlow, TwoRequestsForOnePendingSourceAreBothAnsweredInOrder)
{
    REQUIRE_PHOTO(photo);
    scripted.answerAtOnce = false;
    scripted.setThumbnail(kSource, photo);
    recognizer->processFaces(kSource);
    recognizer->processFaces(kSource);
    recognizer->detectFaces(QStringLiteral("/no-image.png"), QImage());  // not held: another source
    ASSERT_TRUE(waitFor([&] { return scripted.thumbnailCallList().size() == 2; }));
    EXPECT_EQ(scripted.thumbnailCallList(), (QStringList{kSource, QStringLiteral("/no-image.png")}));

    scripted.answerThumbnail(kSource);  // from the test's thread: queued to the worker
    ASSERT_TRUE(waitFor([&] { return scripted.faceCallCount() >= 1; }));
    for (int i = 0; i < scripted.faceCallCount(); ++i)
        scripted.answerFace(i);
    ASSERT_TRUE(waitRecognized(2));
    EXPECT_TRUE(recognizer->isProcessing());  // the detection still waits for its thumbnail
    scripted.answerThumbnail(QStringLiteral("/no-image.png"));
    ASSERT_TRUE(waitDetected(1));
    drain();

    EXPECT_EQ(scripted.thumbnailCallList().size(), 2);  // the second was answered from the store
    const Answer& first = seen->recognized[0];
    const Answer& second = seen->recognized[1];
    ASSERT_EQ(first.regions.size(), scripted.faceCallCount());
    ASSERT_EQ(second.regions.size(), first.regions.size());
    EXPECT_EQ(second.regions[0].faceRect(), first.regions[0].faceRect());
    EXPECT_EQ(seen->events.count(QStringLiteral("facesAdded")), 1);
    EXPECT_FALSE(recognizer->isProcessing());
}

// A receiver connected directly to the answer (it runs on the worker) asks
// for the same source again while the first answer is being given: the new
// request's entry stays filed and is answered in its turn.
TEST_F(RecognizerFlow, ARequestQueuedFromTheAnswerKeepsItsEntry)
{
    REQUIRE_PHOTO(photo);
    scripted.setThumbnail(kSource, photo);
    scripted.failingFaces = {0, 1, 2, 3, 4, 5};  // nothing is stored: the source stays new
    std::atomic<int> answers{0};
    QObject::connect(recognizer.get(), &KwFaceRecognizer::facesRecognized, recognizer.get(),
            [&](const QString& id) {
                if (answers++ == 0)
                    recognizer->processFaces(id);
            },
            Qt::DirectConnection);
    recognizer->processFaces(kSource);
    ASSERT_TRUE(waitRecognized(2));
    drain();
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(scripted.thumbnailCallList().size(), 2);
    EXPECT_TRUE(seen->recognized[0].regions.isEmpty());
    EXPECT_TRUE(seen->recognized[1].regions.isEmpty());
    EXPECT_FALSE(recognizer->isProcessing());
}

// Empty answers: a null thumbnail, a thumbnail without faces, an empty
// source id, a detection without image or id; each source left without an
// entry.
TEST_F(RecognizerFlow, EmptyAnswers)
{
    QImage blank(320, 240, QImage::Format_RGB888);
    blank.fill(Qt::gray);
    scripted.setThumbnail(QStringLiteral("/blank.png"), blank);
    recognizer->processFaces(QStringLiteral("/missing.png"));  // null thumbnail
    recognizer->processFaces(QStringLiteral("/blank.png"));
    recognizer->processFaces(QString());
    recognizer->detectFaces(QStringLiteral("/missing.png"), QImage());
    recognizer->detectFaces(QStringLiteral("/blank.png"), QImage());
    recognizer->detectFaces(QString(), QImage());
    ASSERT_TRUE(waitRecognized(3));
    ASSERT_TRUE(waitDetected(3));
    drain();
    for (const Answer& a : seen->recognized) {
        EXPECT_TRUE(a.image.isNull());
        EXPECT_TRUE(a.regions.isEmpty());
    }
    EXPECT_EQ(seen->detected[0].size, QSize());
    EXPECT_EQ(seen->detected[1].size, blank.size());  // the thumbnail's size
    EXPECT_EQ(seen->detected[2].size, QSize());
    for (const Answer& a : seen->detected)
        EXPECT_TRUE(a.rects.isEmpty());
    EXPECT_TRUE(seen->events.count() == 3);  // no notification
    EXPECT_FALSE(recognizer->isProcessing());
    EXPECT_TRUE(rd()->sources.isEmpty());
}

// Without a store every request is answered empty at once.
TEST_F(RecognizerFlow, WithoutAStoreEveryRequestIsAnsweredEmpty)
{
    seen.reset();
    recognizer.reset();
    db.reset(new KwFaceDatabase(scripted, dir.filePath(QStringLiteral("missing/faces.db"))));
    ASSERT_FALSE(db->isValid());
    recognizer.reset(new KwFaceRecognizer(*db));
    seen.reset(new Recorder(*recognizer, *db));
    EXPECT_FALSE(recognizer->isProcessing());
    QImage image(64, 64, QImage::Format_RGB888);
    image.fill(Qt::white);
    recognizer->detectFaces(kSource, image);
    recognizer->processFaces(kSource);
    ASSERT_TRUE(waitDetected(1));
    ASSERT_TRUE(waitRecognized(1));
    EXPECT_TRUE(seen->detected[0].image.isNull());
    EXPECT_EQ(seen->detected[0].size, QSize());
    EXPECT_TRUE(seen->recognized[0].regions.isEmpty());
    EXPECT_TRUE(scripted.thumbnailCallList().isEmpty());
}

// cancelProcessing withdraws the oldest queued request of that source only;
// the worker is held in a thumbnailer call meanwhile so that requests stay
// queued.
TEST_F(RecognizerFlow, CancelWithdrawsTheOldestQueuedRequestOfTheSource)
{
    scripted.holdThumbnailCalls = true;
    recognizer->processFaces(QStringLiteral("/held.png"));
    ASSERT_TRUE(waitFor([&] { return scripted.thumbnailCallList().size() == 1; }));
    recognizer->processFaces(QStringLiteral("/a.png"));
    recognizer->detectFaces(QStringLiteral("/a.png"), QImage());
    recognizer->processFaces(QStringLiteral("/b.png"));
    recognizer->cancelProcessing(QString());
    recognizer->cancelProcessing(QStringLiteral("/a.png"));
    recognizer->cancelProcessing(QStringLiteral("/nothing.png"));
    EXPECT_TRUE(recognizer->isProcessing());
    scripted.release();
    ASSERT_TRUE(waitRecognized(2));
    ASSERT_TRUE(waitDetected(1));
    drain();
    EXPECT_EQ(scripted.thumbnailCallList(),
              (QStringList{"/held.png", "/a.png", "/b.png"}));  // the processFaces of /a.png is gone
    EXPECT_EQ(seen->recognized.size(), 2);
    EXPECT_EQ(seen->detected.size(), 1);
    EXPECT_FALSE(recognizer->isProcessing());
}

// A source whose face thumbnails never all come is withdrawn by
// cancelProcessing: no answer, isProcessing falls, the late answer is a stray
// (handed back, nothing stored). The face stored before leaves the source
// incomplete, so its next request is served as a new source: it stores the
// missing face, keeps the stored one once (the new thumbnail of it is handed
// back) and completes the source.
TEST_F(RecognizerFlow, CancelWithdrawsAPendingSourceAndItsNextRequestCompletesIt)
{
    REQUIRE_PHOTO(photo);
    scripted.answerAtOnce = false;
    scripted.setThumbnail(kSource, twoFaces(photo));
    recognizer->processFaces(kSource);
    ASSERT_TRUE(waitFor([&] { return scripted.thumbnailCallList().size() == 1; }));
    std::thread([&] { scripted.answerThumbnail(kSource); }).join();
    ASSERT_TRUE(waitFor([&] { return scripted.faceCallCount() == 2; }));
    std::thread([&] { scripted.answerFace(0); }).join();
    ASSERT_TRUE(waitFor([&] { return rowCount(QStringLiteral("Table3")) == 1; }));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM IncompleteSources")).toInt(), 1);

    recognizer->cancelProcessing(kSource);
    ASSERT_TRUE(waitFor([&] { return !recognizer->isProcessing(); }, 5000));
    std::thread([&] { scripted.answerFace(1); }).join();
    // The late answer reaches the worker queued: nothing is pending meanwhile.
    ASSERT_TRUE(waitFor([&] { return !scripted.removedPaths().isEmpty(); }, 5000));
    drain();
    EXPECT_TRUE(seen->recognized.isEmpty());
    EXPECT_EQ(rowCount(QStringLiteral("Table3")), 1);
    EXPECT_EQ(scripted.removedPaths(), QStringList{ScriptedThumbnailer::pathOf(1)});

    scripted.answerAtOnce = true;
    const Answer again = ask([&] { recognizer->processFaces(kSource); });
    EXPECT_EQ(again.regions.size(), 2);
    EXPECT_EQ(scripted.thumbnailCallList().size(), 2);
    EXPECT_EQ(rowCount(QStringLiteral("Table3")), 2);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE ThumbnailPath = ?"),
                     {ScriptedThumbnailer::pathOf(0)})
                  .toInt(),
              1);
    EXPECT_EQ(scripted.removedPaths(), (QStringList{ScriptedThumbnailer::pathOf(1), ScriptedThumbnailer::pathOf(2)}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM IncompleteSources")).toInt(), 0);
    EXPECT_TRUE(seen->notStored.isEmpty());

    // Complete now: answered from the store, nothing asked of the thumbnailer.
    EXPECT_EQ(ask([&] { recognizer->processFaces(kSource); }).regions.size(), 2);
    EXPECT_EQ(scripted.thumbnailCallList().size(), 2);
}

// A thumbnailer that answers in another frame (twice the size) and a pixel
// off: each answer is matched to its face by the overlap rule and the face is
// stored as it was asked for; the source is answered and nothing is pending.
TEST_F(RecognizerFlow, AnswersThatDoNotEchoExactlyAreMatchedByOverlap)
{
    REQUIRE_PHOTO(photo);
    scripted.echo = [](QSize* size, QRect* rect) {
        *size *= 2;
        *rect = QRect(rect->left() * 2 + 1, rect->top() * 2, rect->width() * 2, rect->height() * 2 - 1);
    };
    const QImage thumbnail = twoFaces(photo);
    scripted.setThumbnail(kSource, thumbnail);
    recognizer->processFaces(kSource);
    ASSERT_TRUE(waitRecognized(1, 5000));
    drain();
    ASSERT_EQ(scripted.faceCallCount(), 2);
    const QList<KwFaceRegion> regions = seen->recognized[0].regions;
    ASSERT_EQ(regions.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(regions[i].faceRect(), scripted.faceCall(i).rect);
        EXPECT_EQ(regions[i].sourceImageSize(), thumbnail.size());
    }
    EXPECT_TRUE(scripted.removedPaths().isEmpty());
    EXPECT_FALSE(recognizer->isProcessing());
}

// Destroying the recogniser with requests queued and sources pending stops
// the worker and answers none of them; answers that come later find nobody.
TEST_F(RecognizerFlow, DestroyingWithRequestsWaitingAnswersNothing)
{
    scripted.answerAtOnce = false;
    recognizer->processFaces(QStringLiteral("/pending.png"));
    ASSERT_TRUE(waitFor([&] { return scripted.thumbnailCallList().size() == 1; }));
    scripted.holdThumbnailCalls = true;
    recognizer->detectFaces(QStringLiteral("/held.png"), QImage());
    ASSERT_TRUE(waitFor([&] { return scripted.thumbnailCallList().size() == 2; }));
    recognizer->processFaces(QStringLiteral("/queued.png"));
    recognizer->processFaces(QStringLiteral("/pending.png"));  // held behind its pending entry
    EXPECT_TRUE(recognizer->isProcessing());

    std::thread releaser([&] {
        QThread::msleep(100);
        scripted.release();
    });
    seen.reset();
    int answers = 0;
    QObject receiver;
    QObject::connect(recognizer.get(), &KwFaceRecognizer::facesRecognized, &receiver, [&] { ++answers; });
    QObject::connect(recognizer.get(), &KwFaceRecognizer::facesDetected, &receiver, [&] { ++answers; });
    recognizer.reset();
    releaser.join();
    scripted.answerThumbnail(QStringLiteral("/pending.png"));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(scripted.thumbnailCallList().size(), 2);
}

} // namespace
} // namespace facehubtest
