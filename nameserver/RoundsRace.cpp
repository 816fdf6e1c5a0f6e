#include "RoundsRace.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "Rounds.h"

namespace nameserver {

RaceTimes::RaceTimes(std::initializer_list<value_type> times) {
    for (const value_type& time : times)
        push_back(time);
}

RaceTimes::RaceTimes(const RaceTimes& other) {
    for (const value_type& time : other)
        push_back(time);
}

RaceTimes::RaceTimes(RaceTimes&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 1)),
      storage_(std::exchange(other.storage_, Storage{.one = std::nullopt})) {}

RaceTimes& RaceTimes::operator=(RaceTimes other) noexcept {
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(storage_, other.storage_);
    return *this;
}

RaceTimes::~RaceTimes() {
    if (capacity_ > 1)
        delete[] storage_.many;
}

void RaceTimes::push_back(value_type time) {
    if (size_ == capacity_) {
        const std::uint32_t grown = capacity_ * 2;
        auto* more = new value_type[grown];
        std::copy(begin(), end(), more);
        if (capacity_ > 1)
            delete[] storage_.many;
        storage_.many = more;
        capacity_ = grown;
    }
    data()[size_++] = time;
}
namespace {

// Two-sided, about 99 % for one interval: with a dozen servers compared at
// once, the top two's ranking still holds in well over 95 % of runs.
constexpr double kZ = 2.5;
// The standard error of a median is this many times that of a mean.
constexpr double kMedianEfficiency = 1.2533;
// How many samples of its own a server's spread is worth against the pool.
constexpr double kPoolWeight = 3;
// Times come in whole milliseconds: no spread is smaller than their
// rounding, and no interval narrower than one step.
constexpr double kLeastSpreadMs = 0.5;
constexpr double kResolutionMs = 1;
// Before any server has two samples nothing tells the spread: one late
// reply (Wi-Fi, a busy router) may have doubled a server's time, so the
// first round keeps every server within some four times the top two's.
double PriorSpread(double medianMs) {
    return std::max(2.0, 0.25 * medianMs);
}

// The lower bound of a median known from one sample, by the prior spread:
// a first answer is often a cache miss, and one sample tells nothing of its
// server's own spread, so the pooled spread of other servers may not yet
// rule it out.
double OneSampleLower(double medianMs) {
    return medianMs - kZ * kMedianEfficiency * std::max(kLeastSpreadMs, PriorSpread(medianMs));
}

// A server whose lower bound lies beyond this many times the top two's
// bound is out for good: their bound would have to grow as much before it
// could be one of them, which more samples of the top two do not do.
constexpr double kSettledBeyond = 2;

struct Answered {
    std::vector<std::uint32_t> sorted;
    int lost = 0;
};

Answered AnsweredTimes(const RaceEntry& entry) {
    Answered answered;
    for (const auto& time : entry.times) {
        if (time)
            answered.sorted.push_back(*time);
        else
            ++answered.lost;
    }
    std::sort(answered.sorted.begin(), answered.sorted.end());
    return answered;
}

// The lower middle one, as Summarize ranks.
double MedianOf(const std::vector<std::uint32_t>& sorted) {
    return sorted[(sorted.size() - 1) / 2];
}

// A server's own spread, robust to one late reply: the upper middle of its
// distances from the median, scaled to a normal spread.
double OwnSpread(const std::vector<std::uint32_t>& sorted) {
    const double median = MedianOf(sorted);
    std::vector<double> distances;
    for (const std::uint32_t time : sorted)
        distances.push_back(std::abs(time - median));
    std::sort(distances.begin(), distances.end());
    return 1.4826 * distances[distances.size() / 2];
}

bool Ranks(const RaceEntry& entry, const Answered& answered) {
    return entry.eligible && !answered.sorted.empty() &&
           LossAcceptable(answered.lost, static_cast<int>(entry.times.size()));
}

// Whether more requests could still make the entry rank.
bool CanStillRank(const RaceEntry& entry, const Answered& answered) {
    return entry.eligible && !answered.sorted.empty() && LossAcceptable(answered.lost, kMaxRounds);
}

// The upper bound the top two reach; beyond it no server can be one of them.
double TopBound(const TopTwo& top, const std::vector<std::optional<MedianInterval>>& intervals) {
    if (!top.first || !top.second)
        return std::numeric_limits<double>::infinity();
    return std::max(intervals[*top.first]->upper(), intervals[*top.second]->upper());
}

// Where a challenger's median may lie at best: with one sample the prior
// spread keeps it in the race until a second sample comes.
double ChallengerLower(const Answered& answered, const MedianInterval& interval) {
    return answered.sorted.size() == 1 ? std::min(interval.lower(), OneSampleLower(interval.median))
                                       : interval.lower();
}

std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::vector<std::optional<MedianInterval>> MedianIntervals(const std::vector<RaceEntry>& entries) {
    std::vector<Answered> answered;
    answered.reserve(entries.size());
    std::vector<double> spreads;
    for (const RaceEntry& entry : entries) {
        answered.push_back(AnsweredTimes(entry));
        if (entry.eligible && answered.back().sorted.size() >= 2)
            spreads.push_back(OwnSpread(answered.back().sorted));
    }
    std::optional<double> pooled;
    if (!spreads.empty()) {
        std::sort(spreads.begin(), spreads.end());
        pooled = spreads[(spreads.size() - 1) / 2];
    }
    std::vector<std::optional<MedianInterval>> intervals(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& sorted = answered[i].sorted;
        if (sorted.empty())
            continue;
        MedianInterval interval;
        interval.median = MedianOf(sorted);
        interval.samples = static_cast<int>(sorted.size());
        const double own = sorted.size() >= 2 ? OwnSpread(sorted) : 0;
        const double pool = pooled.value_or(PriorSpread(interval.median));
        const double extra = static_cast<double>(sorted.size()) - 1;
        const double spread =
            std::max(kLeastSpreadMs, (kPoolWeight * pool + extra * own) / (kPoolWeight + extra));
        interval.halfWidth =
            std::max(kResolutionMs, kZ * kMedianEfficiency * spread /
                                        std::sqrt(static_cast<double>(sorted.size())));
        intervals[i] = interval;
    }
    return intervals;
}

TopTwo RankTopTwo(const std::vector<RaceEntry>& entries) {
    // One pass, no list of the ranked: a long list is ranked without a copy
    // of its times. Ties go to the entry listed first, as in a stable sort.
    TopTwo top;
    double firstMedian = 0;
    double secondMedian = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Answered answered = AnsweredTimes(entries[i]);
        if (!Ranks(entries[i], answered))
            continue;
        const double median = MedianOf(answered.sorted);
        if (!top.first || median < firstMedian) {
            // The former first stays runner-up unless it is the same server.
            if (top.first && entries[*top.first].key != entries[i].key) {
                top.second = top.first;
                secondMedian = firstMedian;
            }
            top.first = i;
            firstMedian = median;
        } else if (entries[i].key != entries[*top.first].key &&
                   (!top.second || median < secondMedian)) {
            top.second = i;
            secondMedian = median;
        }
    }
    return top;
}

