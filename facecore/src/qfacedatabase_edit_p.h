//
//  W A R N I N G
//  -------------
//
// This file is not part of the facecore API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
// Error codes of the face store's editing operations from the results of the
// bridge's cluster-data drivers (internal to the face library).
#ifndef FACECORE_QFACEDATABASE_EDIT_H
#define FACECORE_QFACEDATABASE_EDIT_H

#include <QSqlDatabase>
#include <QSqlQuery>

#include "facecore/qfacedatabase.h"
#include "qfacedatabase_sql_p.h"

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

// The editing transactions this thread has open: an edit begun inside
// another one (the face API names a face and merges its group as one unit)
// is a savepoint of the outer one, which alone commits.
inline int& openEditTransactions()
{
    static thread_local int open = 0;
    return open;
}

// One editing transaction on the store's connection ("Begin Transaction",
// "Commit Transaction", "rollback transaction"; inside another one a
// savepoint). The caller holds the store's lock for its whole run, so no
// other statement of the process joins it.
class EditTransaction {
public:
    EditTransaction(QFaceDataBase* store, const QSqlDatabase& db) : store_(store), db_(db) {}
    ~EditTransaction() { close(); }
    EditTransaction(const EditTransaction&) = delete;
    EditTransaction& operator=(const EditTransaction&) = delete;

    // False when the statement failed: nothing was begun, so nothing is
    // rolled back (a transaction open on the connection is not this call's).
    bool begin()
    {
        lastStatementError().clear();  // no earlier call's text for this call's code
        nested_ = openEditTransactions() > 0;
        if (!run(nested_ ? "SAVEPOINT edit" : "Begin Transaction", true))
            return false;
        open_ = true;
        ++openEditTransactions();
        return true;
    }

    // A failed step: stores code (when not 0), undoes everything since
    // begin(), and gives false for the caller to return.
    bool fail(int code)
    {
        if (code != 0)
            store_->setFaceDatabaseError(code);
        undo();
        close();
        return false;
    }

    // A failed commit leaves the transaction open, and every later statement
    // of either thread would join it: it is rolled back, and false returned.
    bool commit()
    {
        const bool committed = run(nested_ ? "RELEASE edit" : "Commit Transaction", true);
        if (!committed)
            undo();
        close();
        return committed;
    }

private:
    void undo()
    {
        if (!nested_) {
            run("rollback transaction", false);
            return;
        }
        run("ROLLBACK TO edit", false);
        run("RELEASE edit", false);
    }
    void close()
    {
        if (open_)
            --openEditTransactions();
        open_ = false;
    }

    // A failed begin or commit leaves SQLite's text for the store's code 4;
    // a rollback's own failure does not replace it.
    bool run(const char* sql, bool note)
    {
        QSqlQuery query(db_);
        if (query.exec(QString::fromLatin1(sql)))
            return true;
        if (note)
            noteStatementError(query);
        return false;
    }

    QFaceDataBase* store_;
    QSqlDatabase db_;
    bool nested_ = false;
    bool open_ = false;
};

} // namespace facecore

#endif
