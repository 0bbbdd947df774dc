// Table5 row functions and the process-wide read-ahead window.
#include "row_cache.h"

#include "sqlite_statement.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace {

constexpr int kEntryCount = 100;
// Every chunk in use is at least 0x5000001, so an unfilled entry never matches.
constexpr int32_t kUnusedChunk = -1;
// A Data value shorter than its record-count word holds no records at all.
constexpr int kMinimumBlobBytes = 4;

QSqlDatabase& connection(void* db)
{
    return *static_cast<QSqlDatabase*>(db);
}

// The window answers for k when it is valid and k lies between the chunks of
// its first and last entries.
bool covers(const tcachek& cache, int k)
{
    return cache.valid == 1 && cache.entries[cache.first].chunk <= k && k <= cache.entries[cache.last].chunk;
}

// The first entry holding chunk k, scanning all entries (stale ones too).
int findEntry(const tcachek& cache, int k)
{
    for (int i = 0; i <= cache.maxIndex; ++i) {
        if (cache.entries[i].chunk == k) {
            return i;
        }
    }
    return -1;
}

QByteArray usable(const QByteArray& data)
{
    return data.size() < kMinimumBlobBytes ? QByteArray() : data;
}

// A loaded entry for k inside the window, or -1.
int loadedEntry(const tcachek& cache, int k)
{
    if (!covers(cache, k)) {
        return -1;
    }
    const int index = findEntry(cache, k);
    return index >= 0 && cache.entries[index].loaded ? index : -1;
}

}  // namespace

tcachek::tcachek() : maxIndex(kEntryCount - 1), valid(0), first(0), last(0), entries(new tcachekEntry[kEntryCount])
{
    for (int i = 0; i < kEntryCount; ++i) {
        entries[i].chunk = kUnusedChunk;
        entries[i].loaded = false;
    }
}

tcachek::~tcachek()
{
    for (int i = maxIndex; i >= 0; --i) {
        entries[i].data = QByteArray();
    }
    delete[] entries;
}

tcachek readcachek;

QByteArray GetRowk(void* db, int k)
{
    tcachek& cache = readcachek;
    int index = loadedEntry(cache, k);
    if (index >= 0) {
        return usable(cache.entries[index].data);
    }
    if (db == nullptr) {
        return QByteArray();
    }

    // A known entry that is no longer loaded refreshes the window from its
    // own start; anything else loads from k.
    int start = k;
    if (covers(cache, k) && findEntry(cache, k) >= 0) {
        start = cache.entries[cache.first].chunk;
    }
    for (int i = cache.first; i <= cache.last; ++i) {
        cache.entries[i].loaded = false;
    }

    // Stepped on the connection's SQLite handle: the rows' values are read in
    // place instead of through the driver's per-row copies.
    SqliteStatement query(db, QStringLiteral("SELECT chunk,Data FROM table5 WHERE chunk >=  %3 ORDER BY CHUNK")
                                  .arg(start)
                                  .toLatin1());
    cache.valid = 0;
    if (query.isValid()) {
        QByteArray converted;
        for (int i = 0; i <= cache.maxIndex && query.step() == SqliteStatement::Row; ++i) {
            cache.valid = 1;
            tcachekEntry& entry = cache.entries[i];
            entry.chunk = query.columnInt(0);
            int size = 0;
            const char* bytes = query.columnBytes(1, &size, &converted);
            entry.data = QByteArray(bytes, size);
            cache.last = i;
            entry.loaded = true;
        }
    }

    index = loadedEntry(cache, k);
    return index >= 0 ? usable(cache.entries[index].data) : QByteArray();
}

OstrelStatus WriteRowK(void* db, int k, QByteArray data)
{
    if (db == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    bool exists = false;
    {
        QSqlQuery select(connection(db));
        select.setForwardOnly(true);
        if (!select.exec(QStringLiteral("Select chunk,data from table5 where chunk = %1").arg(k))) {
            return ENGINE_ERR_QUERY_FAILED;
        }
        exists = select.next();
    }

    QSqlQuery write(connection(db));
    const QString statement = exists ? QStringLiteral("UPDATE table5 set Data = :Data where chunk = %1").arg(k)
                                     : QStringLiteral("INSERT INTO table5 (chunk,Data) VALUES ( %1, :Data)").arg(k);
    if (!write.prepare(statement)) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    write.bindValue(QStringLiteral(":Data"), data);
    if (!write.exec()) {
        return ENGINE_ERR_QUERY_FAILED;
    }

    tcachek& cache = readcachek;
    if (covers(cache, k)) {
        const int index = findEntry(cache, k);
        if (!exists || index < 0) {
            // A new row inside the window's range: the window no longer
            // holds every row of its range.
            cache.valid = 0;
        } else {
            cache.entries[index].data = data;
            cache.entries[index].loaded = true;
        }
    }
    return ENGINE_OK;
}

OstrelStatus DeleteRowK(void* db, int k)
{
    if (db == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    tcachek& cache = readcachek;
    if (covers(cache, k)) {
        const int index = findEntry(cache, k);
        if (index >= 0) {
            cache.entries[index].loaded = false;
            cache.entries[index].data = QByteArray();
        }
    }
    QSqlQuery query(connection(db));
    return query.exec(QStringLiteral("delete from table5 where chunk=%1").arg(k)) ? ENGINE_OK
                                                                                  : ENGINE_ERR_QUERY_FAILED;
}

void InvalidateCache()
{
    readcachek.valid = 0;
}
