#pragma once

// The history's runs as text that the command line and the history window
// both write: times, rounds, and the runs' CSV.

#include <cstdint>
#include <string>
#include <vector>

#include "HistoryStore.h"

namespace history {

// A run's start for people (local time, "2026-12-18 14:32") or for programs
// (UTC, ISO 8601).
std::string LocalTime(std::int64_t utc);
std::string UtcTime(std::int64_t utc);

// "auto" for automatic rounds, else the number.
std::string RoundsText(int rounds);

// The runs as CSV with a header line, each line ending in CR LF; entries in
// UTF-8.
std::string RunsCsv(const std::vector<StoredRun>& runs);

}  // namespace history
