// The DNS query method on the test network: whole runs over real UDP
// sockets against scripted hosts of both families, under both kinds of
// rights (a raw-socket user and a ping-socket user without CAP_NET_RAW; a
// DNS query needs neither).

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "ChildProcess.h"
#include "Measurement.h"
#include "RunInFolder.h"
#include "TestNetwork.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = DnsBehaviour::Kind;

namespace {

const std::string kName = "www.zone.test";

std::string DnsSettings(int timeoutMs, int rounds = 1) {
    return "[ICMP]\r\nTimeout=" + std::to_string(timeoutMs) +
           "\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n[Messung]\r\nDurchgaenge=" +
           std::to_string(rounds) + "\r\nMethode=DNS\r\nName=" + kName +
           "\r\nDNSSEC_Namen=aus\r\n";  // the DNSSEC probe has tests of its own
}

std::string ListOf(const std::vector<std::string>& entries) {
    std::string list = "; DNS\r\n";
    for (const auto& entry : entries)
        list += entry + "\r\n";
    return list;
}

// `line` must be `entry`'s line with a time of at least `atLeast` ms (a
// generous upper bound: the machine may be busy), then its time for a fresh
// name if it has one, and then `rest`.
std::string CheckTimed(const std::string& line, const std::string& entry, int atLeast,
                       const std::string& rest = "") {
    const std::regex pattern(std::regex_replace(entry, std::regex(R"([.:])"), R"(\$&)") +
                             R"(: (\d+)ms(?:, ungecacht \d+ms)?)" +
                             std::regex_replace(rest, std::regex(R"([.()])"), R"(\$&)"));
    std::smatch match;
    if (!std::regex_match(line, match, pattern))
        return "[" + line + "] is not " + entry + "'s timed line" + rest + "; ";
    const int ms = std::stoi(match[1]);
    if (ms < atLeast || ms > atLeast + 300)
        return "[" + line + "] not within " + std::to_string(atLeast) + "+300 ms; ";
    return {};
}

std::string CheckExact(const std::string& line, const std::string& expected) {
    return line == expected ? std::string() : "[" + line + "] instead of [" + expected + "]; ";
}

class DnsRunOnTheNetwork : public ::testing::TestWithParam<SocketKind> {};

// Every kind of server in one list, both families: each ends in its status,
// only the resolvers that answer honestly are ranked and checked, and a
// decoy never counts.
TEST_P(DnsRunOnTheNetwork, AMixedListEndsEachServerInItsStatus) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            struct Host {
                std::string address;
                DnsBehaviour behaviour;
            };
            const auto with = [](Kind kind, std::chrono::milliseconds delay, bool decoys = false) {
                auto behaviour = DnsBehaviour::Of(kind, delay, kName);
                behaviour.decoys = decoys;
                return behaviour;
            };
            std::vector<Host> hosts;
            for (const std::string prefix : {"198.18.42.", "2001:db8:42::"}) {
                const bool v6 = prefix.find(':') != std::string::npos;
                // The IPv6 resolvers are slower, so that the proposal is clear.
                hosts.push_back({prefix + "1", with(Kind::Resolve, v6 ? 40ms : 30ms)});
                hosts.push_back({prefix + "2", with(Kind::Resolve, v6 ? 45ms : 10ms)});
                hosts.push_back({prefix + "3", with(Kind::Redirect, 5ms)});
                hosts.push_back({prefix + "4", with(Kind::Refuse, 5ms)});
                hosts.push_back({prefix + "5", with(Kind::Fail, 5ms)});
                hosts.push_back({prefix + "6", with(Kind::NoAddress, 5ms)});
                hosts.push_back({prefix + "7", with(Kind::PortClosed, 5ms)});
                hosts.push_back({prefix + "8", with(Kind::Silent, 5ms)});
                // Its decoys come after 10 ms, the real reply after 20 ms
                // (IPv6: 30 ms, well behind its IPv4 twin).
                hosts.push_back({prefix + "9", with(Kind::Resolve, v6 ? 30ms : 20ms, true)});
            }
            std::vector<std::string> entries;
            for (const Host& host : hosts) {
                net.responder->scriptDns(host.address, host.behaviour);
                entries.push_back(host.address);
            }
            entries.insert(entries.begin() + 4, "kein.server");
            const auto run =
                RunInFolder(ListOf(entries), DnsSettings(600), net::CreateRequestClient);
            const auto& lines = run.view.lines;
            if (lines.size() != entries.size() + 6) {
                std::string all;
                for (const auto& l : lines)
                    all += "[" + l + "] ";
                return "got " + std::to_string(lines.size()) + " lines: " + all;
            }

