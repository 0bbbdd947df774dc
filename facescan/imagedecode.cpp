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
    return size.scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

bool decodeUpright(const QByteArray& fileName, const QSize& fit, UprightImage* out, QString* error)
{
    // Opened by its bytes, without blocking (a FIFO), then checked: only a
    // regular file is read.
    const int fd = ::open(fileName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = QStringLiteral("File not found or not readable");
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("not a regular file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return false;
    }

    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid()) {
        *error = reader.canRead() ? QStringLiteral("cannot tell the image's size") : reader.errorString();
        return false;
    }
    if (qint64(stored.width()) * stored.height() > kMaxImagePixels) {
        *error = QStringLiteral("image too large (%1 x %2 pixels; the limit is %3 megapixels)")
                     .arg(stored.width())
                     .arg(stored.height())
                     .arg(kMaxImagePixels / 1000000);
        return false;
    }
    // The reader scales in the stored orientation, then turns the image.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize upright = turned ? stored.transposed() : stored;
    const QSize target = fitWithin(upright, fit);
    if (target != upright)
        reader.setScaledSize(turned ? target.transposed() : target);
    QImage image = reader.read();
    if (image.isNull()) {
        *error = reader.errorString();
        return false;
    }
    out->image = image.size() == target ? image : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out->fullSize = upright;
    return true;
}

} // namespace facescan
