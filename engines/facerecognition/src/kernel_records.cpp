// Cluster kernel records: format, builders, eigen-decomposition and readers.
#include "kernel_records.h"

#include <cmath>
#include <cstring>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include "tkf.h"

namespace {

// Per eigenvalue. The arrays are floats, so nearly degenerate kernel
// matrices (members along one direction) can take a few dozen sweeps; NaN
// input never converges and stops here.
constexpr int32_t kTqliIterationLimit = 300;
constexpr int32_t kMatrixSide = kRecordMaxVectors + 1;  // 1-based kernel matrix

QSqlDatabase& connection(void* db)
{
    return *static_cast<QSqlDatabase*>(db);
}

// Takes the pointer by value, so only this local copy is handed to TKF_free by address. The
// caller's own variable keeps its old value and must not be used afterwards.
void release(void* block)
{
    TKF_free(&block);
}

// Works out the byte size in 64 bits and refuses whatever does not fit the 32-bit size TKF_malloc
// receives. A count of 2^30 int32_t values makes 4294967296 bytes, one more than UINT32_MAX, and
// gives null; narrowed first, it would have become a request for 0 bytes.
template <typename T>
T* allocate(uint64_t count)
{
    const uint64_t bytes = count * sizeof(T);
    if (bytes > UINT32_MAX) {
        return nullptr;
    }
    return static_cast<T*>(TKF_malloc(static_cast<uint32_t>(bytes)));
}

// Points into the buffer of `data` without copying: `which` 0 is the start, 1 is byte 1120. The
// result lasts only as long as that QByteArray stays alive and unmodified, and the callers check
// for 2240 bytes before they ask for a vector.
const int16_t* faceVector(const QByteArray& data, int which)
{
    return reinterpret_cast<const int16_t*>(data.constData()) + which * kFaceVectorLength;
}

// Writes a one-record blob for the chunk through the row functions, so that
// the row cache stays in step.
OstrelStatus oneRecordWrite(void* db, int32_t chunk, const QByteArray& record, int wordOffset, int recordIndex)
{
    // An offset of at least 1 leaves room for the count word that is copied to the front of the
    // blob, and the upper bound keeps 4 * wordOffset at 4 MiB or less, well inside an int.
    if (wordOffset < 1 || wordOffset > (1 << 20) || recordIndex < 0) {
        return ENGINE_ERR_BAD_INPUT;
    }
    bool exists = false;
    {
        // The inner scope destroys the query before WriteRowK runs, so no read statement is still
        // open on the connection when the row is written.
        QSqlQuery select(connection(db));
        select.setForwardOnly(true);
        if (!select.exec(QStringLiteral("select chunk from table5 where chunk=%1").arg(chunk))) {
            return ENGINE_ERR_QUERY_FAILED;
        }
        exists = select.next();
    }
    // Without a row only record 0 can be stored; a later record has nothing
    // to update.
    if (!exists && recordIndex != 0) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    // The words between the count and wordOffset stay zero. With recordIndex 0 and wordOffset 1
    // there are none: the blob is the count 1 followed directly by the record at byte 4, where
    // parse() looks for it.
    QByteArray blob(4 * wordOffset, '\0');
    const int32_t count = recordIndex + 1;
    std::memcpy(blob.data(), &count, 4);
    blob.append(record);
    return WriteRowK(db, chunk, blob);
}

OstrelStatus storeRecord(void* db, int cid, const QByteArray& record, int wordOffset, int recordIndex,
                         QByteArray* append)
{
    // The append path ignores wordOffset and recordIndex and adds the bare record without a count
    // word. A caller that gathers several records has to put the count in front of them itself.
    if (append != nullptr) {
        append->append(record);
        return ENGINE_OK;
    }
    return oneRecordWrite(db, clusterChunk(cid), record, wordOffset, recordIndex);
}

}  // namespace

// ---------------------------------------------------------------- blob view

int32_t ClusterInfoBlob::wordAt(const QByteArray& blob, int byteOffset)
{
    // Copied bytewise because a QByteArray offset promises no alignment for a direct int32_t read.
    // The word is taken in host byte order, which matches the format on a little-endian machine.
    int32_t word;
    std::memcpy(&word, blob.constData() + byteOffset, 4);
    return word;
}

