// Side by side in one run: our detector's whole Process on a 1280 x 960 RGB
// photo (downscale, skin gate, pyramid scan, merge, verification) against
// OpenCV's LBP frontal cascade (lbpcascade_frontalface_improved.xml) running
// detectMultiScale on the same 640 x 480 grey working image with the same
// pyramid settings (smallest face 31, scale step 1.25, one thread).
//
// Benchmark-only dependency: apt-get install libopencv-dev opencv-data
// Photo: skimage's astronaut.png (Debian python3-skimage), scaled by 2.5 and
// cut to 1280 x 960; FD_COMPARE_PHOTO=path picks another photo (scaled to
// cover 1280 x 960, then cut). Without a photo a synthetic frame is used.
// FD_COMPARE_CASCADE=path picks another cascade file.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "ostrel/facedetection.h"
#include "ostrel/facedetection_scan.h"
#include "opencv_compare_grey.h"

namespace {

constexpr int kW = 1280, kH = 960;        // frame
constexpr int kWorkW = 640, kWorkH = 480; // the detector's working image of that frame

struct Frame {
    std::vector<uint8_t> rgb;  // kH rows of 3 * kW bytes
    std::string source;
    bool photo = false;
};

// A frame with smooth skin-toned areas and fine noise, for systems without a photo.
Frame syntheticFrame()
{
    Frame f;
    f.rgb.resize(size_t(3) * kW * kH);
    uint32_t state = 12345;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            state = state * 1664525u + 1013904223u;
            const double u = double(x) / kW, v = double(y) / kH;
            const double level = 90 + 140 * (0.5 + 0.25 * std::sin(11 * u + 3 * v) + 0.25 * std::cos(7 * v - 5 * u));
            const int n = int(state >> 27) - 16;
            uint8_t* p = &f.rgb[(size_t(y) * kW + x) * 3];
            p[0] = uint8_t(std::min(255.0, std::max(0.0, level + n)));
            p[1] = uint8_t(std::min(255.0, std::max(0.0, level * 0.72 + n)));
            p[2] = uint8_t(std::min(255.0, std::max(0.0, level * 0.58 + n)));
        }
    f.source = "synthetic frame (no photo found)";
    return f;
}

