#include "ResultsJson.h"

#include <nlohmann/json.hpp>

#include "Formats.h"
#include "ResultsCsv.h"
#include "Rounds.h"

namespace nameserver {
namespace {

using json = nlohmann::ordered_json;
using EntryStatus = TestRunView::EntryStatus;

json DetailsJson(const ServerDetails* details) {
    if (!details)
        return json();
    // Details are printable UTF-8 already.
    const auto text = [](const std::string& utf8) { return utf8.empty() ? json() : json(utf8); };
    json shown = {{"operator", text(details->operatorName)},
                  {"as_number", details->asNumber ? json(*details->asNumber) : json()},
                  {"country", text(details->country)},
                  {"dnssec", details->dnssec ? json(*details->dnssec) : json()},
                  {"reliability", details->reliability ? json(*details->reliability) : json()}};
    // Only a list of encrypted resolvers makes these claims.
    if (details->noLogs)
        shown["no_logs"] = *details->noLogs;
    if (details->noFilter)
        shown["no_filter"] = *details->noFilter;
    return shown;
}

// Null means that no confidence was stated; a missing margin alone is null inside the object.
json ConfidenceJson(const std::optional<Confidence>& confidence) {
    if (!confidence)
        return json();
    return {{"tied", confidence->tied},
            {"within_ms", confidence->withinMs},
            {"margin_ms", confidence->marginMs ? json(*confidence->marginMs) : json()},
            {"indistinguishable", confidence->indistinguishable},
            {"rounds_used", confidence->roundsUsed}};
}

// An empty entry stands for no server and its ms is dropped, so a run without a proposal gives
// null for dns1 and dns2 instead of a server at 0 ms. The pair check's alternative follows the
// same rule.
json Server(const std::string& entry, std::uint32_t ms) {
    return entry.empty() ? json() : json{{"entry", Utf8FromWindows1252(entry)}, {"ms", ms}};
}

// The measured verdict; the list's claim stays in the details.
json DnssecJson(const TestRunView::EntryResult& row) {
    if (row.dnssec == DnssecVerdict::NotProbed)
        return json();
    // The text is tied to the code: without a code both are null, even if the row holds a text.
    const auto ede = row.dnssecEdeCode();
    return {{"verdict", DnssecVerdictName(row.dnssec)},
            {"ede", ede ? json(*ede) : json()},
            {"ede_text", ede ? json(PrintableUtf8(row.dnssecEdeText(), 200)) : json()}};
}

}  // namespace

std::string ResultsJson(const RunSummary& summary,
                        const std::vector<TestRunView::EntryResult>& rows) {
    json entries = json::array();
    for (const TestRunView::EntryResult& row : rows) {
        const bool timed = TestRunView::HasTime(row.status);
        const bool sent = row.status != EntryStatus::Faulty;
        entries.push_back(
            {{"entry", Utf8FromWindows1252(row.entry)},
             {"status", StatusName(row.status)},
             {"ms", timed ? json(row.ms) : json()},
             {"min_ms", timed ? json(row.minMs) : json()},
             {"max_ms", timed ? json(row.maxMs) : json()},
             {"uncached_ms", row.uncachedMs ? json(*row.uncachedMs) : json()},
             {"lost", sent ? json(row.lost) : json()},
             {"rounds", sent ? json(row.rounds) : json()},
             {"transport", sent ? json(TestRunView::TransportName(row.transport)) : json()},
             {"connect_ms", row.connectMs() ? json(*row.connectMs()) : json()},
             {"handshake_ms", row.handshakeMs() ? json(*row.handshakeMs()) : json()},
             {"reopened", sent ? json(row.reopened) : json()},
             {"reason", row.reason().empty() ? json() : json(Utf8FromWindows1252(row.reason()))},
             {"dnssec", DnssecJson(row)},
             {"details", DetailsJson(row.details().get())}});
    }
    const bool dns = summary.measurement.method == net::Method::Dns;
    const auto& pair = summary.pair;
    const json document = {
        {"timeout_ms", summary.timeoutMs},
        {"rounds", summary.rounds == kAutoRounds ? json("auto") : json(summary.rounds)},
        {"method", dns ? "dns" : "icmp"},
        {"query", dns ? json(summary.measurement.queryName) : json()},
        {"intercepted", dns ? json(summary.intercepted) : json()},
        {"entries", entries},
        {"proposal",
         {{"dns1", Server(summary.best, summary.bestMs)},
          {"dns2", Server(summary.second, summary.secondMs)}}},
        {"pair", pair ? json{{"shared", pair->shared},
                             {"reasons", pair->reasons},
                             {"alternative", Server(pair->alternative, pair->alternativeMs)}}
                      : json()},
        {"confidence", ConfidenceJson(summary.confidence)}};
    json whole = document;
    if (summary.network) {
        // A connection's name comes as UTF-8; one the user typed may not.
        whole["network"] = {{"name", summary.network->name}, {"id", summary.network->id}};
        // Mostly UTF-8; bytes that are not are replaced when the document is written.
        if (!summary.network->ssid.empty())
            whole["network"]["ssid"] = summary.network->ssid;
        json history;
        if (const auto& across = summary.history) {
            json best = json::array();
            for (const auto& server : across->best)
                best.push_back({{"entry", Utf8FromWindows1252(server.entry)},
                                {"ms", server.ms},
                                {"runs", server.runs}});
            history = {
                {"runs", across->runs}, {"dns1_top2_runs", across->dns1Top2Runs}, {"best", best}};
        }
        whole["history"] = history;
    }
    return whole.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace nameserver
