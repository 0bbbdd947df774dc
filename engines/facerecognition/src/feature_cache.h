// Feature cache of the automatic clustering: a pool of pinned slots over the
// result rows of one face query. A row's vector (1120 floats: the face vector,
// then the mirror vector) is loaded into a free slot on demand and stays there
// while it is pinned; the last release forgets the row.
#ifndef OSTREL_FACERECOGNITION_FEATURE_CACHE_H
#define OSTREL_FACERECOGNITION_FEATURE_CACHE_H

#include <stdint.h>

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include "ostrel/component.h"

class QSqlQuery;

// Floats held by one slot: two vectors of 560 values.
#define FR_FEATURE_VECTOR_FLOATS 1120
// Bytes of a face's stored Data: 1120 little-endian int16 values.
#define FR_FEATURE_DATA_BYTES 2240
// Slots of a cacher after set-up.
#define FR_FEATURE_CACHE_SLOTS 50

// One slot record: its buffer of 1120 floats.
struct FeatureVec {
    float* data;
};

template <class T>
class OSTREL_EXPORT AbsDataCacher {
public:
    AbsDataCacher();
    // Not virtual: the owner destroys the object as its final class.
    ~AbsDataCacher();
    AbsDataCacher(const AbsDataCacher&) = delete;
    AbsDataCacher& operator=(const AbsDataCacher&) = delete;

    // Fills the current slot from one result row's column values: 0, or -1.
    virtual int32_t fillData(QList<QVariant> values) = 0;
    // Creates the slot records once: 0, or -1 when a buffer cannot be had.
    virtual int32_t initializeData() = 0;
    // Frees the slot records: 0.
    virtual int32_t deInitializeData() = 0;

    // Runs the stored query, counts its rows and columns and rewinds: 0, or -1
    // when it cannot run or yields no row or no column.
    int32_t executeQuery();
    // Loads result row `row` into the current slot: 0, or -1.
    int32_t cacheData(int32_t row);

    // Set-up step 1: 50 slots with their key and pin tables. 0; -1 when the
    // slots were set up already; -2 when memory runs out, in which case the
    // cacher is left without slots (every read then yields nothing).
    int32_t setupSlots();
    // Set-up step 2: the connection and the query text, then the query. The
    // row count (at least 1); -1 when a query was given already; -2 for an
    // invalid connection, a null text or a query that fails or finds no row.
    int32_t setupQuery(const QSqlDatabase& db, const QString& text);

    QSqlQuery* query;
    int32_t rowCount;
    QList<T*> slotRecords;
    bool initialised;
    int32_t currentSlot;
    int32_t slotCount;
    QString queryText;
    QSqlDatabase database;
    int32_t columnCount;
    int32_t* slotKeys;
    int32_t* pinCounts;
};

extern template class OSTREL_EXPORT AbsDataCacher<FeatureVec>;

// The cacher of the clustering's face query: column 0 PIndex, 1 Data (2240
// bytes), 2 Norm1, 3 Norm2.
class OSTREL_EXPORT FeatVecCacher final : public AbsDataCacher<FeatureVec> {
public:
    FeatVecCacher();
    ~FeatVecCacher();

    int32_t fillData(QList<QVariant> values) override;
    int32_t initializeData() override;
    int32_t deInitializeData() override;

    // Copies every row's PIndex and norms into the caller's arrays of at least
    // rowCount entries: 0 when every row was copied, else -1.
    int32_t getIndicesAndNorm(int32_t* indices, float* norm1, float* norm2);
};

// The 1120 floats of result row `row`, pinned; null when they cannot be had.
OSTREL_EXPORT float* ReadAt(FeatVecCacher* cacher, int32_t row);
// Releases one pin of row `row`: 0, or -1 when the row is not held.
OSTREL_EXPORT int32_t Invalidate(FeatVecCacher* cacher, int32_t row);

#endif