const Frame& frame()
{
    static const Frame f = [] {
        std::vector<std::string> paths;
        if (const char* p = std::getenv("FD_COMPARE_PHOTO"))
            paths.push_back(p);
        paths.push_back("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
        paths.push_back("data/fetched/skimage/astronaut.png");
        for (const std::string& path : paths) {
            QImage img(QString::fromStdString(path));
            if (img.isNull())
                continue;
            // Scale to cover the frame keeping the aspect ratio, then keep the top-left part.
            img = img.scaled(kW, kH, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                      .copy(0, 0, kW, kH)
                      .convertToFormat(QImage::Format_RGB888);
            Frame out;
            out.rgb.resize(size_t(3) * kW * kH);
            for (int y = 0; y < kH; ++y)
                std::memcpy(&out.rgb[size_t(y) * 3 * kW], img.constScanLine(y), size_t(3) * kW);
            out.source = path;
            out.photo = true;
            return out;
        }
        std::fprintf(stderr, "opencv_compare_bench: no photo found (install python3-skimage or set "
                             "FD_COMPARE_PHOTO); timing a synthetic frame instead\n");
        return syntheticFrame();
    }();
    return f;
}

// The 640 x 480 grey working image without the skin gate.
cv::Mat greyWorkingImage(const Frame& f)
{
    return fdcompare::workingGrey(cv::Mat(kH, kW, CV_8UC3, const_cast<uint8_t*>(f.rgb.data())));
}

// Compares that grey image with the detector's own working image,
// read through the scan's level hook: every pixel the skin gate kept must agree.
struct GreyCheck {
    FaceDetectionInstance* inst = nullptr;
    const cv::Mat* grey = nullptr;
    bool done = false;
    long kept = 0, differing = 0;
    bool sizeOk = false;
};

void checkLevel(void* context, int32_t, int32_t, int32_t, int32_t)
{
    GreyCheck* c = static_cast<GreyCheck*>(context);
    if (c->done)
        return;
    c->done = true;
    c->sizeOk = c->inst->workWidth == c->grey->cols && c->inst->workHeight == c->grey->rows;
    if (!c->sizeOk)
        return;
    // Found faces are blanked from the working image only after the fourth size,
    // so at the first level it is still the whole converted image.
    for (int y = 0; y < c->grey->rows; ++y)
        for (int x = 0; x < c->grey->cols; ++x) {
            const uint8_t ours = c->inst->grey[size_t(y) * c->inst->workWidth + x];
            if (ours == 0)
                continue;
            ++c->kept;
            if (ours != c->grey->at<uint8_t>(y, x))
                ++c->differing;
        }
}

TKF_FRAMEBUFFERTYPE inputRecord(const Frame& f)
{
    TKF_FRAMEBUFFERTYPE in{};
    in.pixels = const_cast<uint8_t*>(f.rgb.data());
    in.bytesPerLine = 3 * kW;
    in.width = kW;
    in.height = kH;
    in.bitsPerPixel = 24;
    return in;
}

void labelSource(benchmark::State& state, const Frame& f)
{
    state.SetLabel(f.photo ? f.source : "SYNTHETIC frame: no photo found");
}

// Our detector, the whole cycle as the face library runs it.
void BM_Ours_Process1280x960(benchmark::State& state)
{
    const Frame& f = frame();
    ComponentHandle h{};
    if (FaceDetection_Create(&h, 24, 24) != ENGINE_OK) {
        state.SkipWithError("create failed");
        return;
    }
    TKF_FRAMEBUFFERTYPE in = inputRecord(f);

    // Once, untimed: check that OpenCV's grey image is the detector's working image.
    const cv::Mat grey = greyWorkingImage(f);
    GreyCheck check;
    check.inst = static_cast<FaceDetectionInstance*>(h.instance);
    check.grey = &grey;
    FD_ScanHooks hooks{};
    hooks.context = &check;
    hooks.level = checkLevel;
    check.inst->hooks = &hooks;
    h.PrepareProcessing(&h);
    h.Process(&h, &in, nullptr, nullptr, nullptr);
    h.CloseProcessing(&h);
    check.inst->hooks = nullptr;

    int32_t faces = 0;
    for (auto _ : state) {
        if (h.PrepareProcessing(&h) != ENGINE_OK) {
            state.SkipWithError("prepare failed");
            break;
        }
        if (h.Process(&h, &in, nullptr, nullptr, nullptr) != ENGINE_OK)
            state.SkipWithError("process failed");
        h.GetConfig(&h, FD_CFG_FACE_COUNT, &faces);
        h.CloseProcessing(&h);
    }
    state.counters["faces"] = faces;
    state.counters["grey_match"] = (check.sizeOk && check.differing == 0) ? 1 : 0;
    state.counters["skin_kept"] = double(check.kept) / (kWorkW * kWorkH);
    labelSource(state, f);
    h.Destructor(&h);
}
BENCHMARK(BM_Ours_Process1280x960)->Unit(benchmark::kMillisecond);

bool loadCascade(cv::CascadeClassifier& cascade, std::string& path)
{
    std::vector<std::string> paths;
    if (const char* p = std::getenv("FD_COMPARE_CASCADE"))
        paths.push_back(p);
    paths.push_back("/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml");
    paths.push_back("/usr/share/opencv/lbpcascades/lbpcascade_frontalface_improved.xml");
    for (const std::string& candidate : paths)
        if (cascade.load(candidate)) {
            path = candidate;
            return true;
        }
    return false;
}

// OpenCV on the grey working image. With from31 the image is first enlarged
// (inside the timing) by window / 31, so that the cascade's window (45 x 45)
// reaches faces of 31 working pixels, which it otherwise cannot see.
void runOpenCv(benchmark::State& state, bool from31, bool fromFrame)
{
    cv::setNumThreads(1);
    const Frame& f = frame();
    cv::CascadeClassifier cascade;
    std::string path;
    if (!loadCascade(cascade, path)) {
        state.SkipWithError("lbpcascade_frontalface_improved.xml not found (apt-get install opencv-data)");
        return;
    }
    const cv::Mat grey = greyWorkingImage(f);
    const cv::Mat rgb(kH, kW, CV_8UC3, const_cast<uint8_t*>(f.rgb.data()));
    const cv::Size window = cascade.getOriginalWindowSize();
    const double upscale = from31 ? window.width / 31.0 : 1.0;
    std::vector<cv::Rect> faces;
    cv::Mat small, work, big;
    for (auto _ : state) {
        if (fromFrame) {
            cv::resize(rgb, small, cv::Size(kWorkW, kWorkH), 0, 0, cv::INTER_NEAREST);
            cv::cvtColor(small, work, cv::COLOR_RGB2GRAY);
        } else {
            work = grey;
        }
        if (upscale > 1) {
            cv::resize(work, big, cv::Size(), upscale, upscale, cv::INTER_LINEAR);
            cascade.detectMultiScale(big, faces, 1.25, 3, 0, window);
        } else {
            cascade.detectMultiScale(work, faces, 1.25, 3, 0, cv::Size(31, 31));
        }
        benchmark::DoNotOptimize(faces.data());
    }
    state.counters["faces"] = double(faces.size());
    state.counters["window"] = window.width;
    labelSource(state, f);
}

// The call as specified for the comparison: 640 x 480 grey, 1.25, 3 neighbours,
// smallest size 31 (below the cascade's window, so its pyramid starts at 45).
void BM_OpenCV_LBP_Grey640x480(benchmark::State& state) { runOpenCv(state, false, false); }
BENCHMARK(BM_OpenCV_LBP_Grey640x480)->Unit(benchmark::kMillisecond);

// The same, also counting the frame's downscale and grey conversion, as ours
// does (with OpenCV's own cv::resize and cvtColor).
void BM_OpenCV_LBP_Frame1280x960(benchmark::State& state) { runOpenCv(state, false, true); }
BENCHMARK(BM_OpenCV_LBP_Frame1280x960)->Unit(benchmark::kMillisecond);

// The grey image enlarged by window / 31 so that OpenCV's smallest face is 31 working
// pixels, as ours: the same range of face sizes.
void BM_OpenCV_LBP_Grey640x480_From31(benchmark::State& state) { runOpenCv(state, true, false); }
BENCHMARK(BM_OpenCV_LBP_Grey640x480_From31)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
