// Kernel records of clusters: the Table5 blob format, the kernel function,
// the two record builders with their eigen-decomposition, and the readers.
//
// ClusterInfoBlob (Table5.Data of chunk clusterChunk(cid)), little-endian
// 32-bit words: R, then R ClusterInfoRecords back to back.
// ClusterInfoRecord: {length = 4 + m + n*n, cluster id, tag, n = 2m,
// m member PIndex values, n*n float coefficients row-major}, 1 <= m <= 5.
// Row i of the coefficients belongs to vector i (F of member i/2 when i is
// even, its mirror M when odd), column j to eigen-direction j.
//
// Every function takes the connection as a QSqlDatabase* passed untyped and
// reads Table5 through the row cache (row_cache.h). Statuses are the engine
// codes (0, ENGINE_ERR_QUERY_FAILED, ENGINE_ERR_BAD_INPUT, ENGINE_ERR_NO_MEMORY).
#ifndef OSTREL_FACERECOGNITION_KERNEL_RECORDS_H
#define OSTREL_FACERECOGNITION_KERNEL_RECORDS_H

#include <stdint.h>

#include <QByteArray>
#include <QSqlQuery>
#include <QVector>

#include "ostrel/facerecognition.h"
#include "row_cache.h"

constexpr int32_t kFaceVectorLength = 560;   // values per vector
constexpr int32_t kFaceDataBytes = 2240;     // Table3.Data: F then M, int16 each
constexpr int32_t kRecordMaxMembers = 5;
constexpr int32_t kRecordMaxVectors = 10;
constexpr float kKernelDiagonal = 2.488f;    // k(x, x) as the records use it

// Header words of one record; members and coefficients follow.
struct ClusterInfoRecord {
    int32_t length;     // words of the whole record
    int32_t clusterId;  // as the builder received it (sign included)
    int32_t tag;
    int32_t n;          // vectors: 2 * members

    static constexpr int32_t kHeaderWords = 4;
    static constexpr int32_t lengthForMembers(int32_t m) { return kHeaderWords + m + 4 * m * m; }
};
static_assert(sizeof(ClusterInfoRecord) == 16, "record header is four words");

// Bounds-checked view of one blob. parse() accepts only a blob whose count
// and every record fit its size and whose records are consistent
// (n = 2m, 1 <= m <= 5, length = 4 + m + n*n).
class ClusterInfoBlob {
public:
    enum Status { Ok, TooShort, BadCount, BadRecord, RecordOverrun };

    Status parse(const QByteArray& blob);

    int32_t count() const { return offsets_.size(); }
    // Byte offset of record i's length word, and its size in bytes.
    int32_t recordOffset(int i) const { return offsets_[i]; }
    int32_t recordBytes(int i) const;
    ClusterInfoRecord header(int i) const;
    int32_t memberCount(int i) const { return header(i).n / 2; }
    int32_t member(int i, int k) const;
    bool holdsMember(int i, int32_t pindex) const;
    QByteArray recordData(int i) const;
    const QByteArray& data() const { return data_; }

    static int32_t wordAt(const QByteArray& blob, int byteOffset);
    static void appendWord(QByteArray* out, int32_t word);
    static void appendFloat(QByteArray* out, float value);

private:
    QByteArray data_;
    QVector<int32_t> offsets_;
};

// k(x, y) = (<x, y> / (|x| |y|) + 0.2)^5 with the stored norms: the quotient
// and the sum in float, the power in double, rounded to float.
OSTREL_EXPORT float kernelValue(const int16_t* x, const int16_t* y, float normX, float normY);
// The same from the exact inner product <x, y>.
float kernelOfProduct(int64_t product, float normX, float normY);

// Whitened coefficients of one face's subspace from its cross kernel
// s = k(F, M): a = 0.7071 / sqrt(2.488 + s), b = 0.7071 / sqrt(2.488 - s).
// A direction whose eigenvalue (2.488 +- s) is not positive gets 0.
OSTREL_EXPORT void singleFaceCoefficients(float crossKernel, float* a, float* b);

