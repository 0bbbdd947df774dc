// Kernel cluster merge of the bridge: pairs of similar kernel clusters from
// the recognition engine (operation 9), chains of pairs turned into one
// target per group, the merge of the person clusters behind each pair (one
// transaction each), the Table8 log of vanished ids, and the merge of the two
// clusters' kernel data (operation 14).
#include "facecore/qimagealgo_wrapped.h"

#include <algorithm>
#include <climits>

#include <QSqlQuery>
#include <QVariant>

#include "clusterops_sql_p.h"
#include "ostrel/facerecognition.h"

using facecore::execBound;
using facecore::personName;

namespace {

// Engine status of operations 9 and 14 as a driver code.
int32_t mergeCode(uint32_t status)
{
    if (status == 0)
        return 0;
    if (status == ENGINE_ERR_NO_MEMORY)
        return -2;
    if (status == ENGINE_ERR_BAD_INPUT)
        return -4;
    return -3;
}

bool movePersons(QSqlQuery& q, int to, int from)
{
    return execBound(q, QStringLiteral("update table4 set personid = ? where personid = ?"), {to, from});
}

bool renumberName(QSqlQuery& q, int to, int from)
{
    return execBound(q, QStringLiteral("update table7 set personid = ? where personid = ?"), {to, from});
}

bool deleteName(QSqlQuery& q, int person)
{
    return execBound(q, QStringLiteral("delete from table7 where personid = ?"), {person});
}

bool setName(QSqlQuery& q, int person, const QString& name)
{
    return execBound(q, QStringLiteral("update table7 set Name = ? where personid = ?"), {name, person});
}

// A single-face group `single` joins the cluster `cluster` (> 0): the name
// of the group survives only where the cluster has none; faces of the group
// without kernel data are confirmed and name the cluster as their holder.
bool joinSingle(QSqlQuery& q, int single, int cluster, bool rowSingle, const QString& nameSingle, bool rowCluster,
                const QString& nameCluster)
{
    if (rowSingle && rowCluster) {
        if (!nameSingle.isEmpty() && nameCluster.isEmpty() && !setName(q, cluster, nameSingle))
            return false;
        if (!deleteName(q, single))
            return false;
    } else if (rowSingle) {
        if (!(nameSingle.isEmpty() ? deleteName(q, single) : renumberName(q, cluster, single)))
            return false;
    }
    return execBound(q, QStringLiteral("update table4 set pID = ?, confirmFlag=1 where pID = 0 and personid=?"),
                     {cluster, single}) &&
           movePersons(q, cluster, single);
}

}  // namespace

int32_t QImageAlgo_wrapped::getModifiedMergeList(int* outA, int* outB, int* count)
{
    const int n = *count;
    if (n < 1) {
        *count = 0;
        return 0;
    }
    if (n > INT32_MAX / 24)
        return -2;
    int32_t* work = static_cast<int32_t*>(TKF_malloc(static_cast<uint32_t>(24 * n)));
    if (work == nullptr)
        return -2;
    int32_t* ids = work;               // 2n: cluster id of each node
    int32_t* labels = work + 2 * n;    // 2n: component of each node, -1 once emitted
    int32_t* nodeA = work + 4 * n;     // n: node of pair k's first id
    int32_t* nodeB = work + 5 * n;     // n: node of pair k's second id

    ids[0] = outA[0];
    ids[1] = outB[0];
    labels[0] = 0;
    labels[1] = 1;
    nodeA[0] = 0;
    nodeB[0] = 1;
    int nodes = 2;
    for (int k = 1; k < n; ++k) {
        nodeA[k] = -1;
        nodeB[k] = -1;
        // From the last node down, so the lowest matching node wins.
        for (int node = nodes - 1; node >= 0; --node) {
            if (ids[node] == outA[k])
                nodeA[k] = node;
            if (ids[node] == outB[k])
                nodeB[k] = node;
        }
        // Both tests ran before either node is appended: a new pair of two
        // equal ids gets two nodes.
        if (nodeA[k] < 0) {
            ids[nodes] = outA[k];
            labels[nodes] = nodes;
            nodeA[k] = nodes++;
        }
        if (nodeB[k] < 0) {
            ids[nodes] = outB[k];
            labels[nodes] = nodes;
            nodeB[k] = nodes++;
        }
    }

    // Join the components of every pair under the lower label.
    labels[1] = labels[0];
    for (int k = 1; k < n; ++k) {
        const int32_t la = labels[nodeA[k]];
        const int32_t lb = labels[nodeB[k]];
        const int32_t lo = std::min(la, lb);
        const int32_t hi = std::max(la, lb);
        for (int node = 0; node < nodes; ++node) {
            if (labels[node] == hi)
                labels[node] = lo;
        }
    }

    // One pair (smallest id, member) per other member of each component, in
    // the order of the components' first nodes.
    int m = 0;
    for (int i = 0; i < nodes; ++i) {
        const int32_t label = labels[i];
        if (label == -1)
            continue;
        int target = i;
        for (int j = i + 1; j < nodes; ++j) {
            if (labels[j] == label && ids[j] < ids[target])
                target = j;
        }
        for (int j = i; j < nodes; ++j) {
            if (j == target || labels[j] != label)
                continue;
            outA[m] = ids[target];
            outB[m] = ids[j];
            ++m;
            labels[j] = -1;
        }
        labels[target] = -1;
    }
    *count = m;
    void* block = work;
    TKF_free(&block);
    return 0;
}

