// The results of the engines are the same bytes on every target (integer
// engines, fixed summation orders, no FMA contraction). This test holds the
// built facescan to the `detect --features` lines committed in
// golden/detect_features.jsonl, written by the native build
// (scripts/update-golden.sh), and runs on every build, native and arm64.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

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

TEST(GoldenDetect, FeaturesOfTheSamplePhotosEqualTheCommittedLines)
{
    QFile file(QStringLiteral(GOLDEN_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << GOLDEN_FILE;
    QString error;
    const QList<QJsonObject> golden = parseLines(file.readAll(), &error);
    ASSERT_FALSE(golden.isEmpty()) << error.toStdString();

    QStringList photos;
    for (const QJsonObject& line : golden)
        photos << line.value(QStringLiteral("image")).toString();
    const QDir folder(photoFolder());
    for (const QString& photo : photos) {
        if (folder.exists(photo))
            continue;
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "sample photo missing: " << folder.filePath(photo).toStdString();
        GTEST_SKIP() << "sample photos missing (test.sh unpacks them): " << folder.filePath(photo).toStdString();
    }

    // Names relative to the photo folder, as the committed lines have them.
    const ProcessResult r = facescan(QStringList{QStringLiteral("detect"), QStringLiteral("--features")} + photos,
                                     folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QJsonObject> output = parseLines(r.out.toUtf8(), &error);
    ASSERT_EQ(output.size(), golden.size()) << error.toStdString() << r.out.toStdString();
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
