// The whole test run with many echoes in flight, against scripted hosts of a
// private test network: list order, overlap, strict matching and pacing
// behind a slow uplink, on both socket paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ChildProcess.h"
#include "Measurement.h"
#include "RunInFolder.h"
#include "TestNetwork.h"
#include "icmp/IcmpEchoClient.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// Each test scripts hosts in a private network, runs a list of entries against them, and compares
// the transcript with the scripted delays. Where the transcript can't show when or how often an
// echo went out, the test asks the responder for its arrivals. The bodies run in a child process
// and report by string: failures are collected so that one run shows them together, and an empty
// string means there were none. PrepareNetwork has to succeed before the responder is used.
const std::string kNoAnswer = ": Host antwortet nicht oder zu langsam. (";

// The no-answer lines quote this timeout, so a test that expects such a line must repeat the
// number it passes here.
std::string Settings(int timeoutMs) {
    return "[ICMP]\r\nTimeout=" + std::to_string(timeoutMs) + "\r\n";
}

// Neither number is checked, so both must fit an octet. The tests that use this helper take a
// block each, which keeps their addresses apart.
std::string Host(int block, int n) {
    return "198.18." + std::to_string(block) + "." + std::to_string(n);
}

// The fixture holds no state. Its parameter reaches the code through PrepareNetwork alone, which
// gets the socket kind before anything is sent.
class OverlappedRun : public ::testing::TestWithParam<SocketKind> {};

TEST_P(OverlappedRun, AnswersOutOfOrderAreShownInListOrder) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // The answers come back in the order 4, 2, 3, 5, 1, so a transcript written by arrival
            // would differ from the list. The two shortest delays, 5 and 10, belong to hosts 4 and
            // 2, which is why DNS1 and DNS2 below are those two.
            const int delays[] = {90, 10, 45, 5, 60};
            std::vector<std::string> entries;
            for (int i = 0; i < 5; ++i) {
                entries.push_back(Host(1, i + 1));
                net.responder->script(entries.back(), HostBehaviour::Answer(delays[i] * 1ms));
            }
            const auto run = RunInFolder(ListOf(entries), Settings(1000), net::CreateRequestClient);
            std::string failures;
            for (int i = 0; i < 5; ++i)
                failures += CheckTime(run.view, 1 + i, entries[i], delays[i]);
            if (run.view.lines.at(7) != "Auswertung:" ||
                run.view.lines.at(8) != "DNS1: 198.18.1.4" ||
                run.view.lines.at(9) != "DNS2: 198.18.1.2") {
                failures += "proposal: " + run.view.lines.at(8) + " / " + run.view.lines.at(9);
            }
            // The later entries were asked while the first one was still open.
            const auto arrivals = net.responder->arrivals();
            // The first host answers 90 ms after its echo arrives. A client that waited for that
            // answer could not get the second echo out any sooner, so an arrival within those 90
            // ms proves the overlap.
            const auto first = FirstArrival(arrivals, entries[0]);
            const auto second = FirstArrival(arrivals, entries[1]);
            if (!first || !second || second->at > first->at + 90ms)
                failures += "the second echo waited for the first; ";
            return failures;
        }),
        30s);
}

