/*
 * Loads the training pictures and labels, and repeats in plain integer code the image steps that
 * the trainers need. loadDataSet reads the label tables with readLines, cuts or loads the pictures
 * and sorts them into training and held-out sets. For the detector, workingImage makes a gated
 * grey picture, levelImage shrinks it so that one face size becomes 20 pixels, and windowCodes
 * turns a 20 x 20 window into LBP codes. For the stump verifiers, verifierNorm must run before
 * haarValue, because it fills the integral image that haarValue reads. The random generator and
 * the image and file helpers serve these steps and the trainers.
 */
#include "common.h"

#include <QImage>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace train {

// ---- random numbers ------------------------------------------------------

Rng::Rng(uint32_t seed)
{
    // The MT19937 seeding recurrence: each state word depends on the one before it, so the seed
    // alone fixes the whole sequence, and with it a training run that draws in the same order.
    mt_[0] = seed;
    for (int i = 1; i < 624; ++i)
        mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<uint32_t>(i);
    // Marks the state as used up, so the first next() generates a block before it returns
    // anything.
    index_ = 624;
}

uint32_t Rng::next()
{
    if (index_ >= 624) {
        // Renews the 624 words in place. Later words read ones renewed earlier in this same loop
        // through the wrapped indices, so the loop must run upwards and can't be split into
        // parallel parts.
        for (int i = 0; i < 624; ++i) {
            const uint32_t y = (mt_[i] & 0x80000000u) | (mt_[(i + 1) % 624] & 0x7fffffffu);
            mt_[i] = mt_[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
        }
        index_ = 0;
    }
    // Tempering changes only the returned value; the stored state word stays as it was for the
    // next renewal.
    uint32_t y = mt_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// Divides by 2^32, so the result can be 0 but never 1; below() relies on this to stay under n.
double Rng::uniform() { return next() * (1.0 / 4294967296.0); }
double Rng::uniform(double a, double b) { return a + (b - a) * uniform(); }
// Gives 0 to n - 1 for a positive n, and uses one draw. With n = 10, a draw of 0.97 gives 9.
int Rng::below(int n) { return static_cast<int>(uniform() * n); }
// Box-Muller transform: two uniform draws make one normal value with mean 0 and deviation 1. Each
// call uses exactly two draws, so adding or removing a call shifts every later value of the same
// generator.
double Rng::normal()
{
    double u = uniform();
    // Keeps the logarithm finite when the draw is 0; it also limits results to about 7.4
    // deviations.
    if (u < 1e-12)
        u = 1e-12;
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
}

// ---- images ----------------------------------------------------------------

bool loadImage(const std::string& path, Image& out)
{
    QImage q(QString::fromStdString(path));
    if (q.isNull())
        return false;
    q = q.convertToFormat(QImage::Format_RGB888);
    out.w = q.width();
    out.h = q.height();
    out.channels = 3;
    out.px.resize(static_cast<size_t>(out.w) * out.h * 3);
    // Copied row by row because QImage pads its scan lines to a multiple of 4 bytes: a row 25
    // pixels wide has 75 bytes of pixels but takes 76.
    for (int y = 0; y < out.h; ++y)
        std::memcpy(out.row(y), q.constScanLine(y), static_cast<size_t>(out.w) * 3);
    return true;
}

bool savePpm(const std::string& path, const Image& img)
{
    Image rgb = toRgb(img);
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << rgb.w << ' ' << rgb.h << "\n255\n";
    f.write(reinterpret_cast<const char*>(rgb.px.data()), static_cast<std::streamsize>(rgb.px.size()));
    return bool(f);
}

Image toRgb(const Image& img)
{
    // Anything that doesn't have 3 channels is taken as single-channel grey below, where one input
    // byte is one pixel.
    if (img.channels == 3)
        return img;
    Image o;
    o.w = img.w;
    o.h = img.h;
    o.px.resize(static_cast<size_t>(o.w) * o.h * 3);
    for (size_t i = 0; i < img.px.size(); ++i)
        o.px[3 * i] = o.px[3 * i + 1] = o.px[3 * i + 2] = img.px[i];
    return o;
}

// The rectangle is half-open: column x2 and row y2 are left out. Nothing is clamped, so the caller
// must keep it inside the image, as detectedScene does with its min and max.
Image cropImage(const Image& img, int x1, int y1, int x2, int y2)
{
    Image o;
    o.channels = img.channels;
    o.w = x2 - x1;
    o.h = y2 - y1;
    o.px.resize(static_cast<size_t>(o.w) * o.h * o.channels);
    for (int y = 0; y < o.h; ++y)
        std::memcpy(o.row(y), img.row(y + y1) + static_cast<size_t>(x1) * img.channels,
                    static_cast<size_t>(o.w) * o.channels);
    return o;
}

Image flipImage(const Image& img)
{
    Image o = img;
    const int c = img.channels;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            for (int k = 0; k < c; ++k)
                o.row(y)[x * c + k] = img.row(y)[(img.w - 1 - x) * c + k];
    return o;
}

// Turns the image a quarter clockwise: the bottom left pixel of the input becomes the top left one
// of the output, and width and height change places.
Image rotate90(const Image& img)
{
    Image o;
    o.channels = img.channels;
    o.w = img.h;
    o.h = img.w;
    o.px.resize(img.px.size());
    const int c = img.channels;
    for (int y = 0; y < o.h; ++y)
        for (int x = 0; x < o.w; ++x)
            for (int k = 0; k < c; ++k)
                o.row(y)[x * c + k] = img.row(img.h - 1 - x)[y * c + k];
    return o;
}

Image resizeBilinear(const Image& img, int nw, int nh)
{
    Image o;
    o.channels = img.channels;
    o.w = nw;
    o.h = nh;
    o.px.resize(static_cast<size_t>(nw) * nh * img.channels);
    const double sx = static_cast<double>(img.w) / nw, sy = static_cast<double>(img.h) / nh;
    const int c = img.channels;
    // Area-average when shrinking by more than 1.5, so the result looks like a camera image.
    const int kx = std::max(1, static_cast<int>(std::floor(sx / 1.5 + 0.5)));
    // Samples per output pixel in each direction: shrinking by 3 gives floor(3 / 1.5 + 0.5) = 2,
    // while enlarging gives 1, which is plain bilinear interpolation.
    const int ky = std::max(1, static_cast<int>(std::floor(sy / 1.5 + 0.5)));
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
            for (int k = 0; k < c; ++k) {
                double acc = 0;
                for (int a = 0; a < ky; ++a)
                    for (int b = 0; b < kx; ++b) {
                        // Maps through pixel centres, hence the - 0.5. For x = 0, sx = 3 and kx =
                        // 2 the samples lie at 0.25 and 1.75, spread evenly over source pixels 0
                        // to 2.
                        double fx = (x + (b + 0.5) / kx) * sx - 0.5, fy = (y + (a + 0.5) / ky) * sy - 0.5;
                        fx = std::min(std::max(fx, 0.0), img.w - 1.0);
                        fy = std::min(std::max(fy, 0.0), img.h - 1.0);
                        // Stops at the last but one column, so that a position on the right edge
                        // gets ax = 1 there. An image one pixel wide uses column 0 for both
                        // neighbours.
                        const int ix = std::min(static_cast<int>(fx), img.w - 2 < 0 ? 0 : img.w - 2);
                        const int iy = std::min(static_cast<int>(fy), img.h - 2 < 0 ? 0 : img.h - 2);
                        const double ax = fx - ix, ay = fy - iy;
                        const int ix1 = std::min(ix + 1, img.w - 1), iy1 = std::min(iy + 1, img.h - 1);
                        const double p = img.row(iy)[ix * c + k] * (1 - ax) + img.row(iy)[ix1 * c + k] * ax;
                        const double q = img.row(iy1)[ix * c + k] * (1 - ax) + img.row(iy1)[ix1 * c + k] * ax;
                        acc += p * (1 - ay) + q * ay;
                    }
                o.row(y)[x * c + k] = static_cast<uint8_t>(std::lround(acc / (kx * ky)));
            }
    return o;
}

// ---- data set --------------------------------------------------------------

bool readLines(const std::string& path, std::vector<std::vector<std::string>>& rows)
{
    // Rows are added to what the vector already holds, so a caller that reuses it must clear it
    // first. A file with nothing but comments still counts as read.
    std::ifstream f(path);
    if (!f)
        return false;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::vector<std::string> r;
        std::string t;
        while (in >> t)
            r.push_back(t);
        if (!r.empty())
            rows.push_back(r);
    }
    return true;
}

// lfw_subset.npy: a float64 array of 200 x 25 x 25.
bool loadLfwSubset(const std::string& path, std::vector<Image>& out)
{
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes) || bytes.size() < 16 || std::memcmp(bytes.data(), "\x93NUMPY", 6) != 0)
        return false;
    // An .npy file starts with 6 magic bytes, 2 version bytes and a little-endian 16-bit header
    // length, so the data begins at 10 + headerLen. The header text isn't parsed: shape and
    // element type are assumed, and only the size is checked.
    const size_t headerLen = bytes[8] | (bytes[9] << 8);
    const size_t offset = 10 + headerLen;
    if (bytes.size() < offset + 200 * 625 * 8)
        return false;
    for (int i = 0; i < 200; ++i) {
        Image im;
        im.w = im.h = 25;
        im.channels = 1;
        im.px.resize(625);
        for (int k = 0; k < 625; ++k) {
            double v;
            // Copied bytewise because the data offset need not be aligned for a double.
            std::memcpy(&v, bytes.data() + offset + (static_cast<size_t>(i) * 625 + k) * 8, 8);
            im.px[k] = static_cast<uint8_t>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0));
        }
        out.push_back(im);
    }
    return true;
}

