#pragma once

// Every finished run, kept per network in an SQLite file beside the server
// list: when and where it ran, how it asked, its proposal, and each
// entry's result. Entry texts are stored once and referred to. A run goes
// in whole in one transaction or not at all, and the oldest runs of its
// network beyond those kept go in the same one.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "RunHistory.h"
#include "TestRunView.h"

namespace history {

class Database;

// The history's file name, in the server list's folder.
inline constexpr const char* kHistoryFile = "verlauf.sqlite";
// How many runs a network keeps unless the settings say otherwise.
inline constexpr int kDefaultKeptRuns = 200;

// A history that cannot be read or written: the words name the file.
class HistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RunRecord {
    std::int64_t startedUtc = 0;  // seconds since the epoch
    std::int64_t durationMs = 0;
    nameserver::NetworkName network;
    std::string method;  // "icmp" or "dns"
    std::string queryName;
    int rounds = 1;      // 0 for automatic rounds
    int roundsUsed = 1;  // the most requests any entry got
    int timeoutMs = 0;
    std::string listFile;
    int listEntries = 0;
    std::string dns1, dns2;  // empty when there is none
    std::string confidence;  // the statement, if there is one
    bool intercepted = false;
    std::string version;
    std::vector<nameserver::TestRunView::EntryResult> entries;
};

struct NetworkRuns {
    std::string name, id;
    int runs = 0;
    std::string ssid;  // a Wi-Fi network's; empty for others
};

struct StoredRun {
    std::int64_t id = 0;
    std::int64_t startedUtc = 0;
    std::string network, method, query;
    int rounds = 1;  // 0 for automatic rounds
    int roundsUsed = 1;
    std::string dns1, dns2;
    int entries = 0;
};

// One entry's result in one run.
struct ServerPoint {
    std::int64_t run = 0;
    std::int64_t startedUtc = 0;
    nameserver::TestRunView::EntryStatus status{};
    std::uint32_t ms = 0, minMs = 0, maxMs = 0;
};

// A past run as the across-runs statement reads it: each entry's time
// where it answered.
struct PastRun {
    std::int64_t id = 0;
    std::vector<std::pair<std::string, std::uint32_t>> answered;
};

class HistoryStore {
public:
    // Opens the file at `path`, or starts it (mode 0600). A file that is no
    // history of this program's (not SQLite, damaged, another schema, a
    // newer version) is moved aside first and a new one started; movedAside
    // then names where it went. Raises HistoryError when the file or its
    // folder cannot be used.
    explicit HistoryStore(std::string path);
    ~HistoryStore();

    const std::string& path() const { return path_; }
    const std::optional<std::string>& movedAside() const { return movedAside_; }

    // Keeps `run`; of its network's runs only the newest `keep` stay.
    std::int64_t store(const RunRecord& run, int keep = kDefaultKeptRuns);

    // `network` matches a network's name or identifier; nothing, all.
    std::vector<NetworkRuns> networks(const std::optional<std::string>& network = {});
    // Newest first.
    std::vector<StoredRun> runs(const std::optional<std::string>& network = {},
                                std::optional<std::int64_t> sinceUtc = {});
    // Oldest first.
    std::vector<ServerPoint> points(const std::string& entry,
                                    const std::optional<std::string>& network = {},
                                    std::optional<std::int64_t> sinceUtc = {});
    // The runs on the network `networkId` by `method` since `sinceUtc`.
    std::vector<PastRun> pastRuns(const std::string& networkId, const std::string& method,
                                  std::int64_t sinceUtc);
    // The run kept as `id`, with its entries in the list's order; nothing
    // when there is none (forgotten, pruned).
    std::optional<RunRecord> run(std::int64_t id);
    // Deletes the runs of `network`, or all; says how many.
    int forget(const std::optional<std::string>& network = {});

private:
    void open();
    void moveAside();
    // Runs `read`; a file found damaged on the way is moved aside and a new
    // one started, which `read` then reads; any other fault raises
    // HistoryError.
    template <typename Read>
    auto reading(Read&& read) -> decltype(read());

    std::string path_;
    std::optional<std::string> movedAside_;
    std::unique_ptr<Database> db_;
};

// The file name a damaged history moves to: "verlauf.sqlite.defekt-
// 20261218-143200", at `local` time.
std::string DamagedName(const std::string& path, std::int64_t nowUtc);

}  // namespace history
