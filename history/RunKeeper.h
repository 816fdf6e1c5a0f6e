#pragma once

// A face's part in the history: opens it before a run, tells the run what
// the earlier runs on its network say, and keeps the run when it ends. A
// history that cannot be used is reported once and costs the run nothing:
// the run's own output and result stay as they are.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HistoryStore.h"
#include "ResultsJson.h"
#include "RunHistory.h"

namespace history {

// [Verlauf] in the settings: whether runs are kept, and how many a network keeps.
struct HistorySettings {
    bool keep = true;
    int keptRuns = kDefaultKeptRuns;
};
HistorySettings ReadHistorySettings(const std::string& settingsFile);

class RunKeeper {
public:
    // `warn` gets each fault once, in the program's words (Windows-1252).
    RunKeeper(const std::string& path, nameserver::NetworkName network, int keptRuns,
              std::function<void(const std::string&)> warn);
    ~RunKeeper();

    const nameserver::NetworkName& network() const { return network_; }
    // Whether the history has taken everything so far: false once a fault
    // was reported.
    bool usable() const { return store_ != nullptr; }
    // The network learnt later than the keeper was made.
    void setNetwork(nameserver::NetworkName network) { network_ = std::move(network); }
    // What the earlier runs by `method` ("icmp", "dns") within the last
    // kAcrossRunsDays say of `dns1`, as of `nowUtc`.
    std::optional<nameserver::AcrossRuns> acrossRuns(const std::string& method,
                                                     const std::string& dns1, std::int64_t nowUtc);
    // Keeps a finished run: what its summary and rows say, with when it
    // started, how long it took and which list it tested.
    void keep(const nameserver::RunSummary& summary,
              const std::vector<nameserver::TestRunView::EntryResult>& rows,
              std::int64_t startedUtc, std::int64_t durationMs, const std::string& listFile);

private:
    void report(const std::exception& error);

    nameserver::NetworkName network_;
    int keptRuns_;
    std::function<void(const std::string&)> warn_;
    std::unique_ptr<HistoryStore> store_;  // none once it failed
};

// The program's version, as runs keep it.
inline constexpr const char* kProgramVersion = "0.98";

}  // namespace history
