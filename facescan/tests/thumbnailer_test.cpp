// facescan's file thumbnailer and the decoding it shares with detect: upright
// by EXIF, scaled to fit, refused files, face thumbnails with their margin
// under new names, and removal confined to its folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include "detect.h"
#include "facescan_run.h"
#include "filethumbnailer.h"
#include "imagedecode.h"

namespace {

using facescan::FileThumbnailer;
using facescantest::exifJpeg;
using facescantest::writeBytes;

// Grey, with a red block in the stored image's top-left corner.
QImage markedImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(qRgb(128, 128, 128));
    // The block covers a quarter of each side, 100 x 75 in a 400 x 300 image, so a sample a few
    // pixels in from a corner still lands well inside it after scaling.
    for (int y = 0; y < h / 4; ++y)
        for (int x = 0; x < w / 4; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

// The bounds are loose because JPEG does not give back the exact red that was stored; the grey
// ground, near 128 in each channel, still fails all three.
bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }

// Holds the latest answer of either kind. Both signals raise the same count, so a test can tell
// that a call answered exactly once, even when the answer is a null image or an empty path.
struct Answers {
    QImage thumbnail;
    QString path;
    QSize sourceSize;
    QRect rect;
    int count = 0;
};

// Connects to the thumbnailer's answers (delivered at once: it answers from
// inside its calls).
void record(FileThumbnailer& t, Answers* a)
{
    // The handlers keep the raw pointer, so the Answers must stay alive and in place while the
    // thumbnailer can still answer. Tests reset it by assigning a fresh value, which leaves the
    // connections valid.
    QObject::connect(&t, &KwFaceThumbnailer::thumbnailCreated, [a](QImage image, const QString&,
                                                                   KwFaceThumbnailer::ThumbnailSizeHint) {
        a->thumbnail = image;
        ++a->count;
    });
    QObject::connect(&t, &KwFaceThumbnailer::faceThumbnailCreated,
                     [a](const QString& path, const QString&, const QSize& size, const QRect& rect) {
                         a->path = path;
                         a->sourceSize = size;
                         a->rect = rect;
                         ++a->count;
                     });
}

TEST(FileThumbnailer, SourceThumbnailsAreUprightAndFitWithoutEnlarging)
{
    QTemporaryDir dir;
    FileThumbnailer t(dir.filePath(QStringLiteral("thumbs")));
    Answers a;
    record(t, &a);
    // Orientation 6 turns the stored image a quarter clockwise, which swaps its sides. The fit is
    // taken after that turn: 1500 x 2000 into 1280 x 960 is limited by height, 960 / 2000 = 0.48,
    // giving 720 x 960. The unturned 2000 x 1500 scales by 0.64 on both sides, and the 400 x 300
    // files already fit and keep their size.
    const struct {
        const char* name;
        QByteArray bytes;
        QSize upright, thumbnail;
        bool redTopRight;  // the stored top-left corner shows at the top right
    } cases[] = {
        {"sideways.jpg", exifJpeg(markedImage(400, 300), 6), QSize(300, 400), QSize(300, 400), true},
        {"upright.jpg", exifJpeg(markedImage(400, 300), 1), QSize(400, 300), QSize(400, 300), false},
        {"large-sideways.jpg", exifJpeg(markedImage(2000, 1500), 6), QSize(1500, 2000), QSize(720, 960), true},
        {"large.jpg", exifJpeg(markedImage(2000, 1500), 1), QSize(2000, 1500), QSize(1280, 960), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeBytes(dir, QLatin1String(c.name), c.bytes);
        a = Answers();
        t.createThumbnail(path, KwFaceThumbnailer::DefaultSize, QSize(1280, 960));
        ASSERT_EQ(a.count, 1);
        ASSERT_EQ(a.thumbnail.size(), c.thumbnail);
        const QImage& im = a.thumbnail;
        // Checking both top corners tells a correct turn from a missing one, which the size alone
        // could not do for a wrong direction of rotation.
        EXPECT_EQ(isRed(im.pixel(im.width() - 5, 5)), c.redTopRight);
        EXPECT_EQ(isRed(im.pixel(5, 5)), !c.redTopRight);

        // detect decodes the same way: sizes are the upright image's.
        facescan::DetectInput input;
        QString error;
        ASSERT_TRUE(facescan::decodeForDetection(QFile::encodeName(path), &input, &error)) << error.toStdString();
        // The decoded size is the one after fitting; the file size is the full one, already with
        // its sides swapped where the orientation asks for it.
        EXPECT_EQ(input.decodedSize, c.thumbnail);
        EXPECT_EQ(input.fileSize, c.upright);
    }
}

// Every EXIF orientation: the stored top-left corner lands where the
// orientation puts it, and the size read from the header alone (which add
// uses) is the upright image's, as the decoded one is.
TEST(FileThumbnailer, EveryExifOrientationComesOutUpright)
{
    QTemporaryDir dir;
    FileThumbnailer t(dir.filePath(QStringLiteral("thumbs")));
    Answers a;
    record(t, &a);
    enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };
    const Corner corners[] = {TopLeft, TopRight, BottomRight, BottomLeft, TopLeft, TopRight, BottomRight, BottomLeft};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QString path =
            writeBytes(dir, QStringLiteral("o%1.jpg").arg(orientation), exifJpeg(markedImage(400, 300), orientation));
        const QSize upright = orientation >= 5 ? QSize(300, 400) : QSize(400, 300);
        QSize headerSize;
        QString error;
        ASSERT_TRUE(facescan::decodableUprightSize(QFile::encodeName(path), &headerSize, &error))
            << error.toStdString();
        EXPECT_EQ(headerSize, upright);

        a = Answers();
        t.createThumbnail(path, KwFaceThumbnailer::DefaultSize, QSize(1280, 960));
        ASSERT_EQ(a.count, 1);
        const QImage& im = a.thumbnail;
        ASSERT_EQ(im.size(), upright);
        const QPoint at[] = {{5, 5}, {im.width() - 5, 5}, {im.width() - 5, im.height() - 5}, {5, im.height() - 5}};
        for (int c = TopLeft; c <= BottomLeft; ++c)
            EXPECT_EQ(isRed(im.pixel(at[c])), c == corners[orientation - 1]) << "corner " << c;
    }
}

