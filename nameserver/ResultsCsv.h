#pragma once

// A run's results as CSV, the same from the command line and the results window.

#include <string>
#include <vector>

#include "TestRunView.h"

namespace nameserver {

// The status word of the CSV and JSON results: "answered", "unreliable",
// "refused", "failed", "redirects", "no-answer" or "faulty".
const char* StatusName(TestRunView::EntryStatus status);

// A header line and one line per entry, each ending in CR LF, in UTF-8 with
// control characters written out, and an entry that a spreadsheet would take
// for a formula behind a "'": entry, status, ms (the median), min_ms,
// max_ms, lost, rounds, transport ("icmp", "udp", "dot", "doh"), connect_ms
// and handshake_ms (a connection's first opening, with decimals), reopened,
// uncached_ms (by a DNS query: the median time for names no cache holds),
// and what the list's source knows of the server: operator, as_number,
// country, dnssec ("true", "false") and reliability (0 to 1), empty where
// unknown.
// Times are empty for an entry without a reply; lost, rounds, transport and
// reopened are empty for a faulty entry, which sends nothing.
std::string ResultsCsv(const std::vector<TestRunView::EntryResult>& results);

}  // namespace nameserver
