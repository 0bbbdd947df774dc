// Prepared statements on the SQLite handle of a Qt connection.
#include "sqlite_statement.h"

#include <cstring>

#include <sqlite3.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>

namespace {

// Yields null for a null db, a closed connection or a driver whose handle is not a sqlite3*; the
// constructor then prepares nothing and isValid() stays false.
sqlite3* handleOf(void* db)
{
    if (db == nullptr) {
        return nullptr;
    }
    const QSqlDatabase& connection = *static_cast<QSqlDatabase*>(db);
    if (!connection.isOpen() || connection.driver() == nullptr) {
        return nullptr;
    }
    const QVariant handle = connection.driver()->handle();
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0) {
        return nullptr;
    }
    // constData() points at the pointer stored in the variant, hence the extra dereference. Qt's
    // connection keeps ownership of the handle, so it is not closed here.
    return *static_cast<sqlite3* const*>(handle.constData());
}

}  // namespace

SqliteStatement::SqliteStatement(void* db, const QByteArray& sql)
{
    sqlite3* handle = handleOf(db);
    if (handle != nullptr && sqlite3_prepare_v2(handle, sql.constData(), sql.size(), &statement_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

SqliteStatement::~SqliteStatement()
{
    // Finalizing null does nothing, so a statement that failed to prepare needs no check.
    sqlite3_finalize(statement_);
}

bool SqliteStatement::bind(int index, int64_t value)
{
    // SQLite numbers parameters from 1, so index 0 binds parameter 1. Binding fails on a statement
    // that has been stepped and not reset.
    return sqlite3_bind_int64(statement_, index + 1, value) == SQLITE_OK;
}

SqliteStatement::Step SqliteStatement::step()
{
    const int rc = sqlite3_step(statement_);
    // Every other code, SQLITE_BUSY included, becomes Failed.
    return rc == SQLITE_ROW ? Row : rc == SQLITE_DONE ? Done : Failed;
}

void SqliteStatement::reset()
{
    // Bound values survive a reset, so a rerun needs to bind only those that change.
    sqlite3_reset(statement_);
}

// The driver's conversion of a column: integers as qlonglong, reals as
// double, text as QString, blobs as QByteArray and NULL as a null QString.
QVariant SqliteStatement::columnVariant(int column)
{
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(statement_, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement_, column));
    case SQLITE_BLOB: {
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return QVariant(QByteArray(bytes, sqlite3_column_bytes(statement_, column)));
    }
    case SQLITE_NULL:
        return QVariant(QVariant::String);
    default: {
        const QChar* text = static_cast<const QChar*>(sqlite3_column_text16(statement_, column));
        // The size is in bytes while QString counts UTF-16 units: 10 bytes make 5. Fetching the
        // text first converts it to UTF-16, so the size matches.
        return QVariant(QString(text, sqlite3_column_bytes16(statement_, column) / static_cast<int>(sizeof(QChar))));
    }
    }
}

int32_t SqliteStatement::columnInt(int column)
{
    if (sqlite3_column_type(statement_, column) == SQLITE_INTEGER) {
        // Keeps the low 32 bits: 4294967297 reads as 1.
        return static_cast<int32_t>(sqlite3_column_int64(statement_, column));
    }
    // Text "12" gives 12; NULL gives 0.
    return columnVariant(column).toInt();
}

float SqliteStatement::columnFloat(int column)
{
    if (sqlite3_column_type(statement_, column) == SQLITE_FLOAT) {
        return static_cast<float>(sqlite3_column_double(statement_, column));
    }
    return columnVariant(column).toFloat();
}

const char* SqliteStatement::columnBytes(int column, int* size, QByteArray* copy)
{
    if (sqlite3_column_type(statement_, column) == SQLITE_BLOB) {
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        *size = sqlite3_column_bytes(statement_, column);
        // An empty BLOB comes back as a null pointer with size 0.
        return bytes;
    }
    *copy = columnVariant(column).toByteArray();
    *size = copy->size();
    return copy->constData();
}
