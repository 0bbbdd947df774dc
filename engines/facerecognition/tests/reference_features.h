// Histogram features written out plainly, one pixel and one bin at a time,
// for comparing the engine's histogram, projection and extraction against.
// Nothing here is shared with the engine's code: the tables are spelled out
// again and every value is computed from the face's bytes directly.
#ifndef FACERECOGNITION_TESTS_REFERENCE_FEATURES_H
#define FACERECOGNITION_TESTS_REFERENCE_FEATURES_H

#include <stdint.h>

#include <cmath>
#include <vector>

namespace reffeat {

// One block: its displacement, its four neighbour offsets (bits 1, 2, 4, 8)
// and whether its cells sit at the mirror columns.
struct RefBlock {
    int dy, dx;
    int ny[4], nx[4];
    bool mirror;
};

inline const RefBlock& refBlock(int b)
{
    // diagonal A: up-left, up-right, down-right, down-left
    // diagonal B: up-right, up-left, down-left, down-right
    // cross A: up, right, down, left;  cross B: up, left, down, right
    static const RefBlock blocks[10] = {
        {-2, -2, {-2, -2, 2, 2}, {-2, 2, 2, -2}, false},  // diagonal A
        {-2, 0, {-2, 0, 2, 0}, {0, 2, 0, -2}, false},     // cross A
        {-2, 2, {-2, -2, 2, 2}, {-2, 2, 2, -2}, false},   // diagonal A
        {0, 2, {-2, 0, 2, 0}, {0, 2, 0, -2}, false},      // cross A
        {-4, -4, {-2, -2, 2, 2}, {-2, 2, 2, -2}, false},  // diagonal A
        {-2, 2, {-2, -2, 2, 2}, {2, -2, -2, 2}, true},    // diagonal B
        {-2, 0, {-2, 0, 2, 0}, {0, -2, 0, 2}, true},      // cross B
        {-2, -2, {-2, -2, 2, 2}, {2, -2, -2, 2}, true},   // diagonal B
        {0, -2, {-2, 0, 2, 0}, {0, -2, 0, 2}, true},      // cross B
        {-4, 4, {-2, -2, 2, 2}, {2, -2, -2, 2}, true},    // diagonal B
    };
    return blocks[b];
}

// The 4160 bins of a 79 x 79 face (row-major bytes).
inline std::vector<uint8_t> histogram(const uint8_t* face)
{
    static const int mask[6][6] = {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 0},
                                   {0, 1, 1, 1, 1, 0}, {0, 1, 1, 1, 1, 0}, {0, 0, 1, 1, 0, 0}};
    std::vector<uint8_t> bins(4160, 0);
    for (int b = 0; b < 10; ++b) {
        const RefBlock& k = refBlock(b);
        // D(y, x) = F(y + dy, x + dx) - F(y, x)
        auto D = [&](int y, int x) { return int(face[79 * (y + k.dy) + (x + k.dx)]) - int(face[79 * y + x]); };
        int cell = 0;
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                if (!mask[i][j])
                    continue;
                const int x0 = k.mirror ? 58 - 10 * j : 6 + 10 * j;
                for (int y = 6 + 10 * i; y <= 20 + 10 * i; ++y) {
                    for (int x = x0; x <= x0 + 14; ++x) {
                        const int C = D(y, x);
                        int code = 0;
                        for (int bit = 0; bit < 4; ++bit) {
                            if (D(y + k.ny[bit], x + k.nx[bit]) >= C)
                                code += 1 << bit;
                        }
                        bins[416 * b + 16 * cell + code] += 1;
                    }
                }
                ++cell;
            }
        }
    }
    return bins;
}

// The two projected vectors (1120 values) of the bins with a table of 560
// rows of 2080 entries.
inline std::vector<int16_t> project(const int16_t* table, const std::vector<uint8_t>& bins)
{
    std::vector<int16_t> out(1120, 0);
    for (int half = 0; half < 2; ++half) {
        for (int j = 0; j < 560; ++j) {
            int64_t s = 0;
            for (int k = 0; k < 2080; ++k)
                s += int64_t(bins[2080 * half + k]) * table[2080 * j + k];
            // 0 from -2048 to 0, otherwise the floor of s / 2048
            const int64_t v = (s >= -2048 && s <= 0) ? 0 : static_cast<int64_t>(std::floor(double(s) / 2048.0));
            out[560 * half + j] = static_cast<int16_t>(v);
        }
    }
    return out;
}

// sqrt of the exact sum of squares, in single precision.
inline float norm(const int16_t* v)
{
    int64_t s = 0;
    for (int i = 0; i < 560; ++i)
        s += int64_t(v[i]) * v[i];
    return std::sqrt(static_cast<float>(s));
}

}  // namespace reffeat

#endif