void ClusterInfoBlob::appendWord(QByteArray* out, int32_t word)
{
    out->append(reinterpret_cast<const char*>(&word), 4);
}

void ClusterInfoBlob::appendFloat(QByteArray* out, float value)
{
    out->append(reinterpret_cast<const char*>(&value), 4);
}

// Walks the records once and remembers where each one starts; the accessors rely on these offsets
// and check nothing again. After a failure the offsets are empty, so count() is 0 even though
// data_ still holds the blob. A count word of 0 is valid and gives Ok with no records, and bytes
// after the last record are ignored. One record with one member has 4 + 1 + 4 = 9 words, so the
// offset moves from 4 to 40.
ClusterInfoBlob::Status ClusterInfoBlob::parse(const QByteArray& blob)
{
    data_ = blob;
    offsets_.clear();
    if (blob.size() < 4) {
        return TooShort;
    }
    const int32_t r = wordAt(blob, 0);
    if (r < 0) {
        return BadCount;
    }
    // Kept in 64 bits so that a huge length word, multiplied by 4 below, cannot wrap around and
    // slip past the size comparison.
    int64_t offset = 4;
    for (int32_t i = 0; i < r; ++i) {
        if (offset + 4 > blob.size()) {
            offsets_.clear();
            return RecordOverrun;
        }
        const int32_t length = wordAt(blob, static_cast<int>(offset));
        // This check and the next must come before n is read: only a record of at least four words
        // that ends inside the blob is certain to have a word at byte 12.
        if (length < ClusterInfoRecord::kHeaderWords) {
            offsets_.clear();
            return BadRecord;
        }
        if (offset + 4 * static_cast<int64_t>(length) > blob.size()) {
            offsets_.clear();
            return RecordOverrun;
        }
        const int32_t n = wordAt(blob, static_cast<int>(offset) + 12);
        // The parity test comes first because n / 2 would round an odd n down. For n = 6 there are
        // 3 members and the length must be 4 + 3 + 36 = 43 words; the largest record, n = 10, has
        // 4 + 5 + 100 = 109.
        if (n < 2 || n > kRecordMaxVectors || n % 2 != 0 || length != ClusterInfoRecord::lengthForMembers(n / 2)) {
            offsets_.clear();
            return BadRecord;
        }
        offsets_.append(static_cast<int32_t>(offset));
        offset += 4 * static_cast<int64_t>(length);
    }
    return Ok;
}

int32_t ClusterInfoBlob::recordBytes(int i) const
{
    return 4 * wordAt(data_, offsets_[i]);
}

ClusterInfoRecord ClusterInfoBlob::header(int i) const
{
    ClusterInfoRecord h;
    std::memcpy(&h, data_.constData() + offsets_[i], sizeof h);
    return h;
}

int32_t ClusterInfoBlob::member(int i, int k) const
{
    // k is not checked and must be below memberCount(i). The coefficients follow the members
    // directly, so a larger k would return the bits of a float as if they were a PIndex.
    return wordAt(data_, offsets_[i] + 4 * (ClusterInfoRecord::kHeaderWords + k));
}

bool ClusterInfoBlob::holdsMember(int i, int32_t pindex) const
{
    const int32_t m = memberCount(i);
    for (int k = 0; k < m; ++k) {
        if (member(i, k) == pindex) {
            return true;
        }
    }
    return false;
}

QByteArray ClusterInfoBlob::recordData(int i) const
{
    return data_.mid(offsets_[i], recordBytes(i));
}

// ---------------------------------------------------------------- kernel

float kernelValue(const int16_t* x, const int16_t* y, float normX, float normY)
{
    return kernelOfProduct(innerProductOpt_Fix32(x, y, kFaceVectorLength), normX, normY);
}

float kernelOfProduct(int64_t product, float normX, float normY)
{
    // Parallel vectors with exact norms give (1 + 0.2)^5 = 2.48832, orthogonal ones 0.2^5 =
    // 0.00032. The odd power keeps the sign, so opposite vectors give (-0.8)^5 = -0.32768. Both
    // norms must be nonzero; the builders make sure of that with faceRowHasFeatures().
    const float q = static_cast<float>(product) / (normX * normY) + 0.2f;
    return static_cast<float>(std::pow(static_cast<double>(q), 5.0));
}

