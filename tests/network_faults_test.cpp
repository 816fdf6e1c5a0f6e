// The echo engine on the networks users really have, in a private test
// network on both socket paths and both families: a route that closes in the
// middle of a run, ICMP errors that arrive late or are no verdict, a small
// queue on the link, and jitter.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ChildProcess.h"
#include "Measurement.h"
#include "RunInFolder.h"
#include "TempDir.h"
#include "TestNetwork.h"
#include "icmp/IcmpPacket.h"
#include "icmp/IcmpSocket.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kNoAnswer = ": Host antwortet nicht oder zu langsam. (";

std::string Settings(int timeoutMs) {
    return "[ICMP]\r\nTimeout=" + std::to_string(timeoutMs) + "\r\n";
}

// The n-th test host of `block` (n below 1000), every third one an IPv6 host.
std::string MixedHost(int block, int n) {
    if (n % 3 == 2) {
        char text[40];
        std::snprintf(text, sizeof text, "2001:db8:%d::%x", block, n);
        return text;
    }
    return "198.18." + std::to_string(block * 4 + n / 250) + "." + std::to_string(n % 250 + 1);
}

// `count` hosts of `block` (MixedHost), each scripted with `behaviour`.
std::vector<std::string> ScriptedHosts(TunResponder& responder, int block, int count,
                                       HostBehaviour behaviour) {
    std::vector<std::string> entries;
    for (int n = 1; n <= count; ++n) {
        entries.push_back(MixedHost(block, n));
        responder.script(entries.back(), behaviour);
    }
    return entries;
}

// The CPU time this process has used so far, all threads.
std::chrono::milliseconds CpuTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::chrono::milliseconds((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000);
}

void RunCommand(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

class NetworkFaults : public ::testing::TestWithParam<SocketKind> {};

TEST_P(NetworkFaults, ARouteThatClosesMidRunEndsEveryEntryWithoutSpinning) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // The fastest hosts, the ones the pacer probes, lose their route
            // while most of the list is still to be sent, as when a VPN goes
            // up or Wi-Fi roams.
            const std::string fast4 = "198.18.99.1";
            const std::string fast6 = "2001:db8:99::1";
            net.responder->script(fast4, HostBehaviour::Answer(500us));
            net.responder->script(fast6, HostBehaviour::Answer(500us));
            std::vector<std::string> entries = {fast4, fast6};
            for (int n = 10; n < 600; ++n) {
                entries.push_back(MixedHost(7, n));
                net.responder->script(entries.back(), HostBehaviour::Answer(20ms));
                if (n % 50 == 0) {
                    entries.push_back(fast4);
                    entries.push_back(fast6);
                }
            }
            entries.push_back(fast6);
            entries.push_back(fast4);
            std::thread routeChange([] {
                std::this_thread::sleep_for(300ms);
                RunCommand("ip route add prohibit 198.18.99.1/32");
                RunCommand("ip -6 route add prohibit 2001:db8:99::1/128");
            });
            const auto cpuBefore = CpuTime();
            const auto start = Clock::now();
            const auto run = RunInFolder(ListOf(entries), Settings(500), net::CreateRequestClient);
            const auto took = Clock::now() - start;
            const auto cpu = CpuTime() - cpuBefore;
            routeChange.join();

            std::string failures;
            if (run.view.lines.size() != entries.size() + 5)
                failures += "lines: " + std::to_string(run.view.lines.size()) + "; ";
            for (std::size_t i = 0; i < entries.size() && i + 1 < run.view.lines.size(); ++i) {
                const std::string& line = run.view.lines[i + 1];
                const bool closed = entries[i] == fast4 || entries[i] == fast6;
                if (line.rfind(entries[i] + ": ", 0) != 0)
                    failures += "[" + line + "] for " + entries[i] + "; ";
                else if (!closed && TimeOf(line, entries[i]) < 20)
                    failures += "[" + line + "]; ";
            }
            // The last requests went out long after the routes closed.
            for (const std::size_t fromEnd : {5, 6}) {
                const auto& line = run.view.lines.at(run.view.lines.size() - fromEnd);
                if (line.find(kNoAnswer) == std::string::npos)
                    failures += "a closed host answered: [" + line + "]; ";
            }
            // Waiting, not spinning: far less CPU than time.
            if (cpu > took / 2 + 300ms)
                failures += "CPU " + std::to_string(cpu.count()) + "ms; ";
            return failures;
        }),
        60s);
}