TEST_P(OverlappedRun, SilentHeadDoesNotHoldBackTheEntriesAfterIt) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // The silent host has to be the head of the list: only there do all the other entries
            // depend on the client sending past an open one.
            std::vector<std::string> entries = {Host(2, 1)};
            net.responder->script(Host(2, 1), HostBehaviour::Silent());
            for (int i = 2; i <= 9; ++i) {
                entries.push_back(Host(2, i));
                net.responder->script(entries.back(), HostBehaviour::Answer(10ms));
            }
            const auto run = RunInFolder(ListOf(entries), Settings(1000), net::CreateRequestClient);
            std::string failures;
            // The silent entry still keeps its place as the first result, although the eight
            // behind it are answered long before its timeout.
            if (run.view.lines.at(1) != Host(2, 1) + kNoAnswer + "1000ms = Timeout).")
                failures += "[" + run.view.lines.at(1) + "]; ";
            for (std::size_t i = 1; i < entries.size(); ++i)
                failures += CheckTime(run.view, 1 + i, entries[i], 10);
            // Judged by when the requests reached their hosts, not by a clock
            // in the test: every later request was there before the silent
            // entry's timeout ran out.
            const auto arrivals = net.responder->arrivals();
            // The silent host's own arrival is the zero point for the loop below, so without it
            // there is nothing to compare. A client that took one entry at a time would reach the
            // second host 1000 ms after it or later.
            const auto silent = FirstArrival(arrivals, Host(2, 1));
            if (!silent)
                return failures + "the silent host got no request";
            for (std::size_t i = 1; i < entries.size(); ++i) {
                const auto arrival = FirstArrival(arrivals, entries[i]);
                if (!arrival || arrival->at >= silent->at + 1000ms)
                    failures += entries[i] + " was held back; ";
            }
            return failures;
        }),
        30s);
}

TEST_P(OverlappedRun, DuplicatesErrorsAndDecoysWithManyEchoesInFlight) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            const std::string fastest = Host(3, 1);
            const std::string twice = Host(3, 2);
            const std::string refused = Host(3, 3);
            net.responder->script(fastest, HostBehaviour::Answer(2ms, true));
            net.responder->script(twice, HostBehaviour::Answer(40ms, true));
            net.responder->script(refused, HostBehaviour::Unreachable());
            std::vector<std::string> entries = {fastest, twice, refused, twice};
            // Runs parallel to entries, so every entry added below needs its delay too. A -1 marks
            // the entry that must end without an answer.
            std::vector<int> delays = {2, 40, -1, 40};
            for (int i = 10; i < 70; ++i) {
                entries.push_back(Host(3, i));
                // Gives 5 to 35 ms in an order that jumps: host 13 gets 5 + 91 % 31 = 34 ms and
                // host 14 gets 5 + 98 % 31 = 10 ms. Replies therefore overtake each other while
                // many echoes are open.
                delays.push_back(5 + (i * 7) % 31);
                net.responder->script(entries.back(),
                                      HostBehaviour::Answer(delays.back() * 1ms, true));
            }
            entries.push_back(twice);
            delays.push_back(40);
            const auto run = RunInFolder(ListOf(entries), Settings(1000), net::CreateRequestClient);
            std::string failures;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (delays[i] < 0) {
                    // An unreachable host is reported with the same words as a silent one, and
                    // with the configured timeout rather than the time until the error came.
                    if (run.view.lines.at(1 + i) != refused + kNoAnswer + "1000ms = Timeout).")
                        failures += "[" + run.view.lines.at(1 + i) + "]; ";
                    continue;
                }
                failures += CheckTime(run.view, 1 + i, entries[i], delays[i]);
            }
            const auto arrivals = net.responder->arrivals();
            // The address stands in the list three times: second, fourth and last. Fewer than
            // three echoes would mean that entries shared an answer, more that one was asked
            // again.
            const auto toTwice = std::count_if(arrivals.begin(), arrivals.end(),
                                               [&](const auto& a) { return a.address == twice; });
            if (toTwice != 3)
                failures += "the duplicate entry got " + std::to_string(toTwice) + " echoes; ";
            return failures;
        }),
        60s);
}

TEST_P(OverlappedRun, SlowUplinkSlowsTheRunInsteadOfQueueing) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            net.responder->setUplink(500);
            // A 1024-byte ICMP message in its IPv4 packet.
            const auto transmission = net.responder->transmissionTime(1044);
            // Turns microseconds into whole milliseconds. The fraction is dropped, so the expected
            // time is never set above the real transmission.
            const int carryMs = static_cast<int>(transmission.count() / 1000);
            std::vector<std::string> entries;
            std::vector<int> delays;
            for (int i = 1; i <= 36; ++i) {
                entries.push_back(Host(4, i));
                // Spreads the delays from 5 to 35 ms: host 6 gets 35 and host 7 gets 5. A time
                // that grew along the list would thus come from a queue and not from the script.
                delays.push_back(5 + (i % 7) * 5);
                net.responder->script(entries.back(), HostBehaviour::Answer(delays.back() * 1ms));
            }
            const auto run = RunInFolder(ListOf(entries), Settings(1000), net::CreateRequestClient);
            // A time carries one request's transmission. A queue ahead of the
            // requests would add more with every request sent into it; the
            // upper bound leaves room for a busy machine, the benchmark
            // measures the precision.
            std::string failures;
            // Each entry may carry its own transmission once. Were all 36 requests sent together,
            // the last would wait behind 35 others and its time would grow by as many
            // transmissions.
            for (std::size_t i = 0; i < entries.size(); ++i)
                failures += CheckTime(run.view, 1 + i, entries[i], delays[i] + carryMs);
            return failures;
        }),
        60s);
}

