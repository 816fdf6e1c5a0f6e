#include "TestRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "Measurement.h"
#include "Method.h"
#include "PairCheck.h"
#include "Rounds.h"
#include "RunWait.h"
#include "ServerList.h"
#include "base/IpAddress.h"
#include "base/NameLookup.h"
#include "dns/DnsMessage.h"
#include "entry/ServerEntry.h"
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

// How long the names of encrypted entries may take to be looked up, all together.
constexpr std::chrono::seconds kLookupLimit{10};

// A list line, trimmed and judged once.
struct ListEntry {
    enum class Kind { Skipped, Faulty, Echoed } kind;
    std::string text;
    std::string fault;                       // why a faulty entry is
    std::optional<net::ServerEntry> server;  // an encrypted entry's server
    std::string address;                     // where an echo goes
};

ListEntry Judged(const std::string& line) {
    ListEntry entry{ListEntry::Kind::Echoed, stage::TrimControls(line), {}, {}, {}};
    if (IsCommentOrEmpty(entry.text)) {
        entry.kind = ListEntry::Kind::Skipped;
    } else if (net::IsEncryptedEntryForm(entry.text)) {
        entry.server = net::ParseServerEntry(entry.text, entry.fault);
        if (!entry.server)
            entry.kind = ListEntry::Kind::Faulty;
        else
            entry.address = entry.server->address;
    } else if (!IsTestableAddress(entry.text)) {
        entry.kind = ListEntry::Kind::Faulty;
    } else {
        entry.address = entry.text;
    }
    return entry;
}

// Looks up the server names of encrypted entries that give no address, all
// at once and before any request, so that no look-up is timed. An entry
// whose name cannot be looked up is faulty, with the reason.
void LookUpNames(std::vector<ListEntry>& entries, net::RequestClient& client, TestRunView& view) {
    std::vector<std::string> names;
    for (const ListEntry& entry : entries) {
        if (entry.kind == ListEntry::Kind::Echoed && entry.address.empty() &&
            std::find(names.begin(), names.end(), entry.server->tlsName) == names.end())
            names.push_back(entry.server->tlsName);
    }
    if (names.empty())
        return;
    net::NameLookup lookup(names);
    const auto until = std::chrono::steady_clock::now() + kLookupLimit;
    while (!lookup.wait(kWaitSlice)) {
        view.keepResponsive();
        if (std::chrono::steady_clock::now() >= until) {
            lookup.cancel();
            break;
        }
    }
    for (const net::NameLookup::Result& result : lookup.results()) {
        if (!result.address.empty())
            client.knowAddress(result.name, result.address);
        for (ListEntry& entry : entries) {
            if (entry.kind != ListEntry::Kind::Echoed || !entry.address.empty() ||
                entry.server->tlsName != result.name)
                continue;
            entry.address = result.address;
            if (result.address.empty()) {
                entry.kind = ListEntry::Kind::Faulty;
                entry.fault = result.error;
            }
        }
    }
}

// The address family an entry's echo needs: IPv6 for an IPv6 entry, except an
// IPv4-mapped one, which goes out over IPv4 like the dotted entries.
int FamilyOf(const std::string& entry) {
    // A dotted entry has no colon; only IPv6 text needs parsing here.
    if (entry.find(':') == std::string::npos)
        return AF_INET;
    const auto address = net::IpAddress::Parse(entry);
    return address && address->unmapped().isV6() ? AF_INET6 : AF_INET;
}

// Without the rights for echoes every server would look silent; the run
// says so instead, before it tests anything.
void CheckEchoRights(const net::RequestClient& client, const std::vector<ListEntry>& entries,
                     bool echoes) {
    bool needs[2] = {false, false};
    for (const ListEntry& entry : entries) {
        if (entry.kind == ListEntry::Kind::Echoed && (!entry.server || echoes))
            needs[FamilyOf(entry.address) == AF_INET6] = true;
        if (needs[0] && needs[1])
            break;
    }
    for (const int family : {AF_INET, AF_INET6}) {
        if (!needs[family == AF_INET6])
            continue;
        const std::string why = client.cannotSend(family);
        if (why.empty())
            continue;
        const std::string program = stage::ProgramPath().value_or("lumidra");
        throw EchoRightsMissing(
            "Keine Rechte für ICMP-Echos (" + why +
            "). Abhilfe: die Gruppe des Benutzers in net.ipv4.ping_group_range aufnehmen "
            "(sysctl -w net.ipv4.ping_group_range=\"0 2147483647\") oder dem Programm das "
            "Recht geben (setcap cap_net_raw+p " +
            program + ")");
    }
}

