// The Model trainer's settings and its choice of video frames, without
// training: the recipe text, the frames spread over time, and that no
// held-out (or, when tuning, no tuning) frame is ever picked.
#include "model.h"
#include "video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ModelRecipe, ParsesKnownKeysAndRefusesTheRest)
{
    struct Case {
        const char* recipe;
        bool ok;
        int frames = 0, variants = 0, keep = 0, dims = 0;
        double share = 0, weight = 0, reg = 0, pca = 0;
        bool located = false;
    };
    const train::ModelOptions d;
    const Case cases[] = {
        {"", true, d.framesPerPerson, d.frameVariants, d.keep, d.pcaDims, d.realShare, d.personWeight, d.reg,
         d.videoPcaShare, false},
        {"frames=0,share=0.1,variants=2,located=1,weight=4,keep=300,reg=0.02,pca=0.08,dims=1000", true, 0, 2, 300, 1000,
         0.1, 4, 0.02, 0.08, true},
        {"frames=800", true, 800, d.frameVariants, d.keep, d.pcaDims, d.realShare, d.personWeight, d.reg,
         d.videoPcaShare, false},
        {"colour=1", false},
        {"frames", false},
        {"frames=many", false},
        {"share=1.5", false},
        {"keep=0", false},
        {"keep=561", false},
        {"dims=500", false},   // fewer components than kept directions
        {"variants=-1", false},
    };
    for (const Case& c : cases) {
        train::ModelOptions o;
        std::string error;
        ASSERT_EQ(o.parse(c.recipe, error), c.ok) << c.recipe << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.recipe;
            continue;
        }
        EXPECT_EQ(o.framesPerPerson, c.frames) << c.recipe;
        EXPECT_EQ(o.frameVariants, c.variants) << c.recipe;
        EXPECT_EQ(o.keep, c.keep) << c.recipe;
        EXPECT_EQ(o.pcaDims, c.dims) << c.recipe;
        EXPECT_DOUBLE_EQ(o.realShare, c.share) << c.recipe;
        EXPECT_DOUBLE_EQ(o.personWeight, c.weight) << c.recipe;
        EXPECT_DOUBLE_EQ(o.reg, c.reg) << c.recipe;
        EXPECT_DOUBLE_EQ(o.videoPcaShare, c.pca) << c.recipe;
        EXPECT_EQ(o.locatedEyes, c.located) << c.recipe;
    }
}

TEST(ModelRecipe, SpreadPositionsAreTheMiddlesOfEqualStretches)
{
    struct Case {
        size_t n;
        int count;
        std::vector<size_t> want;
    };
    const Case cases[] = {
        {10, 2, {2, 7}},
        {10, 3, {1, 5, 8}},
        {7, 1, {3}},
        {4, 0, {0, 1, 2, 3}},    // 0: all
        {4, 4, {0, 1, 2, 3}},
        {3, 5, {0, 1, 2}},       // more asked than there are: each once
        {0, 3, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(train::spreadPositions(c.n, c.count), c.want) << c.n << " " << c.count;
}

// The committed labels: Model's frames come from the training part of each
// video only, of the right person, in time order.
TEST(ModelRecipe, ModelFramesLeaveTheHeldOutAndTuningFramesOut)
{
    const std::vector<train::VideoFrame> all = train::loadVideoFrames(std::string(FACELIB_SOURCE_DIR) + "/data/labels");
    ASSERT_GT(all.size(), 3000u);
    for (const bool tune : {false, true})
        for (const int perPerson : {0, 400}) {
            const auto people = train::modelFrameLabels(all, perPerson, tune);
            for (int p = 0; p < 2; ++p) {
                if (perPerson > 0) {
                    EXPECT_EQ(people[p].size(), static_cast<size_t>(perPerson));
                } else {
                    EXPECT_GT(people[p].size(), 400u);
                }
                for (size_t i = 0; i < people[p].size(); ++i) {
                    const train::VideoFrame& v = people[p][i];
                    EXPECT_EQ(v.person, p);
                    EXPECT_FALSE(v.held) << v.video << " " << v.frame;
                    EXPECT_FALSE(tune && v.tuning) << v.video << " " << v.frame;
                    if (i > 0 && v.video == people[p][i - 1].video) {
                        EXPECT_GT(v.frame, people[p][i - 1].frame);
                    }
                }
            }
            // Without tuning, the frames reach into the fourth fifth.
            bool tuningFrame = false;
            for (const train::VideoFrame& v : people[0])
                tuningFrame = tuningFrame || v.tuning;
            EXPECT_EQ(tuningFrame, !tune);
        }
}

}  // namespace
