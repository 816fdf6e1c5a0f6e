#include "HistoryText.h"

#include <ctime>

#include "Formats.h"
#include "Rounds.h"

namespace history {
namespace {

std::string TimeText(std::int64_t utc, bool local) {
    const std::time_t at = static_cast<std::time_t>(utc);
    std::tm time{};
    if (local)
        localtime_r(&at, &time);
    else
        gmtime_r(&at, &time);
    char text[32];
    std::strftime(text, sizeof text, local ? "%Y-%m-%d %H:%M" : "%Y-%m-%dT%H:%M:%SZ", &time);
    return text;
}

}  // namespace

std::string LocalTime(std::int64_t utc) {
    return TimeText(utc, true);
}

std::string UtcTime(std::int64_t utc) {
    return TimeText(utc, false);
}

std::string RoundsText(int rounds) {
    return rounds == nameserver::kAutoRounds ? "auto" : std::to_string(rounds);
}

std::string RunsCsv(const std::vector<StoredRun>& runs) {
    std::string csv = "id,started,network,method,rounds,rounds_used,dns1,dns2,entries\r\n";
    for (const auto& run : runs)
        csv += std::to_string(run.id) + ',' + UtcTime(run.startedUtc) + ',' +
               nameserver::CsvField(run.network) + ',' + run.method + ',' + RoundsText(run.rounds) +
               ',' + std::to_string(run.roundsUsed) + ',' +
               nameserver::CsvField(nameserver::Utf8FromWindows1252(run.dns1)) + ',' +
               nameserver::CsvField(nameserver::Utf8FromWindows1252(run.dns2)) + ',' +
               std::to_string(run.entries) + "\r\n";
    return csv;
}

}  // namespace history
