/*
 * Opens an image file, reads its header for size and orientation, and only then decodes it. Both
 * public readers go through ImageFile::open, so they agree on which files are accepted and on the
 * upright size. The pixel limit applies only to decoding; uprightSize reports larger images as
 * well.
 */
#include "imagedecode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>

namespace facescan {

QSize fitWithin(const QSize& size, const QSize& bounds)
{
    if (size.width() <= bounds.width() && size.height() <= bounds.height())
        return size;
    // A very thin image would round to nothing: 10000 x 5 within 1280 x 960 gives a height of 0,
    // raised here to 1.
    return size.scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

namespace {

// Opens the file by its bytes, without blocking (a FIFO), and checks that it
// is a regular file.
bool openRegularFile(const QByteArray& fileName, QFile* file, QString* error)
{
    const int fd = ::open(fileName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = QStringLiteral("File not found or not readable");
        return false;
    }
    struct stat st {};
    // Tests the open descriptor rather than the name, so the answer concerns the very file that is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("not a regular file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the QFile owns the descriptor and closes it; if this fails, it is closed by hand.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file->errorString();
        return false;
    }
    return true;
}

// An image file opened for reading, with what its header says.
struct ImageFile {
    // Must stay declared before the reader, which points to it: members are destroyed in reverse
    // order.
    QFile file;
    QImageReader reader;
    QSize stored;         // the size as stored
    bool turned = false;  // the EXIF orientation turns the image a quarter

    bool open(const QByteArray& fileName, QString* error)
    {
        if (!openRegularFile(fileName, &file, error))
            return false;
        reader.setDevice(&file);
        reader.setAutoTransform(true);
        stored = reader.size();
        if (!stored.isValid()) {
            *error = reader.canRead() ? QStringLiteral("cannot tell the image's size") : reader.errorString();
            return false;
        }
        // The 270 degree and mirrored quarter turns contain this bit too; a half turn does not,
        // and keeps width and height in place.
        turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        return true;
    }
    QSize upright() const { return turned ? stored.transposed() : stored; }
};

} // namespace

bool uprightSize(const QByteArray& fileName, QSize* size, QString* error)
{
    ImageFile image;
    if (!image.open(fileName, error))
        return false;
    *size = image.upright();
    return true;
}

bool decodeUpright(const QByteArray& fileName, const QSize& fit, UprightImage* out, QString* error)
{
    ImageFile file;
    if (!file.open(fileName, error))
        return false;
    const QSize stored = file.stored;
    // Widened before multiplying, since 50000 x 50000 overflows an int.
    if (qint64(stored.width()) * stored.height() > kMaxImagePixels) {
        *error = QStringLiteral("image too large (%1 x %2 pixels; the limit is %3 megapixels)")
                     .arg(stored.width())
                     .arg(stored.height())
                     .arg(kMaxImagePixels / 1000000);
        return false;
    }
    // The reader scales in the stored orientation, then turns the image.
    const QSize upright = file.upright();
    // A turned 4000 x 3000 file is 3000 x 4000 upright; fitted to 1280 x 960 it becomes 720 x 960,
    // so the reader is asked for 960 x 720.
    const QSize target = fitWithin(upright, fit);
    if (target != upright)
        file.reader.setScaledSize(file.turned ? target.transposed() : target);
    QImage image = file.reader.read();
    if (image.isNull()) {
        *error = file.reader.errorString();
        return false;
    }
    // Guarantees exactly the target size whatever the reader delivered; target already carries the
    // aspect ratio.
    out->image = image.size() == target ? image : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out->fullSize = upright;
    return true;
}

} // namespace facescan
