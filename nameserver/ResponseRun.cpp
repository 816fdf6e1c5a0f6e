#include "ResponseRun.h"

#include <algorithm>
#include <chrono>

#include "Rounds.h"
#include "RunChecks.h"
#include "RunWait.h"
#include "ServerList.h"
#include "TestRun.h"
#include "stage.h"

namespace nameserver {

void ResponseRun::CheckedEntries::add(const std::string& entry) {
    if (seen_.insert(stage::FoldCase(entry)).second)
        entries_.push_back(entry);
}

ResponseRun::ResponseRun(TestRunView& view, std::unique_ptr<net::RequestClient> client,
                         std::vector<ListEntry> entries, DetailsTable details, RunChoices choices)
    : view_(view),
      client_(std::move(client)),
      entries_(std::move(entries)),
      details_(std::move(details)),
      choices_(std::move(choices)),
      firstRounds_(choices_.rounds == kAutoRounds ? 1 : choices_.rounds),
      noAnswerSuffix_(": Host antwortet nicht oder zu langsam. (" +
                      std::to_string(choices_.timeoutMs) + "ms = Timeout)."),
      networkChecks_(dns() ? InterceptionChecksFor(entries_) : std::vector<std::string>{}),
      race_(entries_.size()),
      replyLists_(racing() ? entries_.size() : 1),
      judged_(probing() && !racing() ? entries_.size() : 0),
      lineWritten_(racing() ? entries_.size() : 0),
      dnssec_(probing() ? entries_.size() : 0),
      probe_(choices_.dnssecPairs, *client_, view_, dnssec_),
      panels_(view_),
      answeredAt_(dns() ? entries_.size() : 0) {
    listed_ = static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(),
        [](const ListEntry& entry) { return entry.kind != ListEntry::Kind::Skipped; }));
}

bool ResponseRun::racing() const {
    return choices_.rounds == kAutoRounds;
}

void ResponseRun::run() {
    view_.phaseChanged({});
    queueFirstRounds();
    view_.setProgress(0);
    view_.showProgress();
    checkNetwork();
    keyServers();
    takeFirstRounds();
    if (racing()) {
        raceLaterRounds();
        for (std::size_t i = 0; i < entries_.size(); ++i)
            probeIfAnswered(i);
    }
    if (probing())
        showPhase(
            "Pr\xFC"
            "fe DNSSEC \x85");
    probe_.finish();
    if (racing() || probing()) {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            finish(i, !racing());
    }
    propose();
    client_.reset();
    view_.hideProgress();
    if (choices_.writeCheckedList)
        SaveLines(choices_.checkedFile, checked_.entries(), choices_.checkedName);
}

// The network is checked first: its answers come before any server's. Every
// request of the first rounds is queued up front: the client sends the later
// ones while the run waits for the earlier ones, and hands the answers back
// in list order, so the transcript is that of one request after another.
void ResponseRun::queueFirstRounds() {
    for (const std::string& check : networkChecks_)
        client_->queueNetworkCheck(check);
    for (const ListEntry& entry : entries_) {
        if (entry.kind != ListEntry::Kind::Echoed)
            continue;
        if (firstRounds_ == 1)
            client_->queue(targetOf(entry));
        else
            client_->queueSpaced(targetOf(entry), firstRounds_, kRoundSpacing);
    }
    // The progress counts requests: each of an entry's, and one step for
    // each line that sends none; a race's later rounds a step each.
    steps_ = racing() ? static_cast<std::size_t>(kMaxRounds - 1) : 0;
    for (const ListEntry& entry : entries_)
        steps_ +=
            entry.kind == ListEntry::Kind::Echoed ? static_cast<std::size_t>(firstRounds_) : 1;
}

void ResponseRun::checkNetwork() {
    if (!dns())
        return;
    interception_ = TakeInterceptionChecks(networkChecks_, *client_, view_);
    view_.interceptionChecked(interception_);
    if (interception_.intercepted)
        view_.appendOutputLine(interception_.warning);
}

void ResponseRun::keyServers() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::string key = ServerKey(entries_[i]);
        race_[i].key = key == entries_[i].text
                           ? std::string_view(entries_[i].text)
                           : std::string_view(otherKeys_.emplace_back(std::move(key)));
        race_[i].eligible = entries_[i].kind == ListEntry::Kind::Echoed;
    }
}

void ResponseRun::showPhase(std::string phase) {
    if (phase == phase_)
        return;
    phase_ = std::move(phase);
    view_.phaseChanged(phase_);
}

void ResponseRun::showLateOnceAllSent() {
    // Every request of the first round is out and answers are still
    // awaited: the time goes to slow servers and timeouts, not to sending.
    if (!client_->timedRequestsWaiting())
        showPhase(kLatePhase);
}

void ResponseRun::advanceProgress() {
    view_.setProgress(ProgressPosition(++step_, steps_));
    view_.repaintProgress();
}