int32_t QImageAlgo_wrapped::mergeClusterAlgo(QSqlDatabase db, int a, int b)
{
    if (a == 0 || b == 0)
        return 0;
    if (a == b)
        return a;

    QSqlQuery query(db);
    for (int person : {a, b}) {
        if (!execBound(query, QStringLiteral("select count(personid) from table4 where personid = ?"), {person}) ||
            !query.next())
            return 0;
        if (query.value(0).toInt() < 1)
            return -1;
    }
    query.finish();
    QString nameA;
    QString nameB;
    bool rowA = false;
    bool rowB = false;
    if (!personName(query, a, &nameA, &rowA) || !personName(query, b, &nameB, &rowB))
        return -1;

    QSqlQuery transaction(db);
    // A failed begin opened nothing of ours; a rollback here could undo a
    // transaction that belongs to somebody else.
    if (!transaction.exec(QStringLiteral("Begin Transaction")))
        return -1;
    auto rollback = [&]() {
        query.finish();
        transaction.exec(QStringLiteral("rollback transaction"));
    };

    int survivor = 0;
    bool ok = true;
    if (a < 0 && b > 0) {
        survivor = b;
        ok = joinSingle(query, a, b, rowA, nameA, rowB, nameB);
    } else if (b < 0 && a > 0) {
        survivor = a;
        ok = joinSingle(query, b, a, rowB, nameB, rowA, nameA);
    } else if (a > 0 && b > 0) {
        const int s = std::min(a, b);
        const int t = std::max(a, b);
        const bool rowS = s == a ? rowA : rowB;
        const bool rowT = s == a ? rowB : rowA;
        if (rowS && rowT) {
            QString nameS;
            QString nameT;
            ok = personName(query, s, &nameS);
            if (ok && nameS.isEmpty()) {
                ok = personName(query, t, &nameT) && (nameT.isEmpty() || setName(query, s, nameT));
            }
            ok = ok && deleteName(query, t);
        } else if (rowT) {
            const QString& nameT = t == a ? nameA : nameB;
            ok = nameT.isEmpty() ? deleteName(query, t) : renumberName(query, s, t);
        }
        ok = ok && movePersons(query, s, t);
        survivor = s;
    } else {
        // Two single-face groups become the positive id of the more negative.
        const int c = -std::min(a, b);
        survivor = c;
        if (rowA && rowB) {
            const QString& name = !nameB.isEmpty() ? nameB : nameA;
            if (!name.isEmpty())
                ok = execBound(query,
                               QStringLiteral("insert or replace into table7 (PersonId, Name, RepIndex) "
                                              "values (?, ?, -1)"),
                               {c, name});
            ok = ok && deleteName(query, a) && deleteName(query, b);
        } else if (rowB) {
            ok = renumberName(query, c, b);
        } else if (rowA) {
            ok = renumberName(query, c, a);
        }
        ok = ok && movePersons(query, c, a) && movePersons(query, c, b) &&
             execBound(query, QStringLiteral("update table4 set confirmFlag=1 where personid=?"), {c});
        if (ok) {
            query.finish();
            const int32_t kernel = storeDistances(db);
            if (kernel != 0) {
                rollback();
                return kernel;
            }
        }
    }
    if (!ok) {
        rollback();
        return -1;
    }
    query.finish();
    // A failed commit leaves the transaction open: undo it, so that no later
    // statement of the connection joins it.
    if (!transaction.exec(QStringLiteral("Commit Transaction"))) {
        transaction.exec(QStringLiteral("rollback transaction"));
        return -1;
    }
    return survivor;
}

