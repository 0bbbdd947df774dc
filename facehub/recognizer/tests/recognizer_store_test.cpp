// The recogniser against stored rows written in the store's schema: stored
// sources answered from the store (sizes per face), leftovers of an
// interrupted clearing, the hidden-face filter, the storing step's outcomes
// (features, none, already stored, refused), the added regions picked by
// rectangle, the logged cluster id changes, and the numeric rules.
#include "recognizer_fixture.h"

#include <limits>

#include "facecore/qfacedatabase.h"
#include "faceregiondata_p.h"

namespace facehubtest {
namespace {

const QString kSource = QStringLiteral("/photos/astronaut.png");

TEST(RecognizerRules, ExtrapolateRectSize)
{
    const int big = std::numeric_limits<int>::max();
    struct Case {
        const char* what;
        QSize target, source;
        QRect r, expected;
    } cases[] = {
        {"up", {1000, 750}, {640, 480}, QRect(101, 51, 41, 61), QRect(157, 79, 64, 95)},
        {"down, truncated", {640, 480}, {1280, 960}, QRect(101, 51, 41, 61), QRect(50, 25, 20, 30)},
        {"inverted", {640, 480}, {1280, 960}, QRect(QPoint(5, 0), QPoint(4, 10)), QRect()},
        {"negative size", {-1, 480}, {1280, 960}, QRect(1, 1, 10, 10), QRect()},
        {"zero source", {640, 480}, {0, 960}, QRect(1, 1, 10, 10), QRect()},
        {"zero target", {640, 0}, {1280, 960}, QRect(1, 1, 10, 10), QRect()},
        // 32-bit products would overflow above about 46,000 pixels a side.
        {"large sides", {60000, 60000}, {50000, 50000}, QRect(40000, 45000, 5000, 5000),
         QRect(48000, 54000, 6000, 6000)},
        {"result beyond int", {big, big}, {2, 2}, QRect(1, 1, 2, 2), QRect()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FaceRecognizerPrivate::extrapolateRectSize(c.target, c.source, c.r), c.expected) << c.what;
}

TEST(RecognizerRules, OverlapTestIsOneSided)
{
    struct Case {
        const char* what;
        QRect reference, candidate;
        bool matches;
    } cases[] = {
        {"4 of 5 wide", QRect(0, 0, 5, 5), QRect(1, 0, 5, 5), true},
        {"80 of 100", QRect(0, 0, 100, 100), QRect(20, 20, 100, 100), true},
        {"79 of 100", QRect(0, 0, 100, 100), QRect(21, 0, 100, 100), false},
        {"candidate contains reference", QRect(50, 50, 10, 10), QRect(0, 0, 500, 500), true},
        {"small candidate inside reference", QRect(0, 0, 500, 500), QRect(50, 50, 10, 10), false},
        {"reference of width 0", QRect(0, 0, 0, 10), QRect(0, 0, 10, 10), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FaceRecognizerPrivate::overlaps(c.reference, c.candidate), c.matches) << c.what;
}

class RecognizerStore : public RecognizerTest
{
protected:
    // Tombstones a stored face as an interrupted clearing leaves it.
    void tombstone(int pindex)
    {
        exec(QStringLiteral("UPDATE Table3 SET x1 = NULL, y1 = NULL, x2 = NULL, y2 = NULL, Data = NULL, "
                            "ThumbnailPath = NULL, SourceWidth = NULL, SourceHeight = NULL WHERE PIndex = ?"),
             {pindex});
        exec(QStringLiteral("UPDATE Table4 SET PersonId = NULL, pID = -1 WHERE PIndex = ?"), {pindex});
    }
    // Files an entry and hands faces on, on the worker, as a request would.
    void handOn(SourceMapEntry* entry, const QSize& size, const QList<QRect>& rects)
    {
        onWorker(rd(), [&] {
            rd()->fileEntry(kSource, entry);
            rd()->handFacesOn(kSource, entry, size, rects);
        });
    }
};

// A stored source is answered from the store, without thumbnails or
// notifications; each region carries the size its face was stored at, and
// hidden faces are left out.
TEST_F(RecognizerStore, AStoredSourceIsAnsweredFromTheStoreWithEachFacesOwnSize)
{
    face({1, kSource, QRect(10, 10, 40, 40), -101, "/t/1.jpg", QSize(640, 480)});
    face({2, kSource, QRect(300, 200, 80, 80), 7, "/t/2.jpg", QSize(1280, 960)});
    face({3, kSource, QRect(500, 500, 60, 60), -102, "/t/3.jpg", QSize(1280, 960), true});
    name(7, QStringLiteral("Ann"));
    face({4, QStringLiteral("/hidden.png"), QRect(10, 10, 40, 40), -103, "/t/4.jpg", QSize(640, 480), true});

    recognizer->processFaces(kSource);
    recognizer->processFaces(QStringLiteral("/hidden.png"));
    ASSERT_TRUE(waitRecognized(2));
    drain();

    const QList<KwFaceRegion> regions = seen->recognized[0].regions;
    ASSERT_EQ(regions.size(), 2);
    EXPECT_EQ(regions[0].sourceImageSize(), QSize(640, 480));
    EXPECT_EQ(regions[0].faceRect(), QRect(10, 10, 40, 40));
    EXPECT_EQ(regions[1].sourceImageSize(), QSize(1280, 960));
    EXPECT_EQ(regions[1].faceIds().value(0), QStringLiteral("Ann"));
    EXPECT_EQ(regions[1].thumbnailPath(), QStringLiteral("/t/2.jpg"));
    EXPECT_TRUE(seen->recognized[0].image.isNull());
    EXPECT_TRUE(seen->recognized[1].regions.isEmpty());  // every face hidden
    EXPECT_TRUE(scripted.thumbnailCallList().isEmpty());
    EXPECT_EQ(seen->events, (QStringList{"facesRecognized", "facesRecognized"}));
}

// A source whose rows are all tombstones (a clearing interrupted after its
// commit) is served as a new source, its leftovers removed; one live row
// among them keeps the source stored.
TEST_F(RecognizerStore, LeftoversOfAnInterruptedClearingAreRemoved)
{
    face({1, QStringLiteral("/cleared.png"), QRect(10, 10, 40, 40), -101});
    face({2, QStringLiteral("/cleared.png"), QRect(60, 10, 40, 40), -102});
    tombstone(1);
    tombstone(2);
    face({3, QStringLiteral("/partly.png"), QRect(10, 10, 40, 40), -103, QString(), QSize(640, 480), true});
    face({4, QStringLiteral("/partly.png"), QRect(60, 10, 40, 40), -104});
    tombstone(4);

    recognizer->processFaces(QStringLiteral("/cleared.png"));
    recognizer->processFaces(QStringLiteral("/partly.png"));
    ASSERT_TRUE(waitRecognized(2));
    drain();

    EXPECT_EQ(scripted.thumbnailCallList(), QStringList{QStringLiteral("/cleared.png")});
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE PIndex IN (1, 2)")).toInt(), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PIndex IN (1, 2)")).toInt(), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE PIndex IN (3, 4)")).toInt(), 2);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PIndex = 0")).toInt(), 1);  // marker kept
}