// Addresses where no DNS server can be, one per family (documentation
// addresses, RFC 5737 and RFC 3849): an answer from one comes from a network
// that answers DNS itself, whatever server was asked.
struct NetworkCheck {
    int family;
    const char* address;
};
constexpr NetworkCheck kInterceptionChecks[] = {{AF_INET, "192.0.2.1"}, {AF_INET6, "2001:db8::1"}};

bool IsLoopback(const std::string& text) {
    const auto address = net::IpAddress::Parse(text);
    return address && address->isLoopback();
}

// The interception checks a list needs: one for each family of its plain
// servers beyond this machine, whose queries cross a network that could
// answer them itself.
std::vector<std::string> InterceptionChecksFor(const std::vector<ListEntry>& entries) {
    bool needs[2] = {false, false};
    for (const ListEntry& entry : entries) {
        if (entry.kind == ListEntry::Kind::Echoed && !entry.server && !IsLoopback(entry.address))
            needs[FamilyOf(entry.address) == AF_INET6] = true;
    }
    std::vector<std::string> checks;
    for (const NetworkCheck& check : kInterceptionChecks) {
        if (needs[check.family == AF_INET6])
            checks.emplace_back(check.address);
    }
    return checks;
}

// An echo's answer, or a DNS query's address for the name.
bool Answered(const net::ReplyStatus& reply) {
    return Replied(reply) &&
           (reply.dns == net::DnsVerdict::None || reply.dns == net::DnsVerdict::Answered);
}

// What an entry's requests add up to. An echo answers or not. A DNS server
// that gave an address for a name that cannot exist redirects, whatever its
// other replies; one that answered at least once is ranked like an echo,
// its other replies counting as lost; one that never answered is judged by
// its replies: refused, else failed.
struct EntryVerdict {
    TestRunView::EntryStatus status = TestRunView::EntryStatus::NoAnswer;
    RoundsSummary summary;
    int rcode = 0;       // of the first failed reply
    std::string reason;  // the first reason a reply gave; a TLS failure's first
    std::optional<std::uint32_t> uncachedMs;  // the checks' median
    std::optional<std::chrono::microseconds> connect, handshake;
    int reopened = 0;
};

EntryVerdict Judge(const std::vector<net::ReplyStatus>& replies) {
    using Status = TestRunView::EntryStatus;
    std::vector<std::optional<std::uint32_t>> answered, replied, uncached;
    EntryVerdict verdict;
    bool redirects = false, refused = false, failed = false, tlsFailed = false;
    for (const net::ReplyStatus& reply : replies) {
        answered.push_back(Answered(reply) ? std::optional(reply.msRoundTrip) : std::nullopt);
        replied.push_back(Replied(reply) ? std::optional(reply.msRoundTrip) : std::nullopt);
        if (reply.connect && !verdict.connect) {
            verdict.connect = reply.connect;
            verdict.handshake = reply.handshake;
        }
        verdict.reopened = std::max(verdict.reopened, reply.reopened);
        if (verdict.reason.empty())
            verdict.reason = reply.reason;
        if (reply.kind == net::ReplyKind::TlsFailed && !tlsFailed) {
            tlsFailed = true;
            verdict.reason = reply.reason;
        }
        if (!Replied(reply))
            continue;
        if (reply.msUncached)
            uncached.push_back(reply.msUncached);
        redirects |= reply.dns == net::DnsVerdict::Redirects;
        refused |= reply.dns == net::DnsVerdict::Refused;
        if (reply.dns == net::DnsVerdict::Failed && !failed) {
            failed = true;
            verdict.rcode = reply.rcode;
        }
    }
    verdict.summary = Summarize(answered);
    if (!uncached.empty())
        verdict.uncachedMs = Summarize(uncached).medianMs;
    if (redirects) {
        verdict.status = Status::Redirects;
        verdict.summary = Summarize(replied);
    } else if (verdict.summary.verdict == RoundsSummary::Verdict::Ranked) {
        verdict.status = Status::Answered;
    } else if (verdict.summary.verdict == RoundsSummary::Verdict::Unreliable) {
        verdict.status = Status::Unreliable;
    } else if (refused || failed) {
        verdict.status = refused ? Status::Refused : Status::Failed;
        verdict.summary = Summarize(replied);
    } else if (tlsFailed) {
        verdict.status = Status::TlsFailed;
    }
    // Lost means the same for every status: a round without an answer, an
    // address for the name (a redirecting server's count too).
    verdict.summary.lost = static_cast<int>(
        std::count_if(replies.begin(), replies.end(), [](const net::ReplyStatus& reply) {
            return !Answered(reply) && !(Replied(reply) && reply.dns == net::DnsVerdict::Redirects);
        }));
    return verdict;
}

