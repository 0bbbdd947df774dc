// Helpers shared by the kernel record tests: blob decoding, the kernel matrix
// of a record's members, and a recognition-engine view of the fixture.
#ifndef FACERECOGNITION_TESTS_KERNEL_TEST_UTIL_H
#define FACERECOGNITION_TESTS_KERNEL_TEST_UTIL_H

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>

#include "kernel_records.h"
#include "row_cache.h"
#include "test_schema.h"
#include "tkf_testing.h"

namespace kerneltest {

using testschema::FaceVectors;

inline int32_t word(const QByteArray& blob, int index)
{
    int32_t w;
    std::memcpy(&w, blob.constData() + 4 * index, 4);
    return w;
}

inline float floatWord(const QByteArray& blob, int index)
{
    float f;
    std::memcpy(&f, blob.constData() + 4 * index, 4);
    return f;
}

// One decoded record of a blob.
struct Record {
    int32_t length = 0;
    int32_t clusterId = 0;
    int32_t tag = 0;
    int32_t n = 0;
    std::vector<int32_t> members;
    std::vector<float> coefficients;  // n x n, row-major
};

// Decodes every record; an empty list when the blob does not parse.
inline std::vector<Record> decode(const QByteArray& blob)
{
    std::vector<Record> records;
    ClusterInfoBlob view;
    if (view.parse(blob) != ClusterInfoBlob::Ok) {
        return records;
    }
    for (int i = 0; i < view.count(); ++i) {
        const int base = view.recordOffset(i) / 4;
        Record r;
        r.length = word(blob, base);
        r.clusterId = word(blob, base + 1);
        r.tag = word(blob, base + 2);
        r.n = word(blob, base + 3);
        for (int k = 0; k < r.n / 2; ++k) {
            r.members.push_back(word(blob, base + 4 + k));
        }
        for (int k = 0; k < r.n * r.n; ++k) {
            r.coefficients.push_back(floatWord(blob, base + 4 + r.n / 2 + k));
        }
        records.push_back(r);
    }
    return records;
}

inline float norm(const FaceVectors& v, int half)
{
    return static_cast<float>(testschema::storedNorm(v.data() + half * testschema::kVectorLength));
}

// The kernel matrix of a record's vectors (F0, M0, F1, M1, ...) with the
// records' diagonal.
inline std::vector<double> kernelMatrix(const std::vector<const FaceVectors*>& faces)
{
    const int n = 2 * static_cast<int>(faces.size());
    std::vector<double> k(n * n);
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            const FaceVectors& fa = *faces[a / 2];
            const FaceVectors& fb = *faces[b / 2];
            k[a * n + b] = a == b ? kKernelDiagonal
                                  : kernelValue(fa.data() + (a % 2) * 560, fb.data() + (b % 2) * 560, norm(fa, a % 2),
                                                norm(fb, b % 2));
        }
    }
    return k;
}

// C^T K C, which is the identity over the directions a record whitens.
inline std::vector<double> whitened(const Record& r, const std::vector<double>& k)
{
    const int n = r.n;
    std::vector<double> out(n * n, 0.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int a = 0; a < n; ++a) {
                for (int b = 0; b < n; ++b) {
                    sum += r.coefficients[a * n + i] * k[a * n + b] * r.coefficients[b * n + j];
                }
            }
            out[i * n + j] = sum;
        }
    }
    return out;
}

inline NormFData featureRecord(const FaceVectors& v)
{
    NormFData record;
    record.norm1 = norm(v, 0);
    record.norm2 = norm(v, 1);
    std::memcpy(record.feature, v.data(), 2 * 560);
    std::memcpy(record.mirroredFeature, v.data() + 560, 2 * 560);
    return record;
}

// The process-wide window as the library leaves it at load, so that no test
// sees entries another test's database left behind.
inline void resetRowCache()
{
    readcachek.valid = 0;
    readcachek.first = 0;
    readcachek.last = 0;
    for (int i = 0; i <= readcachek.maxIndex; ++i) {
        readcachek.entries[i].chunk = -1;
        readcachek.entries[i].data = QByteArray();
        readcachek.entries[i].loaded = false;
    }
}

// A fresh database per test, a cold row cache, and no framework block left
// behind by the test.
class KernelDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(schema.isOpen());
        resetRowCache();
        liveBlocks = TKF_TestLiveBlocks();
    }
    void TearDown() override { EXPECT_EQ(TKF_TestLiveBlocks(), liveBlocks) << "framework blocks leaked"; }

    testschema::TestSchema schema;
    int64_t liveBlocks = 0;
};

// Room for the largest record, as a reader's caller provides it.
struct ReaderBuffers {
    int16_t* vectors[10] = {};
    float norms[10] = {};
    float rowStore[10][11] = {};
    float* rows[10];
    int32_t n = 0;

    ReaderBuffers()
    {
        for (int i = 0; i < 10; ++i) {
            rows[i] = rowStore[i];
        }
    }
    ~ReaderBuffers() { releaseRecordVectors(vectors, 10); }
    ReaderBuffers(const ReaderBuffers&) = delete;
    ReaderBuffers& operator=(const ReaderBuffers&) = delete;
};

}  // namespace kerneltest

#endif