void singleFaceCoefficients(float crossKernel, float* a, float* b)
{
    // The kernel matrix of one face is [[2.488, s], [s, 2.488]]. Its eigenvalues are 2.488 + s and
    // 2.488 - s, with directions (1, 1) and (-1, 1) over sqrt(2), so no iterative solver is needed
    // and 0.7071 stands for 1 / sqrt(2). For s = 0.00032 both results are about 0.448; for s =
    // 2.48832, when F and M coincide, the difference is negative and b becomes 0.
    const double sum = 2.488 + static_cast<double>(crossKernel);
    const double difference = 2.488 - static_cast<double>(crossKernel);
    // An eigenvalue at or below zero has no real whitening: the direction
    // gets zero weight instead of an infinite or NaN one.
    *a = sum > 0.0 ? static_cast<float>(0.7071 / static_cast<float>(std::sqrt(sum))) : 0.0f;
    *b = difference > 0.0 ? static_cast<float>(0.7071 / static_cast<float>(std::sqrt(difference))) : 0.0f;
}

// ---------------------------------------------------------------- face rows

FaceRowRead readFaceRow(void* db, int32_t pindex, QByteArray* data, float* norm1, float* norm2)
{
    // The outputs are written only for Ok. Callers depend on Failed and Missing being distinct:
    // ClusterInfoStore gives up on the first but merely skips a face for the second.
    QSqlQuery query(connection(db));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select data,Norm1,Norm2 from table3 where pindex=%1").arg(pindex))) {
        return FaceRowRead::Failed;
    }
    if (!query.next()) {
        return FaceRowRead::Missing;
    }
    *data = query.value(0).toByteArray();
    *norm1 = query.value(1).toFloat();
    *norm2 = query.value(2).toFloat();
    return FaceRowRead::Ok;
}

bool faceRowHasFeatures(const QByteArray& data, float norm1, float norm2)
{
    // A NaN norm already fails the comparison with 0. Infinity passes it, so it needs the
    // finiteness test; dividing by it would turn every quotient in the kernel into 0 or NaN.
    return data.size() >= kFaceDataBytes && norm1 > 0.0f && norm2 > 0.0f && std::isfinite(norm1) &&
           std::isfinite(norm2);
}

// ---------------------------------------------------------------- eigen