std::vector<std::size_t> StillOpen(const std::vector<RaceEntry>& entries) {
    const auto intervals = MedianIntervals(entries);
    const TopTwo top = RankTopTwo(entries);
    const double bound = TopBound(top, intervals);
    const auto roomLeft = [&](std::size_t i) {
        return entries[i].times.size() < static_cast<std::size_t>(kMaxRounds);
    };

    bool pairOpen = false;
    double topWidth = 0;
    if (top.first && top.second) {
        const MedianInterval& a = *intervals[*top.first];
        const MedianInterval& b = *intervals[*top.second];
        topWidth = std::max(a.halfWidth, b.halfWidth);
        // One sample tells no spread of its own: the two get a second.
        pairOpen =
            a.samples < 2 || b.samples < 2 || (a.upper() >= b.lower() && topWidth > kResolutionMs);
    }

    std::vector<std::pair<double, std::size_t>> challengers;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == top.first || i == top.second || !intervals[i] || !roomLeft(i) ||
            entries[i].settled)
            continue;
        if ((top.first && entries[i].key == entries[*top.first].key) ||
            (top.second && entries[i].key == entries[*top.second].key))
            continue;
        const Answered answered = AnsweredTimes(entries[i]);
        // Excluded by the prior spread until a second sample comes; ranked
        // among the challengers by the pooled one, as the likeliest order.
        const double lower = ChallengerLower(answered, *intervals[i]);
        if (!CanStillRank(entries[i], answered) || lower > bound)
            continue;
        const bool ranks = Ranks(entries[i], answered);
        if (!ranks || std::max(intervals[i]->halfWidth, topWidth) > kResolutionMs)
            challengers.emplace_back(intervals[i]->lower(), i);
    }
    if (!pairOpen && challengers.empty())
        return {};

    std::sort(challengers.begin(), challengers.end());
    if (challengers.size() > kMaxChallengers)
        challengers.resize(kMaxChallengers);
    std::vector<std::size_t> open;
    for (const auto& [lower, index] : challengers)
        open.push_back(index);
    for (const auto& at : {top.first, top.second}) {
        if (at && roomLeft(*at) && !entries[*at].settled)
            open.push_back(*at);
    }
    std::sort(open.begin(), open.end());
    return open;
}