TEST_P(NetworkFaults, AnErrorLeftOnTheSocketIsNotChargedToTheNextServer) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // The error about the first host comes after its echo has timed
            // out; the IPv6 entries after it keep the IPv4 socket idle until
            // the last one's echo goes out.
            net.responder->script("198.18.8.1", HostBehaviour::Unreachable(150ms));
            net.responder->script("198.18.8.2", HostBehaviour::Answer(10ms));
            std::vector<std::string> entries = {"198.18.8.1"};
            for (int n = 1; n <= 20; ++n)
                entries.push_back("2001:db8:8::" + std::to_string(n));
            entries.push_back("198.18.8.2");
            const auto run = RunInFolder(ListOf(entries), Settings(100), net::CreateRequestClient);
            std::string failures;
            if (run.view.lines.at(1) != "198.18.8.1" + kNoAnswer + "100ms = Timeout).")
                failures += "[" + run.view.lines.at(1) + "]; ";
            failures += CheckTime(run.view, entries.size(), "198.18.8.2", 10, 300);
            // The IPv4 request went out after the error had come.
            const auto arrivals = net.responder->arrivals();
            const auto first = FirstArrival(arrivals, "198.18.8.1");
            const auto last = FirstArrival(arrivals, "198.18.8.2");
            if (!first || !last || last->at < first->at + 150ms)
                failures += "the second IPv4 echo did not wait for the error; ";
            return failures;
        }),
        30s);
}

// The kernel keeps an ICMP error pending on the socket and fails the next
// send with it: the socket says so, keeps the error for its request, and the
// same request goes out on the next try.
TEST_P(NetworkFaults, ASendThatMeetsAStaleErrorHandsItOverAndSendsOnRetry) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            std::string failures;
            for (const int family : {AF_INET, AF_INET6}) {
                const bool v6 = family == AF_INET6;
                const auto refusing = *net::IpAddress::Parse(v6 ? "2001:db8:8::a" : "198.18.8.10");
                const auto answering = *net::IpAddress::Parse(v6 ? "2001:db8:8::b" : "198.18.8.11");
                net.responder->script(v6 ? "2001:db8:8::a" : "198.18.8.10",
                                      HostBehaviour::Unreachable());
                net.responder->script(v6 ? "2001:db8:8::b" : "198.18.8.11",
                                      HostBehaviour::Answer(5ms));
                net::IcmpSocket socket(family);
                net::icmp::Request request;
                net::icmp::BuildRequest(request, {}, {0x4242, 1, 1}, v6);
                if (socket.send(request, refusing).outcome != net::SendOutcome::Sent)
                    return std::string("first send failed");
                std::this_thread::sleep_for(50ms);  // the error is back, unread
                net::icmp::BuildRequest(request, {}, {0x4242, 2, 2}, v6);
                const auto first = socket.send(request, answering);
                // The first error read, past the stamps of departures.
                const auto errorHandedOver = [&] {
                    std::array<std::uint8_t, 2048> buffer{};
                    net::IcmpSocket::Datagram datagram;
                    while (socket.read(buffer, datagram) == net::IcmpSocket::ReadResult::Got) {
                        if (datagram.origin != net::IcmpSocket::Datagram::Origin::Departure)
                            return datagram.isError && datagram.from == refusing;
                    }
                    return false;
                };
                // A raw socket's send never looks at the pending error. An
                // IPv6 ping socket takes its error queue before each send
                // (it confirms departures), so the send goes out and the
                // error waits for the next read. An IPv4 ping socket's send
                // fails with it.
                if (first.outcome == net::SendOutcome::Sent && GetParam() == SocketKind::Raw)
                    continue;
                if (first.outcome == net::SendOutcome::Sent && v6) {
                    if (!errorHandedOver())
                        failures += "v6: the error was not handed over; ";
                    continue;
                }
                if (first.outcome != net::SendOutcome::StaleError) {
                    failures += std::string(v6 ? "v6" : "v4") + ": outcome " +
                                std::to_string(static_cast<int>(first.outcome)) + "; ";
                    continue;
                }
                if (!errorHandedOver())
                    failures += "the stale error was not handed over; ";
                if (socket.send(request, answering).outcome != net::SendOutcome::Sent)
                    failures += "the retry was not sent; ";
            }
            return failures;
        }),
        30s);
}

