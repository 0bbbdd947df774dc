// The real engines driven as the face library drives them, with tables taken
// from files (or the built-in ones), for re-validating trained tables through
// the real scan and for the evaluation program.
#ifndef FACELIB_TOOLS_TRAIN_ENGINES_H
#define FACELIB_TOOLS_TRAIN_ENGINES_H

#include "common.h"

#include "ostrel/component.h"
#include "ostrel/eyelocator.h"
#include "ostrel/facedetection.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace train {

struct DetectorTables {
    std::unique_ptr<FD_Model0> m0;
    std::unique_ptr<FD_Model45> m45;
    std::unique_ptr<FD_AddModel0> a0;
    std::unique_ptr<FD_AddModel45> a45;
};
// Reads model0.bin, model45.bin, AddModel_0.bin, AddModel_45.bin of a folder.
bool loadDetectorTables(const std::string& dir, DetectorTables& t);

struct BrowTables {
    std::vector<int16_t> values;
    std::vector<int32_t> positions, base, margin;
    EyeLocatorBrowTables view;
};
bool loadBrowTables(const std::string& dir, BrowTables& t);

// Faces of an RGB image (width cut to a multiple of 4), inclusive corners in
// the image's pixels. tables == nullptr: the built-in tables.
std::vector<FaceRect> detectFaces(const Image& rgb, const DetectorTables* tables);

// What the scan did near one face, seen through the scan's hooks: for every
// scanned level, how many windows whose box `near` accepts were visited, got a
// view from the selector (not masked by the skin gate), passed the cascade and
// passed the verifiers (the candidates the merge gets); and the faces.
struct ScanTrace {
    struct Level {
        int size = 0, sw = 0, sh = 0, step = 0;
        int visited = 0, viewed = 0, cascade = 0, accepted = 0;
        int lastRow = -1;   // the last level row visited
    };
    std::vector<Level> levels;
    std::vector<FaceRect> faces;
};
ScanTrace traceDetection(const Image& rgb, const DetectorTables* tables,
                         const std::function<bool(const FaceRect&)>& near);

// Eyes of one detected face, passed as the face library passes it
// ({x1, y1, x2 + 1, y2 + 1}). False when no eye pair is found.
bool locateEyes(const Image& rgb, const FaceRect& face, const BrowTables* tables, EyePair& eyes);

}  // namespace train

#endif
