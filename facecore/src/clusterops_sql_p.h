//
//  W A R N I N G
//  -------------
//
// This file is not part of the facecore API. It serves the library's own
// sources and tests, and may change from version to version without notice,
// or even be removed.
//
// Statement helpers shared by the kernel cluster merge and the singleton
// matching (internal to the face library). Every value is bound.
#ifndef FACECORE_CLUSTEROPS_SQL_H
#define FACECORE_CLUSTEROPS_SQL_H

#include <cstdint>
#include <vector>

#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include "qfacedatabase_sql_p.h"
#include "tkf.h"

namespace facecore {

// The first column of every row of a finished statement, as int32, in row order.
inline std::vector<int32_t> intColumn(QSqlQuery& query)
{
    std::vector<int32_t> values;
    while (query.next())
        values.push_back(query.value(0).toInt());
    return values;
}

// The Name of person's Table7 row into *name ("" without a row, or when the
// name is NULL), and whether the row exists. False when the statement fails.
inline bool personName(QSqlQuery& query, int person, QString* name, bool* exists = nullptr)
{
    if (!execBound(query, QStringLiteral("select name from table7 where personid = ?"), {person}))
        return false;
    const bool found = query.next();
    *name = found ? textOrEmpty(query.value(0)) : QString::fromLatin1("");
    if (exists != nullptr)
        *exists = found;
    query.finish();
    return true;
}

// A copy of values in a block from the imaging framework's allocator (the
// caller releases it with TKF_free). An empty list gives no block and
// succeeds: nothing to hand over is not an allocation failure.
inline bool tkfCopy(const std::vector<int32_t>& values, int32_t** block)
{
    *block = nullptr;
    if (values.empty())
        return true;
    const size_t bytes = values.size() * sizeof(int32_t);
    if (bytes > UINT32_MAX)
        return false;
    *block = static_cast<int32_t*>(TKF_malloc(static_cast<uint32_t>(bytes)));
    if (*block == nullptr)
        return false;
    TKF_memcpy(*block, values.data(), static_cast<uint32_t>(bytes));
    return true;
}

inline void tkfRelease(int32_t** block)
{
    void* p = *block;
    TKF_free(&p);
    *block = nullptr;
}

}  // namespace facecore

#endif
