/*
 * Guards a run against faults in its history: an exception derived from std::exception that
 * HistoryStore raises while opening, reading or writing ends here as a warning, and none of those
 * reaches the caller. The store pointer is the shared state. The constructor fills it, report()
 * empties it, and acrossRuns() and keep() do nothing once it is empty.
 */
#include "RunKeeper.h"

#include <algorithm>

#include "AcrossRuns.h"
#include "Rounds.h"
#include "stage.h"

namespace history {

// Each setting falls back on its own: a count that is no number or below 1 leaves
// kDefaultKeptRuns, so "50" gives 50 but "0" gives 200. Only "0" in the first setting turns
// keeping off.
HistorySettings ReadHistorySettings(const std::string& settingsFile) {
    HistorySettings settings;
    try {
        settings.keep =
            stage::TrimSpaces(stage::ReadSetting(settingsFile, "Verlauf", "Speichern")) != "0";
        const auto kept = stage::ParseInteger(
            stage::TrimSpaces(stage::ReadSetting(settingsFile, "Verlauf", "Aufbewahren")));
        if (kept.ok() && kept.value >= 1)
            settings.keptRuns = kept.value;
    } catch (const std::exception&) {
        // A settings file that cannot be read is the run's to report.
    }
    return settings;
}

RunKeeper::RunKeeper(const std::string& path, nameserver::NetworkName network, int keptRuns,
                     std::function<void(const std::string&)> warn)
    : network_(std::move(network)), keptRuns_(keptRuns), warn_(std::move(warn)) {
    try {
        store_ = std::make_unique<HistoryStore>(path);
        // A file moved aside is no failure: the new store stays in use. The literal is split
        // because \xE4 would otherwise take the following "d" as another hex digit.
        if (const auto& aside = store_->movedAside())
            warn_("Der Verlauf " + path +
                  " war besch\xE4"
                  "digt und liegt jetzt unter " +
                  *aside + "; ein neuer ist angelegt.");
    } catch (const std::exception& error) {
        report(error);
    }
}

RunKeeper::~RunKeeper() = default;

// Dropping the store is what keeps a fault from being reported twice.
void RunKeeper::report(const std::exception& error) {
    warn_(std::string(error.what()) + "; der Lauf bleibt ohne Verlauf.");
    store_.reset();
}

std::optional<nameserver::AcrossRuns> RunKeeper::acrossRuns(const std::string& method,
                                                            const std::string& dns1,
                                                            std::int64_t nowUtc) {
    if (!store_)
        return std::nullopt;
    try {
        constexpr std::int64_t kDay = 24 * 60 * 60;
        // The window is counted back in whole days of 86400 seconds from nowUtc, not from
        // midnight.
        return StateAcrossRuns(
            store_->pastRuns(network_.id, method, nowUtc - kAcrossRunsDays * kDay), dns1);
    } catch (const std::exception& error) {
        report(error);
        return std::nullopt;
    }
}

void RunKeeper::keep(const nameserver::RunSummary& summary,
                     const std::vector<nameserver::TestRunView::EntryResult>& rows,
                     std::int64_t startedUtc, std::int64_t durationMs,
                     const std::string& listFile) {
    if (!store_)
        return;
    RunRecord run;
    run.startedUtc = startedUtc;
    run.durationMs = durationMs;
    run.network = network_;
    const bool dns = summary.measurement.method == net::Method::Dns;
    run.method = dns ? "dns" : "icmp";
    run.queryName = dns ? summary.measurement.queryName : std::string();
    run.rounds = summary.rounds;
    // The largest count wins: 3 from the confidence and rows with 2, 5 and 4 give 5. Without a
    // confidence the rows alone decide.
    run.roundsUsed = summary.confidence ? summary.confidence->roundsUsed : 0;
    for (const auto& row : rows)
        run.roundsUsed = std::max(run.roundsUsed, static_cast<int>(row.rounds));
    run.timeoutMs = summary.timeoutMs;
    run.listFile = listFile;
    run.listEntries = static_cast<int>(rows.size());
    run.dns1 = summary.best;
    run.dns2 = summary.second;
    run.confidence = summary.confidence ? summary.confidence->statement : std::string();
    run.intercepted = summary.intercepted;
    run.version = kProgramVersion;
    run.entries = rows;
    try {
        store_->store(run, keptRuns_);
    } catch (const std::exception& error) {
        report(error);
    }
}

}  // namespace history