            std::string failures = CheckExact(
                lines[0], "Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: " + kName + ").");
            std::size_t line = 1;
            for (const Host& host : hosts) {
                if (entries[line - 1] == "kein.server")
                    failures += CheckExact(lines[line++], "Fehlerhafter Eintrag: kein.server");
                const std::string& e = host.address;
                const int delay = static_cast<int>(host.behaviour.delay.count() / 1000);
                switch (host.behaviour.kind) {
                    case Kind::Resolve:
                        failures += CheckTimed(lines[line], e, delay);
                        break;
                    case Kind::Redirect:
                        failures += CheckTimed(lines[line], e, delay,
                                               ", leitet nicht existierende Namen um.");
                        break;
                    case Kind::Refuse:
                        failures += CheckExact(lines[line], e + ": verweigert die Aufl\xF6sung.");
                        break;
                    case Kind::Fail:
                        failures += CheckExact(lines[line],
                                               e + ": Fehler bei der Aufl\xF6sung (SERVFAIL).");
                        break;
                    case Kind::NoAddress:
                        failures += CheckExact(
                            lines[line], e + ": Fehler bei der Aufl\xF6sung (keine Adresse).");
                        break;
                    case Kind::Truncate:  // not in this list
                    case Kind::Scripted:
                        break;
                    case Kind::PortClosed:
                    case Kind::Silent:
                        failures += CheckExact(
                            lines[line], e + ": Host antwortet nicht oder zu langsam. (600ms = "
                                             "Timeout).");
                        break;
                }
                ++line;
            }
            failures += CheckExact(lines[line++], "");
            failures += CheckExact(lines[line++], "Auswertung:");
            failures += CheckExact(lines[line++], "DNS1: 198.18.42.2");
            // DNS2 is the fastest other resolver, the decoys' target.
            failures += CheckExact(lines[line++], "DNS2: 198.18.42.9");
            // One network: the fastest server beyond it is the fallback.
            if (lines[line].rfind("Hinweis: DNS1 und DNS2 liegen im selben Netz 198.18.42.0/24; "
                                  "unabh\xE4ngiger DNS2: 2001:db8:42::9 (",
                                  0) != 0)
                failures += "[" + lines[line] + "]; ";
            if (run.view.panels[0].rfind("DNS1: 198.18.42.2@", 0) != 0 ||
                run.view.panels[1].rfind("DNS2: 198.18.42.9@", 0) != 0)
                failures += "panels " + run.view.panels[0] + " / " + run.view.panels[1] + "; ";
            const std::string checked =
                "198.18.42.1\r\n198.18.42.2\r\n198.18.42.9\r\n"
                "2001:db8:42::1\r\n2001:db8:42::2\r\n2001:db8:42::9\r\n";
            if (run.checkedList != checked)
                failures += "checked list \"" + run.checkedList + "\"; ";
            return failures;
        }),
        60s);
}

