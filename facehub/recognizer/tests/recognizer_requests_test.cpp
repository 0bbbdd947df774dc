// The requests that bring the caller's image: with face rectangles, with a
// face rectangle and a face id, and recognition without storing; on stored
// rows written in the store's schema and on the real engines with a real
// photo.
#include "recognizer_fixture.h"

#include <functional>

#include "facecore/qfacedatabase.h"
#include "facehub/kwfacegroup.h"
#include "faceregiondata_p.h"

namespace facehubtest {
namespace {

QImage plain(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(Qt::gray);
    return image;
}

QList<QRect> rectsOf(const QList<KwFaceRegion>& regions)
{
    QList<QRect> out;
    for (const KwFaceRegion& r : regions)
        out.append(r.faceRect());
    return out;
}

QStringList ownIdsOf(const QList<KwFaceRegion>& regions)
{
    QStringList out;
    for (const KwFaceRegion& r : regions)
        out.append(KwFaceRegionAccess::constData(r)->faceIds.value(0));
    return out;
}

class RecognizerRequests : public RecognizerTest
{
protected:
    void SetUp() override
    {
        RecognizerTest::SetUp();
        photo = astronaut();
        if (!photo.isNull())
            faces = rd()->detect(photo);
    }
    // A stored face without features, so that naming and merging have no
    // kernel data to compute.
    void featureless(const FaceRow& f)
    {
        face(f);
        exec(QStringLiteral("UPDATE Table3 SET Data = NULL, Norm1 = -1, Norm2 = -1 WHERE PIndex = ?"), {f.pindex});
        exec(QStringLiteral("UPDATE Table4 SET pID = -1 WHERE PIndex = ?"), {f.pindex});
    }
    int personOf(int pindex)
    {
        return scalar(QStringLiteral("SELECT PersonId FROM Table4 WHERE PIndex = ?"), {pindex}).toInt();
    }
    int rowsOfSource(const QString& source)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE FileName = ?"),
                      {QFaceDataBase::reverseString(source)})
            .toInt();
    }
    QImage photo;
    QList<QRect> faces;  // detected on the photo
    // Plain images at the stored size of the sample rows, and at twice it.
    const QImage small = plain(640, 480);
    const QImage large = plain(1280, 960);
};

// Two faces of /s.png stored at 640 x 480.
const QRect kF1(100, 100, 80, 80);
const QRect kF2(300, 100, 80, 80);

