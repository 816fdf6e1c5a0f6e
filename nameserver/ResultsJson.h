#pragma once

// A run's results as the JSON document of "lumidra test --format json" and
// of the results window's "Speichern…": what the run chose, every entry,
// the proposal, the pair check and the confidence. UTF-8 throughout.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Measurement.h"
#include "RoundsRace.h"
#include "RunHistory.h"
#include "TestRunView.h"

namespace nameserver {

// What a run reported beside its entries.
struct RunSummary {
    int timeoutMs = 0;
    int rounds = 1;  // kAutoRounds for "auto"
    net::Measurement measurement;
    bool intercepted = false;
    std::optional<TestRunView::PairCheck> pair;
    std::optional<Confidence> confidence;
    std::string best, second;  // empty when there is none
    std::uint32_t bestMs = 0, secondMs = 0;
    // Where the run ran, when its face knows; then also what the earlier
    // runs there say (nothing with too few of them).
    std::optional<NetworkName> network;
    std::optional<AcrossRuns> history;
};

// The document, indented, ending in a line feed.
std::string ResultsJson(const RunSummary& summary,
                        const std::vector<TestRunView::EntryResult>& rows);

}  // namespace nameserver