TEST_P(NetworkFaults, RedirectsAndOtherNoticesBeforeTheReplyAreNoVerdict) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            const auto entries =
                ScriptedHosts(*net.responder, 9, 12, HostBehaviour::AnswerAfterNotices(20ms));
            const auto run = RunInFolder(ListOf(entries), Settings(1000), net::CreateRequestClient);
            std::string failures;
            for (std::size_t i = 0; i < entries.size(); ++i)
                failures += CheckTime(run.view, 1 + i, entries[i], 20, 300);
            return failures;
        }),
        30s);
}

TEST_P(NetworkFaults, ASmallQueueOnTheLinkDelaysRequestsInsteadOfLosingThem) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // Room for one request waiting, at 200 kbit/s: faster sends find
            // the queue full, and the kernel says so (ENOBUFS).
            if (std::system(
                    "tc qdisc add dev lumtun0 root tbf rate 200kbit burst 2200 limit 1200") != 0) {
                return std::string("skip: no tbf queueing discipline");
            }
            const auto entries = ScriptedHosts(*net.responder, 10, 40, HostBehaviour::Answer(5ms));
            const auto run = RunInFolder(ListOf(entries), Settings(2000), net::CreateRequestClient);
            std::string failures;
            for (std::size_t i = 0; i < entries.size(); ++i)
                failures += CheckTime(run.view, 1 + i, entries[i], 5, 400);
            return failures;
        }),
        60s);
}

// An IPv6 echo that a full queue on the way out drops is lost without a
// word on a ping socket (the kernel keeps the ENOBUFS from it), unlike on a
// raw socket. Behind a queue with room for a few echoes, every echo the
// system takes must leave: the socket's own buffer fills first and says so.
TEST_P(NetworkFaults, EveryIPv6EchoTheSystemTakesLeavesThroughASmallQueue) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            if (std::system(
                    "tc qdisc add dev lumtun0 root tbf rate 200kbit burst 2200 limit 5000") != 0) {
                return std::string("skip: no tbf queueing discipline");
            }
            net::IcmpSocket socket(AF_INET6);
            if (!socket.isOpen())
                return "no IPv6 echo socket: " + socket.openError();
            const auto to = *net::IpAddress::Parse("2001:db8:53::1");
            constexpr int kEchoes = 40;
            int sent = 0;
            const auto giveUp = Clock::now() + 20s;
            for (std::uint16_t sequence = 0; sent < kEchoes && Clock::now() < giveUp;) {
                net::icmp::Request request{};
                net::icmp::BuildRequest(request, {}, {0, sequence, sequence}, true);
                const auto result = socket.send(request, to);
                if (result.outcome == net::SendOutcome::Sent) {
                    ++sent;
                    ++sequence;
                } else if (result.outcome == net::SendOutcome::TryLater) {
                    std::this_thread::sleep_for(1ms);
                } else {
                    return "send refused: errno " + std::to_string(result.error);
                }
            }
            // At 200 kbit/s one echo takes about 43 ms on the link.
            std::size_t arrived = 0;
            const auto wait = Clock::now() + 20s;
            while ((arrived = net.responder->arrivals().size()) < static_cast<std::size_t>(sent) &&
                   Clock::now() < wait)
                std::this_thread::sleep_for(20ms);
            if (sent != kEchoes)
                return "the system took " + std::to_string(sent) + " of " +
                       std::to_string(kEchoes) + " echoes";
            if (arrived != static_cast<std::size_t>(sent))
                return std::to_string(arrived) + " of the " + std::to_string(sent) +
                       " echoes the system took reached the host";
            return std::string();
        }),
        60s);
}

