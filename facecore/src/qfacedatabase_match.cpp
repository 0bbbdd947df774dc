// Face store: recognising the faces of an image against the named persons, and
// the named persons nearest to one stored group.
#include "facecore/qfacedatabase.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include "engineframe_p.h"
#include "facecore/qimagealgo_wrapped.h"
#include "ostrel/component.h"
#include "qfacedatabase_sql_p.h"

namespace {

const int kSlots = 5;

// Five cluster ids and five scores from TKF memory, with the named-person
// list, all released when the call ends.
struct MatchSlots {
    int* ids = nullptr;
    float* scores = nullptr;
    int* named = nullptr;
    int namedCount = 0;

    ~MatchSlots()
    {
        for (void* block : {static_cast<void*>(ids), static_cast<void*>(scores), static_cast<void*>(named)})
            TKF_free(&block);
    }
    // The five scores, then the five ids.
    bool allocate()
    {
        scores = static_cast<float*>(TKF_malloc(kSlots * sizeof(float)));
        if (scores != nullptr)
            ids = static_cast<int*>(TKF_malloc(kSlots * sizeof(int)));
        return ids != nullptr;
    }
    void clear()
    {
        for (int i = 0; i < kSlots; ++i) {
            ids[i] = -1;
            scores[i] = -1.0f;
        }
    }
};

} // namespace

int QFaceDataBase::confidenceLevel(float score)
{
    if (score >= 0.15f)
        return 1;
    if (score >= 0.10f)
        return 0;
    return -1;
}

bool QFaceDataBase::nearestMatches(int clusterId, QList<int>& out)
{
    QMutexLocker locker(&mutex);
    if (!requireDatabaseFile())
        return false;
    out.clear();
    MatchSlots match;
    if (!match.allocate()) {
        setFaceDatabaseError(FaceDbErrOutOfMemory);
        return false;
    }
    match.clear();

    if (bridge != nullptr) {
        bridge->setPlaceholderBuffers();
        const int listed = bridge->getAllNamedClusterIds(database, &match.namedCount, &match.named);
        if (listed != 0) {
            setFaceDatabaseError(listed == -2 ? FaceDbErrOutOfMemory : FaceDbErrSql);
            return false;
        }
        if (match.namedCount > 0) {
            if (!bridge->hasRecognitionHandle()) {
                setFaceDatabaseError(FaceDbErrOutOfMemory);
                return false;
            }
            // Fails when the group has no kernel data; the code stays.
            if (bridge->processClusterID_kernel(database, match.ids, kSlots, kNearestThreshold, match.namedCount,
                                                match.named, clusterId, match.scores) != 0)
                return false;
        }
    }
    for (int i = 0; i < kSlots; ++i)
        out.append(match.ids[i]);
    return true;
}

void QFaceDataBase::recognizeFace(QImage& image, QList<QFaceInfo>& faces)
{
    QMutexLocker locker(&mutex);
    // Converted into an image of its own: the caller's image stays as it was,
    // also when the conversion fails.
    const QImage rgb = facecore::engineRgb888(image);
    if (rgb.isNull() || faces.isEmpty())
        return;

    TKF_FRAMEBUFFERTYPE input;
    TKF_FRAMEBUFFERTYPE output;
    facecore::fillFrames(rgb, &input, &output);

    MatchSlots match;
    {
        // The named persons need no engine: a bridge without handles lists them.
        QImageAlgo_wrapped lister;
        const int listed = lister.getAllNamedClusterIds(database, &match.namedCount, &match.named);
        if (listed != 0) {
            setFaceDatabaseError(listed == -2 ? FaceDbErrOutOfMemory : FaceDbErrSql);
            return;
        }
    }
    if (!match.allocate()) {
        setFaceDatabaseError(FaceDbErrOutOfMemory);
        return;
    }

    for (QFaceInfo& face : faces) {
        match.clear();
        if (bridge == nullptr) {
            setFaceDatabaseError(FaceDbErrOutOfMemory);
            continue;
        }
        const int32_t status = bridge->ExtraceFeatureNormalized(&input, &output, face.faceCoordinates());
        if (status != 0) {
            setFaceDatabaseError(uint32_t(status) == ENGINE_ERR_NO_MEMORY ? FaceDbErrOutOfMemory
                                                                          : FaceDbErrRecognition);
            continue;
        }
        if (bridge->findMatchForFeature(database, bridge->normalizedFeatureData(), match.ids, kSlots,
                                        kRecognitionThreshold, match.namedCount, match.named, match.scores) != 0) {
            setFaceDatabaseError(FaceDbErrRecognition);
            continue;
        }

        face.setClusterId(match.ids[0]);
        face.setConfirmFlag(confidenceLevel(match.scores[0]));
        if (match.ids[0] != -1) {
            QSqlQuery query(database);
            query.setForwardOnly(true);
            if (facecore::execBound(query, QStringLiteral("SELECT Name FROM Table7 WHERE PersonId = ?"),
                                    {match.ids[0]}) &&
                query.next())
                face.setFaceName(facecore::textOrEmpty(query.value(0)));
        }
        for (int i = 0; i < kSlots; ++i)
            face.setNearestMatches(match.ids[i], i, confidenceLevel(match.scores[i]));
    }
}
