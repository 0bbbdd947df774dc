// facelib_train: regenerates the engines' built-in tables from the fetched
// data (scripts/fetch-training-data.sh) and the committed labels.
//   facelib_train [--data data/fetched] [--labels data/labels] [--out DIR]
//                 [--only detector|brow|model] [--tune 1] [--near-face 1]
//                 [--verifier-margin N] [--near-share X] [--stage-negatives N] [--verifier-negatives N]
//                 [--blurred-negatives 1]
//                 (the last five change the detector recipe's settings, to compare them)
// Without --out the tables are written next to the engines' sources.
#include "common.h"
#include "brow.h"
#include "detector.h"
#include "model.h"
#include "video.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string data = "data/fetched", labels = "data/labels", out, only;
    bool nearFace = false;   // the detector's near-face recipe in place of the shipped one
    bool tune = false;
    bool blurred = false;
    double margin = -1, nearShare = -1, stageNegatives = -1, verifierNegatives = -1;   // < 0: the recipe's own   // leave the tuning split (id % 7 == 3) out of Model, for facelib_eval --tune 1
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--data"))
            data = argv[i + 1];
        else if (!std::strcmp(argv[i], "--labels"))
            labels = argv[i + 1];
        else if (!std::strcmp(argv[i], "--out"))
            out = argv[i + 1];
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
        else if (!std::strcmp(argv[i], "--near-face"))
            nearFace = !std::strcmp(argv[i + 1], "1");
        else if (!std::strcmp(argv[i], "--verifier-margin"))
            margin = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--near-share"))
            nearShare = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--stage-negatives"))
            stageNegatives = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--verifier-negatives"))
            verifierNegatives = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--blurred-negatives"))
            blurred = !std::strcmp(argv[i + 1], "1");
        else if (!std::strcmp(argv[i], "--tune"))
            tune = !std::strcmp(argv[i + 1], "1");
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    train::DataSet set;
    std::vector<train::Face> held;
    std::string error;
    // Every fifth face is held out for evaluation and never trained on.
    if (!train::loadDataSet(data, labels, 5, set, held, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The videos' training frames: 60 per video for the detector and the brow
    // cascade, 400 per person for Model.
    if (!train::loadVideoSet(data, labels, 60, 400, tune, set.video, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "video: %zu frames for the detector, %zu + %zu for Model\n", set.video.frames.size(),
                 set.video.personFrames[0].size(), set.video.personFrames[1].size());
    std::fprintf(stderr, "faces: %zu for training, %zu held out; negatives: %zu (+%zu for the detector only, +%zu held out)\n",
                 set.faces.size(), held.size(), set.negatives.size(), set.detectorNegatives.size(),
                 set.heldNegatives.size());
    bool ok = true;
    if (only.empty() || only == "detector") {
        std::string log;
        const std::string dir = out.empty() ? "engines/facedetection/tables" : out;
        train::DetectorOptions opt = nearFace ? train::DetectorOptions::nearFaceRecipe() : train::DetectorOptions();
        if (margin >= 0)
            opt.verifierMargin = static_cast<int32_t>(margin);
        if (nearShare >= 0)
            opt.nearShare = nearShare;
        if (stageNegatives >= 0)
            opt.negativesPerStage = static_cast<int>(stageNegatives);
        if (verifierNegatives >= 0)
            opt.verifierNegatives = static_cast<size_t>(verifierNegatives);
        opt.blurredPhotos = opt.blurredPhotos || blurred;
        ok = train::trainDetector(set, opt, dir, log) && ok;
        std::fprintf(stderr, "%s", log.c_str());
    }
    if (only.empty() || only == "brow") {
        std::string log;
        const std::string dir = out.empty() ? "engines/eyelocator/tables" : out;
        ok = train::trainBrow(set, 20261220u, dir, log) && ok;
        std::fprintf(stderr, "%s", log.c_str());
    }
    if (only.empty() || only == "model") {
        std::string log;
        const std::string dir = out.empty() ? "engines/facerecognition/tables" : out;
        train::DataSet modelSet = set;
        if (tune) {
            modelSet.faces.clear();
            for (const train::Face& f : set.faces)
                if (f.id % 7 != 3)
                    modelSet.faces.push_back(f);
        }
        ok = train::trainModel(modelSet, 20261221u, dir, log) && ok;
        std::fprintf(stderr, "%s", log.c_str());
    }
    return ok ? 0 : 1;
}