TEST_P(OverlappedRun, AReplyWaitingInTheSocketKeepsItsArrivalTime) {
    EXPECT_CHILD_PASSES(([] {
                            TestNetworkSetUp net;
                            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                                return reason;
                            net.responder->script(Host(5, 1), HostBehaviour::Answer(10ms));
                            // The client is driven directly here, because the test must decide
                            // itself when the socket is looked at.
                            auto client = net::CreateIcmpEchoClient();
                            client->setReceiveTimeout(1000);
                            client->queue(Host(5, 1));
                            // The first look sends the echo; the reply then waits unread while
                            // the program is busy elsewhere, as when the window paints.
                            if (client->nextReply(0ms))
                                return std::string("answered before the host's delay");
                            // The reply is due after about 10 ms and then lies unread for some 110
                            // ms. A time taken at the moment of reading would be around 120 ms,
                            // far over the limit of 30 below. The timeout of 1000 ms is long
                            // enough that the entry is still open.
                            std::this_thread::sleep_for(120ms);
                            // With no time to wait, this call can only return a reply that has
                            // already come in.
                            const auto reply = client->nextReply(0ms);
                            if (!reply || reply->kind != net::ReplyKind::Replied)
                                return std::string("no reply");
                            if (reply->msRoundTrip < 10 || reply->msRoundTrip > 30)
                                return "time " + std::to_string(reply->msRoundTrip) +
                                       "ms, not the arrival's";
                            return std::string();
                        }),
                        30s);
}

TEST_P(OverlappedRun, MixedIPv4AndIPv6ListGivesTheExactTranscript) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            net.responder->script("198.18.6.1", HostBehaviour::Answer(20ms));
            net.responder->script("2001:db8::10", HostBehaviour::Answer(8ms, true));
            net.responder->script("2001:db8::11", HostBehaviour::Silent());
            net.responder->script("2001:db8::12", HostBehaviour::Unreachable());
            net.responder->script("198.18.6.2", HostBehaviour::Answer(30ms));
            const auto run = RunInFolder(
                "198.18.6.1\r\n2001:db8::10\r\n2001:db8::11\r\n[2001:db8::1]\r\n"
                "2001:db8::12\r\n2001:DB8::10\r\n198.18.6.2\r\n",
                "[ICMP]\r\nTimeout=150\r\n\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n",
                net::CreateRequestClient);
            const RecordingView& view = run.view;
            std::string failures;
            failures += CheckTime(view, 1, "198.18.6.1", 20);
            failures += CheckTime(view, 2, "2001:db8::10", 8);
            failures += CheckTime(view, 6, "2001:DB8::10", 8);
            failures += CheckTime(view, 7, "198.18.6.2", 30);
            const Lines expected = {
                "2001:db8::11: Host antwortet nicht oder zu langsam. (150ms = Timeout).",
                "Fehlerhafter Eintrag: [2001:db8::1]",
                "2001:db8::12: Host antwortet nicht oder zu langsam. (150ms = Timeout).",
            };
            if (Lines(view.lines.begin() + 3, view.lines.begin() + 6) != expected)
                failures +=
                    "[" + view.lines.at(3) + "|" + view.lines.at(4) + "|" + view.lines.at(5) + "] ";
            // Both spellings of 2001:db8::10 answer after 8 ms; when the second
            // comes in a millisecond faster, it takes over, as the ranking rule
            // says. Either way they are one server: DNS2 is the next one.
            const Lines keptFirst = {"", "Auswertung:", "DNS1: 2001:db8::10", "DNS2: 198.18.6.1"};
            const Lines tookOver = {"", "Auswertung:", "DNS1: 2001:DB8::10", "DNS2: 198.18.6.1"};
            // Reaches to the end of the transcript, so a line too many after DNS2 fails as well.
            const Lines proposal(view.lines.begin() + 8, view.lines.end());
            if (proposal != keptFirst && proposal != tookOver)
                failures += "proposal: " + view.lines.at(10) + " / " + view.lines.at(11) + "; ";
            // The substr(6) cuts off "DNS1: " and leaves the spelling that won, so the panel must
            // agree with the proposal whichever it was.
            if (view.panels[0].rfind("DNS1: " + proposal.at(2).substr(6) + "@", 0) != 0)
                failures += "panel " + view.panels[0] + "; ";
            // The cleaned list keeps the servers that answered, in list order and once per
            // address. It has the first spelling even when the second one wins the proposal.
            if (run.checkedList != "198.18.6.1\r\n2001:db8::10\r\n198.18.6.2\r\n")
                failures += "checked list: " + run.checkedList;
            return failures;
        }),
        30s);
}

