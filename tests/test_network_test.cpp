// The real echo client and the whole test run against scripted hosts in a
// private test network (TUN device in a network namespace of a child process).

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "ChildProcess.h"
#include "Measurement.h"
#include "RunInFolder.h"
#include "ScriptedEcho.h"
#include "TestNetwork.h"
#include "base/RealClock.h"
#include "icmp/IcmpEchoClient.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// A reported time in whole milliseconds for a host that answers after
// `delayMs`: never below it, and on a busy machine allowed well above it.
bool TimeFits(int reported, int delayMs) {
    // For a host scripted at 30 ms, 30 to 130 pass while 29 and 131 fail.
    return reported >= delayMs && reported <= delayMs + 100;
}

// The parameter picks the kind of ICMP socket. Each body reads it with GetParam inside the child
// and hands it to PrepareNetwork before any host is scripted.
class TestNetwork : public ::testing::TestWithParam<SocketKind> {};

// The body runs in a child process because the responder must be started inside a private network
// namespace. It gathers complaints in one string, which stays empty when all checks held and is
// the lambda's result.
TEST_P(TestNetwork, EchoTimesFollowTheHostsDelays) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            // A reason why the network could not be prepared is returned as it is, before
            // net.responder is used.
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            auto& responder = net.responder;
            responder->script("198.18.1.1", HostBehaviour::Answer(30ms));
            responder->script("198.18.1.2", HostBehaviour::Answer(20ms));
            responder->script("198.18.1.3", HostBehaviour::Answer(25ms));
            const auto run = RunInFolder("198.18.1.1\r\n198.18.1.2\r\n198.18.1.3\r\n",
                                         "[ICMP]\r\nTimeout=500\r\n", net::CreateRequestClient);
            const RecordingView& view = run.view;
            std::string failures;
            const int times[] = {30, 20, 25};
            for (int i = 0; i < 3; ++i) {
                const std::string entry = "198.18.1." + std::to_string(i + 1);
                const int t = TimeOf(view.lines.at(1 + i), entry);
                if (!TimeFits(t, times[i]))
                    failures += view.lines.at(1 + i) + "; ";
            }
            // The three entries are followed by an empty line and "Auswertung:", so the proposal
            // stands at 6 and 7. The 20 ms host must come first and the 25 ms host second,
            // although the list starts with the slowest one.
            if (view.lines.at(6) != "DNS1: 198.18.1.2" || view.lines.at(7) != "DNS2: 198.18.1.3") {
                failures += "proposal " + view.lines.at(6) + " / " + view.lines.at(7);
            }
            return failures;
        }),
        20s);
}

TEST_P(TestNetwork, SilenceErrorsAndDecoysAreNoAnswer) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            auto& responder = net.responder;
            responder->script("198.18.2.1", HostBehaviour::Silent());
            responder->script("198.18.2.2", HostBehaviour::Unreachable());
            responder->script("198.18.2.3", HostBehaviour::Answer(40ms, true));
            auto client = net::CreateIcmpEchoClient();
            // All requests below share this limit of 150 ms, and the checks on elapsed time are
            // chosen around it.
            client->setReceiveTimeout(150);
            std::string failures;
            // Measures the whole call from outside with the steady clock, since a reply that timed
            // out or failed has no round trip to compare.
            const auto timed = [&](const char* host) {
                const auto start = std::chrono::steady_clock::now();
                const auto reply = client->ask(host);
                return std::make_pair(reply, std::chrono::steady_clock::now() - start);
            };
            const auto [silent, silentTook] = timed("198.18.2.1");
            if (silent.kind != net::ReplyKind::TimedOut)
                failures += "silent host answered; ";
            // The client must wait out its full 150 ms, neither giving up early nor running on;
            // 100 ms above that are allowed for a busy machine.
            if (silentTook < 150ms || silentTook > 250ms)
                failures += "silent wait off; ";
            const auto [error, errorTook] = timed("198.18.2.2");
            if (error.kind != net::ReplyKind::Unreachable)
                failures += "no unreachable error; ";
            // The scripted error has no delay. A limit of 50 ms lies well below the 150 ms
            // timeout, so a client that noticed the error but still waited to the end would fail
            // here.
            if (errorTook > 50ms)
                failures += "error not taken at once; ";
            // Three requests in a row on one client, so that the later ones follow the decoys and
            // the reply of an earlier one.
            for (int i = 0; i < 3; ++i) {
                const auto [decoyed, took] = timed("198.18.2.3");
                if (decoyed.kind != net::ReplyKind::Replied)
                    failures += "decoyed host: no reply; ";
                // The decoys arrive at half the delay, about 20 ms. A client that took one for the
                // answer would report less than 40 and fail the lower bound.
                if (!TimeFits(static_cast<int>(decoyed.msRoundTrip), 40)) {
                    failures += "time off: " + std::to_string(decoyed.msRoundTrip) + "ms; ";
                }
            }
            return failures;
        }),
        20s);
}

