#include "imagedecode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QPixelFormat>
#include <QStringList>

#include "cli.h"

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

// Qt's image plugins pass on what libjpeg and libpng report (a file cut short,
// a stream without image data) as warnings with no file name, and the reader
// itself then says only "Unknown error". While a DecoderReports is alive on a
// thread, the warnings sent on that thread are kept in it, for the caller to
// report with the file's name; those it does not take go on, when it ends,
// where they went before, as do all other messages.
thread_local QStringList* currentReports = nullptr;
std::atomic<QtMessageHandler> previousHandler{nullptr};

void passOn(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (const QtMessageHandler previous = previousHandler.load())
        previous(type, context, message);
    else
        fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void keepDecoderWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (currentReports && type == QtWarningMsg)
        currentReports->append(message.trimmed());
    else
        passOn(type, context, message);
}

class DecoderReports
{
public:
    DecoderReports()
    {
        static std::once_flag installed;
        std::call_once(installed, [] { previousHandler.store(qInstallMessageHandler(keepDecoderWarnings)); });
        outer = currentReports;
        currentReports = &reports;
    }
    ~DecoderReports()
    {
        currentReports = outer;
        for (const QString& report : reports)
            passOn(QtWarningMsg, QMessageLogContext(), report);
    }
    DecoderReports(const DecoderReports&) = delete;
    DecoderReports& operator=(const DecoderReports&) = delete;

    // The reports so far, one line, taken (not passed on).
    QString take()
    {
        reports.removeDuplicates();
        reports.removeAll(QString());
        const QString text = reports.join(QStringLiteral("; "));
        reports.clear();
        return text;
    }
    // The decoder's own words when it said something, else the reader's.
    QString takeOr(const QString& readerError)
    {
        const QString said = take();
        return said.isEmpty() ? readerError : said;
    }

private:
    QStringList reports;
    QStringList* outer = nullptr;
};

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
    DecoderReports reports;  // first, so that it outlives the reader
    QFile file;
    QImageReader reader;
    QSize stored;         // the size as stored
    bool turned = false;  // the EXIF orientation turns the image a quarter
    QByteArray format;    // the reader's name of the file's format
    QImage::Format pixelFormat = QImage::Format_Invalid;  // as the header names it

    bool open(const QByteArray& fileName, QString* error)
    {
        if (!openRegularFile(fileName, &file, error))
            return false;
        reader.setDevice(&file);
        reader.setAutoTransform(true);
        stored = reader.size();
        if (!stored.isValid()) {
            const QString said = reports.take();
            if (!said.isEmpty())
                *error = QStringLiteral("not a readable image: %1").arg(said);
            else
                *error = reader.canRead() ? QStringLiteral("cannot tell the image's size") : reader.errorString();
            return false;
        }
        turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        format = reader.format();
        pixelFormat = reader.imageFormat();
        return true;
    }
    QSize upright() const { return turned ? stored.transposed() : stored; }

    bool namesFormat() const
    {
        const int named = int(pixelFormat);
        return named > QImage::Format_Invalid && named < QImage::NImageFormats;
    }
    // The bits of one pixel in the format the header names (32 when it names
    // none Qt knows).
    int bitsPerPixel() const
    {
        return namesFormat() ? qMax(1, int(QImage::toPixelFormat(pixelFormat).bitsPerPixel())) : 32;
    }

    // The most bytes decoding and scaling the picture hold at once, from the
    // pixel format the header names, as Qt 5.15's plugins decode (measured):
    // the whole picture in that format, and, unless it is a JPEG (which
    // libjpeg decodes scaled) or already in a format that Qt's smooth scaling
    // takes as it is, the 32-bit (or, for 16-bit channels with alpha,
    // 64-bit) copy that the scaling converts it to first. A 64-megapixel
    // 8-bit grey or palette PNG holds 64 MiB and then 256 MiB more.
    qint64 decodeBytes(qint64 pixels) const
    {
        if (!namesFormat())
            return pixels * 4;  // as a 32-bit picture
        const int bits = bitsPerPixel();
        qint64 bytes = (pixels * bits + 7) / 8;
        switch (pixelFormat) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGBX64:
        case QImage::Format_RGBA64_Premultiplied:
            break;
        default:
            if (format != "jpeg")
                bytes += pixels * (bits > 32 ? 8 : 4);
        }
        return bytes;
    }

    // Refuses, from the header, an image over the pixel or the byte limit.
    bool withinLimits(QString* error)
    {
        const qint64 pixels = qint64(stored.width()) * stored.height();
        if (pixels > kMaxImagePixels) {
            *error = QStringLiteral("image too large (%1 x %2 pixels; the limit is %3 megapixels)")
                         .arg(stored.width())
                         .arg(stored.height())
                         .arg(kMaxImagePixels / 1000000);
            return false;
        }
        const qint64 bytes = decodeBytes(pixels);
        if (bytes > kMaxDecodeBytes) {
            *error = QStringLiteral("image too large to decode (%1 x %2 pixels at %3 bits a pixel take %4 MiB to "
                                    "decode; the limit is %5 MiB)")
                         .arg(stored.width())
                         .arg(stored.height())
                         .arg(bitsPerPixel())
                         .arg((bytes + (1 << 20) - 1) >> 20)
                         .arg(kMaxDecodeBytes >> 20);
            return false;
        }
        return true;
    }
};

} // namespace

void warnOfDamage(const QByteArray& fileName, const UprightImage& decoded)
{
    if (!decoded.damage.isEmpty())
        printError(QStringLiteral("warning: image %1 is damaged or cut short and is used as far as it decodes: %2")
                       .arg(quotedPath(fileName), decoded.damage));
}

bool uprightSize(const QByteArray& fileName, QSize* size, QString* error)
{
    ImageFile image;
    if (!image.open(fileName, error))
        return false;
    *size = image.upright();
    return true;
}

bool decodableUprightSize(const QByteArray& fileName, QSize* size, QString* error)
{
    ImageFile image;
    if (!image.open(fileName, error) || !image.withinLimits(error))
        return false;
    *size = image.upright();
    return true;
}

bool decodeUpright(const QByteArray& fileName, const QSize& fit, UprightImage* out, QString* error)
{
    ImageFile file;
    if (!file.open(fileName, error) || !file.withinLimits(error))
        return false;
    // The reader scales in the stored orientation, then turns the image.
    const QSize upright = file.upright();
    const QSize target = fitWithin(upright, fit);
    if (target != upright)
        file.reader.setScaledSize(file.turned ? target.transposed() : target);
    QImage image = file.reader.read();
    if (image.isNull()) {
        *error = file.reports.takeOr(file.reader.errorString());
        return false;
    }
    out->image = image.size() == target ? image : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out->fullSize = upright;
    // libjpeg warns only of damaged data; other decoders' warnings (libpng's
    // about colour profiles, say) go on as they are.
    if (file.format == "jpeg")
        out->damage = file.reports.take();
    return true;
}

} // namespace facescan