namespace {

// Photos kept out of training whatever use number their row gives. Names must match the first
// column of negatives.txt exactly.
const char* const kHeldNegatives[] = {"skimage/coffee.png", "skimage/motorcycle_right.png", "skimage/rocket.jpg",
                                      "skimage/horse.png", "mate/LadyBird.jpg", "mate/Dune.jpg", "mate/Storm.jpg",
                                      "plasma/Path.jpg", "plasma/ColorfulCups.jpg", "plasma/FallenLeaf.jpg"};

}  // namespace

bool loadDataSet(const std::string& fetched, const std::string& labels, int holdEvery, DataSet& train,
                 std::vector<Face>& heldFaces, std::string& error, bool centredLabels)
{
    // Ids run on across both face sources and count only rows that are used. They decide the
    // splits: with holdEvery = 7, faces 0, 7 and 14 are held out, and trainBrow takes its
    // validation faces by id % 7 == 3. Adding, removing or reordering label rows therefore moves
    // later faces between the sets.
    int nextId = 0;
    auto place = [&](Face&& f) {
        if (holdEvery > 0 && f.id % holdEvery == 0)
            heldFaces.push_back(std::move(f));
        else
            train.faces.push_back(std::move(f));
    };

    // Face grid crops.
    Image sheet;
    if (!loadImage(fetched + "/human/screenshot-facematch.jpg", sheet)) {
        error = "missing " + fetched + "/human/screenshot-facematch.jpg (run scripts/fetch-training-data.sh)";
        return false;
    }
    std::vector<std::vector<std::string>> rows;
    if (!readLines(labels + "/facematch_crops.txt", rows)) {
        error = "missing " + labels + "/facematch_crops.txt";
        return false;
    }
    for (const auto& r : rows) {
        // A negative first eye coordinate marks a crop without usable eyes; the row is skipped and
        // takes no id.
        if (r.size() < 9 || std::stod(r[5]) < 0)
            continue;
        const int x1 = std::stoi(r[1]), y1 = std::stoi(r[2]), x2 = std::stoi(r[3]), y2 = std::stoi(r[4]);
        Face f;
        f.img = cropImage(sheet, x1, y1, x2, y2);
        // Labels give eye centres in pixel coordinates of the sheet (pixel centres at integers).
        // They were read off a crop enlarged twice as half its pixel indices;
        // pixel i of the enlargement is at (i + 0.5) / 2 - 0.5 = i / 2 - 0.25.
        const double fix = centredLabels ? 0.5 - 0.25 : 0.5;
        // Moves the label from the sheet to the crop, and from pixel centres at integers to
        // centres at half integers. A label of 100.5 with x1 = 80 and centred labels gives 20.75.
        f.lx = std::stod(r[5]) - x1 + fix;
        f.ly = std::stod(r[6]) - y1 + fix;
        f.rx = std::stod(r[7]) - x1 + fix;
        f.ry = std::stod(r[8]) - y1 + fix;
        f.id = nextId++;
        f.colour = true;
        f.origin = "facematch:" + r[0];
        place(std::move(f));
    }

    // LFW crops.
    std::vector<Image> lfw;
    if (!loadLfwSubset(fetched + "/skimage/lfw_subset.npy", lfw)) {
        error = "missing or unreadable " + fetched + "/skimage/lfw_subset.npy";
        return false;
    }
    rows.clear();
    if (!readLines(labels + "/lfw_eyes.txt", rows)) {
        error = "missing " + labels + "/lfw_eyes.txt";
        return false;
    }
    for (const auto& r : rows) {
        if (r.size() < 5 || std::stod(r[1]) < 0)
            continue;
        // The first column is the crop's index in the array just loaded, so it must lie in 0 to
        // 199.
        const int i = std::stoi(r[0]);
        Face f;
        f.img = lfw[i];
        // Read off the crop enlarged 4 times as a quarter of the pixel indices;
        // pixel i of the enlargement is at (i + 0.5) / 4 - 0.5 = i / 4 - 0.375.
        const double fix = centredLabels ? 0.5 - 0.375 : 0.5;
        f.lx = std::stod(r[1]) + fix;
        f.ly = std::stod(r[2]) + fix;
        f.rx = std::stod(r[3]) + fix;
        f.ry = std::stod(r[4]) + fix;
        f.id = nextId++;
        f.colour = false;
        f.origin = "lfw:" + r[0];
        place(std::move(f));
    }
    // The subset holds 100 faces followed by 100 crops without a face; only the second half goes
    // here.
    for (int i = 100; i < 200; ++i)
        train.nonFaceCrops.push_back(lfw[i]);

    // Face-free photos.
    rows.clear();
    if (!readLines(labels + "/negatives.txt", rows)) {
        error = "missing " + labels + "/negatives.txt";
        return false;
    }
    for (const auto& r : rows) {
        // use 1: every trainer; 2: the detector's background negatives only;
        // 3: the detector's tuning photos; 4: more held-out photos.
        if (r.size() < 4 || r[3].size() != 1 || r[3][0] < '1' || r[3][0] > '4')
            continue;
        // A listed photo that can't be loaded is passed over without an error, so a partial
        // download still trains, on fewer negatives.
        Image im;
        if (!loadImage(fetched + "/" + r[0], im))
            continue;
        bool held = false;
        for (const char* h : kHeldNegatives)
            held = held || r[0] == h;
        // Indexed by the use digit minus '1'; the check at the top of the loop keeps that within 0
        // to 3. The held list takes precedence over the digit.
        std::vector<Image>* to[4] = {&train.negatives, &train.detectorNegatives, &train.tuneNegatives,
                                     &train.extraHeldNegatives};
        (held ? &train.heldNegatives : to[r[3][0] - '1'])->push_back(std::move(im));
    }
    if (train.faces.empty() || train.negatives.empty()) {
        error = "no training faces or negatives";
        return false;
    }
    return true;
}