net::ReplyStatus ResponseRun::take(std::size_t i) {
    const net::ReplyStatus reply = NextResult(*client_, view_);
    race_[i].times.push_back(Answered(reply) ? std::optional(reply.msRoundTrip) : std::nullopt);
    if (Replied(reply) && reply.dns == net::DnsVerdict::Redirects)
        race_[i].eligible = false;
    repliesOf(i).push_back(reply);
    return reply;
}

void ResponseRun::takeFirstRounds() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].kind == ListEntry::Kind::Echoed) {
            for (int round = 0; round < firstRounds_; ++round) {
                advanceProgress();
                showLateOnceAllSent();
                const net::ReplyStatus reply = take(i);
                // A race shows its first round's leaders while it goes on.
                if (racing() && Answered(reply) && race_[i].eligible)
                    panels_.offer(entries_[i].text, race_[i].key, reply.msRoundTrip);
            }
        } else {
            advanceProgress();
        }
        if (entries_[i].kind != ListEntry::Kind::Skipped)
            view_.entriesReached(++reached_, listed_);
        if (racing())
            continue;
        // Without a race a resolver is asked about DNSSEC once its rounds
        // are in, while slower servers are still awaited.
        probeIfAnswered(i);
        if (!probing()) {
            finish(i, true);
        } else if (entries_[i].kind == ListEntry::Kind::Echoed) {
            // Kept until the probe is done: the verdict, not the replies.
            judged_[i] = Judge(repliesOf(i));
            std::vector<net::ReplyStatus>().swap(repliesOf(i));
        }
    }
}

// A server silent in round one is asked once more: a lost packet must not
// lose the fastest server. Its second request waits only as long as an
// answer could still make it DNS1 or DNS2.
void ResponseRun::raceLaterRounds() {
    std::vector<std::size_t> silent;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (repliesOf(i).size() == 1 && repliesOf(i)[0].kind == net::ReplyKind::TimedOut)
            silent.push_back(i);
    }
    const auto retryWait = std::chrono::milliseconds(RetryWaitMs(race_, choices_.timeoutMs));
    writeSettledLines(SettleEntries(race_, silent));
    for (int round = 2; round <= kMaxRounds; ++round) {
        std::vector<std::size_t> asked = StillOpen(race_);
        if (round == 2)
            asked.insert(asked.end(), silent.begin(), silent.end());
        if (asked.empty())
            break;
        showPhase("Durchgang " + std::to_string(round) + ": " + std::to_string(asked.size()) +
                  " Server");
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i : asked) {
            const auto notBefore = repliesOf(i).back().sentAt.value_or(now) + kRoundSpacing;
            const bool retry = round == 2 && race_[i].times.size() == 1 && !race_[i].times[0];
            client_->queueAt(targetOf(entries_[i]), notBefore,
                             retry ? std::optional(retryWait) : std::nullopt);
        }
        for (std::size_t i : asked)
            take(i);
        writeSettledLines(SettleEntries(race_));
        advanceProgress();
    }
    step_ = steps_ - 1;
    advanceProgress();
}

// Resolvers that answered the run's name are asked about DNSSEC; an
// interception would answer for all of them. An address at least once and
// never a redirect (answered or unreliable): the race's view of the replies
// says so without judging them all again.
bool ResponseRun::probed(std::size_t i) const {
    const auto& times = race_[i].times;
    return probing() && !interception_.intercepted && race_[i].eligible &&
           std::any_of(times.begin(), times.end(), [](const auto& ms) { return ms.has_value(); });
}

void ResponseRun::probeIfAnswered(std::size_t i) {
    if (probed(i))
        probe_.take(i, targetOf(entries_[i]));
}

// A settled server's replies are final; unless the probe still has to
// give its DNSSEC verdict, its line is the one the end of the run would
// write, and the transcript fills while the race goes on.
void ResponseRun::writeSettledLines(const std::vector<std::size_t>& settled) {
    for (const std::size_t i : settled) {
        if (probed(i))
            continue;
        writeLine(i, Judge(repliesOf(i)), DnssecFinding{});
        lineWritten_[i] = true;
    }
}

void ResponseRun::writeLine(std::size_t i, const EntryVerdict& verdict,
                            const DnssecFinding& finding) {
    const ListEntry& entry = entries_[i];
    view_.appendOutputLine(EntryLine(entry.text, verdict, noAnswerSuffix_,
                                     dns() && entry.server() != nullptr,
                                     DnssecLineSuffix(finding.verdict)));
}