TEST(FileThumbnailer, UnreadableFilesGiveANullImage)
{
    QTemporaryDir dir;
    FileThumbnailer t(dir.filePath(QStringLiteral("thumbs")));
    Answers a;
    record(t, &a);
    const QString fifo = dir.filePath(QStringLiteral("pipe.jpg"));
    // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
    // test; the file type has to be found out before opening.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.jpg")));
    const QString cases[] = {
        dir.filePath(QStringLiteral("missing.jpg")),
        writeBytes(dir, QStringLiteral("text.jpg"), "not an image"),
        writeBytes(dir, QStringLiteral("huge.png"), facescantest::hugeClaim()),
        fifo,
        dir.filePath(QStringLiteral("folder.jpg")),
    };
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        a = Answers();
        // A fresh Answers already holds a null image, so a real one is put in first; the null seen
        // below must then have come from the answer.
        a.thumbnail = QImage(1, 1, QImage::Format_RGB32);
        t.createThumbnail(path, KwFaceThumbnailer::DefaultSize, QSize(1280, 960));
        EXPECT_EQ(a.count, 1);
        EXPECT_TRUE(a.thumbnail.isNull());
        t.createFaceThumbnail(path, QSize(640, 480), QRect(10, 10, 50, 50));
        // There is no reset between the two calls, so the face answer brings the count to two.
        EXPECT_EQ(a.count, 2);
        EXPECT_TRUE(a.path.isEmpty());
    }
    // The refusal says why (detect prints it).
    facescan::DetectInput input;
    QString error;
    EXPECT_FALSE(facescan::decodeForDetection(QFile::encodeName(cases[2]), &input, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
    EXPECT_FALSE(facescan::decodeForDetection(QFile::encodeName(fifo), &input, &error));
    EXPECT_EQ(error, QStringLiteral("not a regular file"));
}

TEST(FileThumbnailer, FaceThumbnailsKeepAMarginAndGetNewNames)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("faces.db.thumbs"));
    FileThumbnailer t(folder);
    Answers a;
    record(t, &a);
    // A blue 100 x 100 face at (200, 100) on grey, in a 2000 x 1500 file: the
    // source thumbnail is 1280 x 960, and faces come in its pixels.
    QImage image(2000, 1500, QImage::Format_RGB32);
    image.fill(qRgb(128, 128, 128));
    // Maps the face from thumbnail to file pixels, a factor of 1.5625. Integer division gives rows
    // 156 to 311 and columns 312 to 467.
    for (int y = 100 * 1500 / 960; y < 200 * 1500 / 960; ++y)
        for (int x = 200 * 2000 / 1280; x < 300 * 2000 / 1280; ++x)
            image.setPixel(x, y, qRgb(0, 0, 255));
    const QString source = writeBytes(dir, QStringLiteral("photo.jpg"), exifJpeg(image, 1));
    const QRect face(200, 100, 100, 100);

    QStringList paths;
    // Both rounds name the same region of the file, the second in a source thumbnail of half the
    // size. The pixel checks therefore hold for both only if the rectangle is scaled by the source
    // size passed with it.
    for (const QSize& sourceSize : {QSize(1280, 960), QSize(640, 480)}) {
        const QRect rect = sourceSize.width() == 1280 ? face : QRect(100, 50, 50, 50);
        a = Answers();
        t.createFaceThumbnail(source, sourceSize, rect);
        ASSERT_EQ(a.count, 1);
        ASSERT_FALSE(a.path.isEmpty());
        EXPECT_EQ(a.sourceSize, sourceSize);
        EXPECT_EQ(a.rect, rect);
        EXPECT_EQ(QFileInfo(a.path).absolutePath(), folder);
        paths << a.path;

        QImageReader reader(a.path);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        const QImage thumb = reader.read();
        // 100 pixels and a quarter on each side: 150 x 150, scaled to 128.
        ASSERT_EQ(thumb.size(), QSize(128, 128));
        // The centre lies in the face and the corner in the margin. The tolerances leave room for
        // JPEG loss and for blending at the scaled edge.
        const QRgb centre = thumb.pixel(64, 64), corner = thumb.pixel(4, 4);
        EXPECT_GT(qBlue(centre), 200);
        EXPECT_LT(qRed(centre), 60);
        EXPECT_NEAR(qBlue(corner), 128, 20);
        EXPECT_NEAR(qRed(corner), 128, 20);
        // The margin is a sixth of the thumbnail's side: 21 pixels grey, then blue.
        EXPECT_NEAR(qRed(thumb.pixel(17, 64)), 128, 30);
        EXPECT_GT(qBlue(thumb.pixel(26, 64)), 200);
    }
    // The same face twice: two files.
    t.createFaceThumbnail(source, QSize(1280, 960), face);
    paths << a.path;
    // Two paths come from the loop and one from the repeat; the set drops duplicates, so three
    // means that no name was reused.
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 3);

    // At the image's edge the margin is cut off; a rectangle outside fails.
    t.createFaceThumbnail(source, QSize(1280, 960), QRect(0, 0, 100, 100));
    // The 25 pixel margin is lost on the left and top only, leaving 100 + 25 = 125 on each side.
    // Scaled up, 125 * 128 / 125 is 128, the same side as a face with its whole margin.
    EXPECT_EQ(QImage(a.path).size(), QSize(125, 125) * 128 / 125);
    t.createFaceThumbnail(source, QSize(1280, 960), QRect(2000, 2000, 10, 10));
    // The previous answer left a path here, so an empty one shows that this call answered with a
    // failure.
    EXPECT_TRUE(a.path.isEmpty());
}

