// facescan add on files that are damaged, too large to decode or named by
// bytes that are not text, run as a process: each is refused, or stored with
// a warning, and says which file and why.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "../../tests/support/child_process.h"
#include "facescan_db.h"
#include "facescan_run.h"

namespace {

using facescantest::facescan;
using facescantest::ProcessResult;
using facescantest::writeBytes;

int lineCount(const QString& text) { return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(); }

class FacescanImages : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("faces.db"));

    ProcessResult add(const QStringList& images) { return facescan(QStringList{"add", "--db", db} + images); }
    int storedFaces() { return facescantest::inspect(db, QStringLiteral("SELECT COUNT(*) FROM Table3")).toInt(); }
    int thumbnailFiles() { return int(QDir(db + QStringLiteral(".thumbs")).entryList(QDir::Files).size()); }
};

// A JPEG cut short is stored from what decodes, with one warning line that
// names it.
TEST_F(FacescanImages, AJpegCutShortIsStoredWithAWarningNamingIt)
{
    const QString sample = facescantest::samplePhoto();
    FACELIB_REQUIRE_DATA(!sample.isEmpty(), "sample photo not unpacked (FACELIB_SKIMAGE_DATA)");
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImage(sample).save(&buffer, "JPEG", 92));
    }
    // The face is in the upper half; the lower quarter is cut off.
    const QString cut = writeBytes(dir, QStringLiteral("cut.jpg"), jpeg.left(jpeg.size() * 3 / 4));
    const ProcessResult r = add({cut});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GE(lineCount(r.out), 1) << r.out.toStdString();
    EXPECT_EQ(storedFaces(), lineCount(r.out));
    EXPECT_EQ(lineCount(r.err), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("facescan: warning: image '%1' is damaged or cut short and is used "
                                                "as far as it decodes: ")
                                     .arg(cut)))
        << r.err.toStdString();
}

// Refused from the header, saying why, with nothing stored: a JPEG without
// image data, and a 16-bit picture over the byte limit (under the pixel limit).
TEST_F(FacescanImages, UndecodableFilesAreRefusedSayingWhy)
{
    const QString empty = writeBytes(dir, QStringLiteral("empty.jpg"), QByteArray("\xff\xd8\xff\xd9", 4));
    const QString deep = writeBytes(dir, QStringLiteral("deep.png"), facescantest::pngClaim(4096, 4097, 16, 6));
    const ProcessResult r = add({empty, deep});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QString());
    EXPECT_EQ(r.err, QStringLiteral("facescan: cannot read image '%1': not a readable image: JPEG datastream contains "
                                    "no image\n"
                                    "facescan: cannot read image '%2': image too large to decode (4096 x 4097 pixels "
                                    "at 64 bits a pixel take 257 MiB to decode; the limit is 256 MiB)\n")
                         .arg(empty, deep));
    EXPECT_EQ(storedFaces(), 0);
}

// A file whose name is not valid UTF-8 is refused by add, with or without
// --face, before anything is stored.
TEST_F(FacescanImages, NamesThatAreNotTextAreRefusedWithAndWithoutFaces)
{
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(qRgb(90, 100, 110));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    const QByteArray badName = QFile::encodeName(dir.path()) + "/bad\xff.png";
    {
        FILE* f = fopen(badName.constData(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(png.constData(), 1, size_t(png.size()), f);
        fclose(f);
    }
    for (const QString& faces : {QString(), QStringLiteral(" --face 10 10 80 80")}) {
        SCOPED_TRACE(faces.toStdString());
        // The shell (a host program) hands the name over as raw bytes.
        facelibtest::ChildProcess p;
        p.setWorkingDirectory(dir.path());
        ASSERT_TRUE(p.start(QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                        QStringLiteral("exec \"$0\" \"$@\" add --db faces.db \"$(printf 'bad\\377.png')\"") +
                                            faces} +
                            facelibtest::builtProgram(QStringLiteral(FACESCAN_PATH))));
        ASSERT_TRUE(p.waitForFinished(facelibtest::timeLimit(60000)));
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_EQ(p.out(), QByteArray());
        EXPECT_EQ(QString::fromUtf8(p.err()),
                  QStringLiteral("facescan: cannot add image 'bad\\xff.png': its name is not valid UTF-8\n"));
        EXPECT_EQ(storedFaces(), 0);
        EXPECT_EQ(thumbnailFiles(), 0);
    }
    ::unlink(badName.constData());  // QTemporaryDir cannot name it
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
