// facescan groups, name, represent, assign and the forget commands (and the
// candidates add prints), run as processes on a temporary database. The faces
// are scripted: rows written the way the face store writes a face with
// features; one test runs on a real photo.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSystemSemaphore>
#include <QTemporaryDir>
#include <QVariant>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "facescan_db.h"
#include "facescan_run.h"

using facescantest::ProcessResult;

namespace {

using CommandRun = facescantest::ProcessResult;
using facescantest::facescan;

// The store keeps FileName back to front, so fixture rows must hold the path this way to be found:
// "/t/a.png" is stored as "gnp.a/t/".
QString reversed(const QString& s)
{
    QString r = s;
    std::reverse(r.begin(), r.end());
    return r;
}

class FacescanEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A semaphore key of this test process's own for the facescan runs:
        // an exiting process that created the real one removes it, which
        // would let others that use it at the same time in.
        qputenv("FACEHUB_SEMAPHORE_KEY", "facescan-edit-test-" + QByteArray::number(QCoreApplication::applicationPid()));
        // A failed ASSERT in SetUp ends SetUp and makes gtest skip the test body, so no test runs
        // on a half-built database.
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath(QStringLiteral("faces.db"));
        // The size equals the SourceWidth and SourceHeight that face() writes, so the corners
        // given on the command line are the stored ones, without scaling.
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(qRgb(90, 120, 150));
        for (const char* name : {"a.png", "b.png", "c.png"}) {
            images << dir.filePath(QLatin1String(name));
            ASSERT_TRUE(image.save(images.last(), "PNG"));
        }
        // add creates the schema (the pictures hold no face).
        const CommandRun created = facescan({QStringLiteral("add"), QStringLiteral("--db"), db, images[0]});
        ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();
        // Faces 1 and 2 share seed 11 and so look alike, while face 3 with seed 29 does not. Each
        // one is alone in its group, and the tests rely on such single-face groups having negative
        // ids.
        face(1, images[0], -101, 11);
        face(2, images[1], -102, 11);
        face(3, images[2], -103, 29);
    }

    // A stored face with features (two random vectors, their norms) in group
    // personId, of the image's full size; vectors of one seed look alike.
    void face(int pindex, const QString& image, int personId, uint32_t seed,
              const QRect& rect = QRect(QPoint(100, 60), QPoint(199, 159)))
    {
        // 2240 bytes hold 1120 values of 16 bits: two vectors of 560 values, one after the other.
        QByteArray data(2240, '\0');
        double norms[2] = {0, 0};
        uint32_t state = seed;
        for (int i = 0; i < 1120; ++i) {
            // A fixed linear step on an unsigned value, which wraps at 32 bits by definition, so a
            // seed gives the same vector on each run and platform.
            state = state * 1664525u + 1013904223u;
            // The upper 16 bits are folded to -1000..1000, and the small term adds 0..6, so the
            // sum always fits int16_t. Seed 11 starts with 15750, and 15750 % 2001 - 1000 = 743.
            // At i = 3 face 1 gets 3 added and face 2 gets 6: rows of one seed are close but not
            // equal.
            const int16_t v = int16_t(int32_t(state >> 16) % 2001 - 1000 + (i * pindex) % 7);
            std::memcpy(data.data() + 2 * i, &v, 2);
            // i / 560 is 0 for the first vector and 1 for the second, so each half sums its own
            // squares; the square roots bound below are the two Euclidean lengths.
            norms[i / 560] += double(v) * v;
        }
        QSqlDatabase c = connection();
        QSqlQuery q(c);
        q.prepare(QStringLiteral("INSERT INTO Table3 (PIndex, FileName, x1, y1, x2, y2, Data, Norm1, Norm2, Integrity, "
                                 "ThumbnailPath, SourceWidth, SourceHeight, hideFace) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, NULL, 320, 240, 0)"));
        // The order here must follow the placeholders. QRect's right and bottom are the last
        // pixels inside, while x2 and y2 lie one past them: 100..199 is stored as 100 and 200, and
        // the commands print 199 again.
        for (const QVariant& v : QVariantList{pindex, reversed(QFileInfo(image).absoluteFilePath()), rect.left(),
                                              rect.top(), rect.right() + 1, rect.bottom() + 1, data,
                                              std::sqrt(norms[0]), std::sqrt(norms[1])})
            q.addBindValue(v);
        // ASSERT leaves only this helper, not the calling test; a failed insert still marks the
        // test as failed, but its body goes on.
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        // The group link is a row of its own. No UserConfirmedFlag is written, so a face starts
        // out unconfirmed until a command such as name or assign confirms it.
        q.prepare(QStringLiteral("INSERT INTO Table4 (PIndex, PersonId, pID, Symmetry, confirmFlag) "
                                 "VALUES (?, ?, 0, 0, -1)"));
        q.addBindValue(pindex);
        q.addBindValue(personId);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }

    // Opens the database on first use and hands out the same named connection afterwards. The
    // first call comes from face(), after add has created the file and its tables.
    QSqlDatabase connection()
    {
        if (!QSqlDatabase::contains(QStringLiteral("inspect"))) {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
            c.setDatabaseName(db);
            EXPECT_TRUE(c.open());
        }
        return QSqlDatabase::database(QStringLiteral("inspect"));
    }
    // Without the removal the name would stay registered, and the next test's connection() would
    // return the database of this one. Qt wants no query or handle on the connection alive at this
    // point, which is why the helpers keep theirs local. The member dir is destroyed later, so the
    // file is closed before its directory goes.
    void TearDown() override { QSqlDatabase::removeDatabase(QStringLiteral("inspect")); }

    // A failure is recorded but does not stop the caller, so cleanup statements after it still
    // run.
    void sql(const QString& statement)
    {
        QSqlQuery q(connection());
        EXPECT_TRUE(q.exec(statement)) << q.lastError().text().toStdString();
    }
    // Returns the first column of the first row, or -999 when the query fails or gives no row. No
    // test expects -999, so a broken query shows up as a mismatch. A NULL reads as 0.
    int scalar(const QString& sql)
    {
        QSqlQuery q(connection());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -999;
    }

    // Rows of one face without the other (the marker row aside), and the
    // thumbnail files of the folder that no row names: both must be none
    // after every fault.
    int halfFaces()
    {
        return scalar(QStringLiteral("SELECT (SELECT COUNT(*) FROM Table3 t3 WHERE NOT EXISTS "
                                     "(SELECT 1 FROM Table4 t4 WHERE t4.PIndex = t3.PIndex)) + "
                                     "(SELECT COUNT(*) FROM Table4 t4 WHERE t4.PIndex != 0 AND NOT EXISTS "
                                     "(SELECT 1 FROM Table3 t3 WHERE t3.PIndex = t4.PIndex))"));
    }
    QStringList orphanThumbnails()
    {
        QStringList orphans;
        const QDir folder(db + QStringLiteral(".thumbs"));
        for (const QString& name : folder.entryList(QDir::Files)) {
            QSqlQuery q(connection());
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE ThumbnailPath = ?"));
            q.addBindValue(folder.filePath(name));
            if (!q.exec() || !q.next() || q.value(0).toInt() == 0)
                orphans << name;
        }
        return orphans;
    }
    QString integrity()
    {
        QSqlQuery q(connection());
        return q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString() : QString();
    }
    // A thumbnail file in the thumbnail folder for each face.
    QStringList thumbnails()
    {
        const QString folder = db + QStringLiteral(".thumbs");
        EXPECT_TRUE(QDir().mkpath(folder));
        QStringList paths;
        for (int pindex = 1; pindex <= 3; ++pindex) {
            paths << folder + QStringLiteral("/face-%1.jpg").arg(pindex);
            QFile f(paths.last());
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("jpeg");
            sql(QStringLiteral("UPDATE Table3 SET ThumbnailPath = '%1' WHERE PIndex = %2").arg(paths.last()).arg(pindex));
        }
        return paths;
    }

    CommandRun run(const QString& command, QStringList args)
    {
        // Prepending puts the last one first, so the final order is command, --db, path, then the
        // command's own arguments.
        args.prepend(db);
        args.prepend(QStringLiteral("--db"));
        args.prepend(command);
        return facescan(args);
    }

    // Deletes the directory with database, pictures and thumbnails when the fixture object is
    // destroyed.
    QTemporaryDir dir;
    QString db;
    // Absolute paths of a.png, b.png and c.png; images[0] holds face 1, images[1] face 2 and
    // images[2] face 3.
    QStringList images;
};