// Pictures are refused by the bytes their decode would take, from the header
// alone, far under the pixel limit: a 16-bit RGBA picture (8 bytes a pixel,
// and as many again for the premultiplied copy that scaling makes), a 16-bit
// RGB one (8, scaled as it is) and an 8-bit grey one (1, and 4 for the
// scaling's 32-bit copy); at the limit each passes, one row more is refused.
// The same pixels at 8 bits a channel in RGBA take 4 bytes a pixel.
TEST(ImageDecode, PicturesOverTheByteLimitAreRefusedFromTheirHeader)
{
    static_assert(4096LL * 4096 * 16 == facescan::kMaxDecodeBytes, "the edge for 16-bit RGBA");
    static_assert(8192LL * 4096 * 8 == facescan::kMaxDecodeBytes, "the edge for 16-bit RGB");
    static_assert(7327LL * 7327 * 5 <= facescan::kMaxDecodeBytes && 7327LL * 7328 * 5 > facescan::kMaxDecodeBytes,
                  "the edge for 8-bit grey");
    const struct {
        quint32 width, height;
        int bitDepth, colourType;
        const char* refusal;  // null: passes
    } cases[] = {
        {4096, 4096, 16, 6, nullptr},
        {4096, 4097, 16, 6, "image too large to decode (4096 x 4097 pixels at 64 bits a pixel take 257 MiB to decode; "
                            "the limit is 256 MiB)"},
        {8192, 4096, 16, 2, nullptr},
        {8192, 4097, 16, 2, "image too large to decode (8192 x 4097 pixels at 64 bits a pixel take 257 MiB to decode; "
                            "the limit is 256 MiB)"},
        {7327, 7327, 8, 0, nullptr},
        {7328, 7327, 8, 0, "image too large to decode (7328 x 7327 pixels at 8 bits a pixel take 257 MiB to decode; "
                           "the limit is 256 MiB)"},
        {8192, 4097, 8, 6, nullptr},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", depth " << c.bitDepth << ", type "
                                        << c.colourType);
        const QByteArray name = QFile::encodeName(
            writeBytes(dir, QStringLiteral("claim.png"), facescantest::pngClaim(c.width, c.height, c.bitDepth, c.colourType)));
        QSize size;
        QString error;
        const bool passes = facescan::decodableUprightSize(name, &size, &error);
        EXPECT_EQ(passes, c.refusal == nullptr) << error.toStdString();
        if (passes) {
            EXPECT_EQ(size, QSize(int(c.width), int(c.height)));
            continue;
        }
        EXPECT_EQ(error, QString::fromLatin1(c.refusal));
        // Refused by the decoding itself before anything is decoded.
        facescan::UprightImage decoded;
        error.clear();
        EXPECT_FALSE(facescan::decodeUpright(name, QSize(1280, 960), &decoded, &error));
        EXPECT_EQ(error, QString::fromLatin1(c.refusal));
    }
}

