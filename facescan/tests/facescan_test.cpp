// facescan detect: JSON lines, errors and exit status, run as a process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "cli.h"
#include "detect.h"
#include "facescan_db.h"
#include "facescan_run.h"
#include "facecore/qimagealgo_wrapped.h"

namespace {

using facescantest::facescan;
using facescantest::ProcessResult;
using facescantest::writeImage;

// detect's line for an image without faces (compact JSON, keys in order).
QString expectedLine(const QString& path, int w, int h, bool features = false)
{
    // Serialising a one-key object lets Qt do the JSON escaping of the path. Dropping the outer
    // braces leaves a fragment to splice in: {"image":"/tmp/a.png"} becomes "image":"/tmp/a.png".
    const QByteArray image = QJsonDocument(QJsonObject{{QStringLiteral("image"), path}}).toJson(QJsonDocument::Compact);
    // The keys stand in alphabetical order, as QJsonObject keeps them, so "norms" falls between
    // "image" and "width". The image and norms fragments carry their own trailing comma, so
    // leaving norms out still gives valid JSON.
    return QStringLiteral("{\"eyes\":[],\"faces\":[],\"height\":%1,%2%3\"width\":%4}\n")
        .arg(h)
        .arg(QString::fromUtf8(image.mid(1, image.size() - 2)) + QLatin1Char(','))
        .arg(features ? QStringLiteral("\"norms\":[],") : QString())
        .arg(w);
}

TEST(FacescanDetect, ImagesWithoutFacesGiveEmptyFaceLists)
{
    QTemporaryDir dir;
    const QString small = writeImage(dir, QStringLiteral("small.png"), 302, 201);
    // Larger than the size detection works on, so this image is decoded at 1280 x 960. The
    // expected line still has 2000 x 1500, because the reported size is the file's and not the
    // decoded one.
    const QString large = writeImage(dir, QStringLiteral("large.png"), 2000, 1500);
    const ProcessResult r = facescan({QStringLiteral("detect"), small, large});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, expectedLine(small, 302, 201) + expectedLine(large, 2000, 1500));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    const ProcessResult withFeatures = facescan({QStringLiteral("detect"), QStringLiteral("--features"), small});
    EXPECT_EQ(withFeatures.exitCode, 0) << withFeatures.err.toStdString();
    EXPECT_EQ(withFeatures.out, expectedLine(small, 302, 201, true));
}

TEST(FacescanDetect, UnreadableFilesReportAnErrorAndTheOthersStillRun)
{
    QTemporaryDir dir;
    // The .png suffix is deliberate: the name looks like an image, and the content alone makes the
    // file unreadable.
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not an image\n");
    // QFile buffers what is written. Closing it here puts the text on disk before the child
    // process opens the file.
    f.close();
    const QString missing = dir.filePath(QStringLiteral("missing.jpg"));
    const QString good = writeImage(dir, QStringLiteral("good.png"), 64, 48);

    const ProcessResult bad = facescan({QStringLiteral("detect"), text});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.out.isEmpty());
    // The message is compared up to the colon after the path; the reason that follows it is left
    // open.
    EXPECT_TRUE(bad.err.startsWith(QStringLiteral("facescan: cannot read image '%1': ").arg(text)))
        << bad.err.toStdString();

    // The good image stands between the two bad ones, so its line shows that the run goes on after
    // a failure, and the second error shows that it also goes on after a success.
    const ProcessResult mixed = facescan({QStringLiteral("detect"), text, good, missing});
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_EQ(mixed.out, expectedLine(good, 64, 48));
    EXPECT_EQ(mixed.err.count(QStringLiteral("facescan: cannot read image")), 2) << mixed.err.toStdString();
}

TEST(FacescanDetect, PathsAreEscapedAsJson)
{
    QTemporaryDir dir;
    // The name holds a double quote, a backslash followed by the letter n (not a newline), a
    // two-byte UTF-8 letter and a real tab.
    const QString odd = writeImage(dir, QString::fromUtf8("we\"ird\\n\xc3\xa9\tname.png"), 40, 40);
    const ProcessResult r = facescan({QStringLiteral("detect"), odd});
    EXPECT_EQ(r.exitCode, 0);
    // In the raw output the quote, the backslash and the tab must appear as escapes, while the
    // accented letter stays as plain UTF-8. Parsing the line afterwards checks that the escapes
    // give back the exact path.
    EXPECT_TRUE(r.out.contains(QString::fromUtf8("we\\\"ird\\\\n\xc3\xa9\\tname.png\""))) << r.out.toStdString();
    const QJsonDocument line = QJsonDocument::fromJson(r.out.toUtf8());
    EXPECT_EQ(line.object().value(QStringLiteral("image")).toString(), odd);
}

