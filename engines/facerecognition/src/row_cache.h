// Row layer under the kernel records: one Table5 row per cluster, keyed by
// chunk (|cluster id| + 0x5000001), and the process-wide read-ahead cache
// `readcachek` through which every row read of the engine goes.
//
// A read that misses loads a window of up to 100 rows in chunk order with one
// query; later reads inside the window cost no SQL. WriteRowK and DeleteRowK
// keep the window in step with their own changes. Anything else that changes
// Table5 (a rolled-back transaction, another process, a direct statement)
// leaves the window stale, so every database operation of the engine calls
// InvalidateCache() when it starts, and the matchers again when they end.
//
// `db` is a QSqlDatabase* passed untyped; the cache knows nothing of the
// connection (one database per process). No locks: callers serialise.
#ifndef OSTREL_FACERECOGNITION_ROW_CACHE_H
#define OSTREL_FACERECOGNITION_ROW_CACHE_H

#include <stdint.h>

#include <QByteArray>

#include "ostrel/facerecognition.h"

// The Table5 key of a cluster; c and -c share one row. Wraps instead of
// overflowing for ids near the int32 limits.
inline int32_t clusterChunk(int32_t cid)
{
    const uint32_t magnitude = cid < 0 ? 0u - static_cast<uint32_t>(cid) : static_cast<uint32_t>(cid);
    return static_cast<int32_t>(magnitude + 0x5000001u);
}

struct tcachekEntry {
    int32_t chunk;    // the Table5.chunk this entry holds
    QByteArray data;  // that row's Data (shared with readers)
    bool loaded;      // true while data is the row's current value
};

class OSTREL_EXPORT tcachek {
public:
    tcachek();
    ~tcachek();
    tcachek(const tcachek&) = delete;
    tcachek& operator=(const tcachek&) = delete;

    int32_t maxIndex;       // highest entry index: 99
    int32_t valid;          // 1 while the window may answer reads
    int32_t first;          // index of the window's first entry: always 0
    int32_t last;           // index of the window's last filled entry
    tcachekEntry* entries;  // 100 entries
};

OSTREL_EXPORT extern tcachek readcachek;

// The row's Data, or a null array when there is no row with chunk k, the
// query failed, or the stored value is too short to hold a record count
// (such a row counts as missing).
OSTREL_EXPORT QByteArray GetRowk(void* db, int k);
// Inserts or updates the row of chunk k. 0 or ENGINE_ERR_QUERY_FAILED.
OSTREL_EXPORT OstrelStatus WriteRowK(void* db, int k, QByteArray data);
// Deletes the row of chunk k; deleting a missing row succeeds.
OSTREL_EXPORT OstrelStatus DeleteRowK(void* db, int k);
// Marks the window invalid; the next GetRowk reloads.
OSTREL_EXPORT void InvalidateCache();

#endif