// ---- detector image path -----------------------------------------------------

const int kFaceSizes[15] = {31, 38, 47, 58, 72, 90, 112, 140, 175, 218, 272, 340, 425, 531, 663};

// Grey value of a pixel, or 0 when its colour lies outside a range of hues around red. Red must be
// the largest channel, ties included.
uint8_t gatedGrey(int r, int g, int b)
{
    if (r < g || r < b)
        return 0;
    const int d = r - std::min(g, b);
    // h / d is the hue in sixths of the colour circle, from 0 to 6, kept as a product to avoid
    // dividing. With red largest, the test below rejects only hues towards yellow, where 17 * (g -
    // b) > 14 * d. (200, 190, 50) has d = 150, h = 140 and t = 2530, above 15 * d = 2250, so it
    // gives 0. Neutral greys have d = 0 and pass.
    const int h = (g <= b) ? (r - b) + 5 * d : g - b;
    const int t = 17 * h + d;
    if (15 * d < t && t < 80 * d)
        return 0;
    // The weights add up to 16384 = 2^14, so white stays 255; 8192 rounds to nearest. (200, 150,
    // 100) gives 159.
    return static_cast<uint8_t>((4899 * r + 9617 * g + 1868 * b + 8192) >> 14);
}

Grey plainGrey(const Image& img)
{
    const Image rgb = toRgb(img);
    Grey g;
    g.w = rgb.w;
    g.h = rgb.h;
    g.px.resize(static_cast<size_t>(g.w) * g.h);
    for (size_t i = 0; i < g.px.size(); ++i) {
        const uint8_t* p = rgb.px.data() + 3 * i;
        g.px[i] = static_cast<uint8_t>((4899 * p[0] + 9617 * p[1] + 1868 * p[2] + 8192) >> 14);
    }
    return g;
}