// What a failed reply said: its RCODE, or that NOERROR came without an address.
std::string FailureText(int rcode) {
    return rcode == net::dns::kRcodeNoError ? "keine Adresse" : net::dns::RcodeName(rcode);
}

// Takes the interception checks' results, queued first; the first answer
// names the interception.
TestRunView::Interception TakeInterceptionChecks(const std::vector<std::string>& checks,
                                                 net::RequestClient& client, TestRunView& view) {
    TestRunView::Interception found;
    for (const std::string& address : checks) {
        const net::ReplyStatus reply = NextResult(client, view);
        if (!Replied(reply) || found.intercepted)
            continue;
        found.intercepted = true;
        const std::string said =
            reply.dns == net::DnsVerdict::Answered ? "mit einer Adresse" : FailureText(reply.rcode);
        found.warning = "Warnung: Dieses Netz f\xE4ngt DNS-Anfragen ab: " + address +
                        " antwortete nach " + std::to_string(reply.msRoundTrip) + "ms (" + said +
                        "), obwohl dort kein DNS-Server sein kann.";
    }
    return found;
}

// The transcript line of a ranked or unreliable entry: its time, after
// several requests with their spread and losses, then the time for a name
// it had to look up, where the checks measured one.
std::string TimesLine(const std::string& entry, const EntryVerdict& verdict, int rounds) {
    const RoundsSummary& summary = verdict.summary;
    const std::string uncached =
        verdict.uncachedMs ? ", ungecacht " + std::to_string(*verdict.uncachedMs) + "ms" : "";
    const std::string median = entry + ": " + std::to_string(summary.medianMs) + "ms";
    const std::string lost =
        std::to_string(summary.lost) + " von " + std::to_string(summary.rounds) + " ohne Antwort";
    if (summary.verdict == RoundsSummary::Verdict::Unreliable)
        return median + uncached + ", aber " + lost + ".";
    if (rounds == 1)
        return median + uncached;
    // "\x96" is the en dash in the program's Windows-1252 texts.
    return median + " (" + std::to_string(summary.minMs) + "\x96" + std::to_string(summary.maxMs) +
           "ms, " + lost + ")" + uncached;
}