TEST(FacescanDetect, UsageErrorsExitWithTwo)
{
    // Status 2 means the command line itself was wrong, as opposed to 1 for an image that could
    // not be read. Covered are a missing command, a missing image with and without an option, an
    // unknown option and an unknown command.
    EXPECT_EQ(facescan({}).exitCode, 2);
    EXPECT_EQ(facescan({QStringLiteral("detect")}).exitCode, 2);
    EXPECT_EQ(facescan({QStringLiteral("detect"), QStringLiteral("--features")}).exitCode, 2);
    EXPECT_EQ(facescan({QStringLiteral("detect"), QStringLiteral("--eyes"), QStringLiteral("x.png")}).exitCode, 2);
    EXPECT_EQ(facescan({QStringLiteral("frobnicate"), QStringLiteral("x.png")}).exitCode, 2);
}

TEST(FacescanDetect, DecodingFitsWithinTheDetectionSizeAndCutsTheWidth)
{
    QTemporaryDir dir;
    struct {
        // w x h is the file's size and dw x dh the size after decoding. cut is the width left for
        // detection, the decoded width rounded down to a multiple of 4: 302 gives 300 and 3 gives
        // 0, while 1280 and 320 stay as they are.
        int w, h, dw, dh, cut;
    } cases[] = {
        {2000, 1500, 1280, 960, 1280}, // 4:3 scaled down
        {3000, 1000, 1280, 426, 1280}, // wide: width limits (Qt rounds down)
        {1000, 3000, 320, 960, 320},   // tall: height limits
        {302, 201, 302, 201, 300},     // small: not upscaled, width cut to 300
        {3, 50, 3, 50, 0},             // narrower than 4: nothing to detect on
    };
    for (const auto& c : cases) {
        const QString path = writeImage(dir, QStringLiteral("i%1x%2.png").arg(c.w).arg(c.h), c.w, c.h);
        facescan::DetectInput in;
        QString error;
        // This calls the decoder in the test's own process, since the decoded size and the cut
        // width do not show in the command's output. The path goes in as encoded bytes, and a
        // failure ends the test because the checks below read `in`.
        ASSERT_TRUE(facescan::decodeForDetection(QFile::encodeName(path), &in, &error)) << error.toStdString();
        EXPECT_EQ(in.fileSize, QSize(c.w, c.h));
        EXPECT_EQ(in.decodedSize, QSize(c.dw, c.dh)) << c.w << "x" << c.h;
        EXPECT_EQ(in.rgb.width(), c.cut);
        // A width of 0 leaves a null QImage, which has no RGB888 format to check.
        if (c.cut > 0) {
            EXPECT_EQ(in.rgb.format(), QImage::Format_RGB888);
        }
        QImageAlgo_wrapped bridge(3);
        std::vector<facescan::ScannedFace> faces;
        // The scan has to succeed for the zero-width image too: having nothing to detect on is not
        // an error.
        EXPECT_TRUE(facescan::scanFaces(in.rgb, &bridge, &faces, &error)) << error.toStdString();
    }
}