Grey workingImage(const Image& rgbIn, int* scaleOut)
{
    Image rgb = toRgb(rgbIn);
    // Up to three columns at the right are dropped to make the width a multiple of 4.
    const int W = rgb.w & ~3, H = rgb.h;
    int nw = W, nh = H;
    if (W > 640 || H > 640) {
        if (W < H) {
            nh = 640;
            // 10-bit fixed point, truncated at both divisions, so sizes can fall a little short
            // before the width is rounded up to a multiple of 4: 1080 x 1920 gives 341, then 359,
            // then 360.
            nw = (W * (655360 / H)) >> 10;
            nw = (nw + 3) & ~3;
        } else {
            nw = 640;
            nh = (H * (655360 / W)) >> 10;
        }
    }
    Grey g;
    g.w = nw;
    g.h = nh;
    g.px.resize(static_cast<size_t>(nw) * nh);
    const int sx = (1024 * W) / nw, sy = (1024 * H) / nh;
    for (int i = 0; i < nh; ++i) {
        // Nearest-pixel sampling in 1/1024 pixels. With no resizing, sy = 1024 and the row comes
        // out as i exactly; at half size the rows are 0, 2, 4 and so on.
        const int py = (sy + 512) / 2 + i * sy;
        int row = (py - 511) / 1024;
        row = std::min(std::max(row, 0), H - 1);
        for (int j = 0; j < nw; ++j) {
            const int px = (sx + 512) / 2 + j * sx;
            int col = (px - 511) / 1024;
            col = std::min(std::max(col, 0), rgb.w - 1);
            const uint8_t* p = rgb.row(row) + 3 * col;
            g.px[static_cast<size_t>(i) * nw + j] = gatedGrey(p[0], p[1], p[2]);
        }
    }
    // The factor from working pixels back to source pixels, times 1024: a 1280 x 720 picture
    // reports 2048. Callers that don't need it pass null.
    if (scaleOut)
        *scaleOut = (W <= 640 && H <= 640) ? 1024 : (1024 * std::max(W, H)) / 640;
    return g;
}

