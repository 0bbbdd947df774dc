/*
 * Carries one face as a value: its image, rectangle, name, ids, flags and nearest matches, and
 * cuts an enlarged thumbnail out of the image on request. Copies take everything except the stored
 * thumbnail face, which has to be set again on the copy.
 */
#include "facecore/qfaceinfo.h"

#include <algorithm>

// The name starts empty but not null. Cluster id, confirm flag and source size hold -1 until their
// setters are called.
QFaceInfo::QFaceInfo(QImage image, QRect faceRect)
    : m_faceName(QLatin1String("")),
      m_image(image),
      m_faceRect(faceRect),
      m_faceId(0),
      m_clusterId(-1),
      m_sourceSize(-1, -1),
      m_confirmFlag(-1)
{
}

QFaceInfo::QFaceInfo(const QFaceInfo& other) : m_faceId(0), m_clusterId(-1), m_confirmFlag(-1)
{
    copyFrom(other);
}

QFaceInfo& QFaceInfo::operator=(const QFaceInfo& other)
{
    // Without this test, assigning an object to itself would drop its thumbnail. Otherwise the old
    // thumbnail is cleared, since it shows the face being replaced.
    if (this != &other) {
        copyFrom(other);
        m_thumbnailFace = QImage();
    }
    return *this;
}

QFaceInfo::~QFaceInfo() = default;

// Every field but the thumbnail face image, read through the accessors.
void QFaceInfo::copyFrom(const QFaceInfo& other)
{
    m_image = other.image();
    m_faceName = other.faceName();
    m_faceRect = other.faceCoordinates();
    m_faceId = other.faceId();
    m_clusterId = other.clusterId();
    m_thumbnailPath = other.thumbnailPath();
    m_sourceSize = other.sourceSize();
    m_confirmFlag = other.confirmFlag();
    other.getNearestMatchAndConfigFlag(m_nearestIds, m_nearestFlags);
}

QRect QFaceInfo::faceCoordinates() const { return m_faceRect; }
QImage QFaceInfo::image() const { return m_image; }
QString QFaceInfo::faceName() const { return m_faceName; }
void QFaceInfo::setFaceName(QString name) { m_faceName = name; }
int QFaceInfo::faceId() const { return m_faceId; }
int QFaceInfo::clusterId() const { return m_clusterId; }
void QFaceInfo::setClusterId(int clusterId) { m_clusterId = clusterId; }
int QFaceInfo::confirmFlag() const { return m_confirmFlag; }
void QFaceInfo::setConfirmFlag(int flag) { m_confirmFlag = flag; }
QString QFaceInfo::thumbnailPath() const { return m_thumbnailPath; }
void QFaceInfo::setThumbnailPath(const QString& path) { m_thumbnailPath = path; }
QSize QFaceInfo::sourceSize() const { return m_sourceSize; }
void QFaceInfo::setSourceSize(const QSize& size) { m_sourceSize = size; }

QImage QFaceInfo::thumbnailFaceImage() const
{
    // The deep copy keeps the caller's pixels separate from the stored ones.
    return m_thumbnailFace.isNull() ? QImage() : m_thumbnailFace.copy();
}

void QFaceInfo::setThumbnailFace(QImage face) { m_thumbnailFace = face; }

void QFaceInfo::setNearestMatches(int id, int index, int flag)
{
    // A negative index names no entry; writing before the lists' start would
    // corrupt memory.
    if (index < 0)
        return;
    // An index past the end appends instead of leaving a gap: index 5 on two entries lands at
    // index 2. Both lists change together, so an id and its flag share one index.
    if (index >= m_nearestIds.size()) {
        m_nearestIds.append(id);
        m_nearestFlags.append(flag);
    } else {
        m_nearestIds[index] = id;
        m_nearestFlags[index] = flag;
    }
}

void QFaceInfo::getNearestMatchAndConfigFlag(QList<int>& ids, QList<int>& flags) const
{
    // The caller's lists are replaced, not extended.
    ids = m_nearestIds;
    flags = m_nearestFlags;
}

QImage QFaceInfo::calcThumbnailFaceImg() const
{
    // In 64 bits, so that no rectangle near the int range wraps around; the
    // crop's edges are clipped to the image and fit in int again.
    const qint64 x1 = m_faceRect.left();
    const qint64 y1 = m_faceRect.top();
    const qint64 w = qint64(m_faceRect.right()) - x1 + 1;
    const qint64 h = qint64(m_faceRect.bottom()) - y1 + 1;
    // A face starting at column 0 or row 0 also gives a null image, as do an empty rectangle and a
    // missing image.
    if (x1 <= 0 || y1 <= 0 || w <= 0 || h <= 0 || m_image.isNull())
        return QImage();
    // The margin is 0.4 of the face's size at each side and twice that above and below. A face
    // covering 100 to 199 both ways has dx = dy = 40, so the crop runs from column 60 to 239 and
    // row 20 to 279, if the image is large enough.
    const qint64 dx = static_cast<qint64>(w * 0.4);
    const qint64 dy = static_cast<qint64>(h * 0.4);
    const qint64 left = std::max<qint64>(0, x1 - dx);
    const qint64 top = std::max<qint64>(0, y1 - 2 * dy);
    const qint64 right = std::min<qint64>(m_image.width(), qint64(m_faceRect.right()) + 1 + dx);
    const qint64 bottom = std::min<qint64>(m_image.height(), qint64(m_faceRect.bottom()) + 1 + 2 * dy);
    // right and bottom are exclusive here, while QRect's corner points are inclusive, hence the -
    // 1.
    return m_image.copy(QRect(QPoint(int(left), int(top)), QPoint(int(right - 1), int(bottom - 1))))
        .convertToFormat(QImage::Format_RGB888);
}
