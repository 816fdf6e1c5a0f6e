// The ICMP echo client against the real network stack: loopback in this
// namespace, and private network namespaces made by the test.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "Capabilities.h"
#include "ChildProcess.h"
#include "Measurement.h"
#include "RunInFolder.h"
#include "ScriptedEcho.h"
#include "TestRun.h"
#include "icmp/IcmpEchoClient.h"
#include "icmp/IcmpSocket.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Gives back a text instead of asserting, so a test body can add up its checks with += and return
// them all. The empty string stands for a pass, and each failure text ends in "; " to keep joined
// ones apart.
std::string Expect(bool condition, const std::string& failure) {
    return condition ? "" : failure;
}

TEST(EchoClientTest, LoopbackAnswers) {
    if (!CanOpenIcmpSocket())
        GTEST_SKIP() << "no rights for ICMP sockets";
    auto client = net::CreateIcmpEchoClient();
    client->setReceiveTimeout(1000);
    for (const char* host : {"127.0.0.1", "127.0.0.77", "127.1"}) {
        const auto reply = client->ask(host);
        EXPECT_EQ(reply.kind, net::ReplyKind::Replied) << host;
        EXPECT_LT(reply.msRoundTrip, 100u) << host;
    }
}

TEST(EchoClientTest, TextsThatAreNoNumericAddressRaise) {
    auto client = net::CreateIcmpEchoClient();
    client->setReceiveTimeout(10);
    // Each breaks the numeric form differently: 300 exceeds 255, and "localhost" would resolve but
    // is a name.
    for (const char* host : {"300.1.1.1", "$A.1.1.1", "-1.2.3.4", "localhost", "1. 2.3.4", ""}) {
        EXPECT_THROW(client->ask(host), net::RequestError) << host;
    }
}

TEST(EchoClientTest, SilentHostTimesOutAfterTheReceiveTimeout) {
    // The child process keeps the private network, and the dropped rights in later tests, away
    // from the tests that follow. The parentheses around the lambda stop the macro from splitting
    // it at the commas inside its braces.
    EXPECT_CHILD_PASSES(
        ([] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            // Written only after entering the private network, because this setting belongs to a
            // network namespace and would otherwise silence the machine's own.
            if (!WriteSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
                return std::string("skip: sysctl");
            auto client = net::CreateIcmpEchoClient();
            std::string failures;
            for (const int timeout : {0, 150}) {
                client->setReceiveTimeout(timeout);
                const auto start = std::chrono::steady_clock::now();
                const auto reply = client->ask("127.0.0.1");
                const auto waited = std::chrono::steady_clock::now() - start;
                failures += Expect(reply.kind == net::ReplyKind::TimedOut, "answered; ");
                failures +=
                    Expect(waited >= std::chrono::milliseconds(timeout), "returned early; ");
                // For 150 the wait must lie from 150 up to, but not including, 250 ms; for 0 it
                // must stay below 100 ms.
                failures += Expect(waited < std::chrono::milliseconds(timeout) + 100ms,
                                   "waited too long; ");
            }
            return failures;
        }),
        10s);
}

TEST(EchoClientTest, PingSocketAnswersWithoutRawRights) {
    EXPECT_CHILD_PASSES(
        ([] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            // Covers group ids from 0 up, so the kernel grants this process an ICMP datagram
            // socket without CAP_NET_RAW.
            if (!WriteSysctl("/proc/sys/net/ipv4/ping_group_range", "0 2147483647")) {
                return std::string("skip: cannot allow ping sockets");
            }
            DropCapabilitiesForGood({CAP_NET_RAW});
            auto client = net::CreateIcmpEchoClient();
            client->setReceiveTimeout(1000);
            std::string failures;
            for (int i = 0; i < 3; ++i) {
                const auto reply = client->ask("127.0.0.1");
                failures += Expect(reply.kind == net::ReplyKind::Replied, "no reply; ");
            }
            // Turned on only after the three replies, which it would have suppressed. The same
            // client must now report silence.
            WriteSysctl("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
            client->setReceiveTimeout(50);
            failures += Expect(client->ask("127.0.0.1").kind == net::ReplyKind::TimedOut,
                               "silent host answered; ");
            return failures;
        }),
        10s);
}

