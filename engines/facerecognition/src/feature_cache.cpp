/*
 * Serves single rows of a face query as float vectors without converting the whole result at once.
 * ReadAt looks for the row among the slot keys; on a miss it picks an unpinned slot, and cacheData
 * seeks the row and lets fillData convert it into that slot. Invalidate takes back one ReadAt. Key
 * table, pin table and slotRecords share one slot index and change without a lock, so a cacher
 * belongs to one thread at a time. While there are no slots or no rows, ReadAt yields null.
 */
#include "feature_cache.h"

#include <string.h>

#include <QByteArray>
#include <QSqlQuery>
#include <QSqlRecord>

#include "tkf.h"

template <class T>
AbsDataCacher<T>::AbsDataCacher()
    : query(nullptr),
      rowCount(0),
      initialised(false),
      currentSlot(0),
      slotCount(0),
      columnCount(0),
      slotKeys(nullptr),
      pinCounts(nullptr)
{
}

// The slot records are left to the derived destructor: a virtual deInitializeData call made from
// here would no longer reach the derived class.
template <class T>
AbsDataCacher<T>::~AbsDataCacher()
{
    // The query goes before the database member it was made from, which is destroyed only after
    // this body.
    delete query;
    TKF_free(reinterpret_cast<void**>(&slotKeys));
    TKF_free(reinterpret_cast<void**>(&pinCounts));
}

template <class T>
int32_t AbsDataCacher<T>::executeQuery()
{
    delete query;
    query = new QSqlQuery(database);
    // Rows are sought back by number, so the result must be scrollable.
    query->setForwardOnly(false);
    if (!query->exec(queryText))
        return -1;
    // QSQLITE reports no size: count by stepping through the result.
    rowCount = 0;
    while (query->next())
        ++rowCount;
    if (rowCount == 0)
        return -1;
    // The counting loop has left the query behind its last row.
    if (!query->first())
        return -1;
    columnCount = query->record().count();
    if (columnCount == 0)
        return -1;
    return 0;
}

template <class T>
int32_t AbsDataCacher<T>::cacheData(int32_t row)
{
    // The row number is an absolute, zero-based position, so it does not matter where an earlier
    // load or getIndicesAndNorm left the query.
    if (query == nullptr || !query->seek(row))
        return -1;
    QList<QVariant> values;
    values.reserve(columnCount);
    for (int32_t c = 0; c < columnCount; ++c)
        values.append(query->value(c));
    return fillData(values) == -1 ? -1 : 0;
}

template <class T>
int32_t AbsDataCacher<T>::setupSlots()
{
    if (slotCount > 0)
        return -1;
    // Must be set before initializeData, which takes its number of buffers from it.
    slotCount = FR_FEATURE_CACHE_SLOTS;
    if (!initialised && initializeData() != 0) {
        // Without every slot buffer the cacher cannot serve reads: give the
        // partial set back and leave it without slots.
        deInitializeData();
        slotCount = 0;
        return -2;
    }
    slotKeys = static_cast<int32_t*>(TKF_calloc(FR_FEATURE_CACHE_SLOTS, sizeof(int32_t)));
    pinCounts = static_cast<int32_t*>(TKF_calloc(FR_FEATURE_CACHE_SLOTS, sizeof(int32_t)));
    if (slotKeys == nullptr || pinCounts == nullptr) {
        TKF_free(reinterpret_cast<void**>(&slotKeys));
        TKF_free(reinterpret_cast<void**>(&pinCounts));
        deInitializeData();
        slotCount = 0;
        return -2;
    }
    // Row 0 is a real row, so keys left at 0 would make every slot look as if it held the first
    // one.
    for (int32_t i = 0; i < FR_FEATURE_CACHE_SLOTS; ++i)
        slotKeys[i] = -1;
    return 0;
}

template <class T>
int32_t AbsDataCacher<T>::setupQuery(const QSqlDatabase& db, const QString& text)
{
    // A stored text blocks a second set-up even when its query failed. After a null text the call
    // can be repeated, because queryText is still null.
    if (database.isValid() && !queryText.isNull())
        return -1;
    if (!db.isValid())
        return -2;
    database = db;
    if (text.isNull())
        return -2;
    queryText = text;
    if (executeQuery() != 0)
        return -2;
    return rowCount;
}

// The member definitions stand in this file only, so a cacher for another record type needs its
// own instantiation here.
template class AbsDataCacher<FeatureVec>;

FeatVecCacher::FeatVecCacher() = default;

FeatVecCacher::~FeatVecCacher()
{
    deInitializeData();
}