Grey levelImage(const Grey& work, int s)
{
    // 20 / s with 20 fraction bits, so a face s pixels wide fills the 20-pixel window. For s = 40,
    // a 640 x 360 picture becomes 320 x 180.
    const int32_t scale = static_cast<int32_t>((20u << 20) / static_cast<uint32_t>(s));
    Grey l;
    l.w = static_cast<int>((static_cast<int64_t>(work.w) * scale) >> 20);
    l.h = static_cast<int>((static_cast<int64_t>(work.h) * scale) >> 20);
    // No window fits, so the level is returned empty with zero sizes; this also keeps the
    // divisions below from dividing by 0.
    if (l.w < 20 || l.h < 20) {
        l.w = l.h = 0;
        return l;
    }
    l.px.resize(static_cast<size_t>(l.w) * l.h);
    const int64_t fx = (static_cast<int64_t>(work.w) << 20) / l.w, fy = (static_cast<int64_t>(work.h) << 20) / l.h;
    for (int i = 0; i < l.h; ++i) {
        const int64_t py = (fy + 0x80000) / 2 + i * fy;
        const int row = std::min(static_cast<int>((py - 0x7FFFF) >> 20), work.h - 1);
        for (int j = 0; j < l.w; ++j) {
            const int64_t px = (fx + 0x80000) / 2 + j * fx;
            const int col = std::min(static_cast<int>((px - 0x7FFFF) >> 20), work.w - 1);
            l.px[static_cast<size_t>(i) * l.w + j] = work.px[static_cast<size_t>(std::max(row, 0)) * work.w + std::max(col, 0)];
        }
    }
    return l;
}

void windowCodes(const uint8_t* win, uint8_t* codes)
{
    // The outer ring is left out because its pixels lack a full set of neighbours, which leaves 18
    // x 18 = 324 codes.
    for (int y = 1; y <= 18; ++y)
        for (int x = 1; x <= 18; ++x)
            codes[posIndex(x, y)] = lbpCode(win + y * 20 + x, 20);
}

