// The shipped detector tables on the training data set's held-out faces and
// face-free photos. The data come from scripts/fetch-training-data.sh, which
// CI does not run: the program is registered with CTest only when the data
// are fetched (re-run CMake after fetching), and skips when run without them.
#include "common.h"
#include "engines.h"
#include "evaluate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Data installed by scripts/fetch-training-data.sh (or, for the LFW crops and
// the photos, by the python3-skimage package itself).
std::string dataDir()
{
    const std::string fetched = std::string(FACELIB_SOURCE_DIR) + "/data/fetched";
    std::ifstream probe(fetched + "/human/screenshot-facematch.jpg");
    return probe ? fetched : std::string();
}

// The labelled data set, loaded once per test (skipped without the data).
class TrainedTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string data = dataDir();
        if (data.empty())
            GTEST_SKIP() << "training data not fetched (scripts/fetch-training-data.sh)";
        std::string error;
        ASSERT_TRUE(train::loadDataSet(data, std::string(FACELIB_SOURCE_DIR) + "/data/labels", 5, set, held, error))
            << error;
    }
    train::DataSet set;
    std::vector<train::Face> held;
};

TEST_F(TrainedTables, HeldOutFaceInFaceFreePhotoIsFound)
{
    ASSERT_FALSE(held.empty());
    ASSERT_FALSE(set.heldNegatives.empty());
    // A held-out colour face, large and frontal, in a held-out face-free photo.
    const train::Face* face = nullptr;
    for (const train::Face& f : held)
        if (f.colour) {
            face = &f;
            break;
        }
    ASSERT_NE(face, nullptr);
    train::Scene photo;
    const train::Image& bg = set.heldNegatives[0];
    const double k = 1280.0 / std::max(bg.w, bg.h);
    photo.img = train::resizeBilinear(train::toRgb(bg), static_cast<int>(bg.w * k) & ~3, static_cast<int>(bg.h * k));
    EXPECT_TRUE(train::detectFaces(photo.img, nullptr).empty());

    int found = 0;
    train::Rng rng(4242);
    for (int i = 0; i < 4; ++i) {
        const train::Scene s = train::makeComposite(bg, {face}, rng, 0.0);
        ASSERT_EQ(s.faces.size(), 1u);
        const train::DetectionScore r = train::scoreScene(s, nullptr, nullptr, false);
        found += r.found;
        EXPECT_EQ(r.falseDetections, 0) << i;
    }
    EXPECT_GE(found, 3);
}

// Settings are chosen on the tuning photos and judged on the held-out ones:
// none of them may reach a trainer, and each list gets its photos.
TEST_F(TrainedTables, FaceFreePhotoSplitsAreDisjoint)
{
    auto same = [](const train::Image& a, const train::Image& b) { return a.w == b.w && a.h == b.h && a.px == b.px; };
    const struct {
        const char* name;
        const std::vector<train::Image>& photos;
        size_t atLeast;
    } kept[] = {{"held out", set.heldNegatives, 10}, {"tuning", set.tuneNegatives, 8},
                {"more held out", set.extraHeldNegatives, 7}};
    for (const auto& k : kept) {
        EXPECT_GE(k.photos.size(), k.atLeast) << k.name;
        for (const train::Image& p : k.photos)
            for (const std::vector<train::Image>* trained : {&set.negatives, &set.detectorNegatives})
                for (const train::Image& t : *trained)
                    EXPECT_FALSE(same(p, t)) << k.name << " photo " << p.w << " x " << p.h << " is trained on";
    }
}

}  // namespace