void tred2(float** a, int n, float* d, float* e)
{
    // Works from the last row up, each pass clearing row i left of its sub-diagonal element. Only
    // the lower triangle of the input is read; the column above the diagonal is reused to store
    // the vector divided by h. The entries of e below i serve as scratch space until their own
    // pass sets them.
    for (int i = n; i >= 2; --i) {
        const int l = i - 1;
        double h = 0.0;
        if (l > 1) {
            double scale = 0.0;
            for (int k = 1; k <= l; ++k) {
                scale += std::fabs(static_cast<double>(a[i][k]));
            }
            // A row that is already zero needs no reflection. h stays 0, and the accumulation
            // below takes that as the sign to skip this row.
            if (scale == 0.0) {
                e[i] = a[i][l];
            } else {
                for (int k = 1; k <= l; ++k) {
                    a[i][k] = static_cast<float>(a[i][k] / scale);
                    h += static_cast<double>(a[i][k]) * a[i][k];
                }
                double f = a[i][l];
                // g gets the sign opposite to f so that f - g adds magnitudes instead of
                // cancelling. For a row (3, 4) the scale is 7, h = 25/49, f = 4/7 and g = -5/7:
                // the sub-diagonal becomes -5, h becomes 45/49 and the last element 9/7.
                double g = f > 0.0 ? -std::sqrt(h) : std::sqrt(h);
                e[i] = static_cast<float>(scale * g);
                h -= f * g;
                a[i][l] = static_cast<float>(f - g);
                f = 0.0;
                for (int j = 1; j <= l; ++j) {
                    // The Householder vector over h, kept for the accumulation.
                    a[j][i] = static_cast<float>(a[i][j] / h);
                    g = 0.0;
                    for (int k = 1; k <= j; ++k) {
                        g += static_cast<double>(a[j][k]) * a[i][k];
                    }
                    for (int k = j + 1; k <= l; ++k) {
                        g += static_cast<double>(a[k][j]) * a[i][k];
                    }
                    e[j] = static_cast<float>(g / h);
                    f += static_cast<double>(e[j]) * a[i][j];
                }
                const double hh = f / (h + h);
                for (int j = 1; j <= l; ++j) {
                    f = a[i][j];
                    g = e[j] - hh * f;
                    e[j] = static_cast<float>(g);
                    // The update runs in place and stops at k = j because only e[1..j] has been
                    // corrected by hh so far, and the lower triangle is all that later passes
                    // read.
                    for (int k = 1; k <= j; ++k) {
                        a[j][k] = static_cast<float>(a[j][k] - (f * e[k] + g * a[i][k]));
                    }
                }
            }
        } else {
            e[i] = a[i][l];
        }
        // Holds h only for the time being, as the marker whether row i was reflected. The
        // accumulation replaces it with the real diagonal value.
        d[i] = static_cast<float>(h);
    }
    d[1] = 0.0f;
    e[1] = 0.0f;
    // Accumulate the transformations.
    for (int i = 1; i <= n; ++i) {
        const int l = i - 1;
        if (d[i] != 0.0f) {
            for (int j = 1; j <= l; ++j) {
                double g = 0.0;
                for (int k = 1; k <= l; ++k) {
                    g += static_cast<double>(a[i][k]) * a[k][j];
                }
                for (int k = 1; k <= l; ++k) {
                    a[k][j] = static_cast<float>(a[k][j] - g * a[k][i]);
                }
            }
        }
        // The diagonal has to be saved before row and column i are reset to those of the identity.
        // That reset prepares the larger leading block that the next i multiplies by its own
        // reflection.
        d[i] = a[i][i];
        a[i][i] = 1.0f;
        for (int j = 1; j <= l; ++j) {
            a[j][i] = 0.0f;
            a[i][j] = 0.0f;
        }
    }
}

int tqli(float* d, float* e, int n, float** z)
{
    // tred2 leaves the element that couples i - 1 and i in e[i]. Shifting down by one makes e[i]
    // couple d[i] and d[i + 1], as the loops below assume.
    for (int i = 2; i <= n; ++i) {
        e[i - 1] = e[i];
    }
    e[n] = 0.0f;
    for (int l = 1; l <= n; ++l) {
        int iterations = 0;
        int m;
        do {
            // Look for a negligible off-diagonal element to split the matrix.
            for (m = l; m <= n - 1; ++m) {
                const double dd = std::fabs(static_cast<double>(d[m])) + std::fabs(static_cast<double>(d[m + 1]));
                // The element is negligible when adding it does not change the sum in double. If
                // none qualifies, m ends at n; m == l means d[l] has settled. With NaN the
                // comparison is never true, so the loop runs on until the iteration limit.
                if (std::fabs(static_cast<double>(e[m])) + dd == dd) {
                    break;
                }
            }
            if (m != l) {
                if (iterations++ == kTqliIterationLimit) {
                    return -1;
                }
                // e[l] cannot be zero here, since a zero would have passed the test above and left
                // m == l. The shift is taken from the 2 x 2 block at l, and r gets the sign of g
                // so that the denominator does not cancel.
                double g = (d[l + 1] - static_cast<double>(d[l])) / (2.0 * e[l]);
                double r = std::sqrt(g * g + 1.0);
                g = d[m] - static_cast<double>(d[l]) + e[l] / (g + (g >= 0.0 ? std::fabs(r) : -std::fabs(r)));
                double s = 1.0;
                double c = 1.0;
                double p = 0.0;
                for (int i = m - 1; i >= l; --i) {
                    double f = s * e[i];
                    const double b = c * e[i];
                    if (f == 0.0 && g == 0.0) {
                        // Nothing left to rotate.
                        e[i + 1] = 0.0f;
                        c = 1.0;
                        s = 0.0;
                    } else if (std::fabs(f) >= std::fabs(g)) {
                        c = g / f;
                        r = std::sqrt(c * c + 1.0);
                        e[i + 1] = static_cast<float>(f * r);
                        s = 1.0 / r;
                        c *= s;
                    } else {
                        s = f / g;
                        r = std::sqrt(s * s + 1.0);
                        e[i + 1] = static_cast<float>(g * r);
                        c = 1.0 / r;
                        s *= c;
                    }
                    g = d[i + 1] - p;
                    r = (d[i] - g) * s + 2.0 * c * b;
                    p = s * r;
                    d[i + 1] = static_cast<float>(g + p);
                    g = c * r - b;
                    // Applies the same rotation to columns i and i + 1 of z. The columns end up as
                    // eigenvectors of the original matrix only because z comes in holding the
                    // transformation from tred2; an identity would give those of the tridiagonal
                    // matrix.
                    for (int k = 1; k <= n; ++k) {
                        f = z[k][i + 1];
                        z[k][i + 1] = static_cast<float>(s * z[k][i] + c * f);
                        z[k][i] = static_cast<float>(c * z[k][i] - s * f);
                    }
                }
                d[l] = static_cast<float>(d[l] - p);
                e[l] = static_cast<float>(g);
                e[m] = 0.0f;
            }
        } while (m != l);
    }
    return 0;
}