// Requests with rectangles that are answered without storing anything.
TEST_F(RecognizerRequests, FaceRectsAnsweredWithoutStoring)
{
    featureless({1, QStringLiteral("/s.png"), kF1, -101});
    featureless({2, QStringLiteral("/s.png"), kF2, -102});
    struct Case {
        const char* what;
        QString source;
        QImage image;
        QList<QRect> rects;
        bool callersImage;  // else a null image
        QList<QRect> expected;
    } cases[] = {
        {"null image with rectangles", "/s.png", QImage(), {kF1}, false, {}},
        {"null image, no source id", "", QImage(), {}, false, {}},
        {"re-queued as a request by source id", "/s.png", QImage(), {}, false, {kF1, kF2}},
        {"no source id: recognition, nobody named", "", small, {kF1}, true, {}},
        {"stored source, no rectangles: every stored face", "/s.png", small, {}, false, {kF1, kF2}},
        {"stored at 640 x 480, asked at 1280 x 960", "/s.png", large, {QRect(200, 200, 160, 160)}, false, {kF1}},
        {"one face matching two rectangles, listed twice", "/s.png", small, {kF2, kF2.adjusted(-4, -4, 4, 4)}, false,
         {kF2, kF2}},
        {"every rectangle invalid", "/new.png", small,
         {QRect(QPoint(10, 10), QPoint(5, 40)), QRect(601, 10, 40, 40), QRect(-1, 10, 40, 40)}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = ask([&] { recognizer->processFaces(c.source, c.image, c.rects); });
        EXPECT_EQ(a.sourceId, c.source);
        EXPECT_EQ(a.image, c.callersImage ? c.image : QImage());
        EXPECT_EQ(rectsOf(a.regions), c.expected);
        for (const KwFaceRegion& r : a.regions)
            EXPECT_EQ(r.sourceImageSize(), QSize(640, 480));  // the stored size, never the caller's
    }
    EXPECT_EQ(rowCount(QStringLiteral("Table3")), 2);
    EXPECT_TRUE(scripted.thumbnailCallList().isEmpty());
    EXPECT_EQ(scripted.faceCallCount(), 0);
    EXPECT_EQ(seen->events.count(), seen->events.count(QStringLiteral("facesRecognized")));  // no notification
    EXPECT_TRUE(rd()->sources.isEmpty());
}

// Requests with rectangles that store faces from the caller's image, the
// source id as their thumbnail path.
TEST_F(RecognizerRequests, FaceRectsStoredFromTheCallersImage)
{
    REQUIRE_PHOTO(photo);
    ASSERT_FALSE(faces.isEmpty()) << "no face found in the photo";
    const QRect face = faces[0];
    const QRect elsewhere(400, 400, 60, 60);
    // Person ids far from those the store gives new faces.
    featureless({1, QStringLiteral("/elsewhere.png"), elsewhere, -901, QString(), photo.size()});
    featureless({2, QStringLiteral("/hidden.png"), elsewhere, -902, QString(), photo.size(), true});
    struct Case {
        const char* what;
        QString source;
        QList<QRect> rects;
        int rowsAfter;  // rows of the source
        QList<QRect> expected;
    } cases[] = {
        {"new source, the invalid rectangles dropped", "/new.png",
         {QRect(QPoint(10, 10), QPoint(5, 40)), face, QRect(face.left(), face.top(), photo.width(), 10)}, 1, {face}},
        {"stored source, no stored face matches", "/elsewhere.png", {face}, 2, {face}},
        {"new source, no rectangles: detection", "/detected.png", {}, faces.size(), faces},
        {"every stored face hidden: detection as for a new source", "/hidden.png", {}, 1 + faces.size(), faces},
        {"valid, but the store refuses the left edge", "/edge.png", {QRect(0, 10, 50, 50)}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int events = seen->events.size();
        const Answer a = ask([&] { recognizer->processFaces(c.source, photo, c.rects); });
        EXPECT_EQ(a.image, photo);
        EXPECT_EQ(rectsOf(a.regions), c.expected);
        for (const KwFaceRegion& r : a.regions)
            EXPECT_EQ(r.thumbnailPath(), c.source);
        EXPECT_EQ(rowsOfSource(c.source), c.rowsAfter);
        const QStringList sent = seen->events.mid(events);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(sent, (QStringList{"groupsFormed", "facesAdded", "facesRecognized"}));
        }
    }
    EXPECT_TRUE(scripted.removedPaths().isEmpty());  // the caller's image is never handed back
    EXPECT_TRUE(scripted.thumbnailCallList().isEmpty());
    EXPECT_EQ(scripted.faceCallCount(), 0);
    EXPECT_TRUE(rd()->sources.isEmpty());
}

// A request whose rectangles are all invalid is answered empty before any
// entry is filed: a pending entry of the source stays as it was.
TEST_F(RecognizerRequests, InvalidRectanglesLeaveAPendingEntryAlone)
{
    const QImage image = plain(320, 240);
    auto* pending = new SourceMapEntry(SourceMapEntry::RecognizeEntry);
    onWorker(rd(), [&] {
        rd()->fileEntry(QStringLiteral("/pending.png"), pending);
        rd()->handleProcessRequestWithFaceRects(QStringLiteral("/pending.png"), image, {QRect(300, 0, 40, 40)});
    });
    ASSERT_TRUE(waitRecognized(1));
    EXPECT_EQ(seen->recognized[0].image, image);
    EXPECT_TRUE(seen->recognized[0].regions.isEmpty());
    onWorker(rd(), [&] {
        EXPECT_EQ(rd()->sources.value(QStringLiteral("/pending.png")), pending);
        delete rd()->takeEntry(QStringLiteral("/pending.png"));
    });
}

// A request with a null image, a source id and nothing else is handed on as
// a request by source id: the queue is handled at once, nested, on its
// oldest request, and every request is answered once.
TEST_F(RecognizerRequests, ANullImageIsHandedOnToTheOldestQueuedRequest)
{
    featureless({1, QStringLiteral("/first.png"), kF1, -101});
    featureless({2, QStringLiteral("/s.png"), kF2, -102});
    const std::function<void()> handlers[] = {
        [&] { rd()->handleProcessRequestWithFaceRects(QStringLiteral("/s.png"), QImage(), {}); },
        [&] { rd()->handleProcessRequestWithFaceId(QStringLiteral("/s.png"), QImage(), QRect(), QString()); },
    };
    for (const auto& handler : handlers) {
        seen->recognized.clear();
        onWorker(rd(), [&] {
            // An older request, queued; its own event is still to come.
            auto* older = new FaceRecognizerRequest(FaceRecognizerRequest::NormalRequest);
            older->sourceId = QStringLiteral("/first.png");
            {
                QMutexLocker locker(&rd()->mutex);
                rd()->requests.append(older);
            }
            QMetaObject::invokeMethod(rd(), "handleProcessRequest", Qt::QueuedConnection);
            handler();
            EXPECT_EQ(seen->recognized.size(), 0);  // answers reach the test's thread queued
        });
        ASSERT_TRUE(waitRecognized(2));
        drain();
        ASSERT_EQ(seen->recognized.size(), 2);
        EXPECT_EQ(seen->recognized[0].sourceId, QStringLiteral("/first.png"));  // taken by the nested pass
        EXPECT_EQ(seen->recognized[1].sourceId, QStringLiteral("/s.png"));
        EXPECT_EQ(rectsOf(seen->recognized[1].regions), QList<QRect>{kF2});
        EXPECT_TRUE(seen->recognized[1].image.isNull());
    }
    EXPECT_FALSE(recognizer->isProcessing());
}

// Requests with a face id answered without storing: the argument checks, and
// stored faces given the face id (one face per rectangle: the largest
// overlap, ties to the first read back).
TEST_F(RecognizerRequests, FaceIdRequestsOnStoredSources)
{
    featureless({1, QStringLiteral("/s.png"), kF1, -101});
    featureless({2, QStringLiteral("/s.png"), kF2, -102});
    featureless({3, QStringLiteral("/tie.png"), QRect(100, 100, 100, 100), -103});
    featureless({4, QStringLiteral("/tie.png"), QRect(110, 100, 100, 100), -104});
    featureless({5, QStringLiteral("/best.png"), QRect(100, 100, 100, 100), -105});
    featureless({6, QStringLiteral("/best.png"), QRect(110, 100, 100, 100), -106});
    featureless({7, QStringLiteral("/big.png"), kF1, -107});
    featureless({8, QStringLiteral("/u.png"), kF1, -108});
    featureless({9, QStringLiteral("/target.png"), kF1, -109});
    featureless({10, QStringLiteral("/nogroup.png"), kF1, -110});
    struct Case {
        const char* what;
        QString source;
        QImage image;
        QRect rect;
        QString faceId;
        bool callersImage;
        QList<QRect> expected;
        QStringList ownIds;
        std::function<void()> check;
    } cases[] = {
        {"null image with a face id", "/s.png", QImage(), kF1, "Ann", false, {}, {}, {}},
        {"null image, no source id", "", QImage(), QRect(), "", false, {}, {}, {}},
        {"re-queued as a request by source id", "/s.png", QImage(), QRect(), "", false, {kF1, kF2},
         {"Untitled:-101", "Untitled:-102"}, {}},
        {"a face id without a source id", "", small, kF1, "Ann", true, {}, {}, {}},
        {"no source id, no face id: recognition, nobody named", "", small, kF1, "", true, {}, {}, {}},
        {"a face id without a rectangle", "/s.png", small, QRect(), "Ann", true, {}, {}, {}},
        {"no face id, no rectangle", "/s.png", small, QRect(), "", true, {}, {}, {}},
        {"the stored face at the rectangle", "/s.png", small, kF1.adjusted(2, 2, 2, 2), "Ann", false, {kF1}, {"Ann"},
         [&] {
             EXPECT_EQ(scalar(QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = -101")).toString(),
                       QStringLiteral("Ann"));
         }},
        {"two faces overlap alike: the first read back", "/tie.png", small, QRect(105, 100, 100, 100), "Bob", false,
         {QRect(100, 100, 100, 100)}, {"Bob"}, [&] { EXPECT_EQ(personOf(4), -104); }},
        {"two faces overlap: the larger overlap", "/best.png", small, QRect(108, 100, 100, 100), "Cy", false,
         {QRect(110, 100, 100, 100)}, {"Cy"}, [&] { EXPECT_EQ(personOf(5), -105); }},
        {"stored at 640 x 480, asked at 1280 x 960", "/big.png", large, QRect(200, 200, 160, 160), "Dee", false,
         {kF1}, {"Dee"}, [&] { EXPECT_EQ(rowsOfSource(QStringLiteral("/big.png")), 1); }},
        {"an unnamed group's face id: merged into that group", "/u.png", small, kF1, "Untitled:-109", false, {kF1},
         {}, [&] {
             EXPECT_EQ(personOf(8), personOf(9));
             EXPECT_EQ(rowCount(QStringLiteral("Table7 WHERE Name LIKE 'Untitled:%'")), 0);
         }},
        {"the face id of no group: nothing changes, still reported", "/nogroup.png", small, kF1, "Untitled:-999",
         false, {kF1}, {"Untitled:-110"}, [&] { EXPECT_EQ(personOf(10), -110); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = ask([&] { recognizer->processFaces(c.source, c.image, c.rect, c.faceId); });
        EXPECT_EQ(a.sourceId, c.source);
        EXPECT_EQ(a.image, c.callersImage ? c.image : QImage());
        EXPECT_EQ(rectsOf(a.regions), c.expected);
        if (!c.ownIds.isEmpty()) {
            EXPECT_EQ(ownIdsOf(a.regions), c.ownIds);
        }
        for (const KwFaceRegion& r : a.regions)
            EXPECT_EQ(r.sourceImageSize(), QSize(640, 480));
        if (c.check)
            c.check();
    }
    EXPECT_EQ(rowCount(QStringLiteral("Table3")), 10);  // nothing stored
    EXPECT_TRUE(scripted.thumbnailCallList().isEmpty());
    EXPECT_TRUE(rd()->sources.isEmpty());
}

// A face-id request whose rectangle no stored face covers stores the face
// from the caller's image and gives it the face id; the reassignment's
// notifications come before the change notifications and the answer.
TEST_F(RecognizerRequests, FaceIdRequestsStoreANewFace)
{
    REQUIRE_PHOTO(photo);
    ASSERT_FALSE(faces.isEmpty()) << "no face found in the photo";
    featureless({1, QStringLiteral("/s2.png"), QRect(400, 400, 60, 60), -901, QString(), photo.size()});
    for (const QString& source : {QStringLiteral("/new.png"), QStringLiteral("/s2.png")}) {
        SCOPED_TRACE(source.toStdString());
        const int events = seen->events.size();
        const Answer a = ask([&] { recognizer->processFaces(source, photo, faces[0], QStringLiteral("Eileen")); });
        EXPECT_EQ(a.image, photo);
        ASSERT_EQ(rectsOf(a.regions), QList<QRect>{faces[0]});
        EXPECT_EQ(a.regions[0].faceIds().value(0), QStringLiteral("Eileen"));
        EXPECT_EQ(a.regions[0].thumbnailPath(), source);
        const QStringList sent = seen->events.mid(events);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_TRUE(sent.first().startsWith(QStringLiteral("faceRemoved")) ||
                    sent.first().startsWith(QStringLiteral("region updated")))
            << sent.join(", ").toStdString();
        EXPECT_EQ(sent.last(), QStringLiteral("facesRecognized"));
    }
    EXPECT_EQ(rowsOfSource(QStringLiteral("/new.png")), 1);
    EXPECT_EQ(rowsOfSource(QStringLiteral("/s2.png")), 2);
    EXPECT_EQ(personOf(1), -901);
    EXPECT_TRUE(scripted.removedPaths().isEmpty());
    EXPECT_TRUE(rd()->sources.isEmpty());
}

// The storing path gives the face id to the stored face that the rectangle
// overlaps most, not to the first one that passes the overlap test.
TEST_F(RecognizerRequests, AStoredFaceIdEntryAssignsTheLargestOverlap)
{
    REQUIRE_PHOTO(photo);
    ASSERT_FALSE(faces.isEmpty()) << "no face found in the photo";
    const QRect face = faces[0];
    // Read back first, and passing the test (85 % of the width), yet not so
    // close that the store takes the new face for it (90 % of the area).
    featureless({1, QStringLiteral("/photos/astronaut.png"), face.translated(face.width() * 15 / 100, 0), -901,
                 QString(), photo.size()});
    auto* entry = new SourceMapEntry(SourceMapEntry::FaceIdEntry, photo);
    entry->noCallerImage = false;
    entry->faceId = QStringLiteral("Eileen");
    entry->faceRect = face;
    onWorker(rd(), [&] {
        rd()->fileEntry(QStringLiteral("/photos/astronaut.png"), entry);
        rd()->handFacesOn(QStringLiteral("/photos/astronaut.png"), entry, photo.size(), {face});
    });
    ASSERT_TRUE(waitRecognized(1));
    drain();
    EXPECT_EQ(rectsOf(seen->recognized[0].regions), QList<QRect>{face});
    EXPECT_EQ(ownIdsOf(seen->recognized[0].regions), QStringList{"Eileen"});
    EXPECT_EQ(personOf(1), -901);
}

TEST(RecognizerRules, RectanglesInsideTheImage)
{
    const QImage image(100, 50, QImage::Format_RGB888);
    struct Case {
        const char* what;
        QRect r;
        bool inside;
    } cases[] = {
        {"the whole image", QRect(0, 0, 100, 50), true},
        {"one pixel wider", QRect(0, 0, 101, 50), false},
        {"one pixel left of the image", QRect(-1, 0, 10, 10), false},
        {"one pixel below", QRect(0, 41, 10, 10), false},
        {"left greater than right", QRect(QPoint(20, 0), QPoint(10, 10)), false},
        {"top greater than bottom", QRect(QPoint(0, 20), QPoint(10, 10)), false},
        {"one pixel", QRect(99, 49, 1, 1), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FaceRecognizerPrivate::rectsInside(image, {c.r}).size(), c.inside ? 1 : 0) << c.what;
    EXPECT_EQ(FaceRecognizerPrivate::rectsInside(image, {QRect(1, 1, 5, 5), QRect(0, 0, 200, 5), QRect(2, 2, 5, 5)}),
              (QList<QRect>{QRect(1, 1, 5, 5), QRect(2, 2, 5, 5)}));
}

TEST(RecognizerRules, BestMatch)
{
    const QRect reference(100, 100, 100, 100);
    struct Case {
        const char* what;
        QList<QRect> candidates;
        int best;
    } cases[] = {
        {"none", {}, -1},
        {"none passes", {QRect(150, 100, 100, 100)}, -1},
        {"the larger overlap wins", {QRect(110, 100, 100, 100), QRect(105, 100, 100, 100)}, 1},
        {"a tie goes to the first", {QRect(90, 100, 100, 100), QRect(110, 100, 100, 100)}, 0},
        {"a failing candidate is skipped", {QRect(0, 0, 500, 150), QRect(100, 100, 100, 100)}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FaceRecognizerPrivate::bestMatch(reference, c.candidates), c.best) << c.what;
}

// Recognition without storing on the real engines: the photo's face stored
// and named first; nothing is stored, requested or announced by recognising.
TEST_F(RecognizerRequests, RecognitionWithoutStoring)
{
    REQUIRE_PHOTO(photo);
    ASSERT_FALSE(faces.isEmpty()) << "no face found in the photo";
    const QRect face = faces[0];
    const QString named = QStringLiteral("/named.png");

    // Nobody named yet: every face left out.
    Answer a = ask([&] { recognizer->processFaces(QString(), photo, {}); });
    EXPECT_EQ(a.image, photo);
    EXPECT_TRUE(a.regions.isEmpty());

    a = ask([&] { recognizer->processFaces(named, photo, {face}); });
    ASSERT_EQ(a.regions.size(), 1);
    KwFaceGroup(*db, KwFaceRegionAccess::constData(a.regions[0])->faceIds.value(0)).setFaceId("Eileen");
    const QVariant twin = scalar(QStringLiteral("SELECT PIndex FROM Table3 WHERE FileName = ?"),
                                 {QFaceDataBase::reverseString(named)});
    const int rows = rowCount(QStringLiteral("Table3"));
    const int eventsBefore = seen->events.size();

    QImage patched = photo;
    const QRect grey(QPoint(20, 400), QPoint(99, 479));
    QPainter(&patched).fillRect(grey, Qt::gray);
    struct Case {
        const char* what;
        QImage image;
        QList<QRect> rects;
        int twinConfirmed;  // UserConfirmedFlag of the stored twin
        QList<QRect> expected;
        bool confirmed;
        QStringList faceIds;
    } cases[] = {
        {"no face in the image", plain(200, 200), {}, 0, {}, false, {}},
        {"detected; the twin unconfirmed: the own name again among the candidates", photo, {}, 0, {face}, false,
         {"Eileen", "Eileen"}},
        {"the middle rectangle matches nobody", patched, {face, grey, face}, 0, {face, face}, false,
         {"Eileen", "Eileen"}},
        {"a confirmed twin of another source", photo, {face}, 1, {face}, true, {"Eileen"}},
        {"no twin at these coordinates", photo, {face.adjusted(1, 0, 1, 0)}, 1, {face.adjusted(1, 0, 1, 0)}, false,
         {"Eileen", "Eileen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec(QStringLiteral("UPDATE Table4 SET UserConfirmedFlag = ? WHERE PIndex = ?"), {c.twinConfirmed, twin});
        a = ask([&] { recognizer->processFaces(QString(), c.image, c.rects); });
        EXPECT_EQ(a.image, c.image);
        EXPECT_EQ(rectsOf(a.regions), c.expected);
        for (const KwFaceRegion& r : a.regions) {
            EXPECT_EQ(r.sourceImageSize(), c.image.size());
            EXPECT_TRUE(r.thumbnailPath().isEmpty());
            EXPECT_EQ(r.isConfirmed(), c.confirmed);
            EXPECT_EQ(r.faceIds(), c.faceIds);
        }
    }

    // The same coordinates stored, confirmed, for another person only do not
    // confirm a face matched to Eileen.
    const QRect shifted = face.adjusted(1, 0, 1, 0);
    featureless({900, QStringLiteral("/other.png"), shifted, 55, QString(), photo.size(), false, 1, 1});
    a = ask([&] { recognizer->processFaces(QString(), photo, shifted, QString()); });
    ASSERT_EQ(a.regions.size(), 1);
    EXPECT_FALSE(a.regions[0].isConfirmed());

    EXPECT_EQ(rowCount(QStringLiteral("Table3")), rows + 1);  // only the row written here
    const QStringList sent = seen->events.mid(eventsBefore);
    EXPECT_EQ(sent.count(), sent.count(QStringLiteral("facesRecognized")));  // no notification
    EXPECT_EQ(scripted.faceCallCount(), 0);
    EXPECT_TRUE(scripted.thumbnailCallList().isEmpty());
}

} // namespace
} // namespace facehubtest