// The removal of a clearing's leftovers refused half-way (the Table3 delete,
// after the Table4 one): both are undone and the connection leaves the
// transaction, so that a face stored afterwards is still there when the
// database is opened again, and so are the leftovers.
TEST_F(RecognizerStore, ARefusedLeftoverRemovalIsUndoneAndLaterWritesLast)
{
    const QImage photo = astronaut();
    REQUIRE_PHOTO(photo);
    face({1, QStringLiteral("/cleared.png"), QRect(10, 10, 40, 40), -101});
    tombstone(1);
    exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON Table3 BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    const Answer cleared = ask([&] { recognizer->processFaces(QStringLiteral("/cleared.png")); });
    EXPECT_TRUE(cleared.regions.isEmpty());
    const Answer stored = ask([&] { recognizer->processFaces(kSource, photo, QList<QRect>()); });
    ASSERT_FALSE(stored.regions.isEmpty());

    openWith(scripted);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE FileName = ?"),
                     {QFaceDataBase::reverseString(kSource)})
                  .toInt(),
              stored.regions.size());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE PIndex = 1")).toInt(), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PIndex = 1")).toInt(), 1);
    EXPECT_EQ(scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// The hidden-face filter scales each hidden face from its own stored size and
// tests with the detected face as the reference.
TEST_F(RecognizerStore, HiddenFaceFilter)
{
    face({1, kSource, QRect(QPoint(100, 50), QPoint(139, 109)), -101, QString(), QSize(640, 480), true});
    face({2, kSource, QRect(QPoint(600, 600), QPoint(899, 899)), -102, QString(), QSize(1280, 960), true});
    face({3, kSource, QRect(QPoint(1000, 100), QPoint(1019, 139)), -103, QString(), QSize(1280, 960), true});
    face({4, kSource, QRect(QPoint(50, 400), QPoint(89, 439)), -104, QString(), QSize(640, 480)});  // visible
    const QList<QRect> detected = {
        QRect(QPoint(202, 102), QPoint(281, 221)),   // the 640 x 480 face scaled to (200, 100)-(279, 219)
        QRect(QPoint(650, 650), QPoint(699, 699)),   // inside a larger hidden face
        QRect(QPoint(1000, 100), QPoint(1039, 139)), // only its left half is covered
        QRect(QPoint(100, 800), QPoint(179, 879)),   // the visible face, scaled: not hidden
    };
    const QList<QRect> kept = rd()->unhiddenFaces(kSource, QSize(1280, 960), detected);
    EXPECT_EQ(kept, (QList<QRect>{detected[2], detected[3]}));
    EXPECT_EQ(rd()->unhiddenFaces(QStringLiteral("/other.png"), QSize(1280, 960), detected), detected);
}

// A detection with a source id leaves out the faces hidden for that source;
// without a source id every face is reported.
TEST_F(RecognizerStore, DetectionLeavesOutHiddenFaces)
{
    const QImage photo = astronaut();
    REQUIRE_PHOTO(photo);
    const QList<QRect> faces = rd()->detect(photo);
    ASSERT_FALSE(faces.isEmpty());
    face({1, kSource, faces[0], -101, QString(), photo.size(), true});
    recognizer->detectFaces(kSource, photo);
    recognizer->detectFaces(QString(), photo);
    ASSERT_TRUE(waitDetected(2));
    EXPECT_EQ(seen->detected[0].rects, faces.mid(1));
    EXPECT_EQ(seen->detected[1].rects, faces);
}

// One source, faces handed on in this order: one without features (a grey
// patch), the real face, one already stored (an earlier face of the source,
// stored at another size) and one touching the left edge. The answer lists
// every stored face with its own size; only the face without features and the
// real one are new rows; the thumbnails of the refused face and of the
// already stored one (which keeps its own stored path) are handed back, the
// one without features keeps it as its stored path; only the refused face is
// reported as not stored; and both new faces are announced as added, picked
// by their rectangles whatever their position in the read-back.
TEST_F(RecognizerStore, StoringOutcomesAndTheAddedRegionsByRectangle)
{
    QImage photo = astronaut();
    REQUIRE_PHOTO(photo);
    const QList<QRect> faces = rd()->detect(photo);
    ASSERT_FALSE(faces.isEmpty());
    const QRect grey(QPoint(20, 400), QPoint(99, 479));
    {
        QPainter painter(&photo);
        painter.fillRect(grey, Qt::gray);
    }
    const QRect earlier(QPoint(400, 20), QPoint(479, 99));
    face({1, kSource, earlier, -50, "/t/earlier.jpg", QSize(1024, 1024)});
    const QRect edge(QPoint(0, 200), QPoint(39, 239));

    auto* entry = new SourceMapEntry(SourceMapEntry::RecognizeEntry);
    entry->image = photo;
    handOn(entry, photo.size(), {grey, faces[0], earlier, edge});
    ASSERT_TRUE(waitRecognized(1));
    drain();

    const QList<KwFaceRegion> regions = seen->recognized[0].regions;
    ASSERT_EQ(regions.size(), 3);
    EXPECT_EQ(regions[0].faceRect(), earlier);
    EXPECT_EQ(regions[0].sourceImageSize(), QSize(1024, 1024));
    EXPECT_EQ(regions[1].faceRect(), grey);
    EXPECT_EQ(regions[1].sourceImageSize(), photo.size());
    EXPECT_EQ(regions[1].thumbnailPath(), ScriptedThumbnailer::pathOf(0));
    EXPECT_EQ(regions[2].faceRect(), faces[0]);
    EXPECT_EQ(scripted.removedPaths(), (QStringList{ScriptedThumbnailer::pathOf(2), ScriptedThumbnailer::pathOf(3)}));
    ASSERT_EQ(seen->notStored.size(), 1);
    EXPECT_EQ(seen->notStored[0].rects, QList<QRect>{edge});
    EXPECT_EQ(seen->notStored[0].size, photo.size());
    EXPECT_EQ(rowCount(QStringLiteral("Table3")), 3);
    EXPECT_EQ(scalar(QStringLiteral("SELECT ThumbnailPath FROM Table3 WHERE x1 = ?"), {grey.left()}).toString(),
              ScriptedThumbnailer::pathOf(0));

    // Both new rows are new groups: the face without features is announced
    // with the real one (a group model would otherwise never list it).
    ASSERT_EQ(seen->added.size(), 1);
    ASSERT_EQ(seen->added[0].size(), 2);
    EXPECT_EQ(seen->added[0][0].faceRect(), grey);
    EXPECT_EQ(seen->added[0][1].faceRect(), faces[0]);
    ASSERT_EQ(seen->formed.size(), 1);
    EXPECT_EQ(seen->formed[0], (QStringList{KwFaceRegionAccess::constData(regions[1])->faceIds.value(0),
                                            KwFaceRegionAccess::constData(regions[2])->faceIds.value(0)}));
    EXPECT_EQ(seen->events, (QStringList{"groupsFormed", "facesAdded", "facesRecognized"}));
}

// A face-id entry stores the caller's face (its path: the source id, never
// handed back), gives it the face id, and answers with the caller's image; the
// reassignment's notifications come first, the answer last.
TEST_F(RecognizerStore, AFaceIdEntryAssignsTheStoredFaceBeforeTheAnswer)
{
    const QImage photo = astronaut();
    REQUIRE_PHOTO(photo);
    const QList<QRect> faces = rd()->detect(photo);
    ASSERT_FALSE(faces.isEmpty());
    auto* entry = new SourceMapEntry(SourceMapEntry::FaceIdEntry, photo);
    entry->noCallerImage = false;
    entry->faceId = QStringLiteral("Eileen");
    entry->faceRect = faces[0];
    handOn(entry, photo.size(), {faces[0]});
    ASSERT_TRUE(waitRecognized(1));
    drain();

    const Answer& answer = seen->recognized[0];
    EXPECT_EQ(answer.image, photo);
    ASSERT_EQ(answer.regions.size(), 1);
    EXPECT_EQ(answer.regions[0].faceIds().value(0), QStringLiteral("Eileen"));
    EXPECT_EQ(answer.regions[0].thumbnailPath(), kSource);
    EXPECT_TRUE(scripted.removedPaths().isEmpty());
    EXPECT_EQ(scripted.faceCallCount(), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table7 WHERE Name = 'Eileen'")).toInt(), 1);
    ASSERT_GE(seen->events.size(), 2);
    EXPECT_TRUE(seen->events.first().startsWith(QStringLiteral("faceRemoved"))) << seen->events.join(", ").toStdString();
    EXPECT_EQ(seen->events.last(), QStringLiteral("facesRecognized"));
}

// The change notifications of a request that stored nothing but reads back a
// named face: groupsUpdated, then each logged cluster id change (a merge into
// a named group, and a group that kept its id), then the answer.
TEST_F(RecognizerStore, LoggedClusterChangesAreAnnouncedBeforeTheAnswer)
{
    face({1, kSource, QRect(10, 10, 40, 40), 12, "/t/1.jpg"});
    face({2, QStringLiteral("/b.png"), QRect(10, 10, 40, 40), 12, "/t/2.jpg"});
    face({3, QStringLiteral("/c.png"), QRect(30, 40, 50, 60), 15, "/t/3.jpg"});
    name(12, QStringLiteral("Ann"));
    exec(QStringLiteral("INSERT INTO Table8 (OldClusterId, OriginalName, NewClusterId, NewName) VALUES "
                        "(-104, '', 12, 'Ann'), (15, NULL, 15, NULL)"));
    scripted.failingFaces = {0};
    QImage image(200, 200, QImage::Format_RGB888);
    image.fill(Qt::white);
    handOn(new SourceMapEntry(SourceMapEntry::RecognizeEntry, image), image.size(), {QRect(100, 100, 50, 50)});
    ASSERT_TRUE(waitRecognized(1));
    drain();

    EXPECT_EQ(seen->events,
              (QStringList{"groupsUpdated", "region updated /photos/astronaut.png Untitled:-104",
                           "region updated /b.png Untitled:-104", "faceUpdated 2 Untitled:-104",
                           "groupMerged Untitled:-104 Ann", "region updated /c.png Untitled:15", "faceUpdated 0 Untitled:15",
                           "faceRemoved Untitled:15 /c.png", "facesAdded", "groupsRemoved Untitled:15",
                           "facesRecognized"}));
    EXPECT_EQ(seen->updated, QList<QStringList>{QStringList{"Ann"}});
    EXPECT_EQ(seen->removedRects, QList<QList<QRect>>{QList<QRect>{QRect(30, 40, 50, 60)}});
    ASSERT_EQ(seen->added.size(), 1);
    ASSERT_EQ(seen->added[0].size(), 1);
    EXPECT_EQ(seen->added[0][0].sourceId(), QStringLiteral("/c.png"));
    EXPECT_TRUE(seen->recognized[0].image.isNull());
}

} // namespace
} // namespace facehubtest
