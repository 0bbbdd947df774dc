// The detector's grey working image without the skin gate, for running
// OpenCV's cascade on the same pixels the detector scans.
#ifndef FD_OPENCV_COMPARE_GREY_H
#define FD_OPENCV_COMPARE_GREY_H

#include <stdint.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace fdcompare {

// Working size of the detector for a W x H frame (at most 640 on the longer side).
inline cv::Size workingSize(int W, int H)
{
    if (W <= 640 && H <= 640)
        return cv::Size(W, H);
    if (W < H)
        return cv::Size((((W * (655360 / H)) >> 10) + 3) & ~3, 640);
    return cv::Size(640, (H * (655360 / W)) >> 10);
}

// Nearest-neighbour downscale of an RGB frame (CV_8UC3, R first) to the
// working size, then the detector's grey weights (4899 R + 9617 G + 1868 B +
// 8192) >> 14. For a halving (1280 x 960 to 640 x 480) cv::resize picks frame
// pixel (2j, 2i), the pixel the detector's 10-bit sampler reads; other ratios
// may pick a neighbouring pixel now and then. OpenCV's own RGB2GRAY rounds a
// few pixels in ten thousand one level differently, hence the own loop.
inline cv::Mat workingGrey(const cv::Mat& rgb)
{
    cv::Mat small;
    cv::resize(rgb, small, workingSize(rgb.cols, rgb.rows), 0, 0, cv::INTER_NEAREST);
    cv::Mat grey(small.rows, small.cols, CV_8UC1);
    for (int y = 0; y < small.rows; ++y) {
        const uint8_t* p = small.ptr<uint8_t>(y);
        uint8_t* g = grey.ptr<uint8_t>(y);
        for (int x = 0; x < small.cols; ++x, p += 3)
            g[x] = uint8_t((4899 * p[0] + 9617 * p[1] + 1868 * p[2] + 8192) >> 14);
    }
    return grey;
}

} // namespace fdcompare

#endif