TEST(FacescanDetect, FacesMapBackToTheFilePixels)
{
    // Decoded 1280 x 960 of a 2000 x 1500 file: factor 1.5625 on both axes.
    EXPECT_EQ(facescan::mapToFile(QRect(QPoint(0, 0), QPoint(127, 95)), QSize(1280, 960), QSize(2000, 1500)),
              QRect(QPoint(0, 0), QPoint(199, 149)));
    // QRect corners are inclusive, so the expected far corner is the scaled outer edge minus one:
    // (1279 + 1) * 1.5625 - 1 = 1999 and (959 + 1) * 1.5625 - 1 = 1499. Scaling 1279 directly
    // would give about 1998 and lose the last column. The near corner is scaled and rounded down:
    // 900 * 1.5625 = 1406.25 gives 1406.
    EXPECT_EQ(facescan::mapToFile(QRect(QPoint(1200, 900), QPoint(1279, 959)), QSize(1280, 960), QSize(2000, 1500)),
              QRect(QPoint(1875, 1406), QPoint(1999, 1499)));
    // Unscaled images map one to one.
    EXPECT_EQ(facescan::mapToFile(QRect(QPoint(5, 6), QPoint(50, 60)), QSize(302, 201), QSize(302, 201)),
              QRect(QPoint(5, 6), QPoint(50, 60)));
    // Per axis when the rounded decoded size changes the aspect slightly.
    EXPECT_EQ(facescan::mapToFile(QRect(QPoint(0, 0), QPoint(1279, 425)), QSize(1280, 426), QSize(3000, 1000)),
              QRect(QPoint(0, 0), QPoint(2999, 999)));
}

} // namespace

namespace {

// The command line every command shares: options are never taken for images,
// a repeated option is refused, "--" ends the options, and error lines keep
// any file name on one line.
TEST(FacescanCommandLine, OptionsRepeatsAndEscapedErrorLines)
{
    QTemporaryDir dir;
    // A readable image, so that in the cases which name it the option is the one thing wrong.
    const QString good = writeImage(dir, QStringLiteral("good.png"), 64, 48);
    const struct {
        QStringList args;
        QString reason;
    } usage[] = {
        {{QStringLiteral("detect"), QStringLiteral("--eyes"), good}, QStringLiteral("Unknown option 'eyes'")},
        {{QStringLiteral("detect"), QStringLiteral("-x"), good}, QStringLiteral("Unknown option 'x'")},
        {{QStringLiteral("detect"), QStringLiteral("--features"), QStringLiteral("--features"), good},
         QStringLiteral("option 'features' given more than once")},
        {{QStringLiteral("forget"), QStringLiteral("--db"), QStringLiteral("a.db"), QStringLiteral("--db"),
          QStringLiteral("b.db"), good},
         QStringLiteral("option 'db' given more than once")},
        {{QStringLiteral("forget"), QStringLiteral("--db")}, QStringLiteral("Missing value after '--db'")},
    };
    for (const auto& c : usage) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Running inside the temporary directory makes the relative names a.db and b.db resolve
        // there, which the check after the loop relies on.
        const ProcessResult r = facescan(c.args, dir.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty());
        // The usage text comes first on stderr and the reason after it, so the reason is searched
        // for and not expected at the start.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("usage: facescan ")));
        EXPECT_TRUE(r.err.contains(QStringLiteral("facescan: ") + c.reason)) << r.err.toStdString();
    }
    // The repeated --db has to be refused before a database is opened, since opening one could
    // leave a new file behind.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a.db"))));

    // After "--" a name that begins with a dash is an image.
    const QString dashed = writeImage(dir, QStringLiteral("-dashed.png"), 40, 40);
    // The name is passed relative to the working directory, because an absolute path would start
    // with a slash and not with a dash. The output repeats the path as it was given.
    ProcessResult r = facescan({QStringLiteral("detect"), QStringLiteral("--"), QStringLiteral("-dashed.png")}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, expectedLine(QStringLiteral("-dashed.png"), 40, 40));

    // A newline in a missing file's name is escaped in the error line.
    r = facescan({QStringLiteral("detect"), QStringLiteral("two\nlines'.png")}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    // The one newline allowed is the one that ends the message; a second would mean that the file
    // name had split the line.
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("facescan: cannot read image 'two\\nlines\\'.png': ")))
        << r.err.toStdString();
    // The argument is raw bytes: the backslash is doubled, the control byte 0x01 and the stray
    // byte 0xff become \x escapes, and the valid UTF-8 pair c3 a9 is kept as a letter.
    EXPECT_EQ(facescan::quotedPath(QByteArray("a\\b\x01\xff\xc3\xa9")), QString::fromUtf8("'a\\\\b\\x01\\xff\xc3\xa9'"));
}

} // namespace