// A reply without a question names its query only by the identifier, the
// address and the socket: a refusal or a format error so named is the
// server's verdict (unbound refuses a query without EDNS so); any other,
// and one with another question, is no reply.
TEST_P(DnsRunOnTheNetwork, ARefusalWithoutAQuestionIsARefusal) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            const std::string kTimedOut =
                ": Host antwortet nicht oder zu langsam. (600ms = Timeout).";
            const struct {
                int rcode;
                bool withoutQuestion;  // else another question
                bool otherIdentifier;
                std::string line;
            } cases[] = {
                {5, true, false, ": verweigert die Aufl\xF6sung."},
                {1, true, false, ": Fehler bei der Aufl\xF6sung (FORMERR, Antwort ohne Frage)."},
                {0, true, false, kTimedOut},
                {5, false, false, kTimedOut},
                {1, false, false, kTimedOut},
                {0, false, false, kTimedOut},
                {5, true, true, kTimedOut},
                {1, true, true, kTimedOut},
                {0, true, true, kTimedOut},
                {5, false, true, kTimedOut},
                {1, false, true, kTimedOut},
                {0, false, true, kTimedOut},
            };
            std::vector<std::string> entries;
            for (const auto& c : cases) {
                const std::string host = "198.18.48." + std::to_string(entries.size() + 1);
                auto behaviour = DnsBehaviour::Of(Kind::Scripted, 5ms, kName);
                behaviour.scripted = DnsAnswer::With(
                    c.rcode, c.rcode == 0 ? std::vector<std::string>{kName + ". 60 IN A "
                                                                             "192.0.2.1"}
                                          : std::vector<std::string>{});
                behaviour.scripted.withoutQuestion = c.withoutQuestion;
                if (!c.withoutQuestion)
                    behaviour.scripted.questionName = "other.zone.test.";
                behaviour.otherIdentifier = c.otherIdentifier;
                net.responder->scriptDns(host, behaviour);
                entries.push_back(host);
            }
            const auto run =
                RunInFolder(ListOf(entries), DnsSettings(600), net::CreateRequestClient);
            if (run.view.lines.size() < entries.size() + 1)
                return "got " + std::to_string(run.view.lines.size()) + " lines";
            std::string failures;
            for (std::size_t i = 0; i < entries.size(); ++i)
                failures += CheckExact(run.view.lines[1 + i], entries[i] + cases[i].line);
            return failures;
        }),
        60s);
}

// A closed port ends its query at once, on both families, long before the
// timeout; IPv4's error there quotes no byte of the query.
TEST_P(DnsRunOnTheNetwork, AClosedPortEndsTheQueryWithoutWaitingForTheTimeout) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            const std::vector<std::string> entries = {"198.18.43.1", "2001:db8:43::1",
                                                      "198.18.43.2"};
            net.responder->scriptDns(entries[0], DnsBehaviour::Of(Kind::PortClosed, 5ms));
            net.responder->scriptDns(entries[1], DnsBehaviour::Of(Kind::PortClosed, 5ms));
            net.responder->scriptDns(entries[2], DnsBehaviour::Of(Kind::Resolve, 5ms, kName));
            const auto start = Clock::now();
            const auto run =
                RunInFolder(ListOf(entries), DnsSettings(10000), net::CreateRequestClient);
            const auto took = Clock::now() - start;
            std::string failures;
            if (took > 5s)
                failures +=
                    "the run took " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                    " ms; ";
            if (run.view.lines.size() != 8)
                return failures + "got " + std::to_string(run.view.lines.size()) + " lines";
            for (int i : {0, 1}) {
                failures +=
                    CheckExact(run.view.lines[1 + i], entries[i] +
                                                          ": Host antwortet nicht oder zu langsam. "
                                                          "(10000ms = Timeout).");
                // The results say why: the host itself said so.
                if (run.view.results.size() != 3 ||
                    run.view.results[i].reason() != "Port 53 geschlossen")
                    failures += entries[i] + " without its reason; ";
            }
            failures += CheckTimed(run.view.lines[3], entries[2], 5);
            return failures;
        }),
        60s);
}

// A listed server that sends errors naming another server's port cannot
// knock it out: each query has its own socket, so an error quoting only the
// UDP header still names exactly one query, and the forger's own.
TEST_P(DnsRunOnTheNetwork, ForgedPortErrorsAboutAnotherServerDoNotEndItsQuery) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // The forger first: the proposal's DNS2 is the best before DNS1.
            const std::vector<std::string> entries = {"198.18.46.2", "198.18.47.1"};
            auto forger = DnsBehaviour::Of(Kind::Resolve, 40ms, kName);
            forger.forgesErrorsAbout = entries[1];
            net.responder->scriptDns(entries[0], forger);
            net.responder->scriptDns(entries[1], DnsBehaviour::Of(Kind::Resolve, 20ms, kName));
            const auto run =
                RunInFolder(ListOf(entries), DnsSettings(2000), net::CreateRequestClient);
            const auto& lines = run.view.lines;
            if (lines.size() < 7)
                return "got " + std::to_string(lines.size()) + " lines";
            std::string failures;
            failures += CheckTimed(lines[1], entries[0], 40);
            failures += CheckTimed(lines[2], entries[1], 20);
            failures += CheckExact(lines[lines.size() - 2], "DNS1: " + entries[1]);
            failures += CheckExact(lines.back(), "DNS2: " + entries[0]);
            return failures;
        }),
        60s);
}

