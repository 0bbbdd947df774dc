// Statements on the SQLite handle of a Qt connection: every column value
// reads as QSqlQuery::value() gives it, whatever its storage class.
#include <cstring>

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include "sqlite_statement.h"
#include "test_schema.h"

// Reads the same rows twice in step on one connection, through QSqlQuery and through
// SqliteStatement, and takes Qt's conversions as the expected result. The second test covers the
// constructions that must leave a statement invalid, then one bound statement that works.
TEST(SqliteStatement, ColumnsReadAsTheDriverConvertsThem)
{
    testschema::TestSchema schema;
    ASSERT_TRUE(schema.exec(QStringLiteral("CREATE TABLE mixed (n INTEGER, v BLOB)")));
    // Values of every storage class, stored as the face store's columns may
    // hold them (the Norm and Data columns have no type affinity).
    const QVariant values[] = {QVariant(7),
                               QVariant(qlonglong(1) << 40),  // beyond int: truncated the same way
                               QVariant(-1.0),
                               QVariant(1234.56789012345678),
                               QVariant(QStringLiteral("12.5")),
                               QVariant(QStringLiteral("x\u00e9y")),  // UTF-16 text to UTF-8 bytes
                               QVariant(QByteArray("\x01\x02\x00\x03", 4)),
                               QVariant(QByteArray("")),  // zero-length blob
                               QVariant(QVariant::ByteArray)};  // NULL
    QSqlQuery insert(schema.db());
    ASSERT_TRUE(insert.prepare(QStringLiteral("INSERT INTO mixed (n, v) VALUES (?, ?)")));
    int row = 0;
    for (const QVariant& value : values) {
        // Numbers the rows 0 to 8 in array order, so ORDER BY n returns them in that order and the
        // traced row is the index into values.
        insert.bindValue(0, row++);
        insert.bindValue(1, value);
        ASSERT_TRUE(insert.exec());
    }

    QSqlQuery expected(schema.db());
    ASSERT_TRUE(expected.exec(QStringLiteral("SELECT n, v FROM mixed ORDER BY n")));
    SqliteStatement statement(schema.handle(), "SELECT n, v FROM mixed ORDER BY n");
    ASSERT_TRUE(statement.isValid());
    for (row = 0; row < static_cast<int>(sizeof values / sizeof values[0]); ++row) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(expected.next());
        ASSERT_EQ(statement.step(), SqliteStatement::Row);
        const QVariant value = expected.value(1);
        const QVariant read = statement.columnVariant(1);
        // QVariant's == may convert between types (an int 7 equals a qlonglong 7), so type and
        // null state are compared on their own.
        EXPECT_EQ(read.type(), value.type());
        EXPECT_EQ(read.isNull(), value.isNull());
        EXPECT_EQ(read, value);
        // For 1 << 40 the low 32 bits are all zero, so both sides give 0.
        EXPECT_EQ(statement.columnInt(1), value.toInt());
        const float floatRead = statement.columnFloat(1);
        const float floatExpected = value.toFloat();
        // Compares bit patterns: no rounding tolerance, and 0.0 differs from -0.0.
        EXPECT_EQ(0, std::memcmp(&floatRead, &floatExpected, sizeof floatRead));
        QByteArray copy;
        // No byte array has size -1, so a size left unset fails the check below.
        int size = -1;
        const char* bytes = statement.columnBytes(1, &size, &copy);
        const QByteArray bytesExpected = value.toByteArray();
        // Stops here on a mismatch, since the memcmp below would read past the shorter buffer.
        ASSERT_EQ(size, bytesExpected.size());
        // memcmp must not get a null pointer even for zero bytes, so empty values skip it.
        EXPECT_EQ(0, size == 0 ? 0 : std::memcmp(bytes, bytesExpected.constData(), static_cast<size_t>(size)));
    }
    EXPECT_EQ(statement.step(), SqliteStatement::Done);
}

TEST(SqliteStatement, NoStatementWithoutAnOpenSqliteConnection)
{
    EXPECT_FALSE(SqliteStatement(nullptr, "SELECT 1").isValid());
    QSqlDatabase closed = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sqlite-statement-closed"));
    // addDatabase() only registers the connection; nothing has opened it.
    EXPECT_FALSE(SqliteStatement(&closed, "SELECT 1").isValid());
    // Drops this handle first, because removeDatabase() expects no remaining user of the
    // connection.
    closed = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("sqlite-statement-closed"));

    testschema::TestSchema schema;
    EXPECT_FALSE(SqliteStatement(schema.handle(), "SELECT nothing FROM nowhere").isValid());
    SqliteStatement bound(schema.handle(), "SELECT ? + 1");
    // Parameters count from 0 here, while SQLite's own C interface counts them from 1.
    ASSERT_TRUE(bound.bind(0, 41));
    ASSERT_EQ(bound.step(), SqliteStatement::Row);
    EXPECT_EQ(bound.columnInt(0), 42);
}