// One output line.
QString line(const QString& json) { return json + QLatin1Char('\n'); }

// The steps build on one another: the name given first is the merge target, the merged group gets
// the representative, and that same group loses its name at the end. Moving a step changes the
// expected output of those after it.
TEST_F(FacescanEdit, GroupsNameAndRepresent)
{
    // With no argument the command lists named and unnamed groups alike. The unnamed ones come in
    // ascending order of id, so -103 is first, and a NULL ThumbnailPath is printed as null.
    CommandRun r = run(QStringLiteral("groups"), {});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("{\"faceId\":\"Untitled:-103\",\"faces\":1,\"thumbnail\":null}\n"
                                    "{\"faceId\":\"Untitled:-102\",\"faces\":1,\"thumbnail\":null}\n"
                                    "{\"faceId\":\"Untitled:-101\",\"faces\":1,\"thumbnail\":null}\n"));

    // The quotes in the name check that it is escaped in the JSON output and still found when
    // given again as an argument.
    r = run(QStringLiteral("name"), {QStringLiteral("Untitled:-101"), QStringLiteral("Ann \"A\"")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, line(QStringLiteral("{\"faceId\":\"Ann \\\"A\\\"\",\"faces\":1,\"thumbnail\":null}")));
    // The sum is worked out here and put into the statement as 83886182; naming the group must
    // leave exactly one such row.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table5 WHERE chunk = %1").arg(101 + 83886081)), 1);

    // A name another group has merges the two.
    r = run(QStringLiteral("name"), {QStringLiteral("Untitled:-102"), QStringLiteral("Ann \"A\"")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, line(QStringLiteral("{\"faceId\":\"Ann \\\"A\\\"\",\"faces\":2,\"thumbnail\":null}")));
    // One line with two faces shows that the merge left a single group of that name, not two
    // groups sharing it.
    r = run(QStringLiteral("groups"), {QStringLiteral("named")});
    EXPECT_EQ(r.out, line(QStringLiteral("{\"faceId\":\"Ann \\\"A\\\"\",\"faces\":2,\"thumbnail\":null}")));

    // The group's face in an image becomes its representative.
    sql(QStringLiteral("UPDATE Table3 SET ThumbnailPath = 't' || PIndex || '.jpg'"));
    // Each face now has its own thumbnail name, so the printed one tells which face represents the
    // group: images[0] holds face 1, hence t1.jpg.
    r = run(QStringLiteral("represent"), {QStringLiteral("Ann \"A\""), images[0]});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, line(QStringLiteral("{\"faceId\":\"Ann \\\"A\\\"\",\"faces\":2,\"thumbnail\":\"t1.jpg\"}")));

    // "" takes the name away.
    r = run(QStringLiteral("name"), {QStringLiteral("Ann \"A\""), QString()});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The group keeps its two faces and has a positive id, unlike the single-face groups. The
    // thumbnail is t2.jpg again, so the choice made by represent does not outlast the name.
    EXPECT_EQ(r.out, line(QStringLiteral("{\"faceId\":\"Untitled:102\",\"faces\":2,\"thumbnail\":\"t2.jpg\"}")));
    r = run(QStringLiteral("groups"), {QStringLiteral("unnamed")});
    EXPECT_EQ(r.out, QStringLiteral("{\"faceId\":\"Untitled:-103\",\"faces\":1,\"thumbnail\":\"t3.jpg\"}\n"
                                    "{\"faceId\":\"Untitled:102\",\"faces\":2,\"thumbnail\":\"t2.jpg\"}\n"));
}

