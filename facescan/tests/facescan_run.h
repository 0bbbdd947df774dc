// Running the facescan executable from the tests, and the pictures they feed it.
#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "../../tests/support/child_process.h"
#include "../../tests/support/test_data.h"

namespace facescantest {

struct ProcessResult {
    int exitCode = -1;
    QString out, err;
};

// Runs facescan with `args` (in `workingDirectory` when given) and collects its
// output; in a cross build through the build's emulator.
inline ProcessResult facescan(const QStringList& args, const QString& workingDirectory = QString())
{
    facelibtest::ChildProcess p;
    p.setWorkingDirectory(workingDirectory);
    ProcessResult r;
    if (!p.start(facelibtest::builtProgram(QStringLiteral(FACESCAN_PATH)) + args)) {
        ADD_FAILURE() << "facescan did not start";
        return r;
    }
    const int limit = facelibtest::timeLimit(60000);
    EXPECT_TRUE(p.waitForFinished(limit)) << "facescan did not finish within " << limit / 1000 << " s";
    p.kill();
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.out());
    r.err = QString::fromUtf8(p.err());
    return r;
}

// A textured picture without faces, saved as PNG in `dir`.
inline QString writeImage(const QTemporaryDir& dir, const QString& name, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

}  // namespace facescantest

namespace facescantest {

// `image` as a JPEG file's bytes with an EXIF orientation tag (1 upright, 6
// stored turned a quarter to the left: viewers turn it right, 8 the other way).
inline QByteArray exifJpeg(const QImage& image, int orientation)
{
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(image.save(&buffer, "JPEG", 95));
    }
    // APP1 "Exif": a big-endian TIFF header and one IFD with the orientation.
    const QByteArray exif = QByteArray("Exif\0\0", 6) + QByteArray("MM\0\x2a\0\0\0\x08", 8) + QByteArray("\0\x01", 2) +
                            QByteArray("\x01\x12\0\x03\0\0\0\x01", 8) + char(0) + char(orientation) +
                            QByteArray(2, '\0') + QByteArray(4, '\0');
    const int length = exif.size() + 2;
    const QByteArray segment = QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + exif;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

inline QString writeBytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// A tiny PNG file whose header claims an image of width x height pixels of
// the bit depth and colour type given (2 RGB, 6 RGBA), with no image data.
inline QByteArray pngClaim(quint32 width, quint32 height, int bitDepth, int colourType)
{
    const auto be32 = [](quint32 v) { return QByteArray(1, char(v >> 24)) + char(v >> 16) + char(v >> 8) + char(v); };
    const auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        const QByteArray body = type + data;
        quint32 crc = 0xffffffffu;
        for (const char ch : body) {
            crc ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return be32(quint32(data.size())) + body + be32(~crc);
    };
    const QByteArray header = be32(width) + be32(height) + char(bitDepth) + char(colourType) + QByteArray(3, '\0');
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
           chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", QByteArray());
}

// One that claims 40,000 x 40,000 pixels.
inline QByteArray hugeClaim() { return pngClaim(40000, 40000, 8, 2); }

// A photo of a person from the scikit-image sample data (test.sh unpacks it
// and sets FACELIB_SKIMAGE_DATA), or an empty string.
inline QString samplePhoto()
{
    QStringList candidates;
    const QByteArray unpacked = qgetenv("FACELIB_SKIMAGE_DATA");
    if (!unpacked.isEmpty())
        candidates << QString::fromLocal8Bit(unpacked) + QStringLiteral("/astronaut.png");
#ifdef FACESCAN_SOURCE_ROOT
    candidates << QStringLiteral(FACESCAN_SOURCE_ROOT "/data/fetched/skimage/astronaut.png");
#endif
    candidates << QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    for (const QString& path : candidates)
        if (QFileInfo::exists(path))
            return path;
    return QString();
}

}  // namespace facescantest

// The sample photo into `photo`, or, when it is not at hand, a skip on a
// developer's machine and a failure in CI (the CI variable set), where
// test.sh must have unpacked it.
#define REQUIRE_SAMPLE_PHOTO(photo)                                                      \
    const QString photo = facescantest::samplePhoto();                                   \
    FACELIB_REQUIRE_DATA(!photo.isEmpty(), "no sample photo (scripts/fetch-test-data.sh unpacks it; "     \
                                           "FACELIB_SKIMAGE_DATA must hold astronaut.png)")
