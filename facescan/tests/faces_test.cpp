// facescan faces and hide, run as processes over the public face API on a
// database with fixture rows in the store's schema.
#include <gtest/gtest.h>

#include <algorithm>

#include <QFileInfo>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include "facescan_run.h"

namespace {

using facescantest::facescan;
using facescantest::ProcessResult;

// Works on its own copy, so the caller's path stays as it is. FileName holds the path back to
// front, and rows written otherwise would not be matched.
QString reversed(QString s)
{
    std::reverse(s.begin(), s.end());
    return s;
}

// The rows are written directly, without detection, so rectangles, groups and confirmation are
// known exactly: Ann's group 102 has one confirmed and one unconfirmed face, and group -103 has a
// single face.
class FacescanFaces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath(QStringLiteral("faces.db"));
        a = facescantest::writeImage(dir, QStringLiteral("a.png"), 320, 240);
        b = facescantest::writeImage(dir, QStringLiteral("b.png"), 640, 480);
        c = facescantest::writeImage(dir, QStringLiteral("c.png"), 320, 240);
        // add creates the schema (the pictures hold no face).
        const ProcessResult created = facescan({QStringLiteral("add"), QStringLiteral("--db"), db, a});
        ASSERT_EQ(created.exitCode, 0) << created.err.toStdString();
        // Stored at 320 x 240 (the size they were detected at), b from a
        // 640 x 480 file.
        face(1, a, QRect(QPoint(100, 60), QPoint(199, 159)), 102, 1, QStringLiteral("/t/face-1.jpg"));
        // The corners are in the 320 x 240 frame. In the 640 x 480 file they double: left 50
        // becomes 100, and right 99 becomes (99 + 1) * 2 - 1 = 199, the values the hide test
        // passes.
        face(2, b, QRect(QPoint(50, 30), QPoint(99, 79)), 102, 0, QStringLiteral("/t/face-2.jpg"));
        face(3, c, QRect(QPoint(20, 20), QPoint(59, 59)), -103, 0, QStringLiteral("/t/face-3.jpg"));
        // The name belongs to the group id, so this one row makes both faces of group 102 answer
        // to Ann.
        sql(QStringLiteral("INSERT INTO Table7 (PersonId, Name, RepIndex) VALUES (102, 'Ann', -1)"));
    }
    // Unregisters the connection so that the next test opens its own database under the same name;
    // queries on it must be gone by then.
    void TearDown() override { QSqlDatabase::removeDatabase(QStringLiteral("inspect")); }

    // Opens the connection on first use, binds the values in order and returns the executed query.
    // It stands before the first row, so a caller that reads a result must call next().
    QSqlQuery sql(const QString& statement, const QVariantList& values = {})
    {
        if (!QSqlDatabase::contains(QStringLiteral("inspect"))) {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
            c.setDatabaseName(db);
            EXPECT_TRUE(c.open());
        }
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("inspect")));
        EXPECT_TRUE(q.prepare(statement)) << q.lastError().text().toStdString();
        for (const QVariant& v : values)
            q.addBindValue(v);
        EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
        return q;
    }
    void face(int pindex, const QString& image, const QRect& r, int personId, int confirmed, const QString& thumb)
    {
        // The features are a single byte, as faces and hide are tested by group and rectangle, not
        // by likeness. The inclusive right and bottom edges of QRect are stored one further, 199
        // as 200.
        sql(QStringLiteral("INSERT INTO Table3 (PIndex, FileName, x1, y1, x2, y2, Data, Norm1, Norm2, Integrity, "
                           "ThumbnailPath, SourceWidth, SourceHeight, hideFace) "
                           "VALUES (?, ?, ?, ?, ?, ?, x'00', 900.0, 900.0, 1, ?, 320, 240, 0)"),
            {pindex, reversed(QFileInfo(image).absoluteFilePath()), r.left(), r.top(), r.right() + 1, r.bottom() + 1,
             thumb});
        sql(QStringLiteral("INSERT INTO Table4 (PIndex, PersonId, pID, Symmetry, confirmFlag, UserConfirmedFlag) "
                           "VALUES (?, ?, 0, 0, -1, ?)"),
            {pindex, personId, confirmed});
    }
    // Gives the stored flag, or -1 when there is no such row, so a missing face passes neither as
    // hidden nor as visible.
    int hidden(int pindex)
    {
        QSqlQuery q = sql(QStringLiteral("SELECT hideFace FROM Table3 WHERE PIndex = ?"), {pindex});
        return q.next() ? q.value(0).toInt() : -1;
    }
    ProcessResult run(const QString& command, QStringList args)
    {
        args = QStringList{command, QStringLiteral("--db"), db} + args;
        return facescan(args);
    }
    // Lets a test compare listings without relying on the order of rows. Skipping empty parts
    // drops the piece after the final newline.
    static QStringList sortedLines(const QString& out)
    {
        QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    }

    QTemporaryDir dir;
    QString db, a, b, c;
};

