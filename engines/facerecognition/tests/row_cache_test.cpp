// The Table5 row cache: its window, and how writes keep it in step.
#include <gtest/gtest.h>

#include "kernel_test_util.h"
#include "row_cache.h"
#include "test_schema.h"

using testschema::TestSchema;

namespace {

// Exercises GetRowk, WriteRowK, DeleteRowK and InvalidateCache on a real SQLite table while
// inspecting the shared readcachek. A read outside the window loads up to 100 rows in chunk order,
// starting at the requested chunk or the next one present. Tests tell cached answers from database
// answers by changing rows through the fixture's own SQL, which the cache does not notice. Because
// readcachek outlives each fixture, SetUp resets it before every test.
constexpr int kBase = 0x5000001;

// The default of 8 bytes stays above the 4-byte minimum below which a row counts as missing.
QByteArray blob(char fill, int size = 8)
{
    return QByteArray(size, fill);
}

class RowCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(schema.isOpen());
        kerneltest::resetRowCache();
    }
    // A failed assertion here returns only from this helper; the calling test is marked failed but
    // continues.
    void put(int chunk, char fill) { ASSERT_TRUE(schema.putTable5(chunk, blob(fill))); }
    // Changes a row behind the cache's back: a read that still returns the
    // old value was answered without SQL.
    void changeBehind(int chunk, char fill) { ASSERT_TRUE(schema.setTable5(chunk, blob(fill))); }
    QByteArray get(int chunk) { return GetRowk(schema.handle(), chunk); }

    TestSchema schema;
};

}  // namespace

TEST_F(RowCache, MissingChunkLoadsTheRowsAfterIt)
{
    put(kBase + 2, 'a');
    put(kBase + 5, 'b');
    EXPECT_TRUE(get(kBase + 1).isNull());
    EXPECT_EQ(readcachek.valid, 1);
    EXPECT_EQ(readcachek.entries[0].chunk, kBase + 2);
    // last is the index of the final entry, not a count: two rows give 1.
    EXPECT_EQ(readcachek.last, 1);

    changeBehind(kBase + 5, 'x');
    EXPECT_EQ(get(kBase + 5), blob('b'));  // from the window
    EXPECT_TRUE(get(kBase + 3).isNull());  // inside the window, no row
}

TEST_F(RowCache, EmptyTableOrAboveEveryChunkLeavesTheCacheInvalid)
{
    EXPECT_TRUE(get(kBase + 1).isNull());
    EXPECT_EQ(readcachek.valid, 0);
    put(kBase + 1, 'a');
    // No row lies at or above this chunk, so there is nothing to load, although a lower row
    // exists.
    EXPECT_TRUE(get(kBase + 9).isNull());
    EXPECT_EQ(readcachek.valid, 0);
    EXPECT_EQ(get(kBase + 1), blob('a'));
}

TEST_F(RowCache, TheHundredAndFirstRowIsOutsideTheWindow)
{
    ASSERT_TRUE(schema.db().transaction());
    for (int i = 1; i <= 101; ++i) {
        // The fill repeats every ten rows, so chunks 50 and 100 hold '0' and chunk 101 holds '1'.
        put(kBase + i, static_cast<char>('0' + i % 10));
    }
    ASSERT_TRUE(schema.db().commit());
    EXPECT_EQ(get(kBase + 1), blob('1'));
    EXPECT_EQ(readcachek.last, 99);
    EXPECT_EQ(readcachek.entries[99].chunk, kBase + 100);

    changeBehind(kBase + 50, 'x');
    changeBehind(kBase + 101, 'y');
    EXPECT_EQ(get(kBase + 50), blob('0'));   // in the window
    EXPECT_EQ(get(kBase + 101), blob('y'));  // reloads from that chunk
    EXPECT_EQ(readcachek.entries[0].chunk, kBase + 101);
    // The reload starts at the highest chunk, so the window holds one entry.
    EXPECT_EQ(readcachek.last, 0);
}

TEST_F(RowCache, UpdateOfALoadedChunkIsServedWithoutSql)
{
    put(kBase + 2, 'a');
    put(kBase + 4, 'b');
    ASSERT_EQ(get(kBase + 2), blob('a'));
    // The new value is 12 bytes instead of 8, so the cached copy has to take on the new length as
    // well.
    ASSERT_EQ(WriteRowK(schema.handle(), kBase + 4, blob('n', 12)), 0u);
    EXPECT_EQ(schema.table5(kBase + 4), blob('n', 12));
    changeBehind(kBase + 4, 'x');
    EXPECT_EQ(get(kBase + 4), blob('n', 12));
    // A count of 1 shows that the write updated the row rather than adding a second one for the
    // chunk.
    EXPECT_EQ(schema.table5Rows(kBase + 4), 1);
}

