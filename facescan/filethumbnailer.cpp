/*
 * Decodes the image files that source ids name into thumbnails, cuts faces out of them as JPEG
 * files, and deletes such files again. Both request methods answer by emitting a signal before
 * they return, with a null image or an empty path on failure. createThumbnail fills the cache from
 * which createFaceThumbnail then cuts, so asking in that order saves a second decode. One mutex
 * guards the cache and the recorded write failures; decoding and file writing run outside it.
 */
#include "filethumbnailer.h"

#include <sys/stat.h>

#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryFile>

#include "cli.h"
#include "imagedecode.h"

namespace facescan {

FileThumbnailer::FileThumbnailer(const QString& folder)
    : thumbnailFolder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
}

namespace {

// The file upright and scaled to fit, with a warning line when it is damaged;
// null when it cannot be decoded.
QImage decodeWarning(const QString& sourceId, const QSize& fit)
{
    UprightImage decoded;
    QString error;
    const QByteArray fileName = QFile::encodeName(sourceId);
    if (!decodeUpright(fileName, fit, &decoded, &error))
        return QImage();
    warnOfDamage(fileName, decoded);
    return decoded.image;
}

} // namespace

bool FileThumbnailer::stampOf(const QString& sourceId, FileStamp* stamp)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file gets a stamp, while a directory or
    // device does not and its image stays out of the cache.
    if (::stat(QFile::encodeName(sourceId).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp->device = qint64(st.st_dev);
    stamp->inode = qint64(st.st_ino);
    stamp->size = qint64(st.st_size);
    // Whole nanoseconds, so that a rewrite of equal size within the same second still changes the
    // stamp: 2 s and 5 ns give 2000000005.
    stamp->modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

QImage FileThumbnailer::thumbnailImage(const QString& sourceId, bool fresh)
{
    // Stamped before decoding: a file changed meanwhile no longer matches.
    FileStamp stamp;
    const bool stamped = stampOf(sourceId, &stamp);
    if (stamped && !fresh) {
        QMutexLocker locker(&cacheLock);
        for (int i = 0; i < cache.size(); ++i)
            if (cache[i].sourceId == sourceId && cache[i].stamp == stamp) {
                // Moved to the front so that trimming at the tail drops the image unused for
                // longest.
                cache.move(i, 0);
                return cache.first().image;
            }
    }
    const QImage image = decodeWarning(sourceId, QSize(kThumbnailWidth, kThumbnailHeight));
    if (stamped && !image.isNull()) {
        QMutexLocker locker(&cacheLock);
        // The lock was free during the decode, so another thread may have stored this source
        // meanwhile. Drop its entries whatever their stamp; walking backwards keeps the remaining
        // indices valid.
        for (int i = cache.size() - 1; i >= 0; --i)
            if (cache[i].sourceId == sourceId)
                cache.removeAt(i);
        cache.prepend({sourceId, stamp, image});
        while (cache.size() > kCachedImages)
            cache.removeLast();
    }
    return image;
}

void FileThumbnailer::createThumbnail(const QString& sourceId, KwFaceThumbnailer::ThumbnailSizeHint sizeHint,
                                      const QSize& size)
{
    const QSize fit = size.isEmpty() ? QSize(kThumbnailWidth, kThumbnailHeight) : size;
    // Decoded afresh for every request (and kept for its face thumbnails).
    const QImage image = fit == QSize(kThumbnailWidth, kThumbnailHeight) ? thumbnailImage(sourceId, true)
                                                                         : decodeWarning(sourceId, fit);
    emit thumbnailCreated(image, sourceId, sizeHint);
}

QImage FileThumbnailer::faceImage(const QImage& image, const QSize& sourceSize, const QRect& faceRect)
{
    if (image.isNull() || !faceRect.isValid())
        return QImage();
    // From the pixels of sourceSize to those of the image.
    const double sx = sourceSize.isEmpty() ? 1.0 : double(image.width()) / sourceSize.width();
    const double sy = sourceSize.isEmpty() ? 1.0 : double(image.height()) / sourceSize.height();
    const double mx = faceRect.width() * kFaceMargin;
    const double my = faceRect.height() * kFaceMargin;
    // Example: a face with left 100 and width 200 in a source 2560 wide, cut from an image 1280
    // wide, has sx 0.5 and mx 50. It spans floor(50 * 0.5) = 25 to ceil(350 * 0.5) - 1 = 174, both
    // inclusive.
    const QRect wanted(QPoint(int(std::floor((faceRect.left() - mx) * sx)), int(std::floor((faceRect.top() - my) * sy))),
                       QPoint(int(std::ceil((faceRect.right() + 1 + mx) * sx)) - 1,
                              int(std::ceil((faceRect.bottom() + 1 + my) * sy)) - 1));
    // QImage::copy would fill the area outside the image with blank pixels, so a face at the edge
    // gets less margin instead.
    const QRect crop = wanted & image.rect();
    if (crop.isEmpty())
        return QImage();
    return image.copy(crop).scaled(kFaceThumbnailSide, kFaceThumbnailSide, Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation);
}

void FileThumbnailer::createFaceThumbnail(const QString& sourceId, const QSize& sourceSize, const QRect& faceRect)
{
    QString path;
    const QImage source = thumbnailImage(sourceId, false);
    if (!source.isNull()) {
        const QImage face = faceImage(source, sourceSize, faceRect);
        QString whyNot;
        if (face.isNull()) {
            // Nothing to write: the rectangle misses the image.
        } else if (!QDir().mkpath(thumbnailFolder)) {
            whyNot = QStringLiteral("the folder %1 cannot be made").arg(quotedPath(thumbnailFolder));
        } else {
            // A new name for every thumbnail (created exclusively): a name
            // taken from source and rectangle would let the removal of one
            // face's thumbnail delete another's.
            QTemporaryFile file(thumbnailFolder + QStringLiteral("/face-") + namePrefix + QStringLiteral("XXXXXX.jpg"));
            // Otherwise the destructor would delete the finished thumbnail at the end of this
            // block; the failure branch therefore removes the file itself.
            file.setAutoRemove(false);
            if (!file.open()) {
                whyNot = file.errorString();
            } else if (face.save(&file, "JPEG", 90) && file.flush()) {
                path = file.fileName();
            } else {
                // The file's own error (a full disk) where the write failed.
                whyNot = file.error() != QFileDevice::NoError ? file.errorString()
                                                               : QStringLiteral("the JPEG could not be encoded");
                file.remove();
            }
            if (path.isEmpty())
                whyNot = QStringLiteral("writing it in %1 failed: %2").arg(quotedPath(thumbnailFolder), whyNot);
        }
        if (!whyNot.isEmpty()) {
            QMutexLocker locker(&cacheLock);
            writeFailures.insert(sourceId, whyNot);
        }
    }
    // Emitted with cacheLock released, since a directly connected slot that calls takeWriteFailure
    // would deadlock on the non-recursive mutex.
    emit faceThumbnailCreated(path, sourceId, sourceSize, faceRect);
}

QString FileThumbnailer::takeWriteFailure(const QString& sourceId)
{
    QMutexLocker locker(&cacheLock);
    return writeFailures.take(sourceId);
}

void FileThumbnailer::removeFaceThumbnails(const QStringList& thumbnailPaths)
{
    // canonicalPath is empty when the folder does not exist, and then there is nothing to delete.
    const QString folder = QDir(thumbnailFolder).canonicalPath();
    if (folder.isEmpty())
        return;
    for (const QString& path : thumbnailPaths) {
        const QFileInfo info(path);
        // isFile follows links, so links need their own test.
        if (path.isEmpty() || info.isSymLink() || !info.isFile())
            continue;
        // Comparing resolved parents accepts the folder under another spelling or through a link,
        // but rejects its subfolders.
        if (QDir(info.absolutePath()).canonicalPath() != folder)
            continue;
        QFile::remove(info.absoluteFilePath());
    }
}

} // namespace facescan