TEST_P(OverlappedRun, AnIPv4MappedEntryIsEchoedOverIcmpv4UnderItsOwnText) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            net.responder->script("198.18.6.7", HostBehaviour::Answer(15ms));
            // Both entries are the same address: c612:607 is C6 12 06 07, which is 198.18.6.7.
            // Only the IPv4 form is scripted.
            const auto run = RunInFolder("::ffff:198.18.6.7\r\n::FFFF:c612:607\r\n", Settings(1000),
                                         net::CreateRequestClient);
            std::string failures;
            failures += CheckTime(run.view, 1, "::ffff:198.18.6.7", 15);
            failures += CheckTime(run.view, 2, "::FFFF:c612:607", 15);
            // Both have one host's time; a busy machine may
            // measure the second a millisecond faster.
            const std::string& dns1 = run.view.lines.at(5);
            // Two results put the blank line on 3, the heading on 4 and DNS1 on 5.
            if (dns1 != "DNS1: ::ffff:198.18.6.7" && dns1 != "DNS1: ::FFFF:c612:607")
                failures += "proposal: " + dns1;
            return failures;
        }),
        30s);
}

TEST(NoIPv6Route, IPv6EntriesEndAtOnce) {
    EXPECT_CHILD_PASSES(
        ([] {
            // A namespace with loopback alone: nothing routes to 2001:db8::/32.
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            // Asked after entering the namespace, since the run opens its sockets there.
            if (!CanOpenIcmpSocket())
                return std::string("skip: no rights for ICMP sockets");
            const auto start = std::chrono::steady_clock::now();
            const auto run = RunInFolder("2001:db8::1\r\n2001:db8::2\r\n",
                                         "[ICMP]\r\nTimeout=5000\r\n", net::CreateRequestClient);
            const auto took = std::chrono::steady_clock::now() - start;
            std::string failures;
            for (const char* entry : {"2001:db8::1", "2001:db8::2"}) {
                const std::string line =
                    std::string(entry) +
                    ": Host antwortet nicht oder zu langsam. (5000ms = Timeout).";
                // The line names the full 5000 ms although the entry ended at once, so only the
                // clock below can tell the two apart.
                if (std::find(run.view.lines.begin(), run.view.lines.end(), line) ==
                    run.view.lines.end())
                    failures += std::string("no no-answer line for ") + entry + "; ";
            }
            // Far below one timeout, let alone two.
            if (took > 3s)
                failures += "waited for the timeout; ";
            return failures;
        }),
        30s);
}

// Runs each test of the fixture once per socket kind. NoIPv6Route is a plain test without the
// parameter and runs once.
INSTANTIATE_TEST_SUITE_P(Sockets, OverlappedRun,
                         ::testing::Values(SocketKind::Raw, SocketKind::Ping),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
