// facelib_eval: scores the tables on data that training never saw.
//   facelib_eval [--data data/fetched] [--labels data/labels]
//                [--detector DIR] [--brow DIR] [--model FILE] [--scenes N]
//                [--tune 1]   (the tuning split of the training faces)
// Without --detector/--brow/--model the engines' built-in tables are scored.
#include "common.h"
#include "engines.h"
#include "evaluate.h"

#include "ostrel/facerecognition.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace train;

namespace {

void drawBox(Image& im, int x1, int y1, int x2, int y2, uint8_t r, uint8_t g, uint8_t b)
{
    auto put = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= im.w || y >= im.h)
            return;
        uint8_t* p = im.row(y) + 3 * x;
        p[0] = r;
        p[1] = g;
        p[2] = b;
    };
    for (int x = x1; x <= x2; ++x) {
        put(x, y1);
        put(x, y2);
    }
    for (int y = y1; y <= y2; ++y) {
        put(x1, y);
        put(x2, y);
    }
}

// The scene with the teacher's boxes (green), the detections (red) and their eyes (yellow).
void drawDetections(const Scene& s, const DetectorTables* dt, const BrowTables* bt, const std::string& path)
{
    Image im = toRgb(s.img);
    for (const TruthFace& t : s.faces) {
        drawBox(im, static_cast<int>(t.x1), static_cast<int>(t.y1), static_cast<int>(t.x2) - 1,
                static_cast<int>(t.y2) - 1, 0, 255, 0);
        for (double e : {0.0, 1.0}) {
            const int x = static_cast<int>(e ? t.rx : t.lx), y = static_cast<int>(e ? t.ry : t.ly);
            drawBox(im, x - 1, y - 1, x + 1, y + 1, 0, 255, 0);
        }
    }
    for (const FaceRect& r : detectFaces(s.img, dt)) {
        drawBox(im, r.x1, r.y1, r.x2, r.y2, 255, 0, 0);
        EyePair e;
        if (locateEyes(s.img, r, bt, e)) {
            drawBox(im, e.leftX - 2, e.leftY - 2, e.leftX + 2, e.leftY + 2, 255, 255, 0);
            drawBox(im, e.rightX - 2, e.rightY - 2, e.rightX + 2, e.rightY + 2, 255, 255, 0);
        }
    }
    savePpm(path, im);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string data = "data/fetched", labels = "data/labels", detDir, browDir, modelFile;
    int scenes = 60;
    bool tune = false;   // score the training faces the brow and Model trainers keep apart
    std::string dump;   // folder for the first composites with their detections drawn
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
        else if (a == "--dump")
            dump = argv[i + 1];
        else if (a == "--tune")
            tune = std::string(argv[i + 1]) == "1";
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
    std::printf("held-out faces: %zu (never trained on); held-out face-free photos: %zu (+%zu)\n", held.size(),
                set.heldNegatives.size(), set.extraHeldNegatives.size());
    // The backgrounds of the composites and the face-free photos scored alone.
    const std::vector<Image>& backgrounds = tune ? set.tuneNegatives : set.heldNegatives;

    std::vector<const Face*> heldPtr;
    if (tune) {
        // Settings are chosen on these training faces, never on the held-out ones.
        for (const Face& f : set.faces)
            if (f.id % 7 == 3)
                heldPtr.push_back(&f);
        std::printf("tuning split: %zu training faces (id %% 7 == 3) and %zu face-free photos in place of the held-out ones\n",
                    heldPtr.size(), backgrounds.size());
    } else {
        for (const Face& f : held)
            heldPtr.push_back(&f);
    }

    // Frontal faces in composites, with their eyes.
    Rng rng(777);
    DetectionScore frontal, tilted, empty;
    size_t next = 0;
    for (int i = 0; i < scenes; ++i) {
        std::vector<const Face*> fs;
        const int k = 1 + rng.below(3);
        for (int j = 0; j < k; ++j)
            fs.push_back(heldPtr[next++ % heldPtr.size()]);
        const Scene s = makeComposite(backgrounds[i % backgrounds.size()], fs, rng, 0.0);
        const DetectionScore sc = scoreScene(s, dtp, btp, true);
        frontal.add(sc);
        if (!dump.empty() && (i < 6 || sc.falseDetections > 0))
            drawDetections(s, dtp, btp, dump + "/scene" + std::to_string(i) + ".ppm");
    }
    std::printf("%s\n", frontal.text("frontal composites (1 to 3 faces of mixed sizes)").c_str());
    // One face per photo, by size (box width in the 1280-pixel frame).
    DetectionScore bySize[3];
    for (int i = 0; i < scenes; ++i) {
        const Scene s = makeComposite(backgrounds[(i + 3) % backgrounds.size()],
                                      {heldPtr[next++ % heldPtr.size()]}, rng, 0.0);
        if (s.faces.empty())
            continue;
        const double w = s.faces[0].x2 - s.faces[0].x1;
        bySize[w < 110 ? 0 : w < 180 ? 1 : 2].add(scoreScene(s, dtp, btp, true));
    }
    DetectionScore single;
    const char* names[3] = {"single face, box 70-110 px", "single face, box 110-180 px", "single face, box 180-300 px"};
    for (int k = 0; k < 3; ++k) {
        std::printf("%s\n", bySize[k].text(names[k]).c_str());
        single.add(bySize[k]);
    }
    std::printf("%s\n", single.text("single-face composites, all sizes").c_str());
    for (int i = 0; i < scenes / 2; ++i) {
        std::vector<const Face*> fs;
        for (int j = 0; j < 2; ++j)
            fs.push_back(heldPtr[next++ % heldPtr.size()]);
        const Scene s = makeComposite(backgrounds[i % backgrounds.size()], fs, rng, (i % 2) ? 45.0 : -45.0);
        tilted.add(scoreScene(s, dtp, btp, false));
    }
    std::printf("%s\n", tilted.text("tilted (+-45 degrees) composites").c_str());
    // The face-free photos alone, as they are and turned.
    auto faceFree = [&](const std::vector<Image>& photos, DetectionScore& score, const std::string& tag) {
        for (const Image& photo : photos) {
            Image v[4] = {photo, flipImage(photo), rotate90(photo), rotate90(rotate90(photo))};
            for (const Image& im : v) {
                Scene s;
                const double k = 1280.0 / std::max(im.w, im.h);
                s.img = resizeBilinear(toRgb(im), static_cast<int>(im.w * k) & ~3, static_cast<int>(im.h * k));
                const DetectionScore a = scoreScene(s, dtp, btp, false);
                score.add(a);
                if (!dump.empty() && a.falseDetections > 0)
                    drawDetections(s, dtp, btp, dump + "/" + tag + std::to_string(score.images) + ".ppm");
                s.img = toRgb(im);
                score.add(scoreScene(s, dtp, btp, false));
            }
        }
    };
    faceFree(backgrounds, empty, "fp");
    std::printf("%s\n", empty.text("face-free photos alone").c_str());
    if (!tune) {
        // Photos added to the held-out ones later, reported apart so that the line above stays comparable.
        DetectionScore more, moreScenes;
        faceFree(set.extraHeldNegatives, more, "fpmore");
        std::printf("%s\n", more.text("more held-out face-free photos alone").c_str());
        Rng mrng(778);
        for (int i = 0; i < scenes && !set.extraHeldNegatives.empty(); ++i) {
            std::vector<const Face*> fs;
            for (int j = 1 + mrng.below(3); j > 0; --j)
                fs.push_back(heldPtr[next++ % heldPtr.size()]);
            moreScenes.add(scoreScene(makeComposite(set.extraHeldNegatives[i % set.extraHeldNegatives.size()], fs, mrng, 0.0),
                                      dtp, btp, true));
        }
        std::printf("%s\n", moreScenes.text("frontal composites on the more held-out photos").c_str());
    }

    // The hand-checked real photos.
    DetectionScore real;
    for (const Scene& s : realPhotos(data, labels))
        real.add(scoreScene(s, dtp, btp, true));
    std::printf("%s\n", real.text("real photos (hand-checked boxes)").c_str());

    // Held-out video frames (the last fifth of each video): every fourth kept
    // label. With --tune 1, the fourth fifth, which facelib_train --tune 1
    // leaves out of Model, in their place.
    std::vector<VideoFrame> heldFrames;
    for (const VideoFrame& v : loadVideoFrames(labels))
        if (tune ? v.tuning : v.held)
            heldFrames.push_back(v);
    if (!heldFrames.empty()) {
        DetectionScore video, close, closeCrops;
        Rng crng(4711);
        for (size_t i = 0; i < heldFrames.size(); i += 4) {
            Image im;
            if (!loadVideoImage(data, heldFrames[i], im))
                continue;
            Scene s;
            s.img = im;
            s.faces.push_back(truthFromFrame(heldFrames[i]));
            video.add(scoreScene(s, dtp, btp, true));
            // Close-ups: the same faces filling 60 to 90% of the picture's shorter side.
            if (i % 8 == 0) {
                const Scene c = closeUp(im, s.faces[0], crng.uniform(0.6, 0.9), crng);
                close.add(scoreScene(c, dtp, btp, true));
                if (!dump.empty() && i % 64 == 0)
                    drawDetections(c, dtp, btp, dump + "/closeup" + std::to_string(i) + ".ppm");
            }
            if (!dump.empty() && i % 48 == 0)
                drawDetections(s, dtp, btp, dump + "/video" + std::to_string(i) + ".ppm");
        }
        std::printf("%s\n", video.text("held-out video frames (dlib's boxes)").c_str());
        std::printf("%s\n", close.text("close-ups of held-out video frames (face 60-90% of the shorter side)").c_str());
        // The held-out colour crops enlarged until they fill the picture.
        for (const Face* f : heldPtr) {
            if (!f->colour)
                continue;
            const TruthFace t = truthFromEyes(f->lx, f->ly, f->rx, f->ry);
            closeCrops.add(scoreScene(closeUp(f->img, t, crng.uniform(0.6, 0.9), crng), dtp, btp, true));
        }
        std::printf("%s\n", closeCrops.text("close-ups of held-out face crops (60-90%)").c_str());
        std::vector<const Face*> others(heldPtr.begin(), heldPtr.end());
        std::printf("%s\n", scoreVideoSimilarity(heldFrames, data, others, model, 97)
                                 .text("Model on held-out video frames (frame vs 5-frame clusters of another part)")
                                 .c_str());
    } else {
        std::printf("no video frame labels (data/labels/video_frames.txt)\n");
    }

    std::vector<const Face*> trainPtr;
    for (size_t i = 0; i < set.faces.size(); i += 4)
        trainPtr.push_back(&set.faces[i]);
    std::printf("%s\n", scoreSimilarity(heldPtr, model, 99).text("Model on held-out faces").c_str());
    std::printf("%s\n", scoreSimilarity(trainPtr, model, 98).text("Model on training faces").c_str());
    return 0;
}
