// facelib_train: regenerates the engines' built-in tables from the fetched
// data (scripts/fetch-training-data.sh) and the committed labels.
//   facelib_train [--data data/fetched] [--labels data/labels] [--out DIR]
//                 [--only detector|brow|model] [--tune 1] [--near-face 0|1]
//                 [--model-recipe frames=N,share=X,...]   (model.h, ModelOptions)
//                 [--centred-labels 1] [--brow-labels centred|raw] [--brow-detector DIR] [--brow-video 0|1]
//                 [--brow-shift-y F] [--brow-band SHARE] [--brow-band-min F] [--brow-band-from STAGE]
//                 [--brow-stage-loss F]
//                 [--verifier-margin N] [--near-share X] [--stage-negatives N] [--verifier-negatives N]
//                 [--blurred-negatives 1] [--near-from STAGE] [--renders N] [--video-renders N]
//                 [--stage-miss X] [--verifier-miss X] [--scale-jitter X] [--larger-jitter X] [--shift-jitter PX] [--tilted-shipped 0|1]
//                 [--near-large F] [--detector-seed N]
//                 (the options from --verifier-margin on change the detector's settings, to compare them)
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
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using DetectorSetter = void (*)(train::DetectorOptions&, double);

// The detector options that change one setting of the recipe, for comparing settings.
DetectorSetter detectorSetter(const char* flag)
{
    static const std::pair<const char*, DetectorSetter> setters[] = {
        {"--verifier-margin", [](train::DetectorOptions& o, double v) { o.verifierMargin = static_cast<int32_t>(v); }},
        {"--near-share", [](train::DetectorOptions& o, double v) { o.nearShare = v; }},
        {"--stage-negatives", [](train::DetectorOptions& o, double v) { o.negativesPerStage = static_cast<int>(v); }},
        {"--verifier-negatives", [](train::DetectorOptions& o, double v) { o.verifierNegatives = static_cast<size_t>(v); }},
        {"--near-from", [](train::DetectorOptions& o, double v) { o.nearFromStage = static_cast<int>(v); }},
        {"--renders", [](train::DetectorOptions& o, double v) { o.rendersPerFace = static_cast<int>(v); }},
        {"--video-renders", [](train::DetectorOptions& o, double v) { o.rendersPerVideoFace = static_cast<int>(v); }},
        {"--stage-miss", [](train::DetectorOptions& o, double v) { o.stageMiss = v; }},
        {"--verifier-miss", [](train::DetectorOptions& o, double v) { o.verifierMiss = v; }},
        {"--near-large", [](train::DetectorOptions& o, double v) { o.nearLarge = v; }},
        {"--detector-seed", [](train::DetectorOptions& o, double v) { o.seed = static_cast<uint32_t>(v); }},
        {"--scale-jitter", [](train::DetectorOptions& o, double v) { o.scaleJitter = v; }},
        {"--larger-jitter", [](train::DetectorOptions& o, double v) { o.largerJitter = v; }},
        {"--shift-jitter", [](train::DetectorOptions& o, double v) { o.shiftJitter = v; }},
        {"--tilted-shipped", [](train::DetectorOptions& o, double v) { o.tiltedAsShipped = v > 0; }},
    };
    for (const auto& s : setters)
        if (!std::strcmp(flag, s.first))
            return s.second;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string data = "data/fetched", labels = "data/labels", out, only;
    // The crops' eye labels at the points the teacher marked (see loadDataSet):
    // for the detector and Model with --centred-labels 1 (their tables were
    // trained on the labels as read), for the brow cascade unless --brow-labels raw.
    bool centred = false, browCentred = true;
    train::BrowOptions browOpt;
    bool nearFace = true;   // the detector's near-face recipe (shipped); --near-face 0: the first recipe
    bool tune = false;   // leave the tuning split (id % 7 == 3) out of Model, for facelib_eval --tune 1
    train::ModelOptions modelOptions;
    std::string error;
    bool blurred = false;
    // Detector settings given on the command line, applied in order over the
    // chosen recipe once all options are read (a negative value keeps the recipe's own).
    std::vector<std::pair<DetectorSetter, double>> detectorSettings;
    if (!train::optionsHaveValues(argc, argv))
        return 2;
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
        else if (!std::strcmp(argv[i], "--centred-labels"))
            centred = !std::strcmp(argv[i + 1], "1");
        else if (!std::strcmp(argv[i], "--brow-labels"))
            browCentred = !std::strcmp(argv[i + 1], "centred");
        else if (!std::strcmp(argv[i], "--brow-detector"))
            browOpt.detectorDir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--brow-shift-y"))
            browOpt.shiftY = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--brow-band"))
            browOpt.bandShare = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--brow-band-min"))
            browOpt.bandMin = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--brow-stage-loss"))
            browOpt.stageLoss = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--brow-band-from"))
            browOpt.bandFrom = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--brow-video"))
            browOpt.videoPositives = !std::strcmp(argv[i + 1], "1");
        else if (const DetectorSetter setter = detectorSetter(argv[i]))
            detectorSettings.emplace_back(setter, std::atof(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--blurred-negatives"))
            blurred = !std::strcmp(argv[i + 1], "1");
        else if (!std::strcmp(argv[i], "--tune"))
            tune = !std::strcmp(argv[i + 1], "1");
        else if (!std::strcmp(argv[i], "--model-recipe")) {
            if (!modelOptions.parse(argv[i + 1], error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 2;
            }
        }
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // The output folder is made first, so that a bad path fails before the training, not after it.
    std::error_code dirError;
    if (!out.empty() && !std::filesystem::create_directories(out, dirError) && dirError) {
        std::fprintf(stderr, "cannot create %s: %s\n", out.c_str(), dirError.message().c_str());
        return 1;
    }
    train::DataSet set;
    std::vector<train::Face> held;
    // Every fifth face is held out for evaluation and never trained on.
    if (!train::loadDataSet(data, labels, 5, set, held, error, centred)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The videos' training frames: 60 per video for the detector and the brow
    // cascade; Model reads its own (ModelOptions::framesPerPerson per person).
    if (!train::loadVideoSet(data, labels, 60, set.video, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "video: %zu frames for the detector\n", set.video.frames.size());
    std::fprintf(stderr, "faces: %zu for training, %zu held out; negatives: %zu (+%zu for the detector only, +%zu held out)\n",
                 set.faces.size(), held.size(), set.negatives.size(), set.detectorNegatives.size(),
                 set.heldNegatives.size());
    bool ok = true;
    if (only.empty() || only == "detector") {
        std::string log;
        const std::string dir = out.empty() ? "engines/facedetection/tables" : out;
        train::DetectorOptions opt = nearFace ? train::DetectorOptions::nearFaceRecipe() : train::DetectorOptions();
        for (const auto& setting : detectorSettings)
            if (setting.second >= 0)
                setting.first(opt, setting.second);
        opt.blurredPhotos = opt.blurredPhotos || blurred;
        ok = train::trainDetector(set, opt, dir, log) && ok;
        std::fprintf(stderr, "%s", log.c_str());
    }
    if (only.empty() || only == "brow") {
        std::string log;
        const std::string dir = out.empty() ? "engines/eyelocator/tables" : out;
        browOpt.tune = tune;
        train::DataSet browSet;
        if (browCentred != centred) {
            std::vector<train::Face> unused;
            if (!train::loadDataSet(data, labels, 5, browSet, unused, error, browCentred)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            browSet.video = set.video;
        }
        ok = train::trainBrow(browCentred != centred ? browSet : set, 20261220u, dir, log, browOpt) && ok;
        std::fprintf(stderr, "%s", log.c_str());
    }
    if (only.empty() || only == "model") {
        std::string log;
        const std::string dir = out.empty() ? "engines/facerecognition/tables" : out;
        std::vector<train::Face> modelFaces;
        for (const train::Face& f : set.faces)
            if (!(tune && f.id % 7 == 3))
                modelFaces.push_back(f);
        const auto people =
            train::modelFrameLabels(train::loadVideoFrames(labels), modelOptions.framesPerPerson, tune);
        ok = train::trainModel(modelFaces, people, data, modelOptions, 20261221u, dir, log) && ok;
        std::fprintf(stderr, "%s", log.c_str());
    }
    return ok ? 0 : 1;
}
