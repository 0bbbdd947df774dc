// Face store: adding one face of a source, and reading a source back after
// the new faces received single-face groups of their own.
#include "facecore/qfacedatabase.h"

#include <QImage>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "facecore/qimagealgo_wrapped.h"
#include "ostrel/component.h"
#include "qfacedatabase_sql_p.h"

using facecore::execBound;

namespace {

// A stored face of the source duplicates the new one when their intersection
// covers at least 0.9 of either area. Areas are 32-bit products taken to
// single precision, compared in double; exactly 0.9 counts. A deleted face not
// yet cleared (NULL coordinates) has area 0 and so counts as well.
bool coversNinetyPercent(const QRect& added, const QRect& stored)
{
    const QRect i = added.intersected(stored);
    const int32_t areaAdded = added.width() * added.height();
    const int32_t areaStored = stored.width() * stored.height();
    const int32_t areaShared = i.width() * i.height();
    const double shared = double(float(areaShared));
    return shared >= 0.9 * double(float(areaAdded)) || shared >= 0.9 * double(float(areaStored));
}

void fillFrame(TKF_FRAMEBUFFERTYPE* frame, const QImage& image, bool withPixels)
{
    *frame = TKF_FRAMEBUFFERTYPE();
    frame->pixels = withPixels ? const_cast<uchar*>(image.constBits()) : nullptr;
    frame->bytesPerLine = int32_t(image.bytesPerLine());
    frame->width = image.width();
    frame->height = image.height();
    frame->bitsPerPixel = 24;
}

} // namespace

bool QFaceDataBase::addFaceforClustering(QString sourceId, QFaceInfo* face)
{
    QMutexLocker locker(&mutex);
    facecore::lastStatementError().clear();
    if (!requireDatabaseFile())
        return false;
    if (sourceId.isNull() || face == nullptr)
        return false;

    const QRect r = face->faceCoordinates();
    const QImage source = face->image();
    const int W = source.width();
    const int H = source.height();
    // Checked in 64 bits, so that no rectangle can wrap around past the
    // image's edges; a rectangle that passes fits in int everywhere below.
    {
        const qint64 left = r.left();
        const qint64 top = r.top();
        const qint64 width = qint64(r.right()) - left + 1;
        const qint64 height = qint64(r.bottom()) - top + 1;
        if (left < 1 || top < 1 || width < 1 || height < 1 || left + width > W || top + height > H) {
            setFaceDatabaseError(FaceDbErrInvalidRect);
            return false;
        }
    }
    const int x1 = r.left();
    const int y1 = r.top();
    const int w = r.right() - r.left() + 1;
    const int h = r.bottom() - r.top() + 1;

    const QString fileName = reverseString(sourceId);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    // Every stored face of the source counts, hidden ones and deleted ones
    // not yet cleared included.
    if (!execBound(query, QStringLiteral("SELECT x1, y1, x2, y2 FROM Table3 WHERE FileName = ?"), {fileName})) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    while (query.next()) {
        if (coversNinetyPercent(r, facecore::storedRect(query, 0))) {
            setFaceDatabaseError(FaceDbErrFaceExists);
            return false;
        }
    }
    query.finish();

    if (!execBound(query, QStringLiteral("delete from table8"))) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }

    QImage image = source.format() == QImage::Format_RGB888 ? source : source.convertToFormat(QImage::Format_RGB888);
    if (image.isNull())
        return false;
    // The eye locator reads rows of 3 x width bytes rounded up to 4; an image
    // over a foreign buffer may have other lines, so it is copied into one.
    if (image.bytesPerLine() != ((3 * image.width() + 3) & ~3))
        image = image.copy();
    if (image.isNull())
        return false;

    TKF_FRAMEBUFFERTYPE input;
    TKF_FRAMEBUFFERTYPE output;
    fillFrame(&input, image, true);
    fillFrame(&output, image, false);

    // A bridge whose construction failed has no usable engine handles and is
    // treated as missing.
    const bool haveBridge = bridge != nullptr && bridge->geterror() == 0;
    const int32_t status = haveBridge ? bridge->ExtraceFeatureNormalized(&input, &output, r)
                                      : int32_t(ENGINE_ERR_NO_MEMORY);
    if (status == 0) {
        if (bridge->Addentry(database, bridge->normalizedFeatureData(), fileName, x1, y1, x1 + w, y1 + h, QImage(),
                             face->thumbnailPath(), QSize(W, H)) == -1) {
            setFaceDatabaseError(FaceDbErrSql);
            return false;
        }
        return true;
    }

    // No features: the face is still stored, without them; when even that
    // fails, nothing is stored.
    if (QImageAlgo_wrapped::AddentryforNoFD(database, fileName, x1, y1, x1 + w, y1 + h, QSize(W, H),
                                            face->thumbnailPath(), QImage()) != 0) {
        setFaceDatabaseError(FaceDbErrSql);
        return false;
    }
    setFaceDatabaseError(!haveBridge || uint32_t(status) == ENGINE_ERR_NO_MEMORY ? FaceDbErrOutOfMemory
                                                                                 : FaceDbErrRecognition);
    return false;
}

QList<QFaceInfo> QFaceDataBase::clusterId(QString sourceId)
{
    QMutexLocker locker(&mutex);
    facecore::lastStatementError().clear();
    if (!requireDatabaseFile())
        return {};
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT PersonId FROM Table4 WHERE PIndex = 0")) || !query.next()) {
        setFaceDatabaseError(FaceDbErrSql);
        return {};
    }
    const int marker = query.value(0).toInt();
    query.finish();
    // While faces were stored since the automatic clustering last ran, every
    // face without a person gets a single-face group first.
    if (marker != 0 && QImageAlgo_wrapped::DoClustering_StoreDist_SingletonMatch(database) == -1)
        setFaceDatabaseError(FaceDbErrSql);
    return QImageAlgo_wrapped::getClusterids(database, reverseString(sourceId));
}
