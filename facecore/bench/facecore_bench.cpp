// The detection pipeline and the eye and feature step over the real engines.
#include <benchmark/benchmark.h>

#include "facecore/qfacedetection.h"
#include "facecore/qimagealgo_wrapped.h"

namespace {

QImage texture(int w, int h, QImage::Format format)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) & 0xff, (y * 5) & 0xff, ((x + y) * 3) & 0xff));
    return image.convertToFormat(format);
}

// Width, height, format: packed RGB888 (handed over without a copy), a width
// to cut, and an image to convert.
void DetectFaces(benchmark::State& state)
{
    const QImage image = texture(int(state.range(0)), int(state.range(1)),
                                 state.range(2) ? QImage::Format_RGB32 : QImage::Format_RGB888);
    QFaceDetection detection;
    for (auto _ : state)
        benchmark::DoNotOptimize(detection.detectFaces(image, nullptr));
}
BENCHMARK(DetectFaces)->Args({640, 480, 0})->Args({642, 480, 0})->Args({1280, 960, 1})->Unit(benchmark::kMillisecond);

void ExtractFeatureNormalized(benchmark::State& state)
{
    const QImage image = texture(320, 240, QImage::Format_RGB888);
    TKF_FRAMEBUFFERTYPE in{};
    in.pixels = const_cast<uchar*>(image.constBits());
    in.bytesPerLine = image.bytesPerLine();
    in.width = image.width();
    in.height = image.height();
    in.bitsPerPixel = 24;
    TKF_FRAMEBUFFERTYPE out = in;
    out.pixels = nullptr;
    QImageAlgo_wrapped bridge(3);
    for (auto _ : state)
        benchmark::DoNotOptimize(bridge.ExtraceFeatureNormalized(&in, &out, QRect(100, 60, 120, 120)));
}
BENCHMARK(ExtractFeatureNormalized)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
