// facelib_eval: scores the tables on data that training never saw.
//   facelib_eval [--data data/fetched] [--labels data/labels]
//                [--detector DIR] [--brow DIR] [--model FILE] [--scenes N]
// Without --detector/--brow/--model the engines' built-in tables are scored.
#include "common.h"
#include "engines.h"
#include "evaluate.h"

#include "ostrel/facerecognition.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace train;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string data = "data/fetched", labels = "data/labels", detDir, browDir, modelFile;
    int scenes = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--data")
            data = argv[i + 1];
        else if (a == "--labels")
            labels = argv[i + 1];
        else if (a == "--detector")
            detDir = argv[i + 1];
        else if (a == "--brow")
            browDir = argv[i + 1];
        else if (a == "--model")
            modelFile = argv[i + 1];
        else if (a == "--scenes")
            scenes = std::stoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    DataSet set;
    std::vector<Face> held;
    std::string error;
    if (!loadDataSet(data, labels, 5, set, held, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    DetectorTables dt;
    BrowTables bt;
    std::vector<uint8_t> modelBytes;
    if (!detDir.empty() && !loadDetectorTables(detDir, dt)) {
        std::fprintf(stderr, "cannot read detector tables in %s\n", detDir.c_str());
        return 1;
    }
    if (!browDir.empty() && !loadBrowTables(browDir, bt)) {
        std::fprintf(stderr, "cannot read brow tables in %s\n", browDir.c_str());
        return 1;
    }
    if (!modelFile.empty() && (!readFile(modelFile, modelBytes) || modelBytes.size() != 560 * 2080 * 2)) {
        std::fprintf(stderr, "cannot read %s\n", modelFile.c_str());
        return 1;
    }
    const DetectorTables* dtp = detDir.empty() ? nullptr : &dt;
    const BrowTables* btp = browDir.empty() ? nullptr : &bt;
    const int16_t* model = modelFile.empty() ? &Model[0][0] : reinterpret_cast<const int16_t*>(modelBytes.data());
    std::printf("held-out faces: %zu (never trained on); held-out face-free photos: %zu\n", held.size(),
                set.heldNegatives.size());

    std::vector<const Face*> heldPtr;
    for (const Face& f : held)
        heldPtr.push_back(&f);

    // Frontal faces in composites, with their eyes.
    Rng rng(777);
    DetectionScore frontal, tilted, empty;
    size_t next = 0;
    for (int i = 0; i < scenes; ++i) {
        std::vector<const Face*> fs;
        const int k = 1 + rng.below(3);
        for (int j = 0; j < k; ++j)
            fs.push_back(heldPtr[next++ % heldPtr.size()]);
        const Scene s = makeComposite(set.heldNegatives[i % set.heldNegatives.size()], fs, rng, 0.0);
        frontal.add(scoreScene(s, dtp, btp, true));
    }
    std::printf("%s\n", frontal.text("frontal composites").c_str());
    for (int i = 0; i < scenes / 2; ++i) {
        std::vector<const Face*> fs;
        for (int j = 0; j < 2; ++j)
            fs.push_back(heldPtr[next++ % heldPtr.size()]);
        const Scene s = makeComposite(set.heldNegatives[i % set.heldNegatives.size()], fs, rng, (i % 2) ? 45.0 : -45.0);
        tilted.add(scoreScene(s, dtp, btp, false));
    }
    std::printf("%s\n", tilted.text("tilted (+-45 degrees) composites").c_str());
    // The face-free photos alone, as they are and turned.
    for (const Image& photo : set.heldNegatives) {
        Image v[4] = {photo, flipImage(photo), rotate90(photo), rotate90(rotate90(photo))};
        for (const Image& im : v) {
            Scene s;
            const double k = 1280.0 / std::max(im.w, im.h);
            s.img = resizeBilinear(toRgb(im), static_cast<int>(im.w * k) & ~3, static_cast<int>(im.h * k));
            empty.add(scoreScene(s, dtp, btp, false));
            s.img = toRgb(im);
            empty.add(scoreScene(s, dtp, btp, false));
        }
    }
    std::printf("%s\n", empty.text("face-free photos alone").c_str());

    std::vector<const Face*> trainPtr;
    for (size_t i = 0; i < set.faces.size(); i += 4)
        trainPtr.push_back(&set.faces[i]);
    std::printf("%s\n", scoreSimilarity(heldPtr, model, 99).text("Model on held-out faces").c_str());
    std::printf("%s\n", scoreSimilarity(trainPtr, model, 98).text("Model on training faces").c_str());
    return 0;
}