int32_t QImageAlgo_wrapped::mergeCluster(QSqlDatabase db, int countA, int countB, int* flag, int* outA, int* outB,
                                         float threshold, int logLimit)
{
    QSqlQuery query(db);
    // The placeholder pair outlives every operation, the nested drivers'
    // included, so no later operation reads a dead frame.
    setPlaceholderBuffers();
    if (!hasRecognitionHandle())
        return 0;
    SetTable(QStringLiteral("Table5"));

    int32_t result = mergeCode(matchAndMergeCluster(db, countA, countB, flag, outA, outB, threshold));
    int32_t* faces = nullptr;
    if (result == 0 && *flag > 0) {
        result = getModifiedMergeList(outA, outB, flag);
        for (int k = 0; result == 0 && k < *flag; ++k) {
            const int x = outA[k];
            const int y = outB[k];
            int pA = 0;
            int pB = 0;
            QString nameA;
            QString nameB;
            bool found = true;
            for (int side = 0; side < 2 && found && result == 0; ++side) {
                if (!execBound(query, QStringLiteral("select personid from table4 where pid = ?"),
                               {side == 0 ? x : y})) {
                    result = -1;
                    break;
                }
                found = query.next();
                if (!found)
                    break;
                int& person = side == 0 ? pA : pB;
                person = query.value(0).toInt();
                query.finish();
                if (!personName(query, person, side == 0 ? &nameA : &nameB))
                    result = -1;
            }
            if (result != 0 || !found)
                break;  // a kernel cluster without a face ends the merge with 0

            const int r = mergeClusterAlgo(db, pA, pB);
            if (r == -1 || r == 0 || r == -2 || r == -3) {
                // Nothing of the pair was merged (everything undone, or an id
                // that is no group): the later steps must not log or merge
                // kernel data for it.
                result = r == 0 ? -1 : r;
                break;
            }
            const int old = r == pA ? pB : pA;
            const QString& oldName = r == pA ? nameB : nameA;
            const QString& newName = r == pA ? nameA : nameB;

            const bool renamed =
                newName.isEmpty()
                    ? execBound(query, QStringLiteral("update table8 set NewClusterId = ? where NewClusterId = ?"),
                                {r, old})
                    : execBound(query,
                                QStringLiteral("update table8 set NewClusterId = ?, NewName = ? "
                                               "where NewClusterId = ?"),
                                {r, newName, old});
            if (!renamed) {
                result = -1;
                break;
            }
            if (old <= logLimit && r <= logLimit && old != r &&
                !execBound(query,
                           QStringLiteral("insert or replace into table8 (OldClusterId, OriginalName, NewClusterId, "
                                          "NewName) values (?, ?, ?, ?)"),
                           {old, oldName, r, newName})) {
                result = -1;
                break;
            }

            if (!execBound(query,
                           QStringLiteral("select pindex from table3 where pindex in "
                                          "(select pindex from table4 where personid = ?)"),
                           {r})) {
                result = -1;
                break;
            }
            const std::vector<int32_t> list = facecore::intColumn(query);
            query.finish();
            if (!facecore::tkfCopy(list, &faces)) {
                result = -2;
                break;
            }
            result = mergeCode(Ostrel_FR_UpdateKernelMatrixForCluster(db, faces, static_cast<int>(list.size()), x,
                                                                      y, r));
            if (result != 0)
                break;
            if (!execBound(query, QStringLiteral("update table4 set pID = ? where pID = ?"),
                           {std::min(x, y), std::max(x, y)}))
                result = -1;
            facecore::tkfRelease(&faces);
        }
    }
    facecore::tkfRelease(&faces);
    recognitionHandle->CloseProcessing(recognitionHandle);
    query.finish();
    return result;
}