// ---------------------------------------------------------------- builders

OstrelStatus ClusterInfoStore(void* db, const int32_t* pindex, int count, int cid, int tag, int wordOffset,
                              int recordIndex, QByteArray* append)
{
    // An empty list gets the same status as a list in which no face is usable, and this is decided
    // before the pointers are checked.
    if (count < 1) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    if (db == nullptr || pindex == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    float* norms = allocate<float>(2 * static_cast<uint64_t>(count));
    int32_t* accepted = allocate<int32_t>(static_cast<uint64_t>(count));
    if (norms == nullptr || accepted == nullptr) {
        release(norms);
        release(accepted);
        return ENGINE_ERR_NO_MEMORY;
    }

    // Accept up to five distinct faces with features, in list order.
    QByteArray faces[kRecordMaxMembers];
    int m = 0;
    OstrelStatus status = ENGINE_OK;
    // The list order decides which faces are kept: once five are accepted the rest are not even
    // read. A failed query discards the faces accepted so far, whereas a missing or unusable row
    // only skips that face.
    for (int i = 0; i < count && m < kRecordMaxMembers; ++i) {
        QByteArray data;
        float norm1 = 0.0f;
        float norm2 = 0.0f;
        const FaceRowRead read = readFaceRow(db, pindex[i], &data, &norm1, &norm2);
        if (read == FaceRowRead::Failed) {
            status = ENGINE_ERR_QUERY_FAILED;
            break;
        }
        if (read == FaceRowRead::Missing || !faceRowHasFeatures(data, norm1, norm2)) {
            continue;
        }
        bool duplicate = false;
        for (int a = 0; a < m && !duplicate; ++a) {
            // Only the first vectors are compared, and only when their norms differ by less than
            // 2, which spares most inner products between unlike faces. With norms 100 and 101 and
            // a product of 9999 the cosine is 0.99, so the later face is dropped. Near copies
            // would add almost dependent rows to the kernel matrix.
            if (std::fabs(norms[2 * a] - norm1) < 2.0f) {
                const float p = innerProductOnly_Fixed32_modified(faceVector(faces[a], 0), faceVector(data, 0),
                                                                  kFaceVectorLength);
                const float cosine = p / (norm1 * norms[2 * a]);
                duplicate = static_cast<double>(cosine) > 0.98;
            }
        }
        if (duplicate) {
            continue;
        }
        faces[m] = data;
        // The norms are interleaved, F then M, so that index a of the matrix loop finds its norm
        // at norms[a] and its vector at half a % 2 of face a / 2. For a = 3 that is M of the
        // second face.
        norms[2 * m] = norm1;
        norms[2 * m + 1] = norm2;
        accepted[m] = pindex[i];
        ++m;
    }
    if (status == ENGINE_OK && m == 0) {
        status = ENGINE_ERR_QUERY_FAILED;
    }
    if (status != ENGINE_OK) {
        release(norms);
        release(accepted);
        return status;
    }

    const int n = 2 * m;
    const int side = n + 1;
    float* kernel = allocate<float>(static_cast<uint64_t>(side) * side);
    float* d = allocate<float>(side);
    float* e = allocate<float>(side);
    if (kernel == nullptr || d == nullptr || e == nullptr) {
        release(kernel);
        release(d);
        release(e);
        release(norms);
        release(accepted);
        return ENGINE_ERR_NO_MEMORY;
    }
    // tred2 and tqli count from 1, so row 0 and column 0 are allocated but unused. With two
    // members n is 4, side is 5, the block has 25 floats and rows[1] starts at element 5.
    float* rows[kMatrixSide];
    for (int i = 0; i < side; ++i) {
        rows[i] = kernel + i * side;
    }
    for (int a = 0; a < n; ++a) {
        rows[a + 1][a + 1] = kKernelDiagonal;
        for (int b = 0; b < a; ++b) {
            const float k = kernelValue(faceVector(faces[a / 2], a % 2), faceVector(faces[b / 2], b % 2), norms[a],
                                        norms[b]);
            rows[a + 1][b + 1] = k;
            rows[b + 1][a + 1] = k;
        }
    }
    // The order is fixed: tred2 turns the kernel in `rows` into the transformation, and tqli then
    // turns that into eigenvectors, one per column. The kernel values are gone after this call.
    tred2(rows, n, d, e);
    const bool converged = tqli(d, e, n, rows) == 0;

    QByteArray record;
    if (converged) {
        float coefficients[kRecordMaxVectors * kRecordMaxVectors];
        for (int j = 0; j < n; ++j) {
            const float eigenvalue = d[j + 1];
            // Dividing each eigenvector by the root of its eigenvalue gives the directions unit
            // length in kernel space. A component of 0.6 with eigenvalue 4 is stored as 0.6 / 2 =
            // 0.3. Rounding can push the eigenvalue of nearly dependent faces to zero or below,
            // hence the guard.
            const float root = eigenvalue > 0.0f ? sqrt_F32(eigenvalue) : 0.0f;
            for (int i = 0; i < n; ++i) {
                // A direction without positive variance carries no weight.
                coefficients[i * n + j] = root > 0.0f ? rows[i + 1][j + 1] / root : 0.0f;
            }
        }
        record.reserve(4 * ClusterInfoRecord::lengthForMembers(m));
        ClusterInfoBlob::appendWord(&record, ClusterInfoRecord::lengthForMembers(m));
        ClusterInfoBlob::appendWord(&record, cid);
        ClusterInfoBlob::appendWord(&record, tag);
        ClusterInfoBlob::appendWord(&record, n);
        for (int i = 0; i < m; ++i) {
            ClusterInfoBlob::appendWord(&record, accepted[i]);
        }
        for (int i = 0; i < n * n; ++i) {
            ClusterInfoBlob::appendFloat(&record, coefficients[i]);
        }
    }
    release(kernel);
    release(d);
    release(e);
    release(norms);
    release(accepted);
    if (!converged) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    return storeRecord(db, cid, record, wordOffset, recordIndex, append);
}

OstrelStatus ClusterInfoStoreForSingleton(void* db, const int32_t* pindex, int cid, int tag, int wordOffset,
                                          int recordIndex, QByteArray* append)
{
    if (db == nullptr || pindex == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    QByteArray data;
    float norm1 = 0.0f;
    float norm2 = 0.0f;
    // Only pindex[0] is used. Unlike the general builder there is no other face to fall back on,
    // so a failed query, a missing row and unusable features all end in the same status.
    if (readFaceRow(db, pindex[0], &data, &norm1, &norm2) != FaceRowRead::Ok ||
        !faceRowHasFeatures(data, norm1, norm2)) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    const float s = kernelValue(faceVector(data, 0), faceVector(data, 1), norm1, norm2);
    float a;
    float b;
    singleFaceCoefficients(s, &a, &b);

    QByteArray record;
    ClusterInfoBlob::appendWord(&record, ClusterInfoRecord::lengthForMembers(1));
    ClusterInfoBlob::appendWord(&record, cid);
    ClusterInfoBlob::appendWord(&record, tag);
    ClusterInfoBlob::appendWord(&record, 2);
    ClusterInfoBlob::appendWord(&record, pindex[0]);
    // Row by row: F gets (a, -b) and M gets (a, b). Column 0 is therefore the direction of the sum
    // and column 1 that of the difference, the layout the general builder produces for n = 2.
    ClusterInfoBlob::appendFloat(&record, a);
    ClusterInfoBlob::appendFloat(&record, -b);
    ClusterInfoBlob::appendFloat(&record, a);
    ClusterInfoBlob::appendFloat(&record, b);
    return storeRecord(db, cid, record, wordOffset, recordIndex, append);
}

// ---------------------------------------------------------------- readers

OstrelStatus getNumOfEntriesForCluster(void* db, int32_t* count, int cid)
{
    ClusterInfoBlob blob;
    if (blob.parse(GetRowk(db, clusterChunk(cid))) != ClusterInfoBlob::Ok) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    *count = blob.count();
    return ENGINE_OK;
}

namespace {

// The checked record, as getKernelInfo reads it, with its member rows read
// through `rows`.
OstrelStatus readKernelRecord(FaceRowReader* rows, int16_t** vectors, float* norms, int32_t* n,
                              float** coefficientRows, const int32_t* record)
{
    // The record must be consistent with its own length word, and hold at
    // most the ten vectors the caller has room for.
    int32_t length;
    int32_t vectorCount;
    // `record` points at the cluster id, so the length lies one word before it, n two words after
    // it and the members start at word 3. A pointer to the start of a standalone buffer would make
    // this read out of bounds.
    std::memcpy(&length, record - 1, 4);
    std::memcpy(&vectorCount, record + 2, 4);
    if (vectorCount < 2 || vectorCount > kRecordMaxVectors || vectorCount % 2 != 0 ||
        length != ClusterInfoRecord::lengthForMembers(vectorCount / 2)) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    *n = vectorCount;
    const int m = vectorCount / 2;
    int32_t* members = allocate<int32_t>(m);
    if (members == nullptr) {
        return ENGINE_ERR_NO_MEMORY;
    }
    std::memcpy(members, record + 3, 4 * m);
    const int32_t* coefficients = record + 3 + m;
    // Fills only the first n entries of the first n rows; the rest of the caller's matrix keeps
    // its old contents. This happens before the faces are read, so *n and the coefficients may be
    // set even when the call fails.
    for (int i = 0; i < vectorCount; ++i) {
        std::memcpy(coefficientRows[i], coefficients + i * vectorCount, 4 * vectorCount);
    }

    OstrelStatus status = ENGINE_OK;
    for (int i = 0; i < m && status == ENGINE_OK; ++i) {
        QByteArray data;
        float norm1 = 0.0f;
        float norm2 = 0.0f;
        // A single unreadable member fails the whole record, because its rows of coefficients
        // would have no vectors to go with them.
        if (rows->read(members[i], &data, &norm1, &norm2) != FaceRowRead::Ok || data.size() < kFaceDataBytes) {
            status = ENGINE_ERR_QUERY_FAILED;
            break;
        }
        for (int half = 0; half < 2; ++half) {
            // Each vector gets a block of its own that passes to the caller. When an allocation
            // fails, the vectors stored so far stay in the array for the caller to release; the
            // break leaves only the inner loop, and the status ends the outer one.
            int16_t* vector = allocate<int16_t>(kFaceVectorLength);
            if (vector == nullptr) {
                status = ENGINE_ERR_NO_MEMORY;
                break;
            }
            std::memcpy(vector, faceVector(data, half), 2 * kFaceVectorLength);
            vectors[2 * i + half] = vector;
        }
        if (status == ENGINE_OK) {
            norms[2 * i] = norm1;
            norms[2 * i + 1] = norm2;
        }
    }
    release(members);
    return status;
}

}  // namespace

FaceRowReader::FaceRowReader(void* db) : query_(connection(db)) {}

FaceRowRead FaceRowReader::read(int32_t pindex, QByteArray* data, float* norm1, float* norm2)
{
    // prepared_ is set only after a successful prepare, so a failure is tried again on the next
    // read instead of leaving the reader unusable.
    if (!prepared_) {
        query_.setForwardOnly(true);
        if (!query_.prepare(QStringLiteral("select data,Norm1,Norm2 from table3 where pindex=?"))) {
            return FaceRowRead::Failed;
        }
        prepared_ = true;
    }
    query_.bindValue(0, pindex);
    if (!query_.exec()) {
        return FaceRowRead::Failed;
    }
    FaceRowRead result = FaceRowRead::Missing;
    if (query_.next()) {
        *data = query_.value(0).toByteArray();
        *norm1 = query_.value(1).toFloat();
        *norm2 = query_.value(2).toFloat();
        result = FaceRowRead::Ok;
    }
    // Called after the values have been copied out. It ends the active result but keeps the
    // statement prepared, so the next read only binds a new PIndex.
    query_.finish();
    return result;
}

OstrelStatus getClusterInfo(void* db, int cid, int16_t** vectors, float* norms, int32_t* n, float** coefficientRows,
                            int j)
{
    return getClusterInfoWith(nullptr, db, cid, vectors, norms, n, coefficientRows, j);
}

OstrelStatus getClusterInfoWith(FaceRowReader* reader, void* db, int cid, int16_t** vectors, float* norms,
                                int32_t* n, float** coefficientRows, int j)
{
    ClusterInfoBlob blob;
    if (blob.parse(GetRowk(db, clusterChunk(cid))) != ClusterInfoBlob::Ok) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    // Asking for a record past the end is a bad input, and so is any j on a blob without records.
    // Otherwise 0 and 1 both select index 0, and 3 selects index 2.
    if (blob.count() < j || blob.count() < 1) {
        return ENGINE_ERR_BAD_INPUT;
    }
    if (db == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    const int index = j <= 1 ? 0 : j - 1;
    // The blob keeps the bytes alive while the record is read.
    const int32_t* record =
        reinterpret_cast<const int32_t*>(blob.data().constData() + blob.recordOffset(index)) + 1;
    if (reader != nullptr) {
        return readKernelRecord(reader, vectors, norms, n, coefficientRows, record);
    }
    FaceRowReader rows(db);
    return readKernelRecord(&rows, vectors, norms, n, coefficientRows, record);
}

OstrelStatus getKernelInfo(void* db, int cid, int16_t** vectors, float* norms, int32_t* n, float** coefficientRows,
                           const int32_t* record)
{
    (void)cid;
    if (db == nullptr || record == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    FaceRowReader rows(db);
    return readKernelRecord(&rows, vectors, norms, n, coefficientRows, record);
}

// Resets each entry to null after freeing it, which is the state getClusterInfo() expects on
// entry, so the same array can serve for the next record.
void releaseRecordVectors(int16_t** vectors, int count)
{
    for (int i = 0; i < count; ++i) {
        void* block = vectors[i];
        TKF_free(&block);
        vectors[i] = nullptr;
    }
}

OstrelStatus getAllPersonIds(void* db, int32_t* count, int32_t** ids)
{
    if (db == nullptr) {
        return ENGINE_ERR_BAD_INPUT;
    }
    // Scrollable: the rows are counted first, then read again from the start.
    QSqlQuery query(connection(db));
    query.setForwardOnly(false);
    // The subquery counts all rows of a PersonId, including those the outer conditions drop. A
    // person with two rows, one of them with PIndex 0, still counts as having several faces.
    if (!query.exec(QStringLiteral(
            "select distinct pID from Table4 where PersonId in (select PersonId  from Table4 group by PersonId  "
            "having count(PersonId) > 1) and pID > 0 and PersonId > 0 and PIndex != 0 order by pID"))) {
        return ENGINE_ERR_QUERY_FAILED;
    }
    int32_t rows = 0;
    while (query.next()) {
        ++rows;
    }
    *count = rows;
    // No rows is also a success and returns 1, not ENGINE_OK, so callers must not test for 0.
    // *count is already set at this point, and it stays set if the allocation below fails.
    if (rows == 0) {
        return 1;
    }
    *ids = allocate<int32_t>(static_cast<uint64_t>(rows));
    if (*ids == nullptr) {
        return ENGINE_ERR_NO_MEMORY;
    }
    int32_t i = 0;
    if (query.first()) {
        do {
            (*ids)[i++] = query.value(0).toInt();
        } while (i < rows && query.next());
    }
    return 1;
}
