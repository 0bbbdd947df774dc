#include "engineframe_p.h"

#include <cstring>

namespace facecore {

QImage engineRgb888(const QImage& image)
{
    QImage rgb = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return rgb;
    // Width 5 gives 15 bytes, plus 3 is 18, masked down to 16.
    const int packedLine = (rgb.width() * 3 + 3) & ~3;
    if (rgb.bytesPerLine() != packedLine)
        rgb = rgb.copy();  // a fresh image has 32-bit aligned lines
    return rgb;
}

void fillFrames(const QImage& rgb888, TKF_FRAMEBUFFERTYPE* input, TKF_FRAMEBUFFERTYPE* output)
{
    std::memset(input, 0, sizeof *input);
    input->pixels = const_cast<uchar*>(rgb888.constBits());
    input->bytesPerLine = rgb888.bytesPerLine();
    input->width = rgb888.width();
    input->height = rgb888.height();
    input->bitsPerPixel = 24;
    if (output) {
        *output = *input;
        output->pixels = nullptr;
    }
}

}  // namespace facecore
