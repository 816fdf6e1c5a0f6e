/*
 * Sums up how a proposed DNS1 did in earlier runs and which servers were fastest over them.
 * StateAcrossRuns() makes one pass over the runs, counting those where AmongTopTwo() holds and
 * collecting each entry's times. It then ranks the entries that answered often enough by Median()
 * and puts the result into a German sentence in Windows-1252.
 */
#include "AcrossRuns.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace history {
namespace {

// Needs at least one time. Takes a copy because it sorts. For an even count the two middle times
// are averaged with halves rounded up, so 10 and 13 give 12; the 64-bit sum cannot overflow.
std::uint32_t Median(std::vector<std::uint32_t> times) {
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    if (times.size() % 2 == 1)
        return times[middle];
    return static_cast<std::uint32_t>((std::uint64_t{times[middle - 1]} + times[middle] + 1) / 2);
}

bool AmongTopTwo(const PastRun& run, const std::string& dns1) {
    const auto own = std::find_if(run.answered.begin(), run.answered.end(),
                                  [&](const auto& result) { return result.first == dns1; });
    if (own == run.answered.end())
        return false;
    // Counts strictly faster results, so ties share a rank: with times 10, 12 and 12 both entries
    // at 12 qualify, with 10, 11 and 12 the last does not.
    const auto faster =
        std::count_if(run.answered.begin(), run.answered.end(),
                      [&](const auto& result) { return result.second < own->second; });
    return faster < 2;
}

}  // namespace

std::optional<nameserver::AcrossRuns> StateAcrossRuns(const std::vector<PastRun>& earlier,
                                                      const std::string& dns1) {
    if (earlier.size() < static_cast<std::size_t>(kAcrossRunsMinimum))
        return std::nullopt;
    nameserver::AcrossRuns across;
    across.runs = static_cast<int>(earlier.size());
    std::map<std::string, std::vector<std::uint32_t>> timesOf;
    for (const PastRun& run : earlier) {
        across.dns1Top2Runs += AmongTopTwo(run, dns1);
        for (const auto& [entry, ms] : run.answered)
            timesOf[entry].push_back(ms);
    }
    // Rounded up, so 5 runs ask for 3 answers and 4 runs for 2. With the minimum of 3 runs this is
    // at least 2, so Median() gets no empty list.
    const std::size_t half = (earlier.size() + 1) / 2;
    std::vector<nameserver::AcrossRuns::Best> candidates;
    for (const auto& [entry, times] : timesOf) {
        if (times.size() >= half)
            candidates.push_back({entry, Median(times), static_cast<int>(times.size())});
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        // Negating the run count puts the entry with more runs first at equal medians, while the
        // other two keys ascend.
        return std::tuple(a.ms, -a.runs, a.entry) < std::tuple(b.ms, -b.runs, b.entry);
    });
    if (candidates.size() > 2)
        candidates.resize(2);
    across.best = candidates;

    std::string line = "Verlauf: DNS1 war in " + std::to_string(across.dns1Top2Runs) + " von " +
                       std::to_string(across.runs) +
                       " L\xE4ufen in diesem Netz unter den zwei schnellsten; ";
    if (across.best.empty()) {
        line += "kein Server hat in der H\xE4lfte der L\xE4ufe geantwortet.";
    } else {
        // The literal is split after \xFC because the b that follows is a hex digit and would be
        // read as part of the escape.
        line +=
            "\xFC"
            "ber alle L\xE4ufe am schnellsten: " +
            across.best[0].entry + " (Median " + std::to_string(across.best[0].ms) + " ms)";
        if (across.best.size() > 1)
            line +=
                " und " + across.best[1].entry + " (" + std::to_string(across.best[1].ms) + " ms)";
        line += ".";
    }
    across.line = std::move(line);
    return across;
}

}  // namespace history