// The transcript line of a tested entry.
std::string EntryLine(const std::string& entry, const EntryVerdict& verdict, int rounds,
                      const std::string& noAnswerSuffix) {
    using Status = TestRunView::EntryStatus;
    const std::string time = entry + ": " + std::to_string(verdict.summary.medianMs) + "ms";
    switch (verdict.status) {
        case Status::Answered:
        case Status::Unreliable:
            return TimesLine(entry, verdict, rounds);
        case Status::Refused:
            return entry + ": verweigert die Aufl\xF6sung.";
        case Status::Failed:
            return entry + ": Fehler bei der Aufl\xF6sung (" +
                   (verdict.reason.empty() ? FailureText(verdict.rcode) : verdict.reason) + ").";
        case Status::TlsFailed:
            return entry + ": " + verdict.reason + ".";
        case Status::Redirects:
            return time + ", leitet nicht existierende Namen um.";
        case Status::NoAnswer:
            if (!verdict.reason.empty())
                return entry + ": Host antwortet nicht (" + verdict.reason + ").";
            break;
        case Status::Faulty:
            break;
    }
    return entry + noAnswerSuffix;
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
    view.clearOutput();
    view.appendOutputLine(
        dns ? "Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: " + measurement.queryName + ")."
            : std::string("Teste DNS-Server auf Reaktionszeit."));

    const std::vector<std::string> lines = LoadLines(listFile, ShownName(listFile));

    // The answered servers in list order, and DNS1's and DNS2's places
    // among them: DNS2 is the server DNS1 displaced.
    std::vector<PairServer> answered;
    std::optional<std::size_t> best, second;
    const auto entryAt = [&](const std::optional<std::size_t>& at) {
        return at ? answered[*at].entry : std::string();
    };
    const auto msAt = [&](const std::optional<std::size_t>& at) {
        return at ? answered[*at].ms : std::uint32_t{0};
    };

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
    const int rounds =
        setup.rounds
            ? std::clamp(*setup.rounds, kMinRounds, kMaxRounds)
            : RoundsFromSetting(stage::ReadSetting(settingsFile, "Messung", "Durchgaenge"));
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
        entries.push_back(Judged(line));
    LookUpNames(entries, *client, view);
    if (!dns)
        CheckEchoRights(*client, entries, true);

    // The network is checked first: its answers come before any server's.
    const std::vector<std::string> interceptionChecks =
        dns ? InterceptionChecksFor(entries) : std::vector<std::string>{};
    for (const std::string& check : interceptionChecks)
        client->queueNetworkCheck(check);

    // Every request is queued up front: the client sends the later ones
    // while the run waits for the earlier ones, and hands the answers back
    // in list order, so the transcript is that of one request after another.
    // An echo goes to an encrypted entry's address; a DNS query over its
    // own transport.
    for (const ListEntry& entry : entries) {
        if (entry.kind != ListEntry::Kind::Echoed)
            continue;
        const std::string& target = dns ? entry.text : entry.address;
        if (rounds == 1)
            client->queue(target);
        else
            client->queueSpaced(target, rounds, kRoundSpacing);
    }

    // The progress counts requests: each of an entry's, and one step for
    // each line that sends none.
    std::size_t steps = 0;
    for (const ListEntry& entry : entries)
        steps += entry.kind == ListEntry::Kind::Echoed ? static_cast<std::size_t>(rounds) : 1;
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

    for (const ListEntry& listEntry : entries) {
        const std::string& entry = listEntry.text;
        TestRunView::EntryResult result;
        result.entry = entry;
        if (listEntry.kind != ListEntry::Kind::Echoed) {
            advanceProgress();
            if (listEntry.kind == ListEntry::Kind::Faulty) {
                result.reason = listEntry.fault;
                view.entryTested(result);
                view.appendOutputLine(
                    "Fehlerhafter Eintrag: " + entry +
                    (listEntry.fault.empty() ? "" : " (" + listEntry.fault + ")"));
            }
            continue;
        }
        result.details = details.find(listEntry.address);
        result.transport = !dns               ? "icmp"
                           : listEntry.server ? net::TransportName(listEntry.server->transport)
                                              : "udp";

        std::vector<net::ReplyStatus> replies;
        replies.reserve(rounds);
        for (int round = 0; round < rounds; ++round) {
            advanceProgress();
            replies.push_back(NextResult(*client, view));
        }
        const EntryVerdict verdict = Judge(replies);
        const RoundsSummary& summary = verdict.summary;
        result.status = verdict.status;
        result.ms = summary.medianMs;
        result.minMs = summary.minMs;
        result.maxMs = summary.maxMs;
        result.lost = summary.lost;
        result.rounds = summary.rounds;
        result.uncachedMs = verdict.uncachedMs;
        result.reason = verdict.reason;
        result.reopened = verdict.reopened;
        const auto toMs = [](std::chrono::microseconds us) { return us.count() / 1000.0; };
        if (verdict.connect)
            result.connectMs = toMs(*verdict.connect);
        if (verdict.handshake)
            result.handshakeMs = toMs(*verdict.handshake);

        // Only answered servers are ranked and checked.
        if (verdict.status == TestRunView::EntryStatus::Answered) {
            if (writeCheckedList)
                checked.add(entry);
            const std::uint32_t roundTrip = summary.medianMs;
            answered.push_back({entry, listEntry.address, roundTrip, result.details});
            if (!best || roundTrip < msAt(best)) {
                second = best;
                best = answered.size() - 1;
                view.setPanelText(0, "DNS1: " + entry + "@" + std::to_string(roundTrip));
                view.setPanelText(1,
                                  "DNS2: " + entryAt(second) + "@" + std::to_string(msAt(second)));
                view.repaintStatusBar();
            }
        }
        view.entryTested(result);
        view.appendOutputLine(EntryLine(entry, verdict, rounds, noAnswerSuffix));
    }

    std::optional<TestRunView::PairCheck> pair;
    if (dns && best && second && !interception.intercepted) {
        pair = CheckPair(answered, *best, *second, measurement.queryName, *client, view);
        view.pairChecked(*pair);
    }

    view.appendOutputLine("");
    if (best) {
        view.appendOutputLine("Auswertung:");
        view.appendOutputLine("DNS1: " + entryAt(best));
        view.appendOutputLine("DNS2: " + entryAt(second));
        if (pair && pair->shared)
            view.appendOutputLine(pair->note);
        if (interception.intercepted)
            view.appendOutputLine(
                "Hinweis: Gemessen wurde das abfangende Netz, nicht die Server; die Zeiten sagen "
                "nichts \xFC"
                "ber DNS1 und DNS2.");
    } else {
        view.appendOutputLine("Leider kein Vorschlag vorhanden");
    }

    view.proposalMade(entryAt(best), msAt(best), entryAt(second), msAt(second));

    client.reset();
    view.hideProgress();

    if (writeCheckedList)
        SaveLines(setup.checkedFile, checked.entries(), ShownName(setup.checkedFile));
}

}  // namespace nameserver
