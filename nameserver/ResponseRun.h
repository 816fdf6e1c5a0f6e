#pragma once

// One response-time run once its settings are read and its list judged:
// the entries' first rounds, a race's later rounds, the DNSSEC probe, each
// entry's result and line, and the proposal. Each job is a step of its own;
// run() takes them in order.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dnssec.h"
#include "DnssecProbe.h"
#include "EntryVerdict.h"
#include "Measurement.h"
#include "PairCheck.h"
#include "PanelProposal.h"
#include "RoundsRace.h"
#include "RunEntries.h"
#include "ServerDetails.h"
#include "TestRunView.h"
#include "engine/RequestClient.h"

namespace nameserver {

// What the settings and the caller chose for a run.
struct RunChoices {
    net::Measurement measurement;
    std::int32_t timeoutMs = 0;
    int rounds = 1;                       // kAutoRounds for a race
    std::vector<DnssecPair> dnssecPairs;  // none: no probe
    bool writeCheckedList = false;
    std::string checkedFile;
    std::string checkedName;  // the checked list's name, as messages show it
    // Whether apply could set a DNS over TLS server here (the system hands
    // DNS to systemd-resolved): only then may the pair check offer one.
    bool dnsOverTlsSettable = false;
};

class ResponseRun {
public:
    ResponseRun(TestRunView& view, std::unique_ptr<net::RequestClient> client,
                std::vector<ListEntry> entries, DetailsTable details, RunChoices choices);

    void run();

private:
    // Entries that answered, each once regardless of letter case, in the
    // order of their first answer.
    class CheckedEntries {
    public:
        void add(const std::string& entry);
        const std::vector<std::string>& entries() const { return entries_; }

    private:
        std::unordered_set<std::string> seen_;
        std::vector<std::string> entries_;
    };

    bool dns() const { return choices_.measurement.method == net::Method::Dns; }
    bool racing() const;
    bool probing() const { return !choices_.dnssecPairs.empty(); }
    // An echo goes to an encrypted entry's address; a DNS query over its
    // own transport.
    const std::string& targetOf(const ListEntry& entry) const {
        return dns() ? entry.text : entry.address();
    }
    std::vector<net::ReplyStatus>& repliesOf(std::size_t i) {
        return replyLists_[racing() ? i : 0];
    }

    void queueFirstRounds();
    void checkNetwork();
    void keyServers();
    // One entry's request result, for its replies and the race.
    net::ReplyStatus take(std::size_t i);
    void advanceProgress();
    // Tells the view what the run does now, when that changed.
    void showPhase(std::string phase);
    void showLateOnceAllSent();
    void takeFirstRounds();
    void raceLaterRounds();
    // Whether the DNSSEC questions go to the entry: it answered at least once.
    bool probed(std::size_t i) const;
    // Asks the DNSSEC questions of an entry that answered at least once.
    void probeIfAnswered(std::size_t i);
    // Writes the lines of servers the race is done with, unless their line
    // waits for the DNSSEC probe.
    void writeSettledLines(const std::vector<std::size_t>& settled);
    void writeLine(std::size_t i, const EntryVerdict& verdict, const DnssecFinding& finding);
    // An entry's replies are all in: its result, its line, and its rank.
    void finish(std::size_t i, bool showInPanels);
    void propose();

    TestRunView& view_;
    std::unique_ptr<net::RequestClient> client_;
    std::vector<ListEntry> entries_;
    const DetailsTable details_;
    const RunChoices choices_;
    const int firstRounds_;
    const std::string noAnswerSuffix_;

    const std::vector<std::string> networkChecks_;  // addresses no server can be at
    std::size_t listed_ = 0, reached_ = 0;
    std::size_t steps_ = 0, step_ = 0;
    std::string phase_;
    static constexpr const char* kLatePhase = "Warte auf sp\xE4te Antworten \x85";
    TestRunView::Interception interception_;
    // A key is mostly the entry's own text; one written another way keeps
    // its form in otherKeys_, where it stays put while the race reads it.
    std::vector<RaceEntry> race_;
    std::deque<std::string> otherKeys_;
    // Each entry's replies. Without a race an entry is judged before the
    // next is taken, and one slot serves all; a probing run keeps the
    // verdicts until the probe is done, a race the replies.
    std::vector<std::vector<net::ReplyStatus>> replyLists_;
    std::vector<std::optional<EntryVerdict>> judged_;
    std::vector<bool> lineWritten_;  // a race's lines written while it went on
    std::vector<DnssecFinding> dnssec_;
    DnssecProbe probe_;
    PanelProposal panels_;
    // The answered servers in list order, for the pair check, and each
    // entry's place among them.
    std::vector<PairServer> answered_;
    std::vector<std::optional<std::size_t>> answeredAt_;
    CheckedEntries checked_;
};

}  // namespace nameserver
