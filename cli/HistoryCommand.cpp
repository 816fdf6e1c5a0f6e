#include "HistoryCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>

#include "ApplyCommand.h"
#include "Formats.h"
#include "HistoryStore.h"
#include "HistoryText.h"
#include "ResultsCsv.h"
#include "Rounds.h"
#include "stage.h"

namespace cli {
namespace {

using nlohmann::json;

constexpr int kExitShown = 0;
constexpr int kExitNothing = 1;
// Also returned when the question before deleting is not answered with yes or cannot be asked.
constexpr int kExitUsage = 2;
constexpr int kExitFile = 3;

using history::LocalTime;
using history::RoundsText;
using history::UtcTime;

// Asks before deleting `what`, a phrase such as "3 Läufe" that the question is built around.
// Returns false, with a message on `err`, for a refusal and also when standard input is no
// terminal, where a script would have nobody to answer.
bool Consented(const std::string& what, std::ostream& out, std::ostream& err) {
    if (::isatty(STDIN_FILENO) != 1) {
        err << "lumidra: ohne --yes fragt history --forget nur an einem Terminal nach; nichts "
               "gel\u00f6scht.\n";
        return false;
    }
    if (AnsweredYes(what + " l\u00f6schen?", out))
        return true;
    err << "lumidra: nichts gel\u00f6scht.\n";
    return false;
}

int ShowRuns(history::HistoryStore& store, const HistoryCommand& command,
             std::optional<std::int64_t> since, std::ostream& out) {
    const auto networks = store.networks(command.network);
    const auto runs = store.runs(command.network, since);
    if (runs.empty())
        return kExitNothing;
    switch (command.format) {
        case OutputFormat::Text:
            out << "Netze:\n";
            for (const auto& network : networks)
                out << "  " << network.name << " (" << network.id << "): " << network.runs
                    << (network.runs == 1 ? " Lauf\n" : " L\u00e4ufe\n");
            out << "\nL\u00e4ufe, der neueste zuerst:\n";
            for (const auto& run : runs)
                out << "  " << LocalTime(run.startedUtc) << "  " << run.network << "  "
                    << run.method << "  " << RoundsText(run.rounds)
                    << "  DNS1: " << (run.dns1.empty() ? "-" : nameserver::TerminalText(run.dns1))
                    << "  DNS2: " << (run.dns2.empty() ? "-" : nameserver::TerminalText(run.dns2))
                    << "  " << run.entries << " Eintr\u00e4ge\n";
            break;
        case OutputFormat::Csv:
            out << history::RunsCsv(runs);
            break;
        case OutputFormat::Json: {
            json document = {
                {"networks", json::array()}, {"runs", json::array()}, {"server", json()}};
            for (const auto& network : networks)
                document["networks"].push_back(
                    {{"name", network.name}, {"id", network.id}, {"runs", network.runs}});
            for (const auto& run : runs) {
                const auto server = [](const std::string& entry) {
                    return entry.empty() ? json() : json(nameserver::Utf8FromWindows1252(entry));
                };
                document["runs"].push_back(
                    {{"id", run.id},
                     {"started", UtcTime(run.startedUtc)},
                     {"network", run.network},
                     {"method", run.method},
                     {"rounds",
                      run.rounds == nameserver::kAutoRounds ? json("auto") : json(run.rounds)},
                     {"proposal", {{"dns1", server(run.dns1)}, {"dns2", server(run.dns2)}}},
                     {"entries", run.entries}});
            }
            out << document.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
            break;
        }
    }
    return kExitShown;
}

// Needs command.server to be set, as it is dereferenced without a check; ShowHistory() calls this
// only in that case.
int ShowServer(history::HistoryStore& store, const HistoryCommand& command,
               std::optional<std::int64_t> since, std::ostream& out) {
    const auto points = store.points(*command.server, command.network, since);
    if (points.empty())
        return kExitNothing;
    // points() gives 0 for times that were not stored, so the status has to decide whether a time
    // is shown. Without this test a run without an answer time would read as 0 ms.
    const auto timed = [](const history::ServerPoint& point) {
        return nameserver::TestRunView::HasTime(point.status);
    };
    switch (command.format) {
        case OutputFormat::Text:
            out << nameserver::TerminalText(*command.server) << ", der \u00e4lteste Lauf zuerst:\n";
            for (const auto& point : points) {
                out << "  " << LocalTime(point.startedUtc) << "  ";
                if (timed(point))
                    out << point.ms << " ms (" << point.minMs << "\u2013" << point.maxMs
                        << " ms)  ";
                out << nameserver::StatusName(point.status) << '\n';
            }
            break;
        case OutputFormat::Csv:
            out << "run,started,status,ms,min_ms,max_ms\r\n";
            for (const auto& point : points) {
                out << point.run << ',' << UtcTime(point.startedUtc) << ','
                    << nameserver::StatusName(point.status) << ',';
                if (timed(point))
                    out << point.ms << ',' << point.minMs << ',' << point.maxMs;
                else
                    out << ",,";
                // A row without times still has its six columns: the comma after the status and
                // the two from the else branch leave ms, min_ms and max_ms empty.
                out << "\r\n";
            }
            break;
        case OutputFormat::Json: {
            json serverPoints = json::array();
            for (const auto& point : points)
                serverPoints.push_back({{"run", point.run},
                                        {"started", UtcTime(point.startedUtc)},
                                        {"status", nameserver::StatusName(point.status)},
                                        {"ms", timed(point) ? json(point.ms) : json()},
                                        {"min_ms", timed(point) ? json(point.minMs) : json()},
                                        {"max_ms", timed(point) ? json(point.maxMs) : json()}});
            json networks = json::array();
            // Lists the networks that match the filter, whether or not this entry was tested
            // there.
            for (const auto& network : store.networks(command.network))
                networks.push_back(
                    {{"name", network.name}, {"id", network.id}, {"runs", network.runs}});
            const json document = {{"networks", networks},
                                   {"runs", json::array()},
                                   {"server",
                                    {{"entry", nameserver::Utf8FromWindows1252(*command.server)},
                                     {"points", serverPoints}}}};
            out << document.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
            break;
        }
    }
    return kExitShown;
}

}  // namespace

int ShowHistory(const HistoryCommand& command, std::ostream& out, std::ostream& err) {
    const std::string path = stage::DataDir() + history::kHistoryFile;
    struct stat status {};
    // Checked before the store is opened, because its constructor creates the folder and the file;
    // merely asking for the history would otherwise leave an empty one behind.
    if (::stat(path.c_str(), &status) != 0) {
        err << "lumidra: Kein Verlauf gespeichert (" << path << ").\n";
        return kExitNothing;
    }
    try {
        history::HistoryStore store(path);
        // Found damaged on opening or on reading: told once, at the end.
        struct Told {
            history::HistoryStore& store;
            std::ostream& err;
            // Runs on each return and also while an exception unwinds, so the notice comes before
            // the message of the handlers below. `told` is declared after `store` and thus
            // destroyed first, which keeps the reference valid here.
            ~Told() {
                if (const auto& aside = store.movedAside())
                    err << "lumidra: "
                        << nameserver::TerminalText("Der Verlauf " + store.path() +
                                                    " war besch\xE4"
                                                    "digt und liegt jetzt unter " +
                                                    *aside + ".")
                        << '\n';
            }
        } told{store, err};
        // Deleting looks at the network filter alone; the days and server options play no part in
        // this branch.
        if (command.forget) {
            const auto runs = store.runs(command.network);
            if (runs.empty()) {
                err << "lumidra: nichts zu l\u00f6schen.\n";
                return kExitNothing;
            }
            // Built before the deletion and used twice, in the question and in the confirmation,
            // so both name the same count.
            const std::string what =
                std::to_string(runs.size()) + (runs.size() == 1 ? " Lauf" : " L\u00e4ufe") +
                (command.network ? " im Netz " + *command.network : std::string());
            // With --yes, Consented() is not called at all, so no terminal is needed.
            if (!command.yes && !Consented(what, out, err))
                return kExitUsage;
            store.forget(command.network);
            out << what << " gel\u00f6scht.\n";
            return kExitShown;
        }
        std::optional<std::int64_t> since;
        // A sliding window in seconds, not calendar days: 30 days reach back 2592000 seconds from
        // now. Widening to 64 bits before multiplying matters, since a 32-bit int would overflow
        // from 24856 days on.
        if (command.days)
            since = std::time(nullptr) - std::int64_t{*command.days} * 24 * 60 * 60;
        const int status = command.server ? ShowServer(store, command, since, out)
                                          : ShowRuns(store, command, since, out);
        if (status == kExitNothing)
            err << "lumidra: Keine L\u00e4ufe gespeichert"
                << (command.network ? " im Netz " + *command.network : std::string()) << ".\n";
        out << std::flush;
        return status;
    } catch (const history::HistoryError& error) {
        err << "lumidra: " << nameserver::TerminalText(error.what()) << '\n';
        return kExitFile;
    } catch (const std::exception& error) {
        err << "lumidra: " << nameserver::TerminalText(error.what()) << '\n';
        return kExitFile;
    }
}

}  // namespace cli
