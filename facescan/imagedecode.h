// Decoding an image file the way facescan hands images to the face library:
// turned upright by its EXIF orientation, decoded at a reduced size when it is
// larger than asked (QImageReader::setScaledSize, so a huge file is never
// decoded whole when its format can decode scaled), and refused above a pixel
// limit. Rectangles and sizes that facescan reports are in the pixels of the
// upright image.
#ifndef FACESCAN_IMAGEDECODE_H
#define FACESCAN_IMAGEDECODE_H

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace facescan {

// Images of more pixels than this (at their full, stored size) are refused:
// 64 megapixels, the size of a 48 or 50 megapixel phone photo with room to
// spare. Formats that cannot decode scaled (PNG, say) are decoded whole
// before scaling, 256 MiB at most at 32 bits a pixel.
constexpr qint64 kMaxImagePixels = 64LL * 1000 * 1000;

// The size of the thumbnail the system asks for, and the detector's input.
constexpr int kThumbnailWidth = 1280;
constexpr int kThumbnailHeight = 960;

struct UprightImage {
    QImage image;    // upright, scaled to fit the asked size (never enlarged)
    QSize fullSize;  // the upright image's size at full resolution
};

// `size` scaled to fit `bounds` keeping its aspect ratio, never enlarged, at
// least 1 x 1.
QSize fitWithin(const QSize& size, const QSize& bounds);

// Reads the regular file `fileName` (its bytes as given: it need not be valid
// text). False with `error` set when it is not a regular file, is not an
// image, cannot tell its size, is larger than kMaxImagePixels or fails to
// decode.
bool decodeUpright(const QByteArray& fileName, const QSize& fit, UprightImage* out, QString* error);

// The upright image's full size, from the file's header alone.
bool uprightSize(const QByteArray& fileName, QSize* size, QString* error);

} // namespace facescan

#endif