// A queue on the way out that other traffic has filled (here the IPv4
// echoes of the same run) drops an IPv6 echo too; an IPv6 ping socket's
// kernel keeps that to itself, so the socket must see it on its own and
// say TryLater, as a raw socket's kernel does, instead of Sent.
TEST_P(NetworkFaults, AnIPv6EchoIntoAQueueOthersFilledIsNotTakenAsSent) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // About one echo every 100 ms leaves; room for two waiting.
            if (std::system("tc qdisc add dev lumtun0 root tbf rate 8kbit burst 1600 limit 200") !=
                0) {
                return std::string("skip: no tbf queueing discipline");
            }
            net::IcmpSocket v4(AF_INET);
            net::IcmpSocket v6(AF_INET6);
            if (!v4.isOpen() || !v6.isOpen())
                return "no echo sockets: " + v4.openError() + " " + v6.openError();
            const auto echo = [](std::uint16_t sequence, bool ipv6) {
                net::icmp::Request request{};
                net::icmp::BuildRequest(request, {}, {0, sequence, sequence}, ipv6);
                return request;
            };
            const auto to4 = *net::IpAddress::Parse("198.18.53.1");
            const auto to6 = *net::IpAddress::Parse("2001:db8:53::1");
            std::uint16_t sequence = 0;
            bool full = false;
            for (; sequence < 50 && !full; ++sequence)
                full = v4.send(echo(sequence, false), to4).outcome == net::SendOutcome::TryLater;
            if (!full)
                return std::string("the queue never filled");
            std::string failures;
            const auto outcome = v6.send(echo(sequence, true), to6).outcome;
            if (outcome != net::SendOutcome::TryLater)
                failures += "outcome " + std::to_string(static_cast<int>(outcome)) + "; ";
            // The verdict was right: only IPv4 echoes reach the hosts.
            std::this_thread::sleep_for(800ms);
            for (const auto& arrival : net.responder->arrivals()) {
                if (arrival.address == "2001:db8:53::1")
                    failures += "the IPv6 echo left after all; ";
            }
            return failures;
        }),
        30s);
}

TEST_P(NetworkFaults, WithJitterEveryHostIsReportedWithinItsJitter) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            // Every reply up to 30 ms late at random, as on a busy mobile link.
            net.responder->setJitter(30ms, 17);
            const auto entries = ScriptedHosts(*net.responder, 11, 300, HostBehaviour::Answer(5ms));
            const auto start = Clock::now();
            const auto run = RunInFolder(ListOf(entries), Settings(1000), net::CreateRequestClient);
            const auto took = Clock::now() - start;
            std::string failures;
            // Each within its jitter, and beyond it by no more than a busy
            // machine's stall; the benchmark measures the precision.
            for (std::size_t i = 0; i < entries.size(); ++i)
                failures += CheckTime(run.view, 1 + i, entries[i], 5, 30 + 300);
            // A guard against a run that backs off without end, no measure of
            // speed: the pacer's tests and the benchmark judge the pace.
            if (took > 20s)
                failures +=
                    "the run took " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count()) +
                    "s; ";
            return failures;
        }),
        60s);
}

#ifdef LUMIDRA_BINARY
TEST_P(NetworkFaults, CtrlCStillEndsTheCommandLineRunAfterARouteChange) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(GetParam(), net); !reason.empty())
                return reason;
            net.responder->script("198.18.12.1", HostBehaviour::Answer(500us));
            std::vector<std::string> entries = {"198.18.12.1"};
            for (int n = 10; n < 250; ++n)
                entries.push_back("198.18.12." + std::to_string(n));  // silent
            entries.push_back("198.18.12.1");
            TempDir dir;
            dir.write("list.txt", ListOf(entries));
            const pid_t pid = ::fork();
            if (pid == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execl(LUMIDRA_BINARY, LUMIDRA_BINARY, "test", dir.file("list.txt").c_str(),
                        "--timeout", "5000", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            std::this_thread::sleep_for(600ms);
            RunCommand("ip route add prohibit 198.18.12.1/32");
            std::this_thread::sleep_for(1400ms);
            ::kill(pid, SIGINT);
            const auto signalled = Clock::now();
            int status = 0;
            rusage usage{};
            while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
                if (Clock::now() - signalled > 10s) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    return std::string("Ctrl+C did not end the run");
                }
                std::this_thread::sleep_for(10ms);
            }
            std::string failures;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 130)
                failures += "status " + std::to_string(status) + "; ";
            const auto cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
            // The run lasted 2 s, 1.4 s of them after the change: spinning
            // would have used nearly all of that.
            if (cpuMs > 1000)
                failures += "CPU " + std::to_string(cpuMs) + "ms; ";
            return failures;
        }),
        60s);
}
#endif

INSTANTIATE_TEST_SUITE_P(Sockets, NetworkFaults,
                         ::testing::Values(SocketKind::Raw, SocketKind::Ping),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