int32_t FeatVecCacher::fillData(QList<QVariant> values)
{
    if (values.size() < 2)
        return -1;
    const QByteArray data = values.at(1).toByteArray();
    if (currentSlot < 0 || currentSlot >= slotRecords.size())
        return -1;
    FeatureVec* record = slotRecords.at(currentSlot);
    if (record == nullptr || record->data == nullptr)
        return -1;
    // A face without its full two vectors is refused rather than over-read.
    if (data.size() < FR_FEATURE_DATA_BYTES)
        return -1;
    // Through an aligned copy, so that the conversion runs vectorised.
    int16_t stored[FR_FEATURE_VECTOR_FLOATS];
    // Bytes after the first 2240 are ignored. The values are taken in the host's byte order
    // without a swap, so the host must be little-endian like the stored data.
    memcpy(stored, data.constData(), sizeof stored);
    float* out = record->data;
    for (int32_t i = 0; i < FR_FEATURE_VECTOR_FLOATS; ++i)
        out[i] = static_cast<float>(stored[i]);
    return 0;
}

int32_t FeatVecCacher::initializeData()
{
    if (initialised)
        return 0;
    // A failure part-way leaves the earlier records in the list and initialised false; setupSlots
    // then calls deInitializeData to free them.
    for (int32_t i = 0; i < slotCount; ++i) {
        float* buffer = static_cast<float*>(TKF_calloc(FR_FEATURE_VECTOR_FLOATS, sizeof(float)));
        if (buffer == nullptr)
            return -1;
        FeatureVec* record = new FeatureVec{buffer};
        slotRecords.append(record);
    }
    initialised = true;
    return 0;
}

int32_t FeatVecCacher::deInitializeData()
{
    // Frees what the list holds, which after a failed set-up is fewer records
    // than the slot count.
    for (FeatureVec* record : slotRecords) {
        TKF_free(reinterpret_cast<void**>(&record->data));
        delete record;
    }
    slotRecords.clear();
    initialised = false;
    return 0;
}

// Entry i of each array belongs to result row i, the same number that ReadAt takes. On -1 the
// arrays may be partly filled.
int32_t FeatVecCacher::getIndicesAndNorm(int32_t* indices, float* norm1, float* norm2)
{
    if (rowCount < 1 || indices == nullptr || query == nullptr)
        return -1;
    if (!query->first())
        return -1;
    int32_t written = 0;
    do {
        if (written >= rowCount)
            break;
        indices[written] = query->value(0).toInt();
        if (norm1 != nullptr)
            norm1[written] = query->value(2).toFloat();
        if (norm2 != nullptr)
            norm2[written] = query->value(3).toFloat();
        ++written;
    } while (query->next());
    return written == rowCount ? 0 : -1;
}

// Each non-null result must be matched by one Invalidate. The pointer leads into the slot's own
// buffer, which a later load may overwrite once the last pin is gone.
float* ReadAt(FeatVecCacher* cacher, int32_t row)
{
    if (cacher == nullptr || cacher->slotCount == 0 || cacher->rowCount == 0)
        return nullptr;
    if (cacher->slotCount < 0) {
        cacher->currentSlot = -1;
        return nullptr;
    }
    // Free slots carry the key -1: no row number below 0 names a row.
    if (row < 0)
        return nullptr;
    const int32_t total = cacher->slotCount;
    for (int32_t s = 0; s < total; ++s) {
        if (cacher->slotKeys[s] == row) {
            cacher->pinCounts[s] += 1;
            FeatureVec* record = s < cacher->slotRecords.size() ? cacher->slotRecords.at(s) : nullptr;
            return record != nullptr ? record->data : nullptr;
        }
    }
    // A free slot, in rotation from the one after the slot loaded last.
    int32_t s = cacher->currentSlot + 1;
    // With 50 slots, a last load into slot 49 gives 50 here and wraps to slot 0.
    if (s >= total || s < 0)
        s = 0;
    int32_t examined = 0;
    while (examined < total && cacher->pinCounts[s] != 0) {
        s = s + 1 == total ? 0 : s + 1;
        ++examined;
    }
    // Every slot is pinned, so the read fails rather than evict a row in use. The -1 makes the
    // next search start at slot 0.
    if (examined == total) {
        cacher->currentSlot = -1;
        return nullptr;
    }
    // cacheData fills whichever slot currentSlot names, so this comes first. Key and pin are set
    // only after a successful load, so a failed one leaves the slot free.
    cacher->currentSlot = s;
    if (cacher->cacheData(row) != 0)
        return nullptr;
    cacher->slotKeys[s] = row;
    cacher->pinCounts[s] += 1;
    return cacher->slotRecords.at(s)->data;
}

// A row read twice has two pins: the first call leaves it loaded, the second frees the slot, and a
// third returns -1.
int32_t Invalidate(FeatVecCacher* cacher, int32_t row)
{
    if (cacher == nullptr || cacher->slotCount < 1 || row < 0)
        return -1;
    for (int32_t s = 0; s < cacher->slotCount; ++s) {
        if (cacher->slotKeys[s] == row) {
            cacher->pinCounts[s] -= 1;
            if (cacher->pinCounts[s] == 0)
                cacher->slotKeys[s] = -1;
            return 0;
        }
    }
    return -1;
}