// What the JPEG decoder says reaches the caller: the cause of a refusal, and
// the damage of a file cut short, which still decodes.
TEST(ImageDecode, JpegDecoderReportsReachTheCaller)
{
    QTemporaryDir dir;
    const QByteArray whole = exifJpeg(markedImage(400, 300), 1);
    const QString empty = writeBytes(dir, QStringLiteral("empty.jpg"), QByteArray("\xff\xd8\xff\xd9", 4));
    const QString headers = writeBytes(dir, QStringLiteral("headers.jpg"),
                                       whole.left(whole.indexOf("\xff\xda")) + QByteArray("\xff\xd9", 2));
    const QString cut = writeBytes(dir, QStringLiteral("cut.jpg"), whole.left(whole.size() / 2));
    const QString complete = writeBytes(dir, QStringLiteral("complete.jpg"), whole);
    facescan::UprightImage decoded;
    QString error;
    EXPECT_FALSE(facescan::decodeUpright(QFile::encodeName(empty), QSize(1280, 960), &decoded, &error));
    EXPECT_EQ(error, QStringLiteral("not a readable image: JPEG datastream contains no image"));
    EXPECT_FALSE(facescan::decodeUpright(QFile::encodeName(headers), QSize(1280, 960), &decoded, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("not a readable image: ")) && !error.contains(QStringLiteral("Unknown")))
        << error.toStdString();

    ASSERT_TRUE(facescan::decodeUpright(QFile::encodeName(cut), QSize(1280, 960), &decoded, &error));
    EXPECT_EQ(decoded.image.size(), QSize(400, 300));
    EXPECT_FALSE(decoded.damage.isEmpty());
    ASSERT_TRUE(facescan::decodeUpright(QFile::encodeName(complete), QSize(1280, 960), &decoded, &error));
    EXPECT_TRUE(decoded.damage.isEmpty()) << decoded.damage.toStdString();
}

// A BMP file of the picture: its size depends only on the picture's size.
QByteArray bmp(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "BMP"));
    return bytes;
}

