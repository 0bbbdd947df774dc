/*
 * Builds and applies the 256-entry lookup weak learners of a boosted cascade. boostLutRound
 * weights samples by their running scores, finds the position where the two classes overlap least
 * and turns its histograms into a table. The caller must pass that table to applyFeature for both
 * sets before the next round, since the new weights come only from the updated scores. quantileCut
 * turns scores into a cut, and CodeSet::keep drops rejected samples.
 */
#include "boost.h"

#include <algorithm>
#include <cmath>

namespace train {

void CodeSet::keep(const std::vector<char>& flags)
{
    size_t o = 0;
    for (size_t i = 0; i < size(); ++i)
        if (flags[i]) {
            // Kept samples move down in place; o never exceeds i, so no sample is overwritten
            // before it has been read.
            if (o != i) {
                std::copy(at(i), at(i) + positions, codes.begin() + static_cast<long>(o * positions));
                score[o] = score[i];
            }
            ++o;
        }
    codes.resize(o * positions);
    score.resize(o);
}

namespace {

std::vector<double> weights(const CodeSet& set, double sign, double unit, double share)
{
    std::vector<double> w(set.size());
    double total = 0;
    // Scores are shifted by their extreme so that exp() stays finite.
    double ref = 0;
    for (double s : set.score)
        ref = std::max(ref, -sign * s / unit);
    for (size_t i = 0; i < w.size(); ++i) {
        // Sign +1 makes low scores heavy and -1 high scores, so the samples scored worst for their
        // class dominate the round.
        w[i] = std::exp(-sign * set.score[i] / unit - ref);
        total += w[i];
    }
    if (total > 0)
        for (double& v : w)
            v *= share / total;
    return w;
}

}  // namespace

LutFeature boostLutRound(const CodeSet& pos, const CodeSet& neg, double unit, double clip, double bias,
                         const std::vector<int>& allowed, double posShare)
{
    const std::vector<double> wp = weights(pos, 1.0, unit, posShare);
    const std::vector<double> wn = weights(neg, -1.0, unit, 1.0 - posShare);
    const int P = pos.positions;
    std::vector<int> cand = allowed;
    if (cand.empty())
        for (int p = 0; p < P; ++p)
            cand.push_back(p);
    std::vector<double> z(cand.size());
#pragma omp parallel for schedule(static)
    // Threads share only z, one entry per candidate; the histograms are local to an iteration, so
    // the winner's are rebuilt after the loop.
    for (long ci = 0; ci < static_cast<long>(cand.size()); ++ci) {
        const int p = cand[ci];
        double hp[256] = {0}, hn[256] = {0};
        for (size_t i = 0; i < pos.size(); ++i)
            hp[pos.at(i)[p]] += wp[i];
        for (size_t i = 0; i < neg.size(); ++i)
            hn[neg.at(i)[p]] += wn[i];
        double s = 0;
        for (int c = 0; c < 256; ++c)
            s += std::sqrt(hp[c] * hn[c]);
        z[ci] = s;
    }
    size_t best = 0;
    for (size_t i = 1; i < z.size(); ++i)
        if (z[i] < z[best])
            best = i;
    LutFeature f;
    f.position = cand[best];
    double hp[256] = {0}, hn[256] = {0};
    for (size_t i = 0; i < pos.size(); ++i)
        hp[pos.at(i)[f.position]] += wp[i];
    for (size_t i = 0; i < neg.size(); ++i)
        hn[neg.at(i)[f.position]] += wn[i];
    // Half an average bin of prior weight per class keeps rare codes near 0.
    const double ep = 0.5 * posShare / 256, en = 0.5 * (1 - posShare) / 256;
    for (int c = 0; c < 256; ++c) {
        // With unit 2000 and bias 0, a bin with four times as much positive as negative weight
        // gives 0.5 ln 4 = 0.693, stored as 1386.
        double h = 0.5 * std::log((hp[c] + ep) / (hn[c] + en));
        h = std::max(-clip, std::min(clip, h));
        f.value[c] = static_cast<int32_t>(std::lround(h * unit + bias));
    }
    return f;
}

void applyFeature(CodeSet& set, const LutFeature& f)
{
    for (size_t i = 0; i < set.size(); ++i)
        set.score[i] += f.value[set.at(i)[f.position]];
}

double quantileCut(const std::vector<double>& scores, double miss)
{
    if (scores.empty())
        return 0;
    std::vector<double> s = scores;
    std::sort(s.begin(), s.end());
    // For 200 scores and a miss of 0.025, k is 5: at most five scores lie below the returned cut,
    // fewer when values tie.
    size_t k = static_cast<size_t>(std::floor(miss * s.size()));
    if (k >= s.size())
        k = s.size() - 1;
    return s[k];
}

}  // namespace train
