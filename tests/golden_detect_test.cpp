// The results of the engines are the same bytes on every target (integer
// engines, fixed summation orders, no FMA contraction). This test holds the
// built facescan to the `detect --features` lines committed in
// golden/detect_features.jsonl, written by the native x86-64 build
// (scripts/update-golden.sh), and runs on every build, native and arm64: two
// photos and a hundred face crops, so that a changed summation order or a
// contracted multiply-add shows in some face's eyes or norms.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "facescan_run.h"

namespace {

using facescantest::facescan;
using facescantest::ProcessResult;

// The sample photos: unpacked by test.sh (FACELIB_SKIMAGE_DATA) or those of the
// installed python3-skimage package.
QString photoFolder()
{
    const QString unpacked = qEnvironmentVariable("FACELIB_SKIMAGE_DATA");
    if (!unpacked.isEmpty())
        return unpacked;
    return QStringLiteral("/usr/lib/python3/dist-packages/skimage/data");
}

// The real photos, then the face crops of lfw_subset.npy in two mosaics.
const char* const kPhotos[] = {"astronaut.png", "coffee.png"};
struct Mosaic {
    const char* name;
    int firstCrop;
};
const Mosaic kMosaics[] = {{"lfw-faces-0-49.png", 0}, {"lfw-faces-50-99.png", 50}};

// 50 of the 25 x 25 crops in lfw_subset.npy (200 of them, doubles in [0, 1],
// the first 100 faces), each enlarged four times, on a grey ground in 10 x 5
// cells of 112 pixels: within facescan's 1280 x 960, so that it does not scale
// them. The enlargement is bilinear in integers (the eye locator finds few
// eyes in repeated pixels), so the mosaic is the same bytes on every target.
QImage lfwMosaic(const QByteArray& npy, int firstCrop, QString* error)
{
    constexpr int kCrops = 200, kSide = 25, kZoom = 4, kCell = 112, kColumns = 10, kRows = 5;
    // Format 1.0 has a 16-bit header length at byte 8, later ones a 32-bit one.
    const auto byteAt = [&](int i) { return uint32_t(uchar(npy.at(i))); };
    if (npy.size() < 12 || !npy.startsWith("\x93NUMPY")) {
        *error = QStringLiteral("lfw_subset.npy is not a NumPy file");
        return QImage();
    }
    const bool v1 = npy.at(6) == 1;
    const uint32_t headerLength = v1 ? byteAt(8) | byteAt(9) << 8
                                     : byteAt(8) | byteAt(9) << 8 | byteAt(10) << 16 | byteAt(11) << 24;
    const int offset = (v1 ? 10 : 12) + int(headerLength);
    const QByteArray header = npy.mid(v1 ? 10 : 12, int(headerLength));
    if (!header.contains("'<f8'") || !header.contains("False") || !header.contains("(200, 25, 25)") ||
        npy.size() < offset + qint64(kCrops) * kSide * kSide * 8) {
        *error = QStringLiteral("lfw_subset.npy is not 200 crops of 25 x 25 doubles: ") + QString::fromLatin1(header);
        return QImage();
    }
    // Output pixel x samples the crop at (x + 0.5) / 4 - 0.5, in eighths of a
    // crop pixel: a cell and a weight out of 8, clamped at the edges.
    int cell[kSide * kZoom], weight[kSide * kZoom];
    for (int x = 0; x < kSide * kZoom; ++x) {
        const int p = std::clamp(2 * x - 3, 0, 8 * (kSide - 1));
        cell[x] = std::min(p >> 3, kSide - 2);
        weight[x] = p - 8 * cell[x];
    }
    QImage mosaic(kColumns * kCell, kRows * kCell, QImage::Format_Grayscale8);
    mosaic.fill(128);
    const int margin = (kCell - kSide * kZoom) / 2;
    for (int n = 0; n < kColumns * kRows; ++n) {
        int crop[kSide][kSide];
        for (int k = 0; k < kSide * kSide; ++k) {
            double v;
            std::memcpy(&v, npy.constData() + offset + ((qint64(firstCrop) + n) * kSide * kSide + k) * 8, 8);
            crop[k / kSide][k % kSide] = int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
        }
        const int x0 = n % kColumns * kCell + margin, y0 = n / kColumns * kCell + margin;
        for (int y = 0; y < kSide * kZoom; ++y) {
            const int* top = crop[cell[y]];
            const int* bottom = crop[cell[y] + 1];
            const int wy = weight[y];
            uchar* row = mosaic.scanLine(y0 + y) + x0;
            for (int x = 0; x < kSide * kZoom; ++x) {
                const int c = cell[x], wx = weight[x];
                const int left = top[c] * (8 - wy) + bottom[c] * wy;
                const int right = top[c + 1] * (8 - wy) + bottom[c + 1] * wy;
                row[x] = uchar((left * (8 - wx) + right * wx + 32) / 64);
            }
        }
    }
    return mosaic;
}

// One JSON object per line; an empty list and a message when the text is not that.
QList<QJsonObject> parseLines(const QByteArray& text, QString* error)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : text.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
        if (!doc.isObject()) {
            *error = QStringLiteral("not a JSON object (%1): %2").arg(parseError.errorString(), QString::fromUtf8(line));
            return {};
        }
        objects.append(doc.object());
    }
    return objects;
}