// Builders. With `append` set the record's words are appended to *append and
// nothing is written; otherwise the blob {recordIndex + 1, ..., record at
// wordOffset} replaces the cluster's row. Faces without usable features
// (no row, Data shorter than 2240 bytes, a norm that is not positive) are
// skipped by the general builder and refused by the singleton builder.
OSTREL_EXPORT OstrelStatus ClusterInfoStore(void* db, const int32_t* pindex, int count, int cid, int tag,
                                            int wordOffset, int recordIndex, QByteArray* append);
OSTREL_EXPORT OstrelStatus ClusterInfoStoreForSingleton(void* db, const int32_t* pindex, int cid, int tag,
                                                        int wordOffset, int recordIndex, QByteArray* append);

// Readers. A missing, short or malformed blob gives ENGINE_ERR_QUERY_FAILED.
OSTREL_EXPORT OstrelStatus getNumOfEntriesForCluster(void* db, int32_t* count, int cid);
// Record j (from 1; j <= 1 selects the first). The caller gives room for 10
// vector pointers (null on entry), 10 norms and 10 rows of at least 10 floats,
// and releases every vector stored (also after a failure) with
// releaseRecordVectors().
OSTREL_EXPORT OstrelStatus getClusterInfo(void* db, int cid, int16_t** vectors, float* norms, int32_t* n,
                                          float** coefficientRows, int j);
// `record` points at a record's cluster-id word inside a checked blob.
OSTREL_EXPORT OstrelStatus getKernelInfo(void* db, int cid, int16_t** vectors, float* norms, int32_t* n,
                                         float** coefficientRows, const int32_t* record);
OSTREL_EXPORT void releaseRecordVectors(int16_t** vectors, int count);

// Distinct positive pID values of multi-face positive persons, ascending.
// 1 on success (*ids from TKF_malloc, left alone when *count is 0).
OSTREL_EXPORT OstrelStatus getAllPersonIds(void* db, int32_t* count, int32_t** ids);

// Householder reduction of the symmetric a[1..n][1..n] to tridiagonal form
// (d diagonal, e sub-diagonal), a replaced by the transformation.
OSTREL_EXPORT void tred2(float** a, int n, float* d, float* e);
// QL with implicit shifts: eigenvalues into d[1..n] (unsorted), eigenvectors
// into the columns of z. 0, or -1 when an eigenvalue does not converge within
// the iteration limit (NaN input, for one).
OSTREL_EXPORT int tqli(float* d, float* e, int n, float** z);

// One face's Table3 features, as the builders and readers read them.
enum class FaceRowRead { Ok, Missing, Failed };
OSTREL_EXPORT FaceRowRead readFaceRow(void* db, int32_t pindex, QByteArray* data, float* norm1, float* norm2);

// The same read through one statement prepared on first use and reused for
// every later read while the reader lives, the PIndex bound instead of
// written into the text: the same row and values, without SQLite parsing
// and planning the statement again for every member of every record read.
// The statement is reset after each read, so no read stays open between.
class FaceRowReader {
public:
    // db: an open connection (not null).
    explicit FaceRowReader(void* db);
    FaceRowReader(const FaceRowReader&) = delete;
    FaceRowReader& operator=(const FaceRowReader&) = delete;

    FaceRowRead read(int32_t pindex, QByteArray* data, float* norm1, float* norm2);

private:
    QSqlQuery query_;
    bool prepared_ = false;
};

// getClusterInfo with the member rows read through `reader` (made on db),
// or through a reader of its own when it is null.
OstrelStatus getClusterInfoWith(FaceRowReader* reader, void* db, int cid, int16_t** vectors, float* norms,
                                int32_t* n, float** coefficientRows, int j);

// Data holds both vectors and both norms are positive numbers.
OSTREL_EXPORT bool faceRowHasFeatures(const QByteArray& data, float norm1, float norm2);

#endif
