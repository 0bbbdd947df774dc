// Writes placeholder model tables for the face detector, deterministically:
// the fixed header words of each table and pseudo-random values in the exact
// layouts of ostrel/facedetection.h. The verifier stump outputs all lie below
// the verifiers' bounds, so a detector on these tables runs its whole pipeline
// and reports no faces; trained tables replace these files.
//
// usage: fd_gen_tables OUTPUT_DIR   (writes model0.bin, model45.bin,
//                                    AddModel_0.bin, AddModel_45.bin)
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <type_traits>

#include "ostrel/facedetection.h"

namespace {

struct Random {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    int32_t range(int32_t lo, int32_t hi) { return lo + int32_t(next() % uint64_t(int64_t(hi) - lo + 1)); }
};

// Stage thresholds one standard deviation above a zero-mean random walk, so
// that most windows leave early, as with trained tables.
int32_t stageThreshold(int32_t featuresSoFar)
{
    const double sigma = 37.5; // uniform in [-64, 64]
    return int32_t(floor(sigma * sqrt(double(featuresSoFar))));
}

template <typename Model, int N>
void fillCascade(Model& m, const int32_t (&header)[10], Random& rnd)
{
    using Threshold = std::remove_reference_t<decltype(m.threshold[0])>;
    using Lookup = std::remove_reference_t<decltype(m.lookup[0][0])>;
    memcpy(m.header, header, sizeof header);
    for (int k = 0; k < 9; ++k)
        m.threshold[k] = Threshold(stageThreshold(header[k + 1]));
    for (int f = 0; f < N; ++f) {
        for (int c = 0; c < 256; ++c)
            m.lookup[f][c] = Lookup(rnd.range(-64, 64));
        m.x[f] = uint8_t(rnd.range(1, 18));
        m.y[f] = uint8_t(rnd.range(1, 18));
    }
}

template <typename Add, int N>
void fillVerifier(Add& a, int32_t bound, Random& rnd)
{
    a.stages = 1;
    a.count = N;
    a.bound = bound;
    for (int i = 0; i < N; ++i) {
        const int32_t type = rnd.range(1, 4);
        // Block size and corner so that the whole pattern lies in rows and columns 1..19.
        const int32_t wide = type == 1 ? 2 : type == 3 ? 3 : 1;
        const int32_t tall = type == 2 ? 2 : type == 4 ? 3 : 1;
        const int32_t dx = rnd.range(1, 19 / wide), dy = rnd.range(1, 19 / tall);
        a.type[i] = type;
        a.DX[i] = dx;
        a.DY[i] = dy;
        a.X[i] = rnd.range(0, 19 - wide * dx);
        a.Y[i] = rnd.range(0, 19 - tall * dy);
        a.threshold[i] = rnd.range(-(1 << 20), 1 << 20);
        a.above[i] = rnd.range(-6000, -5200);
        a.atOrBelow[i] = rnd.range(-6000, -5200);
    }
}

bool write(const std::string& path, const void* data, size_t bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "fd_gen_tables: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = fwrite(data, 1, bytes, f) == bytes;
    return (fclose(f) == 0) && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fd_gen_tables OUTPUT_DIR\n");
        return 2;
    }
    const uint16_t probe = 1;
    if (*reinterpret_cast<const uint8_t*>(&probe) != 1) {
        fprintf(stderr, "fd_gen_tables: the tables are little-endian; run on a little-endian host\n");
        return 1;
    }
    const std::string dir = argv[1];
    static const int32_t header0[10] = {9, 18, 41, 62, 96, 150, 227, 324, 509, 826};
    static const int32_t header45[10] = {9, 11, 26, 45, 71, 124, 191, 283, 424, 634};

    Random rnd{20240601u};
    auto m0 = std::make_unique<FD_Model0>();
    auto m45 = std::make_unique<FD_Model45>();
    auto a0 = std::make_unique<FD_AddModel0>();
    auto a45 = std::make_unique<FD_AddModel45>();
    memset(m0.get(), 0, sizeof *m0);
    memset(m45.get(), 0, sizeof *m45);
    memset(a0.get(), 0, sizeof *a0);
    memset(a45.get(), 0, sizeof *a45);
    fillCascade<FD_Model0, FD_MODEL0_FEATURES>(*m0, header0, rnd);
    fillCascade<FD_Model45, FD_MODEL45_FEATURES>(*m45, header45, rnd);
    fillVerifier<FD_AddModel0, FD_ADDMODEL0_STUMPS>(*a0, -2214822, rnd);
    fillVerifier<FD_AddModel45, FD_ADDMODEL45_STUMPS>(*a45, -2323600, rnd);

    const bool ok = write(dir + "/model0.bin", m0.get(), sizeof *m0) &&
                    write(dir + "/model45.bin", m45.get(), sizeof *m45) &&
                    write(dir + "/AddModel_0.bin", a0.get(), sizeof *a0) &&
                    write(dir + "/AddModel_45.bin", a45.get(), sizeof *a45);
    return ok ? 0 : 1;
}