// Covers the two kinds of target, a new name and an existing unnamed group, and then two refusals
// that must leave the second result standing.
TEST_F(FacescanEdit, AssignMovesAStoredFace)
{
    // Left, top, right and bottom with the last two inclusive, equal to the default rectangle of
    // face(), so they fit the stored face in any of the three pictures.
    const QStringList corners{QStringLiteral("100"), QStringLiteral("60"), QStringLiteral("199"), QStringLiteral("159")};
    CommandRun r = run(QStringLiteral("assign"), QStringList{images[2]} + corners + QStringList{QStringLiteral("Bob")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, line(QStringLiteral("{\"confirmed\":true,\"face\":[100,60,199,159],\"faceIds\":[\"Bob\"],"
                                         "\"image\":\"%1\"}")
                              .arg(images[2])));
    // Face 3 was alone in its group, so the new name goes to that group and its id stays -103.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table7 WHERE Name = 'Bob' AND PersonId = -103")), 1);

    // An unnamed group's face id: the face joins that group (two single-face
    // groups make a new one).
    r = run(QStringLiteral("assign"), QStringList{images[0]} + corners + QStringList{QStringLiteral("Untitled:-102")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The text stops before the list closes, because candidates may follow the face's own group.
    EXPECT_TRUE(r.out.contains(QStringLiteral("\"faceIds\":[\"Untitled:102\""))) << r.out.toStdString();
    // Both faces must have moved to the new id: face 1 from -101 and face 2 from -102.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PersonId = 102")), 2);
    // An "Untitled:" id is an address for a group and must not end up stored as if it were a name.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table7 WHERE Name LIKE 'Untitled:%'")), 0);

    // The rectangle as add prints it for a larger file of the same picture
    // would be scaled; one that overlaps no stored face is an error.
    r = run(QStringLiteral("assign"), QStringList{images[0], QStringLiteral("0"), QStringLiteral("0"),
                                                  QStringLiteral("20"), QStringLiteral("20"), QStringLiteral("Bob")});
    // The corners 0,0 to 20,20 lie clear of the stored face, which starts at 100,60.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("facescan: no stored face of"))) << r.err.toStdString();
    // An id that no group has is refused; assign creates a group for a new name but not for an
    // unknown number. The count after it shows that face 1 stayed where it was.
    r = run(QStringLiteral("assign"), QStringList{images[0]} + corners + QStringList{QStringLiteral("Untitled:-999")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PersonId = 102")), 2);
}

TEST_F(FacescanEdit, ForgetAnImageAGroupAndAGroupInAnImage)
{
    // Thumbnails in the thumbnail folder go with their faces; one elsewhere stays.
    const QString folder = db + QStringLiteral(".thumbs");
    // The folder is made here because the thumbnails are written by hand; its name is the database
    // path with ".thumbs" added.
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList thumbs;
    for (int pindex = 1; pindex <= 3; ++pindex) {
        // Faces 1 and 2 get files inside the folder, face 3 one beside it, so both outcomes can be
        // checked in the same test.
        thumbs << (pindex == 3 ? dir.filePath(QStringLiteral("elsewhere.jpg"))
                               : folder + QStringLiteral("/face-%1.jpg").arg(pindex));
        QFile f(thumbs.last());
        // The file is closed when f goes out of scope at the end of the round, before a command
        // looks for it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("jpeg");
        sql(QStringLiteral("UPDATE Table3 SET ThumbnailPath = '%1' WHERE PIndex = %2").arg(thumbs.last()).arg(pindex));
    }
    // A second face of the same group in the same picture, on a rectangle apart from the first, so
    // that forget-face has more than one row to remove there.
    face(4, images[1], -102, 12, QRect(QPoint(10, 10), QPoint(59, 59)));

    // never.png was neither written nor stored. Forgetting it counts as success with zero faces,
    // so one unknown image does not fail the whole call.
    CommandRun r = run(QStringLiteral("forget"), {images[0], dir.filePath(QStringLiteral("never.png"))});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Giving both paths in one arg() call replaces %1 and %2 together, so text in the first path
    // cannot be taken for a placeholder.
    EXPECT_EQ(r.out, QStringLiteral("{\"faces\":1,\"groupsRemoved\":[\"Untitled:-101\"],\"groupsUpdated\":[],\"image\":\"%1\"}\n"
                                    "{\"faces\":0,\"groupsRemoved\":[],\"groupsUpdated\":[],\"image\":\"%2\"}\n")
                         .arg(images[0], dir.filePath(QStringLiteral("never.png"))));
    EXPECT_FALSE(QFileInfo::exists(thumbs[0]));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE PIndex = 1")), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PIndex = 1")), 0);

    r = run(QStringLiteral("forget-face"), {images[1], QStringLiteral("Untitled:-102")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Both faces of the group were in this picture, so two are counted and the group itself is
    // gone.
    EXPECT_EQ(r.out, line(QStringLiteral("{\"faceId\":\"Untitled:-102\",\"faces\":2,\"groupRemoved\":true,\"image\":\"%1\"}")
                              .arg(images[1])));
    EXPECT_FALSE(QFileInfo::exists(thumbs[1]));

    r = run(QStringLiteral("forget-group"), {QStringLiteral("Untitled:-103")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, line(QStringLiteral("{\"faceId\":\"Untitled:-103\",\"faces\":1,\"images\":[\"%1\"]}").arg(images[2])));
    // Its row is deleted like the others, yet the file stays because it lies outside the thumbnail
    // folder.
    EXPECT_TRUE(QFileInfo::exists(thumbs[2]));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3")), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4")), 1);  // the marker row

    // No such group (the marker row's id is none), or none of its faces in
    // that image: an error, and nothing changes.
    for (const QStringList& args : {QStringList{QStringLiteral("forget-group"), QStringLiteral("Nobody")},
                                    QStringList{QStringLiteral("forget-group"), QStringLiteral("Untitled:-1")},
                                    QStringList{QStringLiteral("forget-face"), images[0], QStringLiteral("Untitled:-102")}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        // The first entry is the command and the rest are its arguments, which lets one loop cover
        // two commands.
        r = run(args.first(), args.mid(1));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("facescan: cannot forget"))) << r.err.toStdString();
    }
    // Row 0 carries the id -1 that "Untitled:-1" would address, so this shows that the refused
    // command did not delete it.
    EXPECT_EQ(scalar(QStringLiteral("SELECT PersonId FROM Table4 WHERE PIndex = 0")), -1);
}

// The cases run one after another on one database, so none may change it; the two counts at the
// end check that for all of them together.
TEST_F(FacescanEdit, RefusalsAndUsage)
{
    // Exit status 1 stands for a well-formed command that the store or the file system cannot
    // satisfy, 2 for arguments rejected with a usage text. "Untitled:5" as a new name belongs to
    // the second kind, since it has the form of an unnamed group's id.
    const struct {
        QString command;
        QStringList args;
        int exitCode;
    } cases[] = {
        {QStringLiteral("name"), {QStringLiteral("Nobody"), QStringLiteral("Ann")}, 1},        // no such group
        {QStringLiteral("name"), {QStringLiteral("Untitled:x"), QString()}, 1},
        {QStringLiteral("represent"), {QStringLiteral("Untitled:-101"), QStringLiteral("/no/such.png")}, 1},
        {QStringLiteral("name"), {QStringLiteral("Untitled:-101"), QStringLiteral("Untitled:5")}, 2},
        {QStringLiteral("name"), {QStringLiteral("Untitled:-101")}, 2},
        {QStringLiteral("groups"), {QStringLiteral("persons")}, 2},
        {QStringLiteral("groups"), {QStringLiteral("named"), QStringLiteral("all")}, 2},
        {QStringLiteral("represent"), {QStringLiteral("Untitled:-101")}, 2},
        {QStringLiteral("assign"), {QStringLiteral("a.png"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                    QStringLiteral("4")}, 2},
        {QStringLiteral("assign"), {QStringLiteral("a.png"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("x"),
                                    QStringLiteral("4"), QStringLiteral("Ann")}, 2},
        {QStringLiteral("forget"), {}, 2},
        {QStringLiteral("forget-group"), {}, 2},
        {QStringLiteral("forget-face"), {QStringLiteral("a.png")}, 2},
        {QStringLiteral("merge"), {QStringLiteral("-101"), QStringLiteral("-102")}, 2},  // no longer a command
        {QStringLiteral("persons"), {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.command + " " + c.args.join(' ')).toStdString());
        const CommandRun r = run(c.command, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        // Uses contains, so the usage text may come after another message.
        EXPECT_TRUE(r.err.contains(c.exitCode == 2 ? QStringLiteral("usage: facescan ") : QStringLiteral("facescan: ")))
            << r.err.toStdString();
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table7")), 0);
    // The bound -1 leaves out the marker row, so only the three fixture groups are counted.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PersonId < -1")), 3);
}

// A face row without a group (PersonId NULL or 0, as a failed or interrupted
// assignment leaves it) is in no listing: groups lists the real groups with
// their counts, faces lists a group's own faces only, and add answers the
// other images as before.
TEST_F(FacescanEdit, ListingsLeaveOutAFaceWithoutAGroup)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(qRgb(90, 120, 150));
    const QString loose = dir.filePath(QStringLiteral("loose.png"));
    ASSERT_TRUE(image.save(loose, "PNG"));
    // Face 4 has the seed of faces 1 and 2, so it would be a close match for the add case below if
    // faces without a group were not left out.
    face(4, loose, -104, 11);
    face(5, loose, -105, 12, QRect(QPoint(10, 10), QPoint(59, 59)));
    // face() takes a plain int and cannot write NULL, so both rows are inserted with ordinary ids
    // and changed afterwards.
    sql(QStringLiteral("UPDATE Table4 SET PersonId = NULL WHERE PIndex = 4"));
    sql(QStringLiteral("UPDATE Table4 SET PersonId = 0 WHERE PIndex = 5"));
    CommandRun r = run(QStringLiteral("name"), {QStringLiteral("Untitled:-101"), QStringLiteral("Ann")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // Named groups come before unnamed ones, so the full listing is these two strings joined.
    const QString named = QStringLiteral("{\"faceId\":\"Ann\",\"faces\":1,\"thumbnail\":null}\n");
    const QString unnamed = QStringLiteral("{\"faceId\":\"Untitled:-103\",\"faces\":1,\"thumbnail\":null}\n"
                                           "{\"faceId\":\"Untitled:-102\",\"faces\":1,\"thumbnail\":null}\n");
    const struct {
        QString command;
        QStringList args;
        QString out;
    } cases[] = {
        {QStringLiteral("groups"), {}, named + unnamed},
        {QStringLiteral("groups"), {QStringLiteral("named")}, named},
        {QStringLiteral("groups"), {QStringLiteral("unnamed")}, unnamed},
        {QStringLiteral("faces"), {QStringLiteral("Ann")},
         line(QStringLiteral("{\"confirmed\":true,\"face\":[100,60,199,159],\"image\":\"%1\",\"imageSize\":[320,240],"
                             "\"thumbnail\":null}").arg(images[0]))},
        {QStringLiteral("faces"), {QStringLiteral("Untitled:-102")},
         line(QStringLiteral("{\"confirmed\":false,\"face\":[100,60,199,159],\"image\":\"%1\",\"imageSize\":[320,240],"
                             "\"thumbnail\":null}").arg(images[1]))},
        // Answered from the store, with the candidates of its features.
        {QStringLiteral("add"), {images[1]},
         line(QStringLiteral("{\"confirmed\":false,\"face\":[100,60,199,159],\"faceIds\":[\"Untitled:-102\",\"Ann\"],"
                             "\"image\":\"%1\",\"thumbnail\":\"\",\"unknown\":false}").arg(images[1]))},
    };
    // Output is compared exactly, so an extra line for face 4 or 5 would fail. Ann's face is
    // confirmed because name was run on its group. In the add case the face's own group comes
    // first, then Ann through the shared seed 11; group -103 is not offered.
    for (const auto& c : cases) {
        SCOPED_TRACE((c.command + " " + c.args.join(' ')).toStdString());
        r = run(c.command, c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, c.out);
    }
}

// A change the store refuses (a trigger stands in for a full disk or a
// broken file) is an error: exit status 1, an error line, no line printed as
// if it had been done, and the rows as they were. (A clearing commits by
// marking its rows cleared; a deletion refused after that leaves rows that
// are removed later, and the clearing stands.)
TEST_F(FacescanEdit, StoreFailuresReachTheExitStatus)
{
    const QStringList corners{QStringLiteral("100"), QStringLiteral("60"), QStringLiteral("199"), QStringLiteral("159")};
    const auto refuse = [](const char* when) {
        return QStringLiteral("CREATE TRIGGER refuse BEFORE %1 BEGIN SELECT RAISE(ABORT, 'refused'); END")
            .arg(QLatin1String(when));
    };
    const struct {
        const char* what;
        QStringList triggers;
        QString command;
        QStringList args;
    } cases[] = {
        {"a name the store cannot write", {refuse("INSERT ON Table7")}, QStringLiteral("name"),
         {QStringLiteral("Untitled:-101"), QStringLiteral("Cleo")}},
        {"a merge whose regrouping is refused", {refuse("UPDATE ON Table4")}, QStringLiteral("name"),
         {QStringLiteral("Untitled:-101"), QStringLiteral("Ann")}},
        {"an assignment whose regrouping is refused", {refuse("UPDATE ON Table4")}, QStringLiteral("assign"),
         QStringList{images[2]} + corners + QStringList{QStringLiteral("Untitled:-101")}},
        {"an assignment to a new name the store cannot write", {refuse("INSERT ON Table7")}, QStringLiteral("assign"),
         QStringList{images[2]} + corners + QStringList{QStringLiteral("Bob")}},
        {"forgetting an image whose rows cannot be marked cleared", {refuse("UPDATE ON Table4")}, QStringLiteral("forget"),
         {images[0]}},
        {"forgetting a group whose rows cannot be marked cleared", {refuse("UPDATE ON Table4")}, QStringLiteral("forget-group"),
         {QStringLiteral("Untitled:-102")}},
        {"forgetting a group's face whose row cannot be marked cleared", {refuse("UPDATE ON Table4")},
         QStringLiteral("forget-face"), {images[1], QStringLiteral("Untitled:-102")}},
        // Dora keeps her own name through the merge; only the merged group's
        // new name is refused, and the merge goes with it.
        {"a merge whose new name cannot be written", {refuse("UPDATE OF Name ON Table7 WHEN NEW.Name = 'Ann'")},
         QStringLiteral("name"), {QStringLiteral("Dora"), QStringLiteral("Ann")}},
        {"a name whose row cannot be deleted", {refuse("DELETE ON Table7")}, QStringLiteral("name"),
         {QStringLiteral("Dora"), QString()}},
        {"a representative that cannot be written", {refuse("UPDATE ON Table7")}, QStringLiteral("represent"),
         {QStringLiteral("Dora"), images[0]}},
        // The face is named Ann (no regrouping) before its group would join
        // Ann's; the refused joining undoes the naming too.
        {"an assignment to a taken name whose merge is refused", {refuse("UPDATE OF PersonId ON Table4")},
         QStringLiteral("assign"), QStringList{images[2]} + corners + QStringList{QStringLiteral("Ann")}},
    };
    const QString rows = QStringLiteral(
        "SELECT group_concat(r, ';') FROM (SELECT t3.PIndex || ':' || IFNULL(t4.PersonId, 'null') || ':' || "
        "IFNULL(t7.Name, '') || ':' || IFNULL(t7.RepIndex, '') AS r FROM Table3 t3 "
        "LEFT JOIN Table4 t4 ON t4.PIndex = t3.PIndex "
        "LEFT JOIN Table7 t7 ON t7.PersonId = t4.PersonId ORDER BY t3.PIndex)");
    const auto snapshot = [&] {
        QSqlQuery q(connection());
        return q.exec(rows) && q.next() ? q.value(0).toString() : QString();
    };
    // The second name merges into Ann, whose group is made here first; Dora
    // is a named group of her own.
    CommandRun r = run(QStringLiteral("name"), {QStringLiteral("Untitled:-102"), QStringLiteral("Ann")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = run(QStringLiteral("name"), {QStringLiteral("Untitled:-101"), QStringLiteral("Dora")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    sql(QStringLiteral("UPDATE Table3 SET ThumbnailPath = 't' || PIndex || '.jpg'"));
    const QString before = snapshot();
    ASSERT_FALSE(before.isEmpty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& trigger : c.triggers)
            sql(trigger);
        r = run(c.command, c.args);
        sql(QStringLiteral("DROP TRIGGER refuse"));
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("facescan: "))) << r.err.toStdString();
        EXPECT_EQ(snapshot(), before);
    }
}

// The cleared faces' rows are deleted last, after the clearing committed.
// When that deletion is refused, the command says so (exit 1, an error line
// in SQLite's words, after the line of what was cleared) and no face is left
// with one of its two rows: the pair stays as a cleared mark, which the next
// forget of the image deletes.
TEST_F(FacescanEdit, ARefusedDeletionOfTheClearedRowsIsReportedAndLeavesNoHalfFace)
{
    const QStringList thumbs = thumbnails();
    const struct {
        QStringList args;
        int pindex;
        QStringList again;  // the command that deletes the marks afterwards
    } cases[] = {
        {{QStringLiteral("forget"), images[0]}, 1, {QStringLiteral("forget"), images[0]}},
        {{QStringLiteral("forget-face"), images[1], QStringLiteral("Untitled:-102")}, 2,
         {QStringLiteral("forget"), images[1]}},
        {{QStringLiteral("forget-group"), QStringLiteral("Untitled:-103")}, 3, {QStringLiteral("forget"), images[2]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        sql(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON Table4 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        CommandRun r = run(c.args.first(), c.args.mid(1));
        sql(QStringLiteral("DROP TRIGGER refuse"));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out.count(QLatin1Char('\n')), 1) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("facescan: ")) && r.err.contains(QStringLiteral(": refused\n")))
            << r.err.toStdString();
        EXPECT_EQ(halfFaces(), 0);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE PIndex = %1 AND x1 IS NULL").arg(c.pindex)), 1);
        EXPECT_FALSE(QFileInfo::exists(thumbs[c.pindex - 1]));
        EXPECT_EQ(integrity(), QStringLiteral("ok"));

        r = run(c.again.first(), c.again.mid(1));
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE PIndex = %1").arg(c.pindex)), 0);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PIndex = %1").arg(c.pindex)), 0);
        EXPECT_EQ(halfFaces(), 0);
    }
    EXPECT_TRUE(orphanThumbnails().isEmpty()) << orphanThumbnails().join(' ').toStdString();
}

// forget killed while it deletes the cleared rows (a trigger keeps it busy
// in the deletion of the Table4 row, after the Table3 row's): no face keeps
// one row without the other, no thumbnail file stays without its row, and the
// next forget of the image deletes what the killed one left.
TEST_F(FacescanEdit, AKilledForgetLeavesNoHalfFaceAndTheNextOneFinishesIt)
{
    const QStringList thumbs = thumbnails();
    face(4, images[0], -104, 12, QRect(QPoint(10, 10), QPoint(59, 59)));
    sql(QStringLiteral("CREATE TRIGGER slow BEFORE DELETE ON Table4 BEGIN SELECT COUNT(*) FROM (WITH RECURSIVE "
                       "n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 4000000000) SELECT x FROM n); END"));
    facelibtest::ChildProcess child;
    ASSERT_TRUE(child.start(facelibtest::builtProgram(QStringLiteral(FACESCAN_PATH)) +
                            QStringList{QStringLiteral("forget"), QStringLiteral("--db"), db, images[0]}));
    // The thumbnails go just before the rows: from then on the clearing has
    // committed and the command is in the deletion. The Table3 row of the
    // first face deleted on its own would show at once; it is given a moment.
    const int limit = facelibtest::timeLimit(30000);
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo::exists(thumbs[0]) && clock.elapsed() < limit)
        QThread::msleep(5);
    ASSERT_FALSE(QFileInfo::exists(thumbs[0])) << child.err().toStdString();
    QElapsedTimer inDeletion;
    inDeletion.start();
    while (scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE PIndex = 1")) == 1 && inDeletion.elapsed() < 1000)
        QThread::msleep(5);
    ASSERT_TRUE(child.running());
    child.kill();

    EXPECT_EQ(halfFaces(), 0);
    EXPECT_EQ(integrity(), QStringLiteral("ok"));
    EXPECT_TRUE(orphanThumbnails().isEmpty()) << orphanThumbnails().join(' ').toStdString();
    sql(QStringLiteral("DROP TRIGGER slow"));
    const CommandRun r = run(QStringLiteral("forget"), {images[0]});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE PIndex IN (1, 4)")), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PIndex IN (1, 4)")), 0);
    EXPECT_EQ(halfFaces(), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3")), 2);  // the other images' faces
}

// Joining a single-face group forms a new group: assign prints the face id
// the face ends in (the given one is gone) and the confirmation its stored
// row holds, as faces lists them.
TEST_F(FacescanEdit, AssignPrintsTheGroupTheFaceEndsInAndItsStoredConfirmation)
{
    const QStringList corners{QStringLiteral("100"), QStringLiteral("60"), QStringLiteral("199"), QStringLiteral("159")};
    // Two single-face groups form a new one (102), which a third face then
    // joins; the face of -103 (its group's only face) joins -101 by itself.
    const struct {
        QString image, given;
        int faces;  // in the group the face ends in
    } cases[] = {
        {images[1], QStringLiteral("Untitled:-101"), 2},
        {images[2], QStringLiteral("Untitled:102"), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        const QString image = c.image;
        CommandRun r = run(QStringLiteral("assign"), QStringList{image} + corners + QStringList{c.given});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject line = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const QString now = line.value(QStringLiteral("faceIds")).toArray().first().toString();
        const CommandRun faces = run(QStringLiteral("faces"), {now});
        EXPECT_EQ(faces.exitCode, 0) << now.toStdString() << ": " << faces.err.toStdString();
        EXPECT_TRUE(faces.out.contains(QFileInfo(image).absoluteFilePath())) << faces.out.toStdString();
        const int person = now.mid(9).toInt();
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table4 WHERE PersonId = %1").arg(person)), c.faces);
        const int stored = scalar(QStringLiteral("SELECT t4.UserConfirmedFlag FROM Table4 t4 JOIN Table3 t3 USING (PIndex) "
                                                 "WHERE t3.FileName = '%1'").arg(reversed(QFileInfo(image).absoluteFilePath())));
        EXPECT_EQ(stored, 1);  // joining a group confirms the face
        EXPECT_EQ(line.value(QStringLiteral("confirmed")).toBool(), stored == 1) << r.out.toStdString();
    }
}

// Runs facescan with the database's folder or file (target) read-only: for
// root, which permissions do not stop, on a read-only bind mount in a mount
// namespace of its own; for others by taking the write permission away. Exit
// code 97 when no read-only mount could be made.
CommandRun runReadOnly(const QString& target, const QStringList& args)
{
    if (::geteuid() != 0) {
        struct stat before;
        const QByteArray path = QFile::encodeName(target);
        EXPECT_EQ(::stat(path.constData(), &before), 0);
        ::chmod(path.constData(), before.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
        CommandRun r = facescan(args);
        ::chmod(path.constData(), before.st_mode);
        return r;
    }
    facelibtest::ChildProcess p;
    CommandRun r;
    const QStringList command =
        QStringList{QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("mount --bind \"$1\" \"$1\" 2>/dev/null && mount -o remount,ro,bind \"$1\" \"$1\" "
                                   "2>/dev/null || exit 97; shift; exec \"$@\""),
                    QStringLiteral("sh"), target} +
        facelibtest::builtProgram(QStringLiteral(FACESCAN_PATH)) + args;
    if (!p.start(command))
        return r;
    EXPECT_TRUE(p.waitForFinished(facelibtest::timeLimit(60000)));
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.out());
    r.err = QString::fromUtf8(p.err());
    return r;
}

// A database in a folder that cannot be written, or a file that cannot be:
// reading works where SQLite can (a file it can open read-only), else the
// command fails saying why; a change is refused before anything is printed
// as done. Never an empty listing, never a success that wrote nothing.
TEST_F(FacescanEdit, AReadOnlyFolderOrFileIsReadOrRefusedClearly)
{
    const QStringList corners{QStringLiteral("100"), QStringLiteral("60"), QStringLiteral("199"), QStringLiteral("159")};
    sql(QStringLiteral("UPDATE Table3 SET ThumbnailPath = 't' || PIndex || '.jpg'"));
    const CommandRun listed = run(QStringLiteral("groups"), {});
    ASSERT_EQ(listed.out.count(QLatin1Char('\n')), 3) << listed.out.toStdString();
    // The last connection closed: no -wal or -shm file is left beside it.
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    ASSERT_FALSE(QFileInfo::exists(db + QStringLiteral("-shm")));
    QByteArray bytes;
    {
        QFile file(db);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
    }
    const auto withDb = [&](const QString& command, const QStringList& args) {
        return QStringList{command, QStringLiteral("--db"), db} + args;
    };
    const QList<QStringList> writes = {
        withDb(QStringLiteral("name"), {QStringLiteral("Untitled:-101"), QStringLiteral("Ann")}),
        withDb(QStringLiteral("represent"), {QStringLiteral("Untitled:-101"), images[0]}),
        withDb(QStringLiteral("hide"), QStringList{images[0]} + corners),
        withDb(QStringLiteral("assign"), QStringList{images[0]} + corners + QStringList{QStringLiteral("Bob")}),
        withDb(QStringLiteral("forget"), {images[0]}),
        withDb(QStringLiteral("add"), {images[1]}),
    };
    for (const QString& target : {dir.path(), db}) {
        SCOPED_TRACE(target.toStdString());
        const CommandRun groups = runReadOnly(target, withDb(QStringLiteral("groups"), {}));
        FACELIB_REQUIRE_DATA(groups.exitCode != 97, "no read-only mount could be made, and root writes any file");
        if (target == db) {
            EXPECT_EQ(groups.exitCode, 0) << groups.err.toStdString();
            EXPECT_EQ(groups.out, listed.out);
        } else {
            EXPECT_EQ(groups.exitCode, 1);
            EXPECT_TRUE(groups.out.isEmpty()) << groups.out.toStdString();
            EXPECT_TRUE(groups.err.contains(QStringLiteral("folder cannot be written"))) << groups.err.toStdString();
        }
        for (const QStringList& args : writes) {
            SCOPED_TRACE(args.first().toStdString());
            const CommandRun r = runReadOnly(target, args);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("readonly")) || r.err.contains(QStringLiteral("read-only")) ||
                        r.err.contains(QStringLiteral("cannot be written")))
                << r.err.toStdString();
        }
    }
    QFile file(db);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    // While another connection has the file open, its -shm file is there:
    // SQLite reads through it, also in a folder that cannot be written.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3")), 3);
    ASSERT_TRUE(QFileInfo::exists(db + QStringLiteral("-shm")));
    const CommandRun read = runReadOnly(dir.path(), withDb(QStringLiteral("groups"), {}));
    EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
    EXPECT_EQ(read.out, listed.out);
}

// Another program holds the database's write lock (it does not take the
// system semaphore): every command that writes fails after one wait, saying
// "database is locked", and changes nothing; reading goes on meanwhile.
TEST_F(FacescanEdit, ALockHeldByAnotherProgramIsNamedByEveryWriter)
{
    const QStringList corners{QStringLiteral("100"), QStringLiteral("60"), QStringLiteral("199"), QStringLiteral("159")};
    sql(QStringLiteral("UPDATE Table3 SET ThumbnailPath = 't' || PIndex || '.jpg'"));
    const CommandRun listed = run(QStringLiteral("groups"), {});
    {
        QSqlDatabase holder = facescantest::openConnection(QStringLiteral("holder"), db);
        ASSERT_TRUE(holder.isOpen());
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        ASSERT_TRUE(lock.exec(QStringLiteral("UPDATE Table6 SET indexvalue = indexvalue WHERE indexno = 1")));
        const struct {
            QString command;
            QStringList args;
        } cases[] = {
            {QStringLiteral("name"), {QStringLiteral("Untitled:-101"), QStringLiteral("Ann")}},
            {QStringLiteral("assign"), QStringList{images[1]} + corners + QStringList{QStringLiteral("Untitled:-101")}},
            {QStringLiteral("hide"), QStringList{images[0]} + corners},
            {QStringLiteral("forget"), {images[0]}},
        };
        // All at once: each waits for the lock by itself.
        facelibtest::ChildProcess children[4];
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(children[i].start(facelibtest::builtProgram(QStringLiteral(FACESCAN_PATH)) +
                                          QStringList{cases[i].command, QStringLiteral("--db"), db} + cases[i].args));
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(cases[i].command.toStdString());
            EXPECT_TRUE(children[i].waitForFinished(facelibtest::timeLimit(60000)));
            const QString err = QString::fromUtf8(children[i].err());
            EXPECT_EQ(children[i].exitCode(), 1);
            EXPECT_TRUE(children[i].out().isEmpty()) << children[i].out().toStdString();
            EXPECT_TRUE(err.startsWith(QStringLiteral("facescan: ")) &&
                        err.endsWith(QStringLiteral(": database is locked\n")))
                << err.toStdString();
        }
        EXPECT_EQ(run(QStringLiteral("groups"), {}).out, listed.out);
        lock.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    EXPECT_EQ(run(QStringLiteral("groups"), {}).out, listed.out);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table7")), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE hideFace = 1")), 0);
}

