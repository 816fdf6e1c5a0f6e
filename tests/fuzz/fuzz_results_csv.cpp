// A run's results as CSV, with entries from any list (a hostile download
// included) and server details from any details file: it parses back by
// RFC 4180 into one row of seventeen fields per entry, the entries' and
// operators' bytes survive as their visible form (an entry escaped, a
// detail as printable UTF-8), and no control character reaches the file. The same input also drives
// the rounds' summary, whose median lies between the lowest and highest time.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CsvReader.h"
#include "Formats.h"
#include "FuzzCheck.h"
#include "ResultsCsv.h"
#include "Rounds.h"

namespace {

using Status = nameserver::TestRunView::EntryStatus;

}  // namespace

// Each input line is an entry; its first byte picks the status and times.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<nameserver::TestRunView::EntryResult> results;
    std::vector<std::optional<std::uint32_t>> times;
    std::size_t start = 0;
    while (start <= input.size() && results.size() < 64) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        nameserver::TestRunView::EntryResult result;
        const unsigned char pick = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
        result.entry = line.empty() ? line : line.substr(1);
        result.status = static_cast<Status>(pick % 8);
        result.ms = pick * 3u;
        result.minMs = pick;
        result.maxMs = pick * 7u;
        result.lost = pick % 11;
        result.rounds = 10;
        result.transport = pick % 2 ? nameserver::TestRunView::Transport::Dot
                                    : nameserver::TestRunView::Transport::Udp;
        if (pick % 3 == 0)
            result.connectUs = pick * 143u;
        if (pick % 4 == 0)
            result.handshakeUs = pick * 1'000'000u;
        if (pick % 6 == 0)
            result.uncachedMs = pick * 5u;
        if (pick % 5 == 1)
            result.setDetails(
                std::make_shared<const nameserver::ServerDetails>(nameserver::ServerDetails{
                    result.entry, pick * 99u, result.entry, pick % 2 == 0, pick / 255.0}));
        results.push_back(result);
        times.push_back(pick % 5 == 0 ? std::nullopt : std::optional<std::uint32_t>(pick));
    }

    const std::string csv = nameserver::ResultsCsv(results);
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const auto c = static_cast<unsigned char>(csv[i]);
        FUZZ_CHECK(c >= 0x20 || (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ||
                   (c == '\n' && i > 0 && csv[i - 1] == '\r'));
    }
    bool complete = false;
    const auto rows = testing_support::ParseCsv(csv, &complete);
    FUZZ_CHECK(complete);
    FUZZ_CHECK(rows.size() == results.size() + 1);
    for (std::size_t i = 0; i < results.size(); ++i) {
        FUZZ_CHECK(rows[i + 1].size() == 19);
        FUZZ_CHECK(rows[i + 1][0] ==
                   nameserver::NoFormula(nameserver::TerminalText(results[i].entry)));
        FUZZ_CHECK(rows[i + 1][0].empty() ||
                   std::string("=+-@\t\r").find(rows[i + 1][0][0]) == std::string::npos);
        FUZZ_CHECK(rows[i + 1][1] == nameserver::StatusName(results[i].status));
        if (results[i].details()) {
            // Details are UTF-8 text: shown as printable UTF-8, not escaped.
            const std::string shown = nameserver::NoFormula(
                nameserver::PrintableUtf8(results[i].entry, results[i].entry.size()));
            FUZZ_CHECK(rows[i + 1][12] == shown);
            FUZZ_CHECK(rows[i + 1][14] == shown);
        }
    }

    const auto summary = nameserver::Summarize(times);
    FUZZ_CHECK(summary.rounds == static_cast<int>(times.size()));
    if (summary.verdict != nameserver::RoundsSummary::Verdict::NoAnswer)
        FUZZ_CHECK(summary.minMs <= summary.medianMs && summary.medianMs <= summary.maxMs);
    return 0;
}
