#pragma once

// What the earlier runs on a network say of a run's proposal: whether its
// DNS1 was among the two fastest there before, and which two servers were
// fastest over all of them.

#include <optional>
#include <string>
#include <vector>

#include "HistoryStore.h"
#include "RunHistory.h"

namespace history {

// The earlier runs that count: on the same network, by the same method,
// within this many days, and at least this many of them.
inline constexpr int kAcrossRunsDays = 30;
inline constexpr int kAcrossRunsMinimum = 3;

// The statement for `dns1` over `earlier`; nothing with fewer than
// kAcrossRunsMinimum runs. DNS1 counts as among the two fastest of a run
// where it answered and fewer than two others answered faster. The
// long-run pair are the entries that answered in at least half of the
// runs, by the median of their per-run times (ties by more runs, then by
// entry).
std::optional<nameserver::AcrossRuns> StateAcrossRuns(const std::vector<PastRun>& earlier,
                                                      const std::string& dns1);

}  // namespace history