// A command that opens a new database while another facescan is in a long
// write there (it holds the system semaphore and the file's write lock for
// longer than SQLite's lock wait): the open waits for it as every other write
// does, and then sets the file up; it does not fail as locked.
TEST_F(FacescanEdit, OpeningWhileAnotherProcessWritesWaitsForIt)
{
    const QString fresh = dir.filePath(QStringLiteral("fresh.db"));
    QSystemSemaphore semaphore(QString::fromUtf8(qgetenv("FACEHUB_SEMAPHORE_KEY")), 1, QSystemSemaphore::Open);
    ASSERT_TRUE(semaphore.acquire());
    facelibtest::ChildProcess child;
    {
        QSqlDatabase writer = facescantest::openConnection(QStringLiteral("writer"), fresh);
        ASSERT_TRUE(writer.isOpen());
        QSqlQuery write(writer);
        ASSERT_TRUE(write.exec(QStringLiteral("BEGIN IMMEDIATE")));
        ASSERT_TRUE(write.exec(QStringLiteral("CREATE TABLE Table6 (indexno INTEGER UNIQUE, indexvalue INTEGER)")));
        ASSERT_TRUE(child.start(facelibtest::builtProgram(QStringLiteral(FACESCAN_PATH)) +
                                QStringList{QStringLiteral("add"), QStringLiteral("--db"), fresh, images[0]}));
        // Longer than the lock wait (5 s) of a statement that meets the lock.
        EXPECT_FALSE(child.waitForFinished(6500)) << child.err().toStdString();
        ASSERT_TRUE(write.exec(QStringLiteral("COMMIT")));
        writer.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    semaphore.release();
    ASSERT_TRUE(child.waitForFinished(facelibtest::timeLimit(60000)));
    EXPECT_EQ(child.exitCode(), 0) << child.err().toStdString();
    EXPECT_TRUE(child.err().isEmpty()) << child.err().toStdString();
    EXPECT_EQ(facescan({QStringLiteral("groups"), QStringLiteral("--db"), fresh}).exitCode, 0);
}

}  // namespace
