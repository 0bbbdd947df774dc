// Writes the placeholder brow cascade tables (little-endian binaries) into the
// given folder: ClassifieirValBrow.bin, FeaXYBrow.bin, LayerThreshBrow.bin and
// LayerThreshBrow1.bin. The output is fully deterministic; trained tables of
// the same layout replace these files.
//
// Placeholder cascade: every feature scores an LBP code by how many of its
// eight neighbours are brighter, 1000 * (bits - 4), so dark, textured spots
// score high and flat areas low. Stage 0 keeps its fixed thresholds; every
// later stage rejects a running score below about -50 per feature evaluated.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace {

const int32_t kStageEnds[16] = {0, 3, 10, 15, 25, 44, 70, 110, 162, 224, 311, 372, 445, 547, 649, 691};
constexpr int kStages = 15;
constexpr int kFeatures = 691;

template <typename T>
bool writeLittleEndian(const std::string& path, const std::vector<T>& values)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(values.size() * sizeof(T));
    for (T v : values) {
        const auto u = static_cast<typename std::make_unsigned<T>::type>(v);
        for (size_t b = 0; b < sizeof(T); ++b)
            bytes.push_back(static_cast<unsigned char>((u >> (8 * b)) & 0xff));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int32_t margin(int32_t base)
{
    return static_cast<int32_t>(std::trunc(0.7 * std::abs(static_cast<double>(base))));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    std::vector<int16_t> values(size_t(kFeatures) * 256);
    for (int k = 0; k < kFeatures; ++k)
        for (int c = 0; c < 256; ++c)
            values[size_t(k) * 256 + c] = static_cast<int16_t>(1000 * (__builtin_popcount(unsigned(c)) - 4));

    // Positions from a fixed linear congruential sequence, rows and columns 1..23.
    std::vector<int32_t> positions(kFeatures);
    uint32_t state = 20240611u;
    for (int k = 0; k < kFeatures; ++k) {
        state = state * 1664525u + 1013904223u;
        const int32_t row = 1 + int32_t((state >> 8) % 23u);
        const int32_t column = 1 + int32_t((state >> 20) % 23u);
        positions[k] = (column << 8) | row;
    }

    std::vector<int32_t> base(kStages), margins(kStages);
    base[0] = -15395;
    for (int i = 1; i < kStages; ++i) {
        // base - trunc(0.7 |base|) should come near -50 per feature so far.
        const double cut = 50.0 * kStageEnds[i + 1];
        base[i] = -static_cast<int32_t>(std::lround(cut / 1.7));
    }
    for (int i = 0; i < kStages; ++i)
        margins[i] = margin(base[i]);
    if (margins[0] != 10776) {
        std::fprintf(stderr, "stage 0 margin %d, expected 10776\n", margins[0]);
        return 1;
    }

    const bool ok = writeLittleEndian(dir + "/ClassifieirValBrow.bin", values) &&
                    writeLittleEndian(dir + "/FeaXYBrow.bin", positions) &&
                    writeLittleEndian(dir + "/LayerThreshBrow.bin", base) &&
                    writeLittleEndian(dir + "/LayerThreshBrow1.bin", margins);
    if (!ok) {
        std::fprintf(stderr, "cannot write the tables into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
