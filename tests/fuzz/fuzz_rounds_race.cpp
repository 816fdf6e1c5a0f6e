// The race's decisions on any times: whom to ask again, whom it is done
// with, DNS1 and DNS2, and the statement, whatever the servers answered or
// lost.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "Rounds.h"
#include "RoundsRace.h"

// Each server: a byte for its key (few keys, so that servers share them),
// a byte for how many requests (up to ten) and whether it may rank, then one
// byte per request, 255 for a lost one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<nameserver::RaceEntry> entries;
    std::size_t at = 0;
    while (at + 2 <= size && entries.size() < 64) {
        nameserver::RaceEntry entry;
        static constexpr std::string_view kKeys[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
        entry.key = kKeys[data[at] % 8];
        const int requests = 1 + data[at + 1] % nameserver::kMaxRounds;
        entry.eligible = data[at + 1] < 240;
        at += 2;
        for (int i = 0; i < requests && at < size; ++i, ++at) {
            if (data[at] == 255)
                entry.times.push_back(std::nullopt);
            else
                entry.times.push_back(static_cast<std::uint32_t>(data[at]) * 4);
        }
        entries.push_back(entry);
    }

    const std::vector<std::size_t> open = nameserver::StillOpen(entries);
    FUZZ_CHECK(std::is_sorted(open.begin(), open.end()));
    FUZZ_CHECK(std::adjacent_find(open.begin(), open.end()) == open.end());
    FUZZ_CHECK(open.size() <= nameserver::kMaxChallengers + 2);
    for (const std::size_t i : open) {
        FUZZ_CHECK(i < entries.size());
        // No server is asked beyond the most rounds, nor one that never answered.
        FUZZ_CHECK(entries[i].times.size() < static_cast<std::size_t>(nameserver::kMaxRounds));
        FUZZ_CHECK(std::any_of(entries[i].times.begin(), entries[i].times.end(),
                               [](const auto& time) { return time.has_value(); }));
    }

    // The servers the race is done with are none of the top two, are
    // asked no more, and stay settled.
    const nameserver::TopTwo before = nameserver::RankTopTwo(entries);
    std::vector<nameserver::RaceEntry> settling = entries;
    const std::vector<std::size_t> settled = nameserver::SettleEntries(settling);
    FUZZ_CHECK(std::is_sorted(settled.begin(), settled.end()));
    for (const std::size_t i : settled) {
        FUZZ_CHECK(i < entries.size() && settling[i].settled);
        FUZZ_CHECK(i != before.first && i != before.second);
    }
    for (const std::size_t i : nameserver::StillOpen(settling))
        FUZZ_CHECK(!settling[i].settled);
    FUZZ_CHECK(nameserver::SettleEntries(settling).empty());

    const int wait = nameserver::RetryWaitMs(entries, 1000);
    FUZZ_CHECK(wait <= 1000 && wait >= 100);

    const nameserver::TopTwo top = nameserver::RankTopTwo(entries);
    if (top.second) {
        FUZZ_CHECK(top.first && *top.first != *top.second);
        FUZZ_CHECK(entries[*top.first].key != entries[*top.second].key);
        const auto confidence = nameserver::StateConfidence(entries, *top.first, *top.second);
        if (confidence) {
            FUZZ_CHECK(confidence->roundsUsed >= 2);
            FUZZ_CHECK(confidence->withinMs >= 0);
            FUZZ_CHECK(confidence->tied != confidence->marginMs.has_value());
            FUZZ_CHECK(!confidence->marginMs || *confidence->marginMs > confidence->withinMs);
            FUZZ_CHECK(confidence->indistinguishable >= 0 &&
                       confidence->indistinguishable < static_cast<int>(entries.size()));
            FUZZ_CHECK(confidence->statement.rfind("Sicherheit: DNS1 ", 0) == 0);
        }
    }
    return 0;
}
