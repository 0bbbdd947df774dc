// A prepared statement run straight on the SQLite handle of a Qt "QSQLITE"
// connection, for the engine's bulk reads: rows are stepped and their values
// read in place, without the driver's per-row QVariant and QByteArray
// copies. It runs on the caller's connection, inside whatever transaction is
// open there. Qt's driver and the engine use the one system SQLite library.
//
// Values read through columnVariant() and the typed readers are those
// QSqlQuery::value() would give for the same row.
#ifndef OSTREL_FACERECOGNITION_SQLITE_STATEMENT_H
#define OSTREL_FACERECOGNITION_SQLITE_STATEMENT_H

#include <stdint.h>

#include <QByteArray>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

class SqliteStatement {
public:
    enum Step { Row, Done, Failed };

    // db: a QSqlDatabase* passed untyped. isValid() is false when the
    // connection is not an open SQLite one or the text does not prepare.
    SqliteStatement(void* db, const QByteArray& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool isValid() const { return statement_ != nullptr; }

    // Binds value to parameter `index` (from 0).
    bool bind(int index, int64_t value);
    Step step();
    // Ends the current run, so the statement holds no read open.
    void reset();

    // Column values of the current row, as QSqlQuery::value(column) would
    // convert them.
    QVariant columnVariant(int column);
    int32_t columnInt(int column);
    float columnFloat(int column);
    // The column's bytes when it is a BLOB: a pointer valid until the next
    // step or reset, and its size. Any other type is converted as
    // value(column).toByteArray() would be, into *copy, which then holds the
    // bytes returned.
    const char* columnBytes(int column, int* size, QByteArray* copy);

private:
    sqlite3_stmt* statement_ = nullptr;
};

#endif