// Integer square root rounded to nearest, found one binary digit at a time from the top.
uint32_t fastSqrt(uint32_t v)
{
    uint32_t r = 0, bit = 1u << 30;
    uint32_t n = v;
    while (bit > n)
        bit >>= 2;
    while (bit) {
        if (n >= r + bit) {
            n -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    // r = floor(sqrt(v)); n = v - r*r.
    if (n > r)
        ++r;
    // The remainder exceeds r exactly when v lies above (r + 0.5) squared: 6 leaves 2 and stays at
    // 2, 7 leaves 3 and rounds up to 3.
    return r;
}

bool verifierNorm(const uint8_t* win, int32_t* ii, int32_t* norm)
{
    int32_t sq[21 * 21];
    // Row 0 and column 0 of the integral images are zero, so block sums need no special case at
    // the edges.
    for (int c = 0; c < 21; ++c)
        ii[c] = sq[c] = 0;
    for (int r = 1; r <= 20; ++r) {
        int32_t rs = 0, rq = 0;
        ii[r * 21] = sq[r * 21] = 0;
        for (int c = 1; c <= 20; ++c) {
            const int v = win[(r - 1) * 20 + (c - 1)];
            rs += v;
            rq += v * v;
            ii[r * 21 + c] = ii[(r - 1) * 21 + c] + rs;
            sq[r * 21 + c] = sq[(r - 1) * 21 + c] + rq;
        }
    }
    // Sums over the 19 x 19 = 361 pixels that remain without the window's first row and column,
    // the same area that haarValue addresses.
    const uint32_t S = static_cast<uint32_t>(ii[20 * 21 + 20] - ii[1 * 21 + 20] - ii[20 * 21 + 1] + ii[1 * 21 + 1]);
    const uint32_t S2 = static_cast<uint32_t>(sq[20 * 21 + 20] - sq[1 * 21 + 20] - sq[20 * 21 + 1] + sq[1 * 21 + 1]);
    // The square root is 361 times the standard deviation. Both products can pass 32 bits, but the
    // true difference stays below 2^32, so unsigned wraparound still gives it exactly. The norm is
    // then 1000000 over the deviation: 50 gives v = 18050 and a norm of 20000. A flat window gives
    // 0, and the function returns false with norm unset.
    const uint32_t v = fastSqrt(361u * S2 - S * S);
    if (v == 0)
        return false;
    *norm = static_cast<int32_t>(361000000u / v);
    return true;
}

namespace {
inline int32_t blockSum(const int32_t* ii, int x, int y, int w, int h)
{
    // Sum of the w x h pixels whose top left one is (x, y), from four corners of the integral
    // image.
    return ii[(y + h) * 21 + x + w] - ii[y * 21 + x + w] - ii[(y + h) * 21 + x] + ii[y * 21 + x];
}
}  // namespace

int32_t haarValue(const int32_t* ii, const Haar& f)
{
    // Feature coordinates start at the window's second row and column, hence the + 1; all blocks
    // must end within the 20 x 20 window.
    const int x = f.X + 1, y = f.Y + 1;
    switch (f.type) {
    case 1:
        return blockSum(ii, x, y, f.DX, f.DY) - blockSum(ii, x + f.DX, y, f.DX, f.DY);
    case 2:
        return blockSum(ii, x, y, f.DX, f.DY) - blockSum(ii, x, y + f.DY, f.DX, f.DY);
    case 3:
        // The whole strip minus three times its middle third equals the outer thirds minus twice
        // the middle, so even brightness gives 0, as it does for the two-block types.
        return blockSum(ii, x, y, 3 * f.DX, f.DY) - 3 * blockSum(ii, x + f.DX, y, f.DX, f.DY);
    default:
        return blockSum(ii, x, y, f.DX, 3 * f.DY) - 3 * blockSum(ii, x, y + f.DY, f.DX, f.DY);
    }
}

// Mirrors left to right. Like the two functions after it, it needs separate input and output
// buffers, since it would otherwise read pixels already overwritten.
void mirrorWindow(const uint8_t* in, uint8_t* out)
{
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            out[i * 20 + j] = in[i * 20 + 19 - j];
}

void transposeWindow(const uint8_t* in, uint8_t* out)
{
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            out[i * 20 + j] = in[j * 20 + i];
}

// A quarter turn anticlockwise, the opposite of rotate90: the top right pixel moves to the top
// left.
void turnWindow(const uint8_t* in, uint8_t* out)
{
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            out[i * 20 + j] = in[j * 20 + 19 - i];
}

bool optionsHaveValues(int argc, char** argv)
{
    // The program name plus name and value pairs make an odd count, so an even one means that the
    // last option has no value.
    if (argc % 2 == 0) {
        std::fprintf(stderr, "option %s without a value\n", argv[argc - 1]);
        return false;
    }
    return true;
}

bool writeFile(const std::string& path, const void* data, size_t n)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(data, 1, n, f) == n;
    // fclose comes before ok in the expression so that the file is closed even after a short
    // write. Its result counts too, because buffered data may be written only then.
    ok = f != nullptr && std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return ok;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // An empty file gives an empty vector and counts as success.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const bool ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    std::fclose(f);
    return ok;
}

}  // namespace train
