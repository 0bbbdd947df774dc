// Error codes of the face store's editing operations from the results of the
// bridge's cluster-data drivers (internal to the face library).
#ifndef FACECORE_QFACEDATABASE_EDIT_H
#define FACECORE_QFACEDATABASE_EDIT_H

#include "facecore/qfacedatabase.h"

namespace facecore {

// Updating a group's kernel data: -1 is an SQL failure, -2 out of memory,
// -3 a kernel-update failure; other codes store nothing.
inline int kernelUpdateCode(int driverResult)
{
    switch (driverResult) {
    case -1: return QFaceDataBase::FaceDbErrSql;
    case -2: return QFaceDataBase::FaceDbErrOutOfMemory;
    case -3: return QFaceDataBase::FaceDbErrKernelUpdate;
    default: return 0;
    }
}

// Other driver uses: -2 out of memory, -3 an SQL failure; other codes store
// nothing.
inline int plainCode(int driverResult)
{
    switch (driverResult) {
    case -2: return QFaceDataBase::FaceDbErrOutOfMemory;
    case -3: return QFaceDataBase::FaceDbErrSql;
    default: return 0;
    }
}

// Person id 0 means "no group" and -1 is the marker row's: no editing
// operation takes them.
inline bool isEditableGroup(int personId)
{
    return personId != 0 && personId != -1;
}

} // namespace facecore

#endif