// A right that is permitted but not effective, as the package's file
// capability gives it: raised to open the raw socket, and lowered again.
TEST(EchoClientTest, APermittedRawRightServesTheRawSocketAlone) {
    EXPECT_CHILD_PASSES(
        ([] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            // A lower bound above the upper one makes the range empty: no group may open a ping
            // socket, which leaves the raw socket as the only way.
            if (!WriteSysctl("/proc/sys/net/ipv4/ping_group_range", "1 0"))
                return std::string("skip: sysctl");
            WithoutCapabilities notEffective({CAP_NET_RAW});
            // With the right still effective, the socket would open without being raised and the
            // checks below would prove nothing.
            if (HasEffectiveCapability(CAP_NET_RAW))
                return std::string("skip: cannot lower CAP_NET_RAW");
            std::string failures;
            for (const int family : {AF_INET, AF_INET6}) {
                net::IcmpSocket socket(family);
                failures += Expect(socket.isOpen() && socket.isRaw(), "no raw socket; ");
                // Checked while the socket is still open: the kernel asks for the right when a raw
                // socket is created, so lowering it afterwards does not hurt the socket.
                failures += Expect(!HasEffectiveCapability(CAP_NET_RAW), "right left raised; ");
            }
            return failures;
        }),
        10s);
}

// Neither a ping socket nor a raw socket: the client cannot echo, and a run
// says so instead of reporting every server silent.
TEST(EchoClientTest, WithoutAnyRightsTheRunTestsNothingAndSaysWhy) {
    EXPECT_CHILD_PASSES(
        ([] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            if (!WriteSysctl("/proc/sys/net/ipv4/ping_group_range", "1 0"))
                return std::string("skip: sysctl");
            // Lowering the right would not do here, since a permitted one can be raised again, as
            // the test above shows.
            DropCapabilitiesForGood({CAP_NET_RAW});
            std::string failures;
            auto client = net::CreateIcmpEchoClient();
            try {
                client->ask("127.0.0.1");
                failures += "echo without rights did not raise; ";
            } catch (const net::RequestError&) {
            }
            failures += Expect(!client->cannotSend(AF_INET).empty(), "no reason given; ");

            try {
                const auto run = RunInFolder("127.0.0.1\r\n127.0.0.2\r\n",
                                             "[ICMP]\r\nTimeout=100\r\n", net::CreateRequestClient);
                failures += "the run tested without rights; ";
            } catch (const nameserver::EchoRightsMissing& error) {
                // This is the system's text for EACCES, which Linux returns for a refused ping
                // socket. A refused raw socket gives EPERM, "Operation not permitted", so the
                // message must carry the ping socket's error.
                failures +=
                    Expect(std::string(error.what()).find("Permission denied") != std::string::npos,
                           "the cause is missing; ");
            }
            return failures;
        }),
        10s);
}

TEST(EchoClientTest, RealRunOverLoopbackProposesTwoServers) {
    if (!CanOpenIcmpSocket())
        GTEST_SKIP() << "no rights for ICMP sockets";
    const auto run =
        RunInFolder("127.0.0.1\r\n# comment\r\n127.0.0.2\r\nkein.eintrag\r\n",
                    "[ICMP]\r\nTimeout=500\r\n\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n",
                    net::CreateRequestClient);
    const RecordingView& view = run.view;
    ASSERT_EQ(view.lines.size(), 8u);
    EXPECT_EQ(view.lines[1].rfind("127.0.0.1: ", 0), 0u) << view.lines[1];
    EXPECT_EQ(view.lines[3], "Fehlerhafter Eintrag: kein.eintrag");
    EXPECT_EQ(view.lines[5], "Auswertung:");
    // Only the servers that answered are kept; the comment and the faulty entry are gone.
    EXPECT_EQ(run.checkedList, "127.0.0.1\r\n127.0.0.2\r\n");
}

}  // namespace
