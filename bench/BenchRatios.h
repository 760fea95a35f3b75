// How the comparing benchmarks judge one client against another on a machine that others load
// too: the two run in interleaved rounds (who goes first turns with each round), each round
// gives one ratio of the two figures it measured, and the verdict is the median of those
// ratios, printed with their smallest and largest. A ratio of the medians would pair figures
// from different moments of the load and can stray far from every round's own ratio.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace zev::bench {

// Which of `sides` runs k-th in round `round` (from 0): the order turns by one each round.
inline int TurnOrder(int round, int k, int sides) {
    return (k + round) % sides;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The ratios of interleaved rounds: ours[i] / theirs[i] for each round i both sides measured.
class RoundRatios {
  public:
    RoundRatios() = default;
    // Both lists hold one figure per round, in round order; a round either side lacks (a zero,
    // or a list cut short by --only) gives no ratio.
    RoundRatios(const std::vector<double>& ours, const std::vector<double>& theirs) {
        for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
            if (ours[i] > 0 && theirs[i] > 0) ratios_.push_back(ours[i] / theirs[i]);
    }

    bool empty() const { return ratios_.empty(); }
    size_t rounds() const { return ratios_.size(); }
    double median() const { return Median(ratios_); }
    double min() const { return empty() ? 0 : *std::min_element(ratios_.begin(), ratios_.end()); }
    double max() const { return empty() ? 0 : *std::max_element(ratios_.begin(), ratios_.end()); }

    // A target is met on the median alone, never on the best round.
    bool AtLeast(double target) const { return !empty() && median() >= target; }
    bool AtMost(double target) const { return !empty() && median() <= target; }

    // "1.02 [0.95-1.10]": the median, then the range of the rounds; "-" with no round.
    std::string Text() const {
        if (empty()) return "-";
        char text[64];
        std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", median(), min(), max());
        return text;
    }
    // Text() and the verdict on a target the median must reach: "1.02 [0.95-1.10] met".
    std::string AtLeastText(double target) const {
        return empty() ? Text() : Text() + (AtLeast(target) ? " met" : " NOT met");
    }
    std::string AtMostText(double target) const {
        return empty() ? Text() : Text() + (AtMost(target) ? " met" : " NOT met");
    }

  private:
    std::vector<double> ratios_;
};

// The heading that explains the ratio columns of a summary table.
inline void PrintRatioLegend(int rounds) {
    std::printf(
        "ratios: the median of %d per-round ratios [their minimum-maximum]; a target is met "
        "only on the median\n",
        rounds);
}

}  // namespace zev::bench
