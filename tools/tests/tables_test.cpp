// One end-to-end run of the shipped detector and eye locator tables on a
// held-out face placed into a face-free photo. The data come from the
// python3-skimage package (installed, or unpacked by test.sh); without them
// the test skips on a developer's machine and fails under CI. The tables'
// layouts are checked by each engine's own tests.
#include "common.h"
#include "engines.h"
#include "evaluate.h"

#include "ostrel/eyelocator.h"
#include "ostrel/facedetection.h"
#include "ostrel/facerecognition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool underCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// The same check from the Debian package python3-skimage alone (installed, or
// unpacked by test.sh): a held-out LFW face, enlarged, in a held-out face-free photo.
// The eye locator runs with the brow tables it embeds.
TEST(TrainedTables, HeldOutLfwFaceInFaceFreePhotoIsFoundWithItsEyes)
{
    // test.sh unpacks the package's data when the package is not installed.
    const char* unpacked = std::getenv("FACELIB_SKIMAGE_DATA");
    const std::string sk = unpacked ? unpacked : "/usr/lib/python3/dist-packages/skimage/data";
    std::vector<train::Image> lfw;
    train::Image coffee;
    if (!train::loadLfwSubset(sk + "/lfw_subset.npy", lfw) || !train::loadImage(sk + "/coffee.png", coffee)) {
        if (underCi())
            FAIL() << "lfw_subset.npy or coffee.png missing in " << sk << ": scripts/fetch-test-data.sh must provide them under CI";
        GTEST_SKIP() << "no lfw_subset.npy and coffee.png in " << sk << " (python3-skimage not installed, FACELIB_SKIMAGE_DATA not set)";
    }
    const std::string labels = std::string(FACELIB_SOURCE_DIR) + "/data/labels";
    // Face numbers follow the label files: the grid crops with eyes first, then the LFW faces with eyes.
    int id = 0;
    {
        std::ifstream crops(labels + "/facematch_crops.txt");
        std::string line;
        while (std::getline(crops, line)) {
            std::istringstream in(line);
            std::string idx;
            double v[8];
            if (line.empty() || line[0] == '#' || !(in >> idx >> v[0] >> v[1] >> v[2] >> v[3] >> v[4]))
                continue;
            id += v[4] >= 0;
        }
    }
    train::Face face;
    bool have = false;
    std::ifstream eyes(labels + "/lfw_eyes.txt");
    std::string line;
    while (!have && std::getline(eyes, line)) {
        std::istringstream in(line);
        int i;
        double lx, ly, rx, ry;
        if (line.empty() || line[0] == '#' || !(in >> i >> lx >> ly >> rx >> ry) || lx < 0)
            continue;
        if (id++ % 5 != 0)
            continue;   // trained on
        face.img = train::resizeBilinear(lfw[i], 100, 100);
        face.lx = (lx + 0.5) * 4;
        face.ly = (ly + 0.5) * 4;
        face.rx = (rx + 0.5) * 4;
        face.ry = (ry + 0.5) * 4;
        face.colour = false;
        have = true;
    }
    ASSERT_TRUE(have);
    train::BrowTables brow;
    ASSERT_TRUE(train::loadBrowTables(std::string(FACELIB_SOURCE_DIR) + "/engines/eyelocator/tables", brow));

    const double k = 1280.0 / std::max(coffee.w, coffee.h);
    const train::Image alone =
        train::resizeBilinear(train::toRgb(coffee), static_cast<int>(coffee.w * k) & ~3, static_cast<int>(coffee.h * k));
    EXPECT_TRUE(train::detectFaces(alone, nullptr).empty());
    int found = 0, withEyes = 0;
    train::Rng rng(777);
    for (int i = 0; i < 6; ++i) {
        const train::Scene s = train::makeComposite(coffee, {&face}, rng, 0.0);
        const train::DetectionScore r = train::scoreScene(s, nullptr, &brow, true);
        found += r.found;
        withEyes += r.eyesGood;
        EXPECT_EQ(r.falseDetections, 0) << i;
    }
    EXPECT_GE(found, 4);
    EXPECT_GE(withEyes, 2);
}

}  // namespace
