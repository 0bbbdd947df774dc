// Face store construction and schema, on real SQLite files.
#include <dlfcn.h>

#include <QFile>
#include <QSqlDriver>

#include "qfacedatabase_fixture.h"
#include "stub_engines.h"
#include "tkf_testing.h"

namespace {

using Columns = QList<QPair<QString, QString>>;

// Fixture that leaves open() to each test, because building the store is what is tested here. The
// helpers read the resulting schema and rows back through the fixture, so the checks do not depend
// on the store's own read methods.
class SchemaTest : public FaceStoreTest {
protected:
    void SetUp() override
    {
        FaceStoreTest::SetUp();
        stub::reset();
    }

    // (name, declared type) of every column, in order.
    Columns columns(const QString& table)
    {
        Columns result;
        for (const QVariantList& row : rows(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            result.append({row[1].toString(), row[2].toString()});
        return result;
    }

    // Takes the type as sqlite_master spells it, "table" or "index". The list also contains the
    // indexes SQLite creates by itself for UNIQUE constraints.
    QStringList objects(const QString& type)
    {
        QStringList names;
        for (const QVariantList& row :
             rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = '%1' ORDER BY name").arg(type)))
            names.append(row[0].toString());
        return names;
    }

    // Ordered by rowid, so the comparison also covers the order in which the counters were
    // inserted.
    QList<QVariantList> counters() { return rows(QStringLiteral("SELECT indexno, indexvalue FROM Table6 ORDER BY rowid")); }
    // Returns an empty list when the row is missing, so that a test fails on the comparison
    // instead of calling first() on an empty list.
    QVariantList marker()
    {
        const QList<QVariantList> all = rows(QStringLiteral("SELECT * FROM Table4 WHERE PIndex = 0"));
        return all.isEmpty() ? QVariantList() : all.first();
    }
};

// In the column order of Table4: PIndex 0, PersonId -1, confirmFlag -1 and 0 everywhere else.
const QVariantList kMarker{0, -1, 0, 0, 0, -1, 0, 0};
// Pairs of indexno and indexvalue as a new database must hold them; only the third and fourth
// start above 0.
const QList<QVariantList> kCounters{{1, 0}, {2, 0}, {3, 50}, {4, 101}};

TEST_F(SchemaTest, NewDatabaseHasTablesMarkerRowAndCounters)
{
    QFaceDataBase& db = open();
    EXPECT_EQ(db.lasterror(), 7);

    // The order of the columns is compared along with names and types, since an INSERT without a
    // column list and SELECT * both go by position.
    EXPECT_EQ(columns("Table3"), (Columns{{"PIndex", "INTEGER"},
                                          {"FileName", "TEXT"},
                                          {"x1", "INTEGER"},
                                          {"y1", "INTEGER"},
                                          {"x2", "INTEGER"},
                                          {"y2", "INTEGER"},
                                          {"Data", "BLOB"},
                                          {"Norm1", "BLOB"},
                                          {"Norm2", "BLOB"},
                                          {"Integrity", "BOOLEAN"},
                                          {"ThumbnailPath", "TEXT"},
                                          {"SourceWidth", "INTEGER"},
                                          {"SourceHeight", "INTEGER"},
                                          {"hideFace", "BOOLEAN"}}));
    // The automatic clustering reads PersonId, Symmetry and confirmFlag by position.
    EXPECT_EQ(columns("Table4"), (Columns{{"PIndex", "INTEGER"},
                                          {"PersonId", "INTEGER"},
                                          {"pID", "INTEGER"},
                                          {"Symmetry", "REAL"},
                                          {"ThumbnailImage", "BLOB"},
                                          {"confirmFlag", "INTEGER"},
                                          {"useForClustering", "INTEGER"},
                                          {"UserConfirmedFlag", "INTEGER"}}));
    EXPECT_EQ(columns("Table5"), (Columns{{"chunk", "INTEGER"}, {"Data", "BLOB"}, {"namedClusterFlag", "INTEGER"}}));
    EXPECT_EQ(columns("Table6"), (Columns{{"indexno", "INTEGER"}, {"indexvalue", "INTEGER"}}));
    EXPECT_EQ(columns("Table7"), (Columns{{"PersonId", "INTEGER"}, {"Name", "TEXT"}, {"RepIndex", "INTEGER"}}));
    EXPECT_EQ(columns("Table8"), (Columns{{"OldClusterId", "INTEGER"},
                                          {"OriginalName", "TEXT"},
                                          {"NewClusterId", "INTEGER"},
                                          {"NewName", "TEXT"}}));
    // Checked with contains and not for equality, because UNIQUE(PersonId) on Table7 adds an
    // automatic index to the list.
    const QStringList indexes = objects("index");
    for (const char* name : {"TABLE3_FILE_NAME_idx", "TABLE3_PINDEX_idx", "TABLE4_PERSONID_idx", "table5idx",
                             "TABLE7_PersonId_idx"})
        EXPECT_TRUE(indexes.contains(QString::fromLatin1(name))) << name;
    // The statements as written (SQLite keeps their text, less "IF NOT EXISTS").
    const QList<QVariantList> texts{
        {"TABLE3_FILE_NAME_idx", "CREATE INDEX TABLE3_FILE_NAME_idx ON Table3 (FileName)"},
        {"TABLE3_PINDEX_idx", "CREATE INDEX TABLE3_PINDEX_idx ON Table3 (PIndex)"},
        {"TABLE4_PERSONID_idx", "CREATE INDEX TABLE4_PERSONID_idx ON Table4 (PersonId)"},
        {"TABLE7", "CREATE TABLE TABLE7 (PersonId INTEGER, Name TEXT, RepIndex INTEGER DEFAULT -1, UNIQUE(PersonId))"},
        {"TABLE7_PersonId_idx", "CREATE INDEX TABLE7_PersonId_idx ON Table7 (PersonId)"},
        {"table5idx", "CREATE INDEX table5idx on table5 (chunk asc)"},
    };
    // SQLite matches table names without regard to case in statements, but sqlite_master keeps the
    // spelling of the CREATE statement and compares it exactly. That is why this list says TABLE7
    // where the queries say Table7.
    for (const QVariantList& text : texts)
        EXPECT_EQ(scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(text[0].toString())),
                  text[1])
            << text[0].toString().toStdString();

    EXPECT_EQ(rows("SELECT * FROM Table4"), QList<QVariantList>{kMarker});
    EXPECT_EQ(counters(), kCounters);
    for (const char* table : {"Table3", "Table5", "Table7", "Table8"})
        EXPECT_EQ(count(table), 0) << table;
    // The write-ahead log, synced at checkpoints only: safe on a power cut.
    EXPECT_EQ(scalar("PRAGMA journal_mode").toString(), QStringLiteral("wal"));
    // Unlike the journal mode, which is kept in the file, these two settings belong to a
    // connection and say something only when read on the one the store uses. A positive cache_size
    // counts pages.
    EXPECT_EQ(scalar("PRAGMA synchronous").toInt(), 1);
    EXPECT_EQ(scalar("PRAGMA cache_size").toInt(), 5000);
}

TEST_F(SchemaTest, ReopeningRerunsTheStatementsAndKeepsEveryRow)
{
    open();
    insertFace(1, "gpj.a", QRect(10, 10, 50, 50), -101);
    exec("UPDATE Table4 SET PersonId = 0 WHERE PIndex = 0");
    // 120 differs from the initial 101, so a counter written afresh on reopening would show.
    exec("UPDATE Table6 SET indexvalue = 120 WHERE indexno = 4");
    exec("INSERT INTO Table7 (PersonId, Name) VALUES (-101, 'Ann')");
    // Dropped objects show that every statement runs again.
    exec("DROP TABLE Table8");
    exec("DROP INDEX TABLE3_FILE_NAME_idx");
    // Taken after the changes and before the second open(), as the state that must survive it.
    const QList<QVariantList> faces = rows("SELECT * FROM Table3 LEFT JOIN Table4 USING (PIndex) ORDER BY PIndex");
    const QList<QVariantList> before = counters();

    // Four of the index statements fail on the existing indexes, harmlessly.
    QFaceDataBase& db = open();
    // The failures on existing indexes must not be recorded, or each reopened store would start
    // with an error code.
    EXPECT_EQ(db.lasterror(), 7);
    EXPECT_EQ(rows("SELECT * FROM Table3 LEFT JOIN Table4 USING (PIndex) ORDER BY PIndex"), faces);
    EXPECT_EQ(counters(), before);
    EXPECT_EQ(scalar("SELECT indexvalue FROM Table6 WHERE indexno = 4").toInt(), 120);
    EXPECT_EQ(scalar("SELECT Name FROM Table7 WHERE PersonId = -101").toString(), QString("Ann"));
    EXPECT_TRUE(objects("table").contains("Table8"));
    EXPECT_TRUE(objects("index").contains("TABLE3_FILE_NAME_idx"));
}

TEST_F(SchemaTest, CountersOnlyIntoAnEmptyTable6AndMarkerRowRecreated)
{
    open();
    // One row is left on purpose. Table6 is then not empty, so the three deleted counters must
    // stay away, while the marker row is looked for on its own and comes back.
    exec("DELETE FROM Table6 WHERE indexno != 4");
    exec("DELETE FROM Table4 WHERE PIndex = 0");
    open();
    EXPECT_EQ(counters(), (QList<QVariantList>{{4, 101}}));
    EXPECT_EQ(marker(), kMarker);
}

TEST_F(SchemaTest, FailedBridgeLeavesCodeOneAndNoSchema)
{
    TkfTestScope scope;
    // Counted before the store exists, to be compared once it is gone.
    const int64_t live = TKF_TestLiveBlocks();
    TKF_TestFailAllocation(1, 0); // the bridge's feature buffer
    QFaceDataBase& db = open();
    EXPECT_EQ(db.lasterror(), 1);
    // The bridge is set up before the schema, and its failure ends construction: not one table has
    // been created.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master").toInt(), 0);

    // Every use of the store then fails on the missing tables.
    QFaceInfo face(greyImage(100, 100), QRect(10, 10, 40, 40));
    EXPECT_FALSE(db.addFaceforClustering("a.jpg", &face));
    // The later failure replaces code 1.
    EXPECT_EQ(db.lasterror(), 4);
    // The store has to be destroyed before the count, so that blocks it still holds are not taken
    // for leaks.
    store.reset();
    EXPECT_EQ(TKF_TestLiveBlocks(), live);
}

TEST_F(SchemaTest, FailedBridgeOverAnExistingSchemaStoresFacesWithoutFeatures)
{
    // The first open() builds the schema with a working bridge; the one in the block below meets
    // that schema with a failing bridge.
    open();
    {
        TkfTestScope scope;
        TKF_TestFailAllocation(1, 0);
        open();
    }
    EXPECT_EQ(store->lasterror(), 1);
    // Clears the code left by construction, so that the 1 checked below comes from adding the
    // face.
    store->setFaceDatabaseError(0);
    QFaceInfo face(greyImage(100, 100), QRect(10, 10, 40, 40));
    // False does not mean that nothing was stored: the face is in both tables, with NULL features
    // and pID -1.
    EXPECT_FALSE(store->addFaceforClustering("a.jpg", &face));
    EXPECT_EQ(store->lasterror(), 1);
    EXPECT_EQ(rows("SELECT t3.Data IS NULL, t4.pID FROM Table3 t3 JOIN Table4 t4 USING (PIndex)"),
              (QList<QVariantList>{{1, -1}}));
    // The stub counted no call, so without the bridge the face is stored without this step being
    // tried.
    EXPECT_EQ(stub::count("EL.Process"), 0);
}

// Counts how often SQLite found the file locked on a connection, and makes it
// give up at once instead of waiting. SQLite is reached through the library
// Qt's driver loaded, so the tests need no SQLite headers or link.
class BusyCounter {
public:
    explicit BusyCounter(const QSqlDatabase& db)
    {
        using SetBusyHandler = int (*)(void*, int (*)(void*, int), void*);
        // RTLD_NOLOAD yields a handle only if the library is already in the process. Loading
        // another copy would pass the driver's connection to a library that did not create it.
        void* library = dlopen("libsqlite3.so.0", RTLD_LAZY | RTLD_NOLOAD);
        auto set = library ? reinterpret_cast<SetBusyHandler>(dlsym(library, "sqlite3_busy_handler")) : nullptr;
        const QVariant handle = db.driver()->handle();
        // The variant contains the sqlite3 pointer itself, so constData() points to that pointer
        // and is dereferenced once more. The type name is checked before the cast, and a return
        // value of 0 is SQLite's success code.
        if (set && handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            installed = set(*static_cast<void* const*>(handle.constData()), &BusyCounter::busy, this) == 0;
        // Gives back only the reference taken by dlopen; the driver's own keeps the library
        // loaded.
        if (library)
            dlclose(library);
    }
    // Stays false if the library, the function or a handle of the expected type is not found. The
    // test must assert it, since calls would then stay 0 whatever happens.
    bool installed = false;
    int calls = 0;

private:
    static int busy(void* self, int)
    {
        ++static_cast<BusyCounter*>(self)->calls;
        // 0 tells SQLite not to try again, so the statement fails at once as busy. Each blocked
        // attempt thus adds one to calls, not one per retry.
        return 0;
    }
};

TEST_F(SchemaTest, ALockedDatabaseStopsTheSchemaAtTheFirstStatement)
{
    // Another connection holds the file's write lock.
    const QString holderName = connectionName + "-holder";
    {
        // The inner block makes the database and query objects go out of scope before
        // removeDatabase, which Qt requires of connections being removed.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holderName);
        holder.setDatabaseName(path);
        ASSERT_TRUE(holder.open());
        QSqlQuery lock(holder);
        ASSERT_TRUE(lock.exec("CREATE TABLE other (x)"));
        // EXCLUSIVE takes the lock right away rather than at the first write, and outside
        // write-ahead mode it keeps other connections from reading as well.
        ASSERT_TRUE(lock.exec("BEGIN EXCLUSIVE"));
        ASSERT_TRUE(lock.exec("INSERT INTO other VALUES (1)"));

        // Installed before open(), because the constructor already runs statements on this
        // connection.
        BusyCounter busy(connection());
        ASSERT_TRUE(busy.installed);
        QFaceDataBase& db = open();
        EXPECT_EQ(db.lasterror(), 4);
        EXPECT_EQ(db.lastErrorText(), QStringLiteral("database is locked"));
        EXPECT_EQ(busy.calls, 1) << "one statement met the lock; the rest did not run";
        lock.exec("ROLLBACK");
    }
    QSqlDatabase::removeDatabase(holderName);
    // Once free, the same connection builds the schema.
    QFaceDataBase& db = open();
    EXPECT_EQ(db.lasterror(), 7);
    // Without a failure the text is empty, so the message of the earlier store has not been
    // carried over.
    EXPECT_EQ(db.lastErrorText(), QString());
    EXPECT_EQ(marker(), kMarker);
}

TEST_F(SchemaTest, AFileThatIsNoDatabaseOrIsCorruptIsOneClearError)
{
    // A valid database whose first page (the schema) is overwritten.
    QByteArray corrupt;
    {
        const QString name = connectionName + "-maker";
        {
            // A separate connection and file are used, so the fixture's own database is not
            // touched while the bytes are prepared.
            QSqlDatabase maker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            maker.setDatabaseName(dir.filePath("corrupt.db"));
            ASSERT_TRUE(maker.open());
            QSqlQuery(maker).exec("CREATE TABLE a (b)");
            maker.close();
        }
        QSqlDatabase::removeDatabase(name);
        QFile file(dir.filePath("corrupt.db"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        corrupt = file.readAll();
        ASSERT_GE(corrupt.size(), 4096);
        // The first 100 bytes are SQLite's file header and stay intact. The file is still
        // recognised as a database and fails as malformed; with the header gone it would be the
        // other case.
        for (int i = 100; i < 4096; ++i)
            corrupt[i] = 'Z';
    }
    const struct {
        const char* name;
        QByteArray content;
        QString text;
    } cases[] = {
        {"not a database", QByteArray("these are not the pages of a database\n").repeated(200),
         QStringLiteral("file is not a database")},
        {"corrupt", corrupt, QStringLiteral("database disk image is malformed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store and then the connection are closed before the file is rewritten, so that no
        // page read earlier is used in place of the new content.
        store.reset();
        QSqlDatabase db = connection();
        db.close();
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.content);
        }
        // Opening succeeds even on such a file, because SQLite reads it only when a statement
        // needs it. The error therefore shows up in the store's constructor.
        ASSERT_TRUE(db.open());
        // This reference hides the fixture's pointer of the same name for the rest of the loop
        // body.
        QFaceDataBase& store = open();
        EXPECT_EQ(store.lasterror(), 4);
        EXPECT_EQ(store.lastErrorText(), c.text);
        // Later failures carry the text as well, not a bare code.
        store.setFaceDatabaseError(0);
        QFaceInfo face(greyImage(100, 100), QRect(10, 10, 40, 40));
        EXPECT_FALSE(store.addFaceforClustering("a.jpg", &face));
        EXPECT_EQ(store.lasterror(), 4);
        EXPECT_EQ(store.lastErrorText(), c.text);
        // The file is left as it was.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compared byte by byte: neither the failed schema nor the failed add may have written
        // anything.
        EXPECT_EQ(file.readAll(), c.content);
    }
}

TEST_F(SchemaTest, DestructorLeavesTheConnectionOpen)
{
    open();
    // The store uses the connection without owning it. The count then runs on that connection and
    // finds the marker row.
    store.reset();
    EXPECT_TRUE(connection().isOpen());
    EXPECT_EQ(count("Table4"), 1);
    EXPECT_TRUE(QFile::exists(path));
}

} // namespace