// Three rounds: a redirecting server stays one, and an honest one is ranked
// by its median as in the echo run.
TEST_P(DnsRunOnTheNetwork, RoundsRankResolversByTheirMedian) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            const std::vector<std::string> entries = {"198.18.44.1", "2001:db8:44::2",
                                                      "198.18.44.3"};
            net.responder->scriptDns(entries[0], DnsBehaviour::Of(Kind::Resolve, 25ms, kName));
            net.responder->scriptDns(entries[1], DnsBehaviour::Of(Kind::Resolve, 8ms, kName));
            net.responder->scriptDns(entries[2], DnsBehaviour::Of(Kind::Redirect, 2ms));
            const auto run =
                RunInFolder(ListOf(entries), DnsSettings(500, 3), net::CreateRequestClient);
            const auto& lines = run.view.lines;
            if (lines.size() != 9)
                return "got " + std::to_string(lines.size()) + " lines";
            std::string failures;
            if (lines[1].rfind(entries[0] + ": ", 0) != 0 ||
                lines[1].find("ms, 0 von 3 ohne Antwort)") == std::string::npos)
                failures += "[" + lines[1] + "]; ";
            if (lines[2].rfind(entries[1] + ": ", 0) != 0 ||
                lines[2].find("ms, 0 von 3 ohne Antwort)") == std::string::npos)
                failures += "[" + lines[2] + "]; ";
            failures +=
                CheckTimed(lines[3], entries[2], 2, ", leitet nicht existierende Namen um.");
            failures += CheckExact(lines[6], "DNS1: " + entries[1]);
            failures += CheckExact(lines[7], "DNS2: " + entries[0]);
            if (lines[8].rfind("Sicherheit: DNS1 ist ", 0) != 0)
                failures += "[" + lines[8] + "]; ";
            return failures;
        }),
        60s);
}

// The check's fresh name gives each resolver's time for a name it must look
// up: the median over the rounds, beside the cached time, which alone ranks.
TEST_P(DnsRunOnTheNetwork, TheCheckGivesEachResolverItsUncachedTime) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            const std::vector<std::string> entries = {"2001:db8:46::1", "198.18.46.2",
                                                      "198.18.46.3"};
            const auto resolver = [](std::chrono::milliseconds cached,
                                     std::chrono::milliseconds fresh) {
                auto behaviour = DnsBehaviour::Of(Kind::Resolve, cached, kName);
                behaviour.freshNameDelay = fresh - cached;
                return behaviour;
            };
            net.responder->scriptDns(entries[0], resolver(30ms, 30ms));
            net.responder->scriptDns(entries[1], resolver(10ms, 90ms));
            net.responder->scriptDns(entries[2], DnsBehaviour::Of(Kind::Redirect, 5ms));
            const auto run =
                RunInFolder(ListOf(entries), DnsSettings(500, 3), net::CreateRequestClient);
            const auto& results = run.view.results;
            if (results.size() != 3 || run.view.lines.size() != 9)
                return "got " + std::to_string(run.view.lines.size()) + " lines";
            std::string failures;
            const auto check = [&](std::size_t i, int cached, int fresh) {
                const auto& row = results[i];
                const bool within = row.ms >= static_cast<std::uint32_t>(cached) &&
                                    row.ms < static_cast<std::uint32_t>(cached + 300) &&
                                    row.uncachedMs &&
                                    *row.uncachedMs >= static_cast<std::uint32_t>(fresh) &&
                                    *row.uncachedMs < static_cast<std::uint32_t>(fresh + 300);
                const std::string shown =
                    ", ungecacht " + std::to_string(row.uncachedMs.value_or(0)) + "ms";
                if (!within || !run.view.lines[i + 1].ends_with(shown))
                    failures += "[" + run.view.lines[i + 1] + "]; ";
            };
            check(0, 30, 30);
            check(1, 10, 90);
            // A redirecting server's check was answered: it measures no lookup.
            if (results[2].uncachedMs)
                failures += "a redirecting server has an uncached time; ";
            // Ranked by the cached time, though the first looks names up faster.
            failures += CheckExact(run.view.lines[6], "DNS1: " + entries[1]);
            failures += CheckExact(run.view.lines[7], "DNS2: " + entries[0]);
            return failures;
        }),
        60s);
}

