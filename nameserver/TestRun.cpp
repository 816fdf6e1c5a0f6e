#include "TestRun.h"

#include <malloc.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <unordered_set>
#include <vector>

#include "Dnssec.h"
#include "DnssecProbe.h"
#include "EntryVerdict.h"
#include "Measurement.h"
#include "Method.h"
#include "PairCheck.h"
#include "PanelProposal.h"
#include "Rounds.h"
#include "RoundsRace.h"
#include "RunChecks.h"
#include "RunEntries.h"
#include "RunWait.h"
#include "ServerList.h"
#include "base/IpAddress.h"
#include "dns/DnsMessage.h"
#include "stage.h"

namespace nameserver {
namespace {

const std::string kNoListMessage = "Keine Serverliste vorhanden. Bitte erst updaten.";

// Entries that answered, each once regardless of letter case, in the order of
// their first answer.
class CheckedEntries {
public:
    void add(const std::string& entry) {
        if (seen_.insert(stage::FoldCase(entry)).second)
            entries_.push_back(entry);
    }
    const std::vector<std::string>& entries() const { return entries_; }

private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> entries_;
};

// Files in messages go by their bare names, as the user knows them.
std::string ShownName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The details file that the list update keeps beside `listFile`.
std::string DetailsBeside(const std::string& listFile) {
    return listFile.substr(0, listFile.rfind('/') + 1) + kDetailsFile;
}

}  // namespace

int ProgressPosition(std::size_t k, std::size_t total) {
    // x86-64 long double carries the 64-bit significand; nearbyint rounds
    // halves to even under the default rounding mode.
    const long double share = 99.0L / static_cast<long double>(total);
    const long double product = share * static_cast<long double>(k);
    return static_cast<int>(std::nearbyint(product));
}

void RunResponseTest(TestRunView& view, const net::RequestClientFactory& createEchoClient,
                     const std::string& settingsFile, const std::string& listFolder) {
    RunSetup setup;
    setup.settingsFile = settingsFile;
    setup.listFile = listFolder + kServerListFile;
    setup.checkedFile = listFolder + kCheckedListFile;
    RunResponseTest(view, createEchoClient, setup);
}

void RunResponseTest(TestRunView& view, const net::RequestClientFactory& createEchoClient,
                     const RunSetup& setup) {
    const std::string& listFile = setup.listFile;
    const std::string& settingsFile = setup.settingsFile;
    if (!FileExists(listFile)) {
        view.appendOutputLine(kNoListMessage);
        return;
    }
    net::Measurement measurement = StoredMeasurement(settingsFile);
    if (setup.method)
        measurement.method = *setup.method;
    if (setup.queryName)
        measurement.queryName = QueryNameFromSetting(*setup.queryName);
    if (setup.authorityFile)
        measurement.authorityFile = *setup.authorityFile;
    const bool dns = measurement.method == net::Method::Dns;
    // Only a DNS run asks whether its resolvers validate DNSSEC.
    const std::vector<DnssecPair> dnssecPairs =
        !dns ? std::vector<DnssecPair>{}
        : setup.dnssecPairs
            ? *setup.dnssecPairs
            : ParseDnssecPairs(stage::ReadSetting(settingsFile, "Messung", "DNSSEC_Namen"))
                  .value_or(DefaultDnssecPairs());
    const bool probing = !dnssecPairs.empty();
    // A mistake of the user's own setup is named before any server is
    // asked, never reported as dead servers.
    if (dns && !measurement.authorityFile.empty())
        CheckAuthorities(measurement.authorityFile);
    view.clearOutput();
    view.appendOutputLine(
        dns ? "Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: " + measurement.queryName + ")."
            : std::string("Teste DNS-Server auf Reaktionszeit."));

    std::vector<std::string> lines = LoadLines(listFile, ShownName(listFile));

    auto client = createEchoClient(measurement);
    view.measurementChosen(measurement);
    // Without a stored timeout, the one the settings dialog offers; a stored
    // one as it is, even 0.
    const std::string storedTimeout =
        setup.timeoutMs ? std::string() : stage::ReadSetting(settingsFile, "ICMP", "Timeout");
    const std::int32_t timeout = setup.timeoutMs         ? *setup.timeoutMs
                                 : storedTimeout.empty() ? kDefaultTimeoutMs
                                                         : stage::SettingToInt(storedTimeout);
    client->setReceiveTimeout(timeout);
    view.timeoutChosen(timeout);
    // A DNS run without a stored count races; an echo run asks once.
    const int rounds =
        setup.rounds
            ? (*setup.rounds == kAutoRounds ? kAutoRounds
                                            : std::clamp(*setup.rounds, kMinRounds, kMaxRounds))
            : RoundsFromSetting(stage::ReadSetting(settingsFile, "Messung", "Durchgaenge"),
                                dns ? kAutoRounds : kMinRounds);
    const bool racing = rounds == kAutoRounds;
    const int firstRounds = racing ? 1 : rounds;
    view.roundsChosen(rounds);
    const std::string noAnswerSuffix =
        ": Host antwortet nicht oder zu langsam. (" + std::to_string(timeout) + "ms = Timeout).";
    const bool writeCheckedList = setup.writeCheckedList.value_or(
        stage::SettingToBool(stage::ReadSetting(settingsFile, "DNSliste", "Bereinigte_Liste")));
    CheckedEntries checked;

    const DetailsTable details = LoadDetails(setup.detailsFile.value_or(DetailsBeside(listFile)));

    std::vector<ListEntry> entries;
    entries.reserve(lines.size());
    for (const std::string& line : lines)
        entries.push_back(JudgeListLine(line));
    std::vector<std::string>().swap(lines);  // the entries hold what a run needs
    const auto listed = static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(),
        [](const ListEntry& entry) { return entry.kind != ListEntry::Kind::Skipped; }));
    view.entriesAhead(listed);
    std::size_t reached = 0;
    LookUpNames(entries, *client, view);
    if (!dns)
        CheckEchoRights(*client, entries, true);

    // The network is checked first: its answers come before any server's.
    const std::vector<std::string> interceptionChecks =
        dns ? InterceptionChecksFor(entries) : std::vector<std::string>{};
    for (const std::string& check : interceptionChecks)
        client->queueNetworkCheck(check);

    // An echo goes to an encrypted entry's address; a DNS query over its
    // own transport.
    const auto targetOf = [&](const ListEntry& entry) -> const std::string& {
        return dns ? entry.text : entry.address();
    };
    // Every request of the first rounds is queued up front: the client sends
    // the later ones while the run waits for the earlier ones, and hands the
    // answers back in list order, so the transcript is that of one request
    // after another.
    for (const ListEntry& entry : entries) {
        if (entry.kind != ListEntry::Kind::Echoed)
            continue;
        if (firstRounds == 1)
            client->queue(targetOf(entry));
        else
            client->queueSpaced(targetOf(entry), firstRounds, kRoundSpacing);
    }

    // The progress counts requests: each of an entry's, and one step for
    // each line that sends none; a race's later rounds a step each.
    std::size_t steps = racing ? static_cast<std::size_t>(kMaxRounds - 1) : 0;
    for (const ListEntry& entry : entries)
        steps += entry.kind == ListEntry::Kind::Echoed ? static_cast<std::size_t>(firstRounds) : 1;
    std::size_t step = 0;
    const auto advanceProgress = [&] {
        view.setProgress(ProgressPosition(++step, steps));
        view.repaintProgress();
    };

    view.setProgress(0);
    view.showProgress();

    TestRunView::Interception interception;
    if (dns) {
        interception = TakeInterceptionChecks(interceptionChecks, *client, view);
        view.interceptionChecked(interception);
        if (interception.intercepted)
            view.appendOutputLine(interception.warning);
    }

    // A key is mostly the entry's own text; one written another way keeps
    // its form here, where it stays put while the race reads it.
    std::vector<RaceEntry> race(entries.size());
    std::deque<std::string> otherKeys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string key = ServerKey(entries[i]);
        race[i].key = key == entries[i].text
                          ? std::string_view(entries[i].text)
                          : std::string_view(otherKeys.emplace_back(std::move(key)));
        race[i].eligible = entries[i].kind == ListEntry::Kind::Echoed;
    }

    // Each entry's replies, and the same as the race reads them. Without a
    // race an entry is finished before the next is taken: one slot serves all.
    // A DNSSEC probe comes after every entry's rounds, so then the entries
    // wait for it with their replies.
    const bool finishLater = racing || probing;
    std::vector<std::vector<net::ReplyStatus>> replyLists(finishLater ? entries.size() : 1);
    const auto repliesOf = [&](std::size_t i) -> std::vector<net::ReplyStatus>& {
        return replyLists[finishLater ? i : 0];
    };
    std::vector<DnssecFinding> dnssec(probing ? entries.size() : 0);
    const auto take = [&](std::size_t i) {
        const net::ReplyStatus reply = NextResult(*client, view);
        race[i].times.push_back(Answered(reply) ? std::optional(reply.msRoundTrip) : std::nullopt);
        if (Replied(reply) && reply.dns == net::DnsVerdict::Redirects)
            race[i].eligible = false;
        repliesOf(i).push_back(reply);
        return reply;
    };

    // Resolvers that answered the run's name are asked about DNSSEC; an
    // interception would answer for all of them. Without a race a resolver
    // is asked once its rounds are in, while slower servers are still
    // awaited; a race's later rounds may still change whom it asks.
    const bool probeDnssec = probing && !interception.intercepted;
    DnssecProbe probe(dnssecPairs, *client, view, dnssec);
    // An address at least once and never a redirect (answered or
    // unreliable): the race's view of the replies says so without judging
    // them all again.
    const auto probeIfAnswered = [&](std::size_t i) {
        const auto& times = race[i].times;
        if (probeDnssec && race[i].eligible &&
            std::any_of(times.begin(), times.end(), [](const auto& ms) { return ms.has_value(); }))
            probe.take(i, targetOf(entries[i]));
    };

    PanelProposal panels(view);
    // The answered servers in list order, for the pair check, and each
    // entry's place among them.
    std::vector<PairServer> answered;
    std::vector<std::optional<std::size_t>> answeredAt(dns ? entries.size() : 0);

    // An entry's replies are all in: its result, its line, and its rank.
    const auto finish = [&](std::size_t i, bool showInPanels) {
        const ListEntry& listEntry = entries[i];
        const std::string& entry = listEntry.text;
        TestRunView::EntryResult result;
        result.entry = entry;
        if (listEntry.kind != ListEntry::Kind::Echoed) {
            if (listEntry.kind == ListEntry::Kind::Faulty) {
                result.setReason(listEntry.fault());
                view.entryTested(result);
                view.appendOutputLine(
                    "Fehlerhafter Eintrag: " + entry +
                    (listEntry.fault().empty() ? "" : " (" + listEntry.fault() + ")"));
            }
            return;
        }
        result.setDetails(details.find(listEntry.address()));
        result.transport = !dns ? TestRunView::Transport::Icmp
                           : listEntry.server()
                               ? TestRunView::TransportOf(listEntry.server()->transport)
                               : TestRunView::Transport::Udp;
        const EntryVerdict verdict = Judge(repliesOf(i));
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
        const DnssecFinding& finding = dnssec.empty() ? noFinding : dnssec[i];
        result.dnssec = finding.verdict;
        result.setDnssecEde(finding.edeCode, finding.edeText);

        // Only answered servers are ranked and checked.
        if (verdict.status == TestRunView::EntryStatus::Answered) {
            if (writeCheckedList)
                checked.add(entry);
            // Only a DNS run checks the pair.
            if (dns) {
                answeredAt[i] = answered.size();
                answered.push_back({entry, listEntry.address(), summary.medianMs, result.details(),
                                    finding.verdict});
            }
            if (showInPanels)
                panels.offer(entry, race[i].key, summary.medianMs);
        }
        view.entryTested(result);
        view.appendOutputLine(
            EntryLine(entry, verdict, noAnswerSuffix, dns && listEntry.server() != nullptr,
                      DnssecLineSuffix(finding.verdict)));
        // What the line needed is in the result now.
        std::vector<net::ReplyStatus>().swap(repliesOf(i));
    };

    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == ListEntry::Kind::Echoed) {
            for (int round = 0; round < firstRounds; ++round) {
                advanceProgress();
                const net::ReplyStatus reply = take(i);
                // A race shows its first round's leaders while it goes on.
                if (racing && Answered(reply) && race[i].eligible)
                    panels.offer(entries[i].text, race[i].key, reply.msRoundTrip);
            }
        } else {
            advanceProgress();
        }
        if (entries[i].kind != ListEntry::Kind::Skipped)
            view.entriesReached(++reached, listed);
        if (!racing)
            probeIfAnswered(i);
        if (!finishLater)
            finish(i, true);
    }

    if (racing) {
        // A server silent in round one is asked once more: a lost packet
        // must not lose the fastest server. Its second request waits only
        // as long as an answer could still make it DNS1 or DNS2.
        std::vector<std::size_t> silent;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (repliesOf(i).size() == 1 && repliesOf(i)[0].kind == net::ReplyKind::TimedOut)
                silent.push_back(i);
        }
        const auto retryWait = std::chrono::milliseconds(RetryWaitMs(race, timeout));
        for (int round = 2; round <= kMaxRounds; ++round) {
            std::vector<std::size_t> asked = StillOpen(race);
            if (round == 2)
                asked.insert(asked.end(), silent.begin(), silent.end());
            if (asked.empty())
                break;
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t i : asked) {
                const auto notBefore = repliesOf(i).back().sentAt.value_or(now) + kRoundSpacing;
                const bool retry = round == 2 && race[i].times.size() == 1 && !race[i].times[0];
                client->queueAt(targetOf(entries[i]), notBefore,
                                retry ? std::optional(retryWait) : std::nullopt);
            }
            for (std::size_t i : asked)
                take(i);
            advanceProgress();
        }
        step = steps - 1;
        advanceProgress();
    }
    if (racing) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            probeIfAnswered(i);
    }
    probe.finish();
    if (finishLater) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            finish(i, !racing);
    }

    // DNS1 is the fastest ranked server, DNS2 the fastest whose address
    // differs from DNS1's.
    const TopTwo top = RankTopTwo(race);
    const auto entryAt = [&](const std::optional<std::size_t>& at) {
        return at ? entries[*at].text : std::string();
    };
    const auto msAt = [&](const std::optional<std::size_t>& at) {
        return at ? Summarize(race[*at].times).medianMs : std::uint32_t{0};
    };
    if (top.first)
        panels.show(entryAt(top.first), msAt(top.first), entryAt(top.second), msAt(top.second));

    std::optional<TestRunView::PairCheck> pair;
    if (dns && top.first && top.second && !interception.intercepted) {
        pair = CheckPair(answered, *answeredAt[*top.first], *answeredAt[*top.second],
                         measurement.queryName, *client, view);
        view.pairChecked(*pair);
    }
    const std::optional<Confidence> confidence =
        top.first && top.second ? StateConfidence(race, *top.first, *top.second) : std::nullopt;

    view.appendOutputLine("");
    if (top.first) {
        view.appendOutputLine("Auswertung:");
        view.appendOutputLine("DNS1: " + entryAt(top.first));
        view.appendOutputLine("DNS2: " + entryAt(top.second));
        if (confidence)
            view.appendOutputLine(confidence->statement);
        if (pair && pair->shared)
            view.appendOutputLine(pair->note);
        if (pair && !pair->dnssecNote.empty())
            view.appendOutputLine(pair->dnssecNote);
        if (interception.intercepted)
            view.appendOutputLine(
                "Hinweis: Gemessen wurde das abfangende Netz, nicht die Server; die Zeiten sagen "
                "nichts \xFC"
                "ber DNS1 und DNS2.");
    } else {
        view.appendOutputLine("Leider kein Vorschlag vorhanden");
    }

    if (confidence)
        view.confidenceStated(*confidence);
    view.proposalMade(entryAt(top.first), msAt(top.first), entryAt(top.second), msAt(top.second));

    client.reset();
    view.hideProgress();

    if (writeCheckedList)
        SaveLines(setup.checkedFile, checked.entries(), ShownName(setup.checkedFile));
}

void KeepLargeBlocksApart() {
    // glibc's own starting value, kept: only its growth is switched off.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace nameserver
