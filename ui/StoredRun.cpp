#include "StoredRun.h"

namespace ui {
namespace {

std::uint32_t TimeOf(const history::RunRecord& run, const std::string& entry) {
    for (const auto& row : run.entries) {
        if (row.entry == entry)
            return row.ms;
    }
    return 0;
}

}  // namespace

RunResults ResultsOfStoredRun(const history::RunRecord& run) {
    RunResults results;
    results.entries = run.entries;
    results.started = QDateTime::fromSecsSinceEpoch(run.startedUtc);
    nameserver::RunSummary& summary = results.summary;
    summary.timeoutMs = run.timeoutMs;
    summary.rounds = run.rounds;
    summary.measurement.method = run.method == "dns" ? net::Method::Dns : net::Method::Icmp;
    summary.measurement.queryName = run.queryName;
    summary.intercepted = run.intercepted;
    summary.best = run.dns1;
    summary.second = run.dns2;
    summary.bestMs = TimeOf(run, run.dns1);
    summary.secondMs = TimeOf(run, run.dns2);
    if (!run.confidence.empty()) {
        nameserver::Confidence confidence;
        confidence.statement = run.confidence;
        confidence.roundsUsed = run.roundsUsed;
        summary.confidence = confidence;
    }
    summary.network = run.network;
    return results;
}

}  // namespace ui
