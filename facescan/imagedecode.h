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
// spare.
constexpr qint64 kMaxImagePixels = 64LL * 1000 * 1000;
// Images that would take more bytes than this to decode and scale are
// refused too, judged from the pixel format their header names: some formats
// (PNGs of 16-bit channels, grey or palette PNGs) are decoded whole and then
// converted for scaling, and a 16-bit RGBA picture under the pixel limit
// would take 1 GB. 256 MiB holds the largest picture the pixel limit lets in
// at 32 bits a pixel.
constexpr qint64 kMaxDecodeBytes = 256LL * 1024 * 1024;

// The size of the thumbnail the system asks for, and the detector's input.
constexpr int kThumbnailWidth = 1280;
constexpr int kThumbnailHeight = 960;

struct UprightImage {
    QImage image;    // upright, scaled to fit the asked size (never enlarged)
    QSize fullSize;  // the upright image's size at full resolution
    // What the decoder reported about a file it still decoded (a JPEG cut
    // short, say: its missing part comes out grey); empty when nothing.
    QString damage;
};

// `size` scaled to fit `bounds` keeping its aspect ratio, never enlarged, at
// least 1 x 1.
QSize fitWithin(const QSize& size, const QSize& bounds);

// Reads the regular file `fileName` (its bytes as given: it need not be valid
// text). False with `error` set when it is not a regular file, is not an
// image, cannot tell its size, is larger than kMaxImagePixels or
// kMaxDecodeBytes or fails to decode.
bool decodeUpright(const QByteArray& fileName, const QSize& fit, UprightImage* out, QString* error);

// Prints a warning line naming the file when the decoder reported damage in
// a file it still decoded.
void warnOfDamage(const QByteArray& fileName, const UprightImage& decoded);

// The upright image's full size, from the file's header alone.
bool uprightSize(const QByteArray& fileName, QSize* size, QString* error);
// The same, false with `error` set also for an image that decodeUpright
// refuses by its header (too many pixels or bytes).
bool decodableUprightSize(const QByteArray& fileName, QSize* size, QString* error);

} // namespace facescan

#endif
