// Several rounds on the test network, with real sockets on both socket paths
// and both families: a lossy host is no candidate, a single late reply does
// not move a host down, and a host's own requests go at least 100 ms apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "ChildProcess.h"
#include "Measurement.h"
#include "RunInFolder.h"
#include "TestNetwork.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

std::string Settings(int rounds, int timeoutMs = 1000) {
    return "[ICMP]\r\nTimeout=" + std::to_string(timeoutMs) +
           "\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n[Messung]\r\nDurchgaenge=" +
           std::to_string(rounds) + "\r\n";
}

// Whether `line` is `entry`'s line with a median of at least `low` ms, and
// on a busy machine no more than 300 ms beyond.
std::string CheckMedian(const std::string& line, const std::string& entry, int low) {
    const int ms = TimeOf(line, entry);
    if (ms < low || ms > low + 300)
        return "\"" + line + "\": median not " + std::to_string(low) + "ms; ";
    return {};
}

// Each of `hosts`' requests as they were sent, spread over at least
// `rounds` moments 100 ms apart, by the kernel's send stamps. The pacer's
// probe pairs to the fastest host so far come on top of a host's own
// requests, back to back; they measure the link, not the host, so they are
// not counted apart.
std::string CheckSpacing(PacketTap& tap, const std::vector<std::string>& hosts, int rounds) {
    std::map<std::string, std::vector<std::chrono::nanoseconds>> byHost;
    for (const auto& request : tap.take())
        byHost[request.destination].push_back(request.sentAt);
    std::string failures;
    for (const std::string& host : hosts) {
        const auto& times = byHost[host];
        int moments = 0;
        std::chrono::nanoseconds momentStart{};
        for (const auto at : times) {
            if (moments == 0 || at - momentStart >= 100ms) {
                ++moments;
                momentStart = at;
            }
        }
        if (moments < rounds)
            failures += host + ": " + std::to_string(times.size()) + " requests at only " +
                        std::to_string(moments) + " moments 100 ms apart; ";
    }
    return failures;
}

class RoundsOnTheNetwork : public ::testing::TestWithParam<SocketKind> {};

TEST_P(RoundsOnTheNetwork, AHostThatAnswersEveryOtherRequestIsUnreliable) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // The lossy hosts are not the fastest, so that no probe pair
            // of the pacer's goes to them and shifts their every other.
            const std::vector<std::string> entries = {"198.18.20.1", "2001:db8:20::2",
                                                      "198.18.20.3", "2001:db8:20::4"};
            net.responder->script(entries[0], HostBehaviour::Answer(5ms));
            net.responder->script(entries[1], HostBehaviour::AnswerEveryOther(40ms));
            net.responder->script(entries[2], HostBehaviour::AnswerEveryOther(40ms));
            net.responder->script(entries[3], HostBehaviour::Answer(12ms));
            const auto run = RunInFolder(ListOf(entries), Settings(4), net::CreateRequestClient);
            const auto& lines = run.view.lines;
            std::string failures;
            if (lines.size() != 10)
                return "got " + std::to_string(lines.size()) + " lines";
            for (int i : {1, 2}) {
                const std::string& line = lines[1 + i];
                failures += CheckMedian(line, entries[i], 40);
                if (line.find(", aber 2 von 4 ohne Antwort.") == std::string::npos)
                    failures += "\"" + line + "\" is no unreliable line; ";
            }
            for (int i : {0, 3}) {
                const std::string& line = lines[1 + i];
                failures += CheckMedian(line, entries[i], i == 0 ? 5 : 12);
                if (line.find(", 0 von 4 ohne Antwort)") == std::string::npos)
                    failures += "\"" + line + "\" lost requests; ";
            }
            if (lines[7] != "DNS1: " + entries[0] || lines[8] != "DNS2: " + entries[3])
                failures += "proposal " + lines[7] + " / " + lines[8] + "; ";
            if (lines[9].rfind("Sicherheit: DNS1 ist ", 0) != 0)
                failures += "statement \"" + lines[9] + "\"; ";
            if (run.checkedList != entries[0] + "\r\n" + entries[3] + "\r\n")
                failures += "checked list \"" + run.checkedList + "\"; ";
            return failures + CheckSpacing(*net.tap, entries, 4);
        }),
        60s);
}

TEST_P(RoundsOnTheNetwork, ASingleLateReplyDoesNotMoveAHostDown) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // The first host is the fastest, but its first reply is 600 ms
            // late: with one round it would come last. The times lie far
            // apart, so that a busy machine cannot swap them.
            const std::vector<std::string> entries = {"2001:db8:21::1", "198.18.21.2",
                                                      "198.18.21.3"};
            net.responder->script(entries[0], HostBehaviour::AnswerFirstLate(3ms, 600ms));
            net.responder->script(entries[1], HostBehaviour::Answer(150ms));
            net.responder->script(entries[2], HostBehaviour::Answer(200ms));
            const auto run =
                RunInFolder(ListOf(entries), Settings(3, 2000), net::CreateRequestClient);
            const auto& lines = run.view.lines;
            if (lines.size() != 9)
                return "got " + std::to_string(lines.size()) + " lines";
            std::string failures;
            for (int i = 0; i < 3; ++i) {
                failures += CheckMedian(lines[1 + i], entries[i], i == 0 ? 3 : i == 1 ? 150 : 200);
                if (lines[1 + i].find(", 0 von 3 ohne Antwort)") == std::string::npos)
                    failures += "\"" + lines[1 + i] + "\" lost requests; ";
            }
            // Its line shows the late reply as the highest time.
            const auto dash = lines[1].find('\x96');
            if (dash == std::string::npos || std::atoi(lines[1].c_str() + dash + 1) < 600)
                failures += "\"" + lines[1] + "\" does not show the late reply; ";
            // The median keeps it first, ahead of the next fastest.
            if (TimeOf(lines[1], entries[0]) >= 150)
                failures += "median " + lines[1] + "; ";
            if (lines[6] != "DNS1: " + entries[0] || lines[7] != "DNS2: " + entries[1])
                failures += "proposal " + lines[6] + " / " + lines[7] + "; ";
            if (lines[8].rfind("Sicherheit: DNS1 ist ", 0) != 0)
                failures += "statement \"" + lines[8] + "\"; ";
            failures += CheckSpacing(*net.tap, entries, 3);
            return failures;
        }),
        60s);
}

INSTANTIATE_TEST_SUITE_P(Sockets, RoundsOnTheNetwork,
                         ::testing::Values(SocketKind::Raw, SocketKind::Ping),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