TEST_F(RowCache, InsertBetweenEntriesIsFoundOnTheNextRead)
{
    put(kBase + 2, 'a');
    put(kBase + 6, 'b');
    ASSERT_EQ(get(kBase + 2), blob('a'));  // the window spans kBase + 2 .. kBase + 6
    ASSERT_EQ(WriteRowK(schema.handle(), kBase + 4, blob('c')), 0u);
    // A window kept valid would report this chunk as absent, since it lies between two loaded
    // entries.
    EXPECT_EQ(readcachek.valid, 0);
    EXPECT_EQ(get(kBase + 4), blob('c'));
    EXPECT_EQ(schema.table5Rows(kBase + 4), 1);
}

TEST_F(RowCache, DeleteThenGetReloadsFromTheWindowStart)
{
    put(kBase + 2, 'a');
    put(kBase + 5, 'b');
    put(kBase + 7, 'c');
    ASSERT_EQ(get(kBase + 2), blob('a'));
    ASSERT_EQ(DeleteRowK(schema.handle(), kBase + 5), 0u);
    EXPECT_EQ(readcachek.valid, 1);
    EXPECT_EQ(schema.table5Rows(kBase + 5), 0);
    // Changed after the delete, so reading 'x' below proves that the missing chunk caused a
    // reload.
    changeBehind(kBase + 7, 'x');
    EXPECT_TRUE(get(kBase + 5).isNull());
    // A reload from the requested chunk would have put kBase + 7 first.
    EXPECT_EQ(readcachek.entries[0].chunk, kBase + 2);  // refreshed from its start
    EXPECT_EQ(get(kBase + 7), blob('x'));
    EXPECT_EQ(DeleteRowK(schema.handle(), kBase + 40), 0u);  // no row: still 0
}

TEST_F(RowCache, InvalidateMakesTheNextReadQueryAgain)
{
    put(kBase + 3, 'a');
    ASSERT_EQ(get(kBase + 3), blob('a'));
    changeBehind(kBase + 3, 'b');
    EXPECT_EQ(get(kBase + 3), blob('a'));
    // The row already holds 'b', but the window keeps answering 'a' until this call.
    InvalidateCache();
    EXPECT_EQ(get(kBase + 3), blob('b'));
}

TEST_F(RowCache, ZeroLengthOrShortDataCountsAsMissing)
{
    ASSERT_TRUE(schema.putTable5(kBase + 1, QByteArray()));
    ASSERT_TRUE(schema.putTable5(kBase + 2, QByteArray(3, '\1')));
    // Four bytes is the shortest length returned, and zero bytes as content do not make a row
    // missing.
    ASSERT_TRUE(schema.putTable5(kBase + 3, QByteArray(4, '\0')));
    EXPECT_TRUE(get(kBase + 1).isNull());
    EXPECT_TRUE(get(kBase + 2).isNull());
    EXPECT_EQ(get(kBase + 3), QByteArray(4, '\0'));
}

TEST_F(RowCache, RolledBackWriteStaysInTheWindowUntilInvalidated)
{
    // Why every operation invalidates first: the row functions cannot see a
    // rollback.
    put(kBase + 3, 'a');
    ASSERT_EQ(get(kBase + 3), blob('a'));
    ASSERT_TRUE(schema.db().transaction());
    // Changes both the table and the window; the rollback then restores only the table.
    ASSERT_EQ(WriteRowK(schema.handle(), kBase + 3, blob('t')), 0u);
    ASSERT_TRUE(schema.db().rollback());
    EXPECT_EQ(schema.table5(kBase + 3), blob('a'));
    EXPECT_EQ(get(kBase + 3), blob('t'));
    InvalidateCache();
    EXPECT_EQ(get(kBase + 3), blob('a'));
}

TEST_F(RowCache, FailedStatementsChangeNothing)
{
    put(kBase + 3, 'a');
    ASSERT_EQ(get(kBase + 3), blob('a'));
    // Writes that the database refuses.
    ASSERT_TRUE(schema.exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON Table5 BEGIN SELECT RAISE(ABORT, 'no'); END"));
    // RAISE(ABORT) makes the statement itself fail, while reads keep working because the triggers
    // fire only on update and delete.
    ASSERT_TRUE(schema.exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON Table5 BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_EQ(WriteRowK(schema.handle(), kBase + 3, blob('n')), ENGINE_ERR_QUERY_FAILED);
    EXPECT_EQ(DeleteRowK(schema.handle(), kBase + 3), ENGINE_ERR_QUERY_FAILED);
    // The window must change only after the statement succeeds, otherwise this would return 'n' or
    // null.
    EXPECT_EQ(get(kBase + 3), blob('a'));
    EXPECT_EQ(schema.table5(kBase + 3), blob('a'));

    // Dropping the table drops its triggers too, so the failures below come from the missing
    // table.
    ASSERT_TRUE(schema.exec("DROP TABLE Table5"));
    // Without this the window would still answer 'a' and the failing load would not be reached.
    InvalidateCache();
    EXPECT_TRUE(get(kBase + 3).isNull());
    EXPECT_EQ(readcachek.valid, 0);
    EXPECT_EQ(WriteRowK(schema.handle(), kBase + 3, blob('n')), ENGINE_ERR_QUERY_FAILED);
}