// Covers one entry of each sort in a single list: answering, silent, unreachable, faulty, blank,
// comment and repeated. The unreachable host must read just like the silent one, and the blank and
// comment lines must leave no trace.
TEST_P(TestNetwork, MixedListGivesTheExactTranscriptAndCheckedList) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            auto& responder = net.responder;
            responder->script("198.18.3.1", HostBehaviour::Answer(15ms));
            responder->script("198.18.3.2", HostBehaviour::Silent());
            responder->script("198.18.3.3", HostBehaviour::Unreachable());
            responder->script("198.18.3.4", HostBehaviour::Answer(5ms, true));
            const auto run = RunInFolder(
                "; Testnetz\r\n198.18.3.1\r\n198.18.3.2\r\nkaputt\r\n\r\n198.18.3.3\r\n"
                "# Ende\r\n198.18.3.4\r\n198.18.3.1\r\n",
                "[ICMP]\r\nTimeout=100\r\n\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n",
                net::CreateRequestClient);
            const RecordingView& view = run.view;
            std::vector<std::string> shown = view.lines;
            for (auto& line : shown)
                line = std::regex_replace(line, std::regex(R"(: \d+ms$)"), ": Tms");
            const Lines expected = {
                "Teste DNS-Server auf Reaktionszeit.",
                "198.18.3.1: Tms",
                "198.18.3.2: Host antwortet nicht oder zu langsam. (100ms = Timeout).",
                "Fehlerhafter Eintrag: kaputt",
                "198.18.3.3: Host antwortet nicht oder zu langsam. (100ms = Timeout).",
                "198.18.3.4: Tms",
                "198.18.3.1: Tms",
                "",
                "Auswertung:",
                "DNS1: 198.18.3.4",
                "DNS2: 198.18.3.1"};
            std::string failures;
            if (shown != expected) {
                failures += "transcript:";
                // Prints the lines as they were, with their times, not the copies made for the
                // comparison.
                for (const auto& line : view.lines)
                    failures += " [" + line + "]";
            }
            // The checked list keeps the order of the server list, not of speed: the 15 ms host
            // stands before the 5 ms one, and once although it is listed twice.
            if (run.checkedList != "198.18.3.1\r\n198.18.3.4\r\n") {
                failures += " checked list: " + run.checkedList;
            }
            return failures;
        }),
        20s);
}

// The wall clock stepped back or forward while a request was on its way,
// as NTP or the user may step it: the kernel's stamp and the send time then
// lie on two different clocks. The time shown is the true one, not 0 ms
// (back) or a timeout (forward).
TEST_P(TestNetwork, AWallClockStepDuringARequestChangesNoTime) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // 200 ms leave the request still on its way when the clock is put right after 50 ms.
            net.responder->script("198.18.3.1", HostBehaviour::Answer(200ms));
            auto client = net::CreateIcmpEchoClient();
            client->setReceiveTimeout(1000);
            std::string failures;
            // The steps are nanoseconds, one second each way. Taken from the wall clock alone, a
            // 200 ms round trip would come out as -800 ms after the step back, and after the step
            // forward as 1200 ms, beyond the timeout of 1000 ms.
            for (const std::int64_t step : {-1'000'000'000LL, 1'000'000'000LL}) {
                // The clock is `step` off when the request goes, and right
                // 50 ms later.
                net::WallClockShiftForTesting() = -step;
                std::thread stepper([] {
                    std::this_thread::sleep_for(50ms);
                    net::WallClockShiftForTesting() = 0;
                });
                const auto reply = client->ask("198.18.3.1");
                // Joined before the next turn sets a new shift, which a late write of 0 would
                // otherwise undo. A thread still joinable when destroyed would also end the
                // process.
                stepper.join();
                if (reply.kind != net::ReplyKind::Replied || reply.msRoundTrip < 200 ||
                    reply.msRoundTrip > 300)
                    failures += "a step of " + std::to_string(step / 1'000'000) + " ms gave " +
                                (reply.kind == net::ReplyKind::Replied
                                     ? std::to_string(reply.msRoundTrip) + " ms"
                                     : std::string("no reply")) +
                                "; ";
            }
            // Without a step the kernel's stamp gives the time as ever.
            const auto plain = client->ask("198.18.3.1");
            if (plain.kind != net::ReplyKind::Replied || plain.msRoundTrip < 200 ||
                plain.msRoundTrip > 300)
                failures += "no step: " + std::to_string(plain.msRoundTrip) + " ms; ";
            return failures;
        }),
        30s);
}

// Runs each test above once per socket kind and puts the kind's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Sockets, TestNetwork, ::testing::Values(SocketKind::Raw, SocketKind::Ping),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