namespace {

// detect decodes as the file thumbnailer does: upright by EXIF, sizes in the
// upright image's pixels, huge images refused, and file names that are not
// valid UTF-8 still open.
TEST(FacescanDetect, UprightSizesRefusedHugeImagesAndNamesThatAreNotUtf8)
{
    QTemporaryDir dir;
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(qRgb(100, 120, 140));
    // Orientation 6 swaps the sides when the picture is turned upright, so the stored 400 x 300
    // must be reported as 300 x 400.
    const QString sideways = facescantest::writeBytes(dir, QStringLiteral("sideways.jpg"), facescantest::exifJpeg(image, 6));
    // The file is tiny but its header claims 40000 x 40000, which is 1600 megapixels against the
    // limit of 64. The error below quotes that claimed size.
    const QString huge = facescantest::writeBytes(dir, QStringLiteral("huge.png"), facescantest::hugeClaim());
    ProcessResult r = facescan({QStringLiteral("detect"), sideways, huge});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, expectedLine(sideways, 300, 400));
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("facescan: cannot read image '%1': image too large (40000 x 40000 "
                                                "pixels; the limit is 64 megapixels)")
                                     .arg(huge)))
        << r.err.toStdString();

    // A name with the byte 0xff, given through the shell as raw bytes.
    const QByteArray badName = QFile::encodeName(dir.path()) + "/bad\xff.png";
    {
        QImage small(64, 48, QImage::Format_RGB32);
        small.fill(qRgb(10, 200, 30));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(small.save(&buffer, "PNG"));
        // The name is kept as bytes and opened with fopen, because a QString holds UTF-16 and
        // cannot be relied on to carry the lone byte 0xff to the file system.
        FILE* f = fopen(badName.constData(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(buffer.data().constData(), 1, size_t(buffer.data().size()), f);
        fclose(f);
    }
    // The shell (a host program) runs the command that starts facescan: "$0" "$@".
    facelibtest::ChildProcess p;
    p.setWorkingDirectory(dir.path());
    // After the script, sh takes the next argument as $0 and the rest as $@, so the program, with
    // an emulator in front if there is one, is started unchanged and "detect" and the names
    // follow. printf turns \377 into the byte 0xff, which the QStringList arguments could not
    // carry reliably.
    ASSERT_TRUE(p.start(QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                    QStringLiteral("exec \"$0\" \"$@\" detect \"$(printf 'bad\\377.png')\" "
                                                   "\"$(printf 'gone\\377\\n.png')\"")} +
                        facelibtest::builtProgram(QStringLiteral(FACESCAN_PATH))));
    ASSERT_TRUE(p.waitForFinished(facelibtest::timeLimit(60000)));
    EXPECT_EQ(p.exitCode(), 1);
    // A line that does not parse would give an empty object and a width of 0, so the two size
    // checks also show that the output is valid JSON despite the odd name.
    const QJsonObject line = QJsonDocument::fromJson(p.out()).object();
    EXPECT_EQ(line.value(QStringLiteral("width")).toInt(), 64);
    EXPECT_EQ(line.value(QStringLiteral("height")).toInt(), 48);
    EXPECT_EQ(QString::fromUtf8(p.err()),
              QStringLiteral("facescan: cannot read image 'gone\\xff\\n.png': File not found or not readable\n"));
    ::unlink(badName.constData());  // QTemporaryDir cannot name it
}

} // namespace

namespace {

// A database file that another process keeps locked, or that is no database:
// one clear error in SQLite's words, exit 1, the file untouched.
TEST(FacescanDatabase, ALockedOrBrokenDatabaseIsOneClearError)
{
    QTemporaryDir dir;
    const QString image = writeImage(dir, QStringLiteral("plain.png"), 64, 48);

    const QString notDb = dir.filePath(QStringLiteral("notes.db"));
    const QByteArray text = QByteArray("shopping list, not a database\n").repeated(100);
    {
        QFile file(notDb);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    for (const QStringList& args : {QStringList{QStringLiteral("add"), QStringLiteral("--db"), notDb, image},
                                    QStringList{QStringLiteral("groups"), QStringLiteral("--db"), notDb}}) {
        const ProcessResult broken = facescan(args);
        EXPECT_EQ(broken.exitCode, 1);
        EXPECT_TRUE(broken.out.isEmpty()) << broken.out.toStdString();
        EXPECT_EQ(broken.err, QStringLiteral("facescan: cannot use database '%1': file is not a database\n")
                                  .arg(QFileInfo(notDb).absoluteFilePath()));
    }
    {
        QFile file(notDb);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), text);
    }