void ResponseRun::finish(std::size_t i, bool showInPanels) {
    const ListEntry& listEntry = entries_[i];
    const std::string& entry = listEntry.text;
    TestRunView::EntryResult result;
    result.entry = entry;
    if (listEntry.kind != ListEntry::Kind::Echoed) {
        if (listEntry.kind == ListEntry::Kind::Faulty) {
            result.setReason(listEntry.fault());
            view_.entryTested(result);
            view_.appendOutputLine(
                "Fehlerhafter Eintrag: " + entry +
                (listEntry.fault().empty() ? "" : " (" + listEntry.fault() + ")"));
        }
        return;
    }
    result.setDetails(details_.find(entry, listEntry.address()));
    result.transport = !dns() ? TestRunView::Transport::Icmp
                       : listEntry.server()
                           ? TestRunView::TransportOf(listEntry.server()->transport)
                           : TestRunView::Transport::Udp;
    const EntryVerdict verdict =
        !judged_.empty() && judged_[i] ? std::move(*judged_[i]) : Judge(repliesOf(i));
    const RoundsSummary& summary = verdict.summary;
    result.status = verdict.status;
    result.ms = summary.medianMs;
    result.minMs = summary.minMs;
    result.maxMs = summary.maxMs;
    result.lost = static_cast<std::uint8_t>(summary.lost);
    result.rounds = static_cast<std::uint8_t>(summary.rounds);
    result.uncachedMs = verdict.uncachedMs;
    result.setReason(verdict.reason);
    result.reopened = static_cast<std::uint16_t>(std::min(verdict.reopened, 0xFFFF));
    const auto toUs = [](std::chrono::microseconds us) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(us.count(), 0, UINT32_MAX));
    };
    if (verdict.connect)
        result.connectUs = toUs(*verdict.connect);
    if (verdict.handshake)
        result.handshakeUs = toUs(*verdict.handshake);
    const DnssecFinding noFinding;
    const DnssecFinding& finding = dnssec_.empty() ? noFinding : dnssec_[i];
    result.dnssec = finding.verdict;
    result.setDnssecEde(finding.edeCode, finding.edeText);

    // Only answered servers are ranked and checked.
    if (verdict.status == TestRunView::EntryStatus::Answered) {
        if (choices_.writeCheckedList)
            checked_.add(entry);
        // Only a DNS run checks the pair.
        if (dns()) {
            answeredAt_[i] = answered_.size();
            const net::ServerEntry* server = listEntry.server();
            PairServer answered{entry, listEntry.address(), summary.medianMs, result.details(),
                                finding.verdict};
            if (server) {
                answered.settable =
                    server->transport == net::Transport::Dot && choices_.dnsOverTlsSettable;
                answered.serverName = server->tlsName;
            }
            answered_.push_back(std::move(answered));
        }
        if (showInPanels)
            panels_.offer(entry, race_[i].key, summary.medianMs);
    }
    view_.entryTested(result);
    if (lineWritten_.empty() || !lineWritten_[i])
        writeLine(i, verdict, finding);
    // What the line needed is in the result now.
    std::vector<net::ReplyStatus>().swap(repliesOf(i));
}

// DNS1 is the fastest ranked server, DNS2 the fastest whose address differs
// from DNS1's.
void ResponseRun::propose() {
    const TopTwo top = RankTopTwo(race_);
    const auto entryAt = [&](const std::optional<std::size_t>& at) {
        return at ? entries_[*at].text : std::string();
    };
    const auto msAt = [&](const std::optional<std::size_t>& at) {
        return at ? Summarize(race_[*at].times).medianMs : std::uint32_t{0};
    };
    if (top.first)
        panels_.show(entryAt(top.first), msAt(top.first), entryAt(top.second), msAt(top.second));

    std::optional<Confidence> confidence =
        top.first && top.second ? StateConfidence(race_, *top.first, *top.second) : std::nullopt;
    if (confidence) {
        for (const std::size_t i : confidence->indistinguishableEntries)
            confidence->indistinguishableTexts.push_back(entries_[i].text);
    }
    std::optional<TestRunView::PairCheck> pair;
    if (dns() && top.first && top.second && !interception_.intercepted) {
        showPhase(
            "Pr\xFC"
            "fe DNS1 und DNS2 \x85");
        const std::vector<std::string> tied =
            confidence ? confidence->indistinguishableTexts : std::vector<std::string>{};
        pair = CheckPair(answered_, *answeredAt_[*top.first], *answeredAt_[*top.second], tied,
                         choices_.measurement.queryName, *client_, view_);
        view_.pairChecked(*pair);
    }

    view_.appendOutputLine("");
    if (top.first) {
        view_.appendOutputLine("Auswertung:");
        view_.appendOutputLine("DNS1: " + entryAt(top.first));
        view_.appendOutputLine("DNS2: " + entryAt(top.second));
        if (confidence)
            view_.appendOutputLine(confidence->statement);
        if (const std::string across = view_.acrossRuns(entryAt(top.first)); !across.empty())
            view_.appendOutputLine(across);
        if (pair && pair->shared)
            view_.appendOutputLine(pair->note);
        if (pair && !pair->dnssecNote.empty())
            view_.appendOutputLine(pair->dnssecNote);
        if (interception_.intercepted)
            view_.appendOutputLine(
                "Hinweis: Gemessen wurde das abfangende Netz, nicht die Server; die Zeiten sagen "
                "nichts \xFC"
                "ber DNS1 und DNS2.");
    } else {
        view_.appendOutputLine("Leider kein Vorschlag vorhanden");
    }

    if (confidence)
        view_.confidenceStated(*confidence);
    view_.proposalMade(entryAt(top.first), msAt(top.first), entryAt(top.second), msAt(top.second));
}

}  // namespace nameserver