// A network that answers DNS itself answers where no server can be: the
// run says so on its second line and under the proposal. A clean network
// (192.0.2.1 unrouted, 2001:db8::1 a closed port) gets no warning.
TEST_P(DnsRunOnTheNetwork, AnAnswerFromWhereNoServerCanBeWarnsOfInterception) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            const std::vector<std::string> entries = {"198.18.48.1", "2001:db8:48::2"};
            net.responder->scriptDns(entries[0], DnsBehaviour::Of(Kind::Resolve, 10ms, kName));
            net.responder->scriptDns(entries[1], DnsBehaviour::Of(Kind::Resolve, 20ms, kName));
            std::string failures;
            const auto clean =
                RunInFolder(ListOf(entries), DnsSettings(300), net::CreateRequestClient);
            if (clean.view.lines.size() != 7 || clean.view.lines[1].rfind(entries[0], 0) != 0)
                failures += "clean: [" + clean.view.lines.at(1) + "]; ";

            if (!net.responder->routeInto("192.0.2.1/32"))
                return std::string("cannot route 192.0.2.1 into the test network");
            net.responder->scriptDns("192.0.2.1", DnsBehaviour::Of(Kind::Resolve, 3ms, kName));
            const auto intercepted =
                RunInFolder(ListOf(entries), DnsSettings(300), net::CreateRequestClient);
            const auto& lines = intercepted.view.lines;
            if (lines.size() != 9)
                return failures + "intercepted: " + std::to_string(lines.size()) + " lines";
            const std::regex warning(
                "Warnung: Dieses Netz f\xE4ngt DNS-Anfragen ab: 192\\.0\\.2\\.1 antwortete "
                "nach \\d+ms \\(mit einer Adresse\\), obwohl dort kein DNS-Server sein kann\\.");
            if (!std::regex_match(lines[1], warning))
                failures += "[" + lines[1] + "]; ";
            failures += CheckTimed(lines[2], entries[0], 10);
            if (lines[8].rfind("Hinweis: Gemessen wurde das abfangende Netz", 0) != 0)
                failures += "[" + lines[7] + "]; ";
            return failures;
        }),
        60s);
}

// A name too long to take the check's label in front is checked under its
// shorter forms, not skipped: a redirecting server is still found out, and
// an honest one still answers.
TEST_P(DnsRunOnTheNetwork, ANameTooLongForTheCheckLabelIsCheckedUnderAShorterForm) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // 245 characters: with 17 more in front it would pass 253.
            std::string longName;
            while (longName.size() < 230)
                longName += "abcdefghij.";
            longName += "zone.test";
            const std::vector<std::string> entries = {"198.18.45.1", "198.18.45.2"};
            net.responder->scriptDns(entries[0], DnsBehaviour::Of(Kind::Resolve, 3ms, longName));
            net.responder->scriptDns(entries[1], DnsBehaviour::Of(Kind::Redirect, 3ms));
            std::string settings = DnsSettings(500);
            settings.replace(settings.find(kName), kName.size(), longName);
            const auto run = RunInFolder(ListOf(entries), settings, net::CreateRequestClient);
            const auto& lines = run.view.lines;
            if (lines.size() < 3)
                return "got " + std::to_string(lines.size()) + " lines";
            std::string failures;
            failures += CheckTimed(lines[1], entries[0], 3, "");
            failures +=
                CheckTimed(lines[2], entries[1], 3, ", leitet nicht existierende Namen um.");
            return failures;
        }),
        60s);
}

INSTANTIATE_TEST_SUITE_P(Sockets, DnsRunOnTheNetwork,
                         ::testing::Values(SocketKind::Raw, SocketKind::Ping),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