std::vector<std::size_t> SettleEntries(std::vector<RaceEntry>& entries,
                                       std::span<const std::size_t> awaitingRetry) {
    const auto intervals = MedianIntervals(entries);
    const TopTwo top = RankTopTwo(entries);
    const double bound = TopBound(top, intervals);
    std::vector<std::size_t> settled;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        RaceEntry& entry = entries[i];
        if (entry.settled || entry.times.empty() || i == top.first || i == top.second ||
            std::binary_search(awaitingRetry.begin(), awaitingRetry.end(), i))
            continue;
        const Answered answered = AnsweredTimes(entry);
        const bool done = !CanStillRank(entry, answered) ||
                          entry.times.size() >= static_cast<std::size_t>(kMaxRounds) ||
                          ChallengerLower(answered, *intervals[i]) > kSettledBeyond * bound;
        if (done) {
            entry.settled = true;
            settled.push_back(i);
        }
    }
    return settled;
}

int RetryWaitMs(const std::vector<RaceEntry>& entries, int timeoutMs) {
    const double bound = TopBound(RankTopTwo(entries), MedianIntervals(entries));
    if (!std::isfinite(bound))
        return timeoutMs;
    return std::min(timeoutMs, std::max(100, static_cast<int>(std::ceil(2 * bound))));
}

std::optional<Confidence> StateConfidence(const std::vector<RaceEntry>& entries, std::size_t dns1,
                                          std::size_t dns2) {
    Confidence confidence;
    for (const RaceEntry& entry : entries)
        confidence.roundsUsed =
            std::max(confidence.roundsUsed, static_cast<int>(entry.times.size()));
    if (confidence.roundsUsed < 2)
        return std::nullopt;
    const auto intervals = MedianIntervals(entries);
    if (!intervals[dns1] || !intervals[dns2])
        return std::nullopt;
    const MedianInterval& a = *intervals[dns1];
    const MedianInterval& b = *intervals[dns2];
    const double gap = b.median - a.median;
    const double combined = std::ceil(std::hypot(a.halfWidth, b.halfWidth));
    confidence.tied = gap <= combined;
    if (confidence.tied) {
        confidence.withinMs = static_cast<int>(std::ceil(gap + combined));
    } else {
        confidence.withinMs = static_cast<int>(combined);
        confidence.marginMs = static_cast<int>(gap);
    }

    const double bound = std::max(a.upper(), b.upper());
    std::set<std::string> others;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == dns1 || i == dns2 || !intervals[i] || entries[i].key == entries[dns1].key ||
            entries[i].key == entries[dns2].key)
            continue;
        if (Ranks(entries[i], AnsweredTimes(entries[i])) && intervals[i]->lower() <= bound) {
            others.insert(std::string(entries[i].key));
            confidence.indistinguishableEntries.push_back(i);
        }
    }
    confidence.indistinguishable = static_cast<int>(others.size());

    const auto ms = [](double value) {
        return std::to_string(static_cast<long long>(value)) + " ms";
    };
    const int k = confidence.indistinguishable;
    if (confidence.tied) {
        confidence.statement = "Sicherheit: DNS1 und DNS2 liegen gleichauf (innerhalb von " +
                               ms(confidence.withinMs) + ")";
        if (k > 0)
            confidence.statement += "; " + Count(k, "weiterer Server ist", "weitere Server sind") +
                                    " nicht von ihnen zu unterscheiden";
    } else {
        confidence.statement = "Sicherheit: DNS1 ist " + ms(gap) + " schneller als DNS2 (\xB1 " +
                               ms(confidence.withinMs) + ")";
        if (k > 0)
            confidence.statement += "; " + Count(k, "weiterer Server ist", "weitere Server sind") +
                                    " nicht von DNS2 zu unterscheiden";
    }
    confidence.statement += ".";
    return confidence;
}

}  // namespace nameserver
