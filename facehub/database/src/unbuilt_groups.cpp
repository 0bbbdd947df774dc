// Placeholders for the group side, replaced as it is built.
#include "facedatabaseprivate.h"
#include "facegroupdata.h"
#include "faceregiondata.h"
#include "facehub/facegroupmodel.h"
#include "facehub/kwfacegroup.h"

// Joins the public KwFaceGroup value to its FaceGroupData: the wrapper has no logic of its own and
// passes each call on to d, which its constructor creates. New data starts as unknown with person
// id 0 and no store or semaphore, and initialize() leaves it so. The setters with bodies here
// change nothing, and neither do the clearing calls of FaceDatabasePrivate.
FaceGroupData::FaceGroupData(KwFaceDatabase* database, const QString& faceId)
    : database(database), unknown(true), m_faceId(faceId), personId(0), faceLib(nullptr), semaphore(nullptr)
{
}
void FaceGroupData::initialize() {}
KwFaceRegion FaceGroupData::faceRegion(const QString&) { return KwFaceRegion(); }
void FaceGroupData::setRepresentativeFaceThumbnail(const QString&) {}
// Null reaches the caller through KwFaceGroup::faces(), so the pointer has to be tested before
// use.
FaceRegionModel* FaceGroupData::faces() { return nullptr; }
void FaceGroupData::setFaceId(const QString&) {}

// Only the database's address is passed on, so the database must outlive any use of it through d.
KwFaceGroup::KwFaceGroup(KwFaceDatabase& database, const QString& faceId) : d(new FaceGroupData(&database, faceId)) {}
KwFaceGroup::KwFaceGroup(const KwFaceGroup&) = default;
KwFaceGroup& KwFaceGroup::operator=(const KwFaceGroup&) = default;
KwFaceGroup::~KwFaceGroup() = default;
bool KwFaceGroup::isUnknown() const { return d->isUnknown(); }
QString KwFaceGroup::faceId() const { return d->faceId(); }
QString KwFaceGroup::representativeFaceThumbnail() const { return d->representativeFaceThumbnail(); }
void KwFaceGroup::setFaceId(const QString& faceId) { d->setFaceId(faceId); }
void KwFaceGroup::setRepresentativeFaceThumbnail(const QString& p) { d->setRepresentativeFaceThumbnail(p); }
KwFaceRegion KwFaceGroup::faceRegion(const QString& sourceId) { return d->faceRegion(sourceId); }
FaceRegionModel* KwFaceGroup::faces() { return d->faces(); }

FaceGroupModel* FaceDatabasePrivate::faceGroups(KwFaceDatabase::FaceGroupType) { return nullptr; }
void FaceDatabasePrivate::clearFaceReferences(const QString&) {}
void FaceDatabasePrivate::clearSourceReferences(const QString&) {}
void FaceDatabasePrivate::clearFaceReference(const QString&, const QString&) {}

void FaceRegionData::setFaceId(const QString&) {}