TEST_F(FacescanFaces, FacesListsTheRowsOfTheRegionModel)
{
    // The listing prints the absolute path, turned back from its reversed form, so the expected
    // text is built from absolute paths.
    const QString abs = QFileInfo(a).absoluteFilePath(), bbs = QFileInfo(b).absoluteFilePath();
    ProcessResult r = run(QStringLiteral("faces"), {QStringLiteral("Ann")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // After sorting, "confirmed":false precedes "confirmed":true, so b's line comes first although
    // its face was stored second. The face in b is listed in stored coordinates with the stored
    // size 320 x 240, not in the file's 640 x 480.
    EXPECT_EQ(sortedLines(r.out),
              (QStringList{QStringLiteral("{\"confirmed\":false,\"face\":[50,30,99,79],\"image\":\"%1\",\"imageSize\":"
                                          "[320,240],\"thumbnail\":\"/t/face-2.jpg\"}")
                               .arg(bbs),
                           QStringLiteral("{\"confirmed\":true,\"face\":[100,60,199,159],\"image\":\"%1\",\"imageSize\":"
                                          "[320,240],\"thumbnail\":\"/t/face-1.jpg\"}")
                               .arg(abs)}));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    r = run(QStringLiteral("faces"), {QStringLiteral("Untitled:-103")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("\"face\":[20,20,59,59]"))) << r.out.toStdString();

    r = run(QStringLiteral("faces"), {QStringLiteral("Nobody")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty());
    // Asking for a face id without faces is an error with status 1, not an empty listing with
    // status 0.
    EXPECT_EQ(r.err, QStringLiteral("facescan: no stored faces of face id 'Nobody'\n"));
}

TEST_F(FacescanFaces, HideMarksTheStoredFaceAtThatRectangle)
{
    // In the upright image's full pixels: a at its stored size, b at twice it.
    ProcessResult r = run(QStringLiteral("hide"), {b, QStringLiteral("100"), QStringLiteral("60"),
                                                   QStringLiteral("199"), QStringLiteral("159")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The reply repeats the rectangle as given and names the file's real size, while the match is
    // made against the halved corners 50,30 to 99,79.
    EXPECT_EQ(r.out, QStringLiteral("{\"face\":[100,60,199,159],\"image\":\"%1\",\"imageSize\":[640,480]}\n").arg(b));
    EXPECT_EQ(hidden(2), 1);
    EXPECT_EQ(hidden(1), 0);
    // A rectangle that overlaps no stored face hides nothing.
    r = run(QStringLiteral("hide"), {a, QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("30"),
                                     QStringLiteral("30")});
    // Finding nothing to hide is still a success, so only the flag in the database tells the two
    // outcomes apart. The rectangle does cross face 3's corners, but that face is in c.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(hidden(1), 0);
    r = run(QStringLiteral("hide"), {a, QStringLiteral("100"), QStringLiteral("60"), QStringLiteral("199"),
                                     QStringLiteral("159")});
    EXPECT_EQ(hidden(1), 1);
    // Face 3 stays visible through all three calls: hiding is limited to the image that was named.
    EXPECT_EQ(hidden(3), 0);
}

TEST_F(FacescanFaces, UsageAndFailures)
{
    // err is the start of the expected message. The rectangle 9,2,3,4 is rejected as usage because
    // its right edge lies left of its left edge, whereas a missing file with valid corners gives
    // status 1.
    const struct {
        QString command;
        QStringList args;
        int exitCode;
        QString err;
    } cases[] = {
        {QStringLiteral("faces"), {}, 2, QStringLiteral("usage: facescan faces ")},
        {QStringLiteral("faces"), {QStringLiteral("Ann"), QStringLiteral("Bob")}, 2, QStringLiteral("usage: facescan faces ")},
        {QStringLiteral("faces"), {QStringLiteral("--name"), QStringLiteral("Ann")}, 2, QStringLiteral("usage: ")},
        {QStringLiteral("hide"), {QStringLiteral("a.png"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
         2, QStringLiteral("usage: facescan hide ")},
        {QStringLiteral("hide"), {QStringLiteral("a.png"), QStringLiteral("1"), QStringLiteral("x"), QStringLiteral("3"),
          QStringLiteral("4")}, 2, QStringLiteral("usage: facescan hide ")},
        {QStringLiteral("hide"), {QStringLiteral("a.png"), QStringLiteral("9"), QStringLiteral("2"), QStringLiteral("3"),
          QStringLiteral("4")}, 2, QStringLiteral("usage: facescan hide ")},
        {QStringLiteral("hide"), {dir.filePath(QStringLiteral("gone.png")), QStringLiteral("1"), QStringLiteral("2"),
          QStringLiteral("3"), QStringLiteral("4")}, 1, QStringLiteral("facescan: cannot read image '%1': ").arg(dir.filePath(QStringLiteral("gone.png")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.command + " " + c.args.join(' ')).toStdString());
        const ProcessResult r = run(c.command, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.toStdString();
    }
    // Calls facescan directly because run() would insert the fixture's database. SQLite creates a
    // missing file but not missing directories, so this path cannot be opened.
    const ProcessResult r = facescan({QStringLiteral("faces"), QStringLiteral("--db"),
                                      dir.filePath(QStringLiteral("no/such/dir/x.db")), QStringLiteral("Ann")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("facescan: cannot open database"))) << r.err.toStdString();
}

} // namespace