    // Locked by another connection for longer than the busy timeout: the
    // command waits once, then says so; free again, it works.
    const QString lockedDb = dir.filePath(QStringLiteral("locked.db"));
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(lockedDb);
        ASSERT_TRUE(holder.open());
        {
            QSqlQuery lock(holder);
            ASSERT_TRUE(lock.exec(QStringLiteral("CREATE TABLE other (x)")));
            ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            ASSERT_TRUE(lock.exec(QStringLiteral("INSERT INTO other VALUES (1)")));
            const ProcessResult locked = facescan({QStringLiteral("groups"), QStringLiteral("--db"), lockedDb});
            EXPECT_EQ(locked.exitCode, 1);
            EXPECT_EQ(locked.err, QStringLiteral("facescan: cannot use database '%1': database is locked\n")
                                      .arg(QFileInfo(lockedDb).absoluteFilePath()));
            lock.exec(QStringLiteral("ROLLBACK"));
        }
        holder.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    // Free again, the file still is another program's: refused, unchanged.
    const ProcessResult foreign = facescan({QStringLiteral("groups"), QStringLiteral("--db"), lockedDb});
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_TRUE(foreign.err.contains(QStringLiteral("another program's tables"))) << foreign.err.toStdString();
}

// Another program's SQLite file (its own tables, none of the face library's)
// is refused by every command with a clear error and left byte for byte as
// it was: no table added, not switched to the write-ahead log. A command
// that only reads creates nothing: no file where there was none, no tables
// in an empty one.
TEST(FacescanDatabase, AnotherProgramsFileIsRefusedAndReadingCreatesNothing)
{
    QTemporaryDir dir;
    const QString image = writeImage(dir, QStringLiteral("plain.png"), 64, 48);
    const QString foreign = dir.filePath(QStringLiteral("notes.db"));
    {
        QSqlDatabase other = facescantest::openConnection(QStringLiteral("other"), foreign);
        ASSERT_TRUE(other.isOpen());
        QSqlQuery q(other);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE notes (text)")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO notes VALUES ('milk')")));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = bytesOf(foreign);
    ASSERT_FALSE(before.isEmpty());
    const QList<QStringList> commands = {
        {QStringLiteral("groups")},
        {QStringLiteral("faces"), QStringLiteral("Ann")},
        {QStringLiteral("add"), image},
        {QStringLiteral("name"), QStringLiteral("Untitled:-101"), QStringLiteral("Ann")},
        {QStringLiteral("forget"), image},
        {QStringLiteral("hide"), image, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("9"), QStringLiteral("9")},
    };
    for (const QStringList& command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const ProcessResult r = facescan(QStringList{command.first(), QStringLiteral("--db"), foreign} + command.mid(1));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(r.err, QStringLiteral("facescan: cannot use database '%1': it holds another program's tables and none "
                                        "of the face library's; it is left unchanged\n")
                             .arg(QFileInfo(foreign).absoluteFilePath()));
        EXPECT_EQ(bytesOf(foreign), before);
        EXPECT_FALSE(QFileInfo::exists(foreign + QStringLiteral("-wal")));
    }

    // Reading a file that is not there, or that holds no tables at all.
    const QString missing = dir.filePath(QStringLiteral("missing.db"));
    const QString empty = dir.filePath(QStringLiteral("empty.db"));
    {
        QFile file(empty);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    for (const QString& path : {missing, empty}) {
        for (const QStringList& command : {QStringList{QStringLiteral("groups")},
                                           QStringList{QStringLiteral("faces"), QStringLiteral("Ann")}}) {
            SCOPED_TRACE((path + " " + command.first()).toStdString());
            const ProcessResult r = facescan(QStringList{command.first(), QStringLiteral("--db"), path} + command.mid(1));
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("facescan: cannot "))) << r.err.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(QFileInfo(empty).size(), 0);
    // A command that writes sets up an empty file as a face database.
    EXPECT_EQ(facescan({QStringLiteral("add"), QStringLiteral("--db"), empty, image}).exitCode, 0);
    EXPECT_EQ(facescan({QStringLiteral("groups"), QStringLiteral("--db"), empty}).exitCode, 0);
}

} // namespace
