// Boosting pieces shared by the LBP cascades (detector and brow) and the Haar
// stump verifiers.
#ifndef FACELIB_TOOLS_TRAIN_BOOST_H
#define FACELIB_TOOLS_TRAIN_BOOST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace train {

// Samples of an LBP cascade: nPos codes per sample (one byte per position).
struct CodeSet {
    int positions = 0;
    std::vector<uint8_t> codes;   // sample-major
    std::vector<double> score;    // running score (table units)
    size_t size() const { return positions ? codes.size() / positions : 0; }
    const uint8_t* at(size_t i) const { return codes.data() + i * positions; }
    void add(const uint8_t* c, double s)
    {
        codes.insert(codes.end(), c, c + positions);
        score.push_back(s);
    }
    void keep(const std::vector<char>& flags);
};

// One 256-bin lookup weak learner: position index and table values.
struct LutFeature {
    int position;
    std::array<int32_t, 256> value;
};

// Picks the position whose code histogram best separates the weighted
// positives from the negatives (real boosting, smallest normaliser) and
// returns its lookup in units of `unit` per unit of half log-odds, clipped
// to +-clip, with `bias` added to every entry. Weights come from the running
// scores. Positions listed in `allowed` only (all when empty).
LutFeature boostLutRound(const CodeSet& pos, const CodeSet& neg, double unit, double clip, double bias,
                         const std::vector<int>& allowed, double posWeightShare = 0.5);

// Adds a feature's values to the running scores.
void applyFeature(CodeSet& set, const LutFeature& f);

// The value at which a share `miss` of the scores lies below (the cut that
// keeps 1 - miss of them).
double quantileCut(const std::vector<double>& scores, double miss);

}  // namespace train

#endif