QRgb faceThumbnailCentre(FileThumbnailer& t, Answers& a, const QString& source)
{
    a = Answers();
    t.createFaceThumbnail(source, QSize(400, 300), QRect(150, 100, 100, 100));
    EXPECT_FALSE(a.path.isEmpty());
    const QImage face(a.path);
    return face.isNull() ? 0 : face.pixel(face.width() / 2, face.height() / 2);
}

// Face thumbnails are cut from the source thumbnail made for the request
// without decoding the file again, while the file keeps its identity (inode,
// size, modification time); a changed file is decoded afresh.
TEST(FileThumbnailer, FaceThumbnailsAreCutFromTheThumbnailAlreadyDecoded)
{
    QTemporaryDir dir;
    FileThumbnailer t(dir.filePath(QStringLiteral("thumbs")));
    Answers a;
    record(t, &a);
    QImage red(400, 300, QImage::Format_RGB32), blue(400, 300, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    blue.fill(qRgb(0, 0, 255));
    const QString source = writeBytes(dir, QStringLiteral("photo.bmp"), bmp(red));
    const QByteArray name = QFile::encodeName(source);
    struct stat before {};
    ASSERT_EQ(::stat(name.constData(), &before), 0);

    t.createThumbnail(source, KwFaceThumbnailer::DefaultSize, QSize(1280, 960));
    ASSERT_EQ(a.thumbnail.size(), QSize(400, 300));
    // Rewritten in place with another picture of the same size, and its
    // modification time put back: the thumbnailer still cuts from what it
    // decoded for the request.
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(bmp(blue)), before.st_size);
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    EXPECT_TRUE(isRed(faceThumbnailCentre(t, a, source)));

    // A new modification time: decoded again.
    const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 10, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), later, 0), 0);
    EXPECT_GT(qBlue(faceThumbnailCentre(t, a, source)), 200);
    // A new request decodes the file afresh even when nothing shows a change.
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(bmp(red)), before.st_size);
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), later, 0), 0);
    t.createThumbnail(source, KwFaceThumbnailer::DefaultSize, QSize(1280, 960));
    EXPECT_TRUE(isRed(a.thumbnail.pixel(200, 150)));
    EXPECT_TRUE(isRed(faceThumbnailCentre(t, a, source)));
    // Gone: no face thumbnail from what was cached.
    ASSERT_TRUE(QFile::remove(source));
    a = Answers();
    t.createFaceThumbnail(source, QSize(400, 300), QRect(150, 100, 100, 100));
    EXPECT_EQ(a.count, 1);
    EXPECT_TRUE(a.path.isEmpty());
}

TEST(FileThumbnailer, RemovalStaysInsideItsFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("thumbs"));
    // Creates the thumbnail folder along with its subfolder, since files are written into both
    // before any thumbnail is made.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    FileThumbnailer t(folder);
    const QString own = writeBytes(dir, QStringLiteral("thumbs/face-a.jpg"), "x");
    const QString viaDots = writeBytes(dir, QStringLiteral("thumbs/face-b.jpg"), "x");
    const QString outside = writeBytes(dir, QStringLiteral("photo.jpg"), "x");
    const QString nested = writeBytes(dir, QStringLiteral("thumbs/sub/face-c.jpg"), "x");
    const QString link = folder + QStringLiteral("/link.jpg");
    ASSERT_TRUE(QFile::link(outside, link));

    // Only the first two entries name regular files directly in the folder, the second after its
    // dots are resolved. The others lead outside, into a subfolder, through a link, or to the
    // folder itself, or are empty or relative.
    t.removeFaceThumbnails({own, folder + QStringLiteral("/../thumbs/face-b.jpg"), outside,
                            folder + QStringLiteral("/../photo.jpg"), nested, link, folder, QString(),
                            QStringLiteral("face-a.jpg")});
    EXPECT_FALSE(QFileInfo::exists(own));
    EXPECT_FALSE(QFileInfo::exists(viaDots));
    // Covers three entries at once: the direct path, the one through dots, and the link that
    // points at this photo.
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(nested));
    // Looks at the link itself, which must survive as well as its target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

} // namespace

int main(int argc, char** argv)
{
    // Qt expects an application object while its classes are in use, so it is built before the
    // tests run and outlives them.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
