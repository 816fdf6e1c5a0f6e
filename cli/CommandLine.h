#pragma once

// Lumidra's command line: what the arguments ask for, read without side effects.

#include <optional>
#include <string>
#include <vector>

#include "Dnssec.h"
#include "Measurement.h"

namespace cli {

enum class OutputFormat { Text, Csv, Json };

struct TestCommand {
    std::optional<std::string> listFile;
    std::optional<int> timeoutMs;
    std::optional<int> rounds;  // kAutoRounds (0) for "auto"
    std::optional<net::Method> method;
    std::optional<std::string> queryName;
    // --dnssec-names: the DNSSEC probe's (signed, bogus) pairs; empty: no probe.
    std::optional<std::vector<nameserver::DnssecPair>> dnssecPairs;
    std::optional<std::string> checkedFile;
    std::optional<std::string> authorityFile;  // --ca-file
    OutputFormat format = OutputFormat::Text;
    bool apply = false;       // --apply: set the proposal on the connection after the run
    bool keepHistory = true;  // false with --no-history
    // --history-only: the run goes into the history and nowhere else (no
    // output, no checked list), as the daily run in the background does.
    bool historyOnly = false;
    std::optional<std::string> network;  // --network: the network's name, else found
};

// Shows the kept runs, or forgets them.
struct HistoryCommand {
    std::optional<std::string> network;  // a network's name or identifier
    std::optional<std::string> server;   // one entry's times run by run
    std::optional<int> days;             // only runs of the last N days
    OutputFormat format = OutputFormat::Text;
    bool forget = false;
    bool yes = false;  // forget without asking
};

// Sets servers on a NetworkManager connection, or puts back what was there.
struct ApplyCommand {
    std::vector<std::string> servers;       // DNS1 first; empty with --undo
    std::optional<std::string> connection;  // a profile's name or UUID; else the primary one
    bool undo = false;
    bool yes = false;  // no question asked
    // The user named the servers; false for a run's proposal, which is
    // never an address such as 127.0.0.1.
    bool named = true;
};

struct UpdateCommand {
    // Resolvers: the signed list of encrypted resolvers, from `where` or
    // (empty) the project's address.
    enum class Source { Web, Url, File, Resolvers } source = Source::Web;
    std::string where;  // the URL or the file
    bool overwrite = false;
};

struct Command {
    enum class Kind { Window, Test, Update, Apply, History, Help, Version } kind = Kind::Window;
    TestCommand test;
    HistoryCommand history;
    UpdateCommand update;
    ApplyCommand apply;
};

// The command the arguments (without the program name) ask for; raises
// UsageError with a one-line message for anything else.
Command ParseCommandLine(const std::vector<std::string>& arguments);

struct UsageError {
    std::string message;
};

// The German help text, also the source of the manual page's option list.
const char* HelpText();

}  // namespace cli