// Values compare as parsed JSON, so that the writer's spacing and key order do
// not matter. Numbers compare as the floats they stand for: the norms are
// single-precision values, the coordinates small integers, and a writer may
// print a float with six decimals or with every digit of its double.
bool sameValue(const QJsonValue& a, const QJsonValue& b)
{
    if (a.isDouble() && b.isDouble())
        return float(a.toDouble()) == float(b.toDouble());
    if (a.type() != b.type())
        return false;
    if (a.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i)
            if (!sameValue(x.at(i), y.at(i)))
                return false;
        return true;
    }
    if (a.isObject()) {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it)
            if (!sameValue(it.value(), y.value(it.key())))
                return false;
        return true;
    }
    return a == b;
}

QString compact(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Runs facescan detect --features on the photos and mosaics, gathered in
// `dir` so that the lines name them without a folder. With FACELIB_GOLDEN_WRITE
// set (scripts/update-golden.sh) it writes the lines there in place of the
// comparison.
TEST(GoldenDetect, FeaturesOfTheSamplePhotosEqualTheCommittedLines)
{
    const QDir folder(photoFolder());
    QStringList images;
    for (const char* photo : kPhotos)
        images << QString::fromLatin1(photo);
    const QString npy = QStringLiteral("lfw_subset.npy");
    for (const QString& name : images + QStringList{npy}) {
        FACELIB_REQUIRE_DATA(folder.exists(name),
                             "sample data missing (test.sh unpacks it): " << folder.filePath(name).toStdString());
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& photo : images)
        ASSERT_TRUE(QFile::copy(folder.filePath(photo), dir.filePath(photo)));
    QFile npyFile(folder.filePath(npy));
    ASSERT_TRUE(npyFile.open(QIODevice::ReadOnly));
    const QByteArray crops = npyFile.readAll();
    for (const Mosaic& m : kMosaics) {
        QString error;
        const QImage mosaic = lfwMosaic(crops, m.firstCrop, &error);
        ASSERT_FALSE(mosaic.isNull()) << error.toStdString();
        ASSERT_TRUE(mosaic.save(dir.filePath(QString::fromLatin1(m.name)), "PNG"));
        images << QString::fromLatin1(m.name);
    }

    const ProcessResult r = facescan(QStringList{QStringLiteral("detect"), QStringLiteral("--features")} + images,
                                     dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QString error;
    const QList<QJsonObject> output = parseLines(r.out.toUtf8(), &error);
    ASSERT_EQ(output.size(), images.size()) << error.toStdString() << r.out.toStdString();

    const QString writeTo = qEnvironmentVariable("FACELIB_GOLDEN_WRITE");
    if (!writeTo.isEmpty()) {
        QFile out(writeTo);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << writeTo.toStdString();
        ASSERT_EQ(out.write(r.out.toUtf8()), r.out.toUtf8().size());
        return;
    }
    QFile file(QStringLiteral(GOLDEN_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << GOLDEN_FILE;
    const QList<QJsonObject> golden = parseLines(file.readAll(), &error);
    ASSERT_EQ(golden.size(), output.size()) << error.toStdString();
    for (int i = 0; i < golden.size(); ++i)
        EXPECT_TRUE(sameValue(output[i], golden[i])) << "printed:   " << compact(output[i]).toStdString()
                                                     << "\ncommitted: " << compact(golden[i]).toStdString();
}

// The comparison itself: spacing, key order and float printing are free;
// a changed number, field or list length is not.
TEST(GoldenDetect, LinesCompareAsParsedJsonWithFloatNumbers)
{
    const QByteArray committed =
        R"({"image": "a.png", "width": 512, "height": 512, "faces": [[168, 64, 276, 173]], )"
        R"("eyes": [[203, 104, 245, 105]], "norms": [[889.554932, 877.773315]]})";
    struct Case {
        const char* printed;
        bool same;
    };
    const Case cases[] = {
        {R"({"image":"a.png","width":512,"height":512,"faces":[[168,64,276,173]],)"
         R"("eyes":[[203,104,245,105]],"norms":[[889.554931640625,877.7733154296875]]})", true},
        {R"({"norms": [[889.554932, 877.773315]], "eyes": [[203, 104, 245, 105]], "faces": [[168, 64, 276, 173]], )"
         R"("height": 512, "width": 512, "image": "a.png"})", true},
        // One float step off in a norm.
        {R"({"image": "a.png", "width": 512, "height": 512, "faces": [[168, 64, 276, 173]], )"
         R"("eyes": [[203, 104, 245, 105]], "norms": [[889.554993, 877.773315]]})", false},
        {R"({"image": "a.png", "width": 512, "height": 512, "faces": [[168, 64, 276, 174]], )"
         R"("eyes": [[203, 104, 245, 105]], "norms": [[889.554932, 877.773315]]})", false},
        {R"({"image": "a.png", "width": 512, "height": 512, "faces": [[168, 64, 276, 173]], )"
         R"("eyes": [null], "norms": [[889.554932, 877.773315]]})", false},
        {R"({"image": "a.png", "width": 512, "height": 512, "faces": [[168, 64, 276, 173]], )"
         R"("eyes": [[203, 104, 245, 105]]})", false},
        {R"({"image": "a.png", "width": 512, "height": 512, "faces": [[168, 64, 276, 173], [1, 2, 3, 4]], )"
         R"("eyes": [[203, 104, 245, 105]], "norms": [[889.554932, 877.773315]]})", false},
    };
    QString error;
    const QJsonObject expected = parseLines(committed, &error).value(0);
    for (const Case& c : cases) {
        const QList<QJsonObject> printed = parseLines(c.printed, &error);
        ASSERT_EQ(printed.size(), 1) << error.toStdString();
        EXPECT_EQ(sameValue(printed[0], expected), c.same) << c.printed;
    }
}

}  // namespace
