// Rendering of augmented face samples: a labelled face is placed, jittered and
// relit, sampled as the detector's working and level images would sample it,
// and passed through the skin gate.
#ifndef FACELIB_TOOLS_TRAIN_RENDER_H
#define FACELIB_TOOLS_TRAIN_RENDER_H

#include "common.h"

namespace train {

// Photometric variation of one sample.
struct Look {
    double gain[3] = {1, 1, 1};   // colour cast and contrast
    double offset = 0;            // brightness
    double gamma = 1;
    double noise = 0;             // standard deviation
    double blur = 1;              // footprint factor of the sampling
    bool tint = false;            // grey sources: give them a skin colour
    double tintR = 1.0, tintG = 0.82, tintB = 0.68;
};
Look randomLook(Rng& rng, bool colourSource);

// Samples the face so that, in the output raster of size outW x outH, its eyes
// land at (elx, ely) and (erx, ery) (continuous coordinates). Each output
// pixel stands for a footprint of `footprint` output pixels' worth of the
// source (area-averaged), then the look is applied. Returns RGB.
Image renderAligned(const Face& f, int outW, int outH, double elx, double ely, double erx, double ery,
                    const Look& look, Rng& rng, bool mirror);

// A 20 x 20 detector window of the face (gated grey, as the level image holds
// it). roll is the in-plane turn (degrees, positive turns the face
// counter-clockwise on screen); jitter adds random shift (up to shiftJitter
// window pixels each way), scale (a factor within exp(-scaleJitter) to
// exp(largerJitter): the face smaller or larger than the window) and roll.
void renderDetectorWindow(const Face& f, Rng& rng, double roll, double eyeDist, bool jitter, uint8_t* win20,
                          double scaleJitter, double largerJitter, double shiftJitter);

}  // namespace train

#endif
