// DNS over TLS and over HTTPS over a realistic list: 1,000 hosts of a
// private test network with a fixed, seeded profile (20 % silent, the others
// 5 + 295·u³ ms away for a uniform u), each served by one real unbound behind
// the delay line, timeout 1000 ms. The same hosts asked over UDP (answered by
// the test network itself, after the same delays) give the baseline. Prints
//   realistic transport=dot entries=N run_s=... udp_run_s=... ratio_udp=...
//   p99_error_ms=... handshake_p99_error_ms=...
// and the same with transport=doh (DNS stamps naming the address and the
// certificate's name) and transport=dnscrypt (one dnsdist answering for
// every host, its certificate fetch the handshake). Errors are the open-connection query's time
// against its host's delay, and the handshake's against the one round trip it takes with TLS 1.3;
// also the program's error against the wire and the server's own time (WireLine). The server and
// the delay line stand for other machines and run with real-time priority where the process may
// give it
// (`server_real_time`); `delay_line_p99_late_ms` and `delay_line_max_late_ms`
// say how late the test network's own thread wrote the packets it held
// back: its share of the errors. To look into the tail: a first argument
// runs a shorter list (at most 1,000), LUMIDRA_BENCH_ROUNDS=N runs N rounds
// (the median counts), LUMIDRA_BENCH_TAIL=1 prints each entry 3 ms or more
// off with its three times, LUMIDRA_BENCH_SEGMENTS=1 the wire's segments of
// each connection off by 1.5 ms or more, and LUMIDRA_BENCH_WRONG=1 each
// wrong status. kdig, Knot's dig, asks the first 100 answering hosts of the
// same list over the same network, a new connection for each query, and its
// own query times are held against the same delays. Needs root (network
// namespaces, TUN devices), unbound and kdig.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DesktopSession.h"
#include "Measurement.h"
#include "ResultsCsv.h"
#include "RunInFolder.h"
#include "ScriptedEcho.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestRun.h"
#include "TunResponder.h"
#include "base/DatagramSocket.h"
#include "entry/DnsStamp.h"

namespace {

using Clock = std::chrono::steady_clock;
using Results = std::vector<nameserver::TestRunView::EntryResult>;

constexpr int kDefaultEntries = 1000;
// The list's length: the first argument, for a lighter load; else 1,000.
int listLength = kDefaultEntries;
constexpr int kTimeoutMs = 1000;
constexpr double kSilentShare = 0.2;

struct Host {
    std::string address;
    int delayMs = -1;  // -1: never answers
};

std::vector<Host> Profile() {
    std::mt19937 random(20261216);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<Host> hosts;
    for (int i = 0; i < listLength; ++i) {
        Host host;
        host.address = "198.19." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        if (uniform(random) >= kSilentShare) {
            const double u = uniform(random);
            host.delayMs = static_cast<int>(std::lround(5 + 295 * u * u * u));
        }
        hosts.push_back(host);
    }
    return hosts;
}

class CollectingView : public testing_support::RecordingView {
public:
    void entryTested(const EntryResult& result) override { results.push_back(result); }
    Results results;
};

// Runs `entries` by DNS query; the seconds it took and the results.
std::pair<double, Results> Run(const testing_support::TempDir& dir,
                               const std::vector<std::string>& entries,
                               const std::string& authority) {
    const int rounds =
        std::getenv("LUMIDRA_BENCH_ROUNDS") ? std::atoi(std::getenv("LUMIDRA_BENCH_ROUNDS")) : 1;
    const nameserver::RunSetup setup =
        testing_support::DnsRunSetup(dir, entries, rounds, kTimeoutMs, authority);
    CollectingView view;
    const auto start = Clock::now();
    nameserver::RunResponseTest(view, net::CreateRequestClient, setup);
    return {std::chrono::duration<double>(Clock::now() - start).count(), view.results};
}

double Percentile(std::vector<double> values, int percent) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           values.size() * static_cast<std::size_t>(percent) / 100)];
}

bool Listens(const std::string& address, std::uint16_t port);
std::vector<pid_t> ThreadsOf(pid_t process);
bool RunBeforeOthers(pid_t process);
int DnsCryptLine(testing_support::TunResponder& responder, const testing_support::TempDir& dir,
                 const std::vector<Host>& hosts, double udpRun);

// kdig's own time for a query on the connection it opened ("in X ms"), or
// nothing when it got no answer.
std::optional<double> KdigTime(const std::string& arguments) {
    FILE* pipe = ::popen(("kdig " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    ::pclose(pipe);
    const auto at = output.find(" in ");
    if (at == std::string::npos || output.find("status: NOERROR") == std::string::npos)
        return std::nullopt;
    return std::atof(output.c_str() + at + 4);
}

// Each answered host's query and handshake errors against its delay (the
// handshake takes one round trip), and how many hosts got the wrong status.
// LUMIDRA_BENCH_WRONG=1 prints each wrong status, LUMIDRA_BENCH_TAIL=1 each
// query 3 ms or more off.
struct Errors {
    std::vector<double> query, handshake;
    int wrong = 0;
};
Errors ErrorsOf(const std::vector<Host>& hosts, const Results& results) {
    Errors errors;
    for (std::size_t i = 0; i < hosts.size() && i < results.size(); ++i) {
        const auto& result = results[i];
        const bool answered = result.status == nameserver::TestRunView::EntryStatus::Answered;
        if (answered != (hosts[i].delayMs >= 0)) {
            ++errors.wrong;
            if (std::getenv("LUMIDRA_BENCH_WRONG"))
                std::fprintf(stderr, "wrong: %s delay %d status %s reason %s\n",
                             result.entry.c_str(), hosts[i].delayMs,
                             nameserver::StatusName(result.status), result.reason().c_str());
            continue;
        }
        if (!answered)
            continue;
        errors.query.push_back(std::abs(static_cast<double>(result.ms) - hosts[i].delayMs));
        if (std::getenv("LUMIDRA_BENCH_TAIL") && errors.query.back() >= 3)
            std::fprintf(stderr, "tail: %s delay %d query %u connect %.1f handshake %.1f\n",
                         result.entry.c_str(), hosts[i].delayMs, result.ms,
                         result.connectMs().value_or(-1), result.handshakeMs().value_or(-1));
        if (result.handshakeMs())
            errors.handshake.push_back(std::abs(*result.handshakeMs() - hosts[i].delayMs));
    }
    return errors;
}

// kdig, a new connection for each query, over the first `count` answering
// hosts: its p99 error and how long it took.
std::string KdigLine(const std::vector<Host>& hosts, const std::string& transport,
                     const std::string& authority, int count) {
    std::vector<double> errors, errorsOfThree;
    int missed = 0;
    const auto start = Clock::now();
    for (const Host& host : hosts) {
        if (host.delayMs < 0)
            continue;
        if (count-- == 0)
            break;
        const std::string protocol =
            transport == "dot" ? "+tls -p 853" : "+https=/dns-query -p 443";
        const auto time = KdigTime("@" + host.address + " " + protocol + " +tls-ca=" + authority +
                                   " +tls-hostname=dot.test +timeout=2 +retry=0 www.zone.test A");
        if (time) {
            errors.push_back(std::abs(*time - host.delayMs));
            errorsOfThree.push_back(std::abs(*time - 3 * host.delayMs));
        } else
            ++missed;
    }
    // kdig's one time covers connect, handshake and query: its error is also
    // given against the three round trips.
    char text[200];
    std::snprintf(text, sizeof text,
                  "kdig_queries=%zu kdig_s=%.2f kdig_p99_error_ms=%.1f "
                  "kdig_p99_error_3rtt_ms=%.1f kdig_missed=%d",
                  errors.size(), std::chrono::duration<double>(Clock::now() - start).count(),
                  Percentile(errors, 99), Percentile(errorsOfThree, 99), missed);
    return text;
}

// Each answered host's handshake and (DoT only) timed query as the wire
// carried them, from the delay line's segments. On the program's connection
// to the host (the first one in the run) the handshake runs from the
// ClientHello to the server's first flight. Over DoT the client's encrypted
// records then go Finished, the settling query, the timed query, whose reply
// is the server's last data before the client's next; HTTP/2's frames have
// no such order. Prints the program's error against those wire times (its
// own share; query times are whole milliseconds) and the server's time
// beyond the host's delay (the server's and the delay line's share).
// LUMIDRA_BENCH_SEGMENTS=1 prints the segments of each connection where
// either is 1.5 ms or more.
std::string WireLine(const std::vector<Host>& hosts, const Results& results,
                     const std::vector<testing_support::TunResponder::Segment>& segments,
                     std::uint16_t serverPort) {
    using Segment = testing_support::TunResponder::Segment;
    const auto millisecondsBetween = [](const Segment* from, const Segment* to) {
        return std::chrono::duration<double, std::milli>(to->at - from->at).count();
    };
    std::map<std::string, std::uint16_t> firstPort;  // the program's connection per host
    std::map<std::pair<std::string, std::uint16_t>, std::vector<const Segment*>> connections;
    for (const Segment& segment : segments) {
        if (segment.serverPort != serverPort)
            continue;
        if (segment.fromClient && segment.firstByte == 22)  // a ClientHello
            firstPort.emplace(segment.server, segment.clientPort);
        connections[{segment.server, segment.clientPort}].push_back(&segment);
    }
    std::vector<double> programErrors, serverTimes, programHandshakeErrors, serverHandshakeTimes;
    for (std::size_t i = 0; i < hosts.size() && i < results.size(); ++i) {
        if (hosts[i].delayMs < 0 ||
            results[i].status != nameserver::TestRunView::EntryStatus::Answered)
            continue;
        const auto port = firstPort.find(hosts[i].address);
        if (port == firstPort.end())
            continue;
        const auto& connection = connections[{hosts[i].address, port->second}];
        int records = 0;
        const Segment* hello = nullptr;
        const Segment* flight = nullptr;
        const Segment* timed = nullptr;
        const Segment* reply = nullptr;
        for (const Segment* segment : connection) {
            if (segment->fromClient) {
                if (timed)
                    break;
                if (segment->firstByte == 22 && !hello)
                    hello = segment;
                if (segment->firstByte == 23 && records++ == 2)
                    timed = segment;
            } else if (timed) {
                reply = segment;
            } else if (hello && !flight && segment->firstByte == 22) {
                flight = segment;
            }
        }
        bool late = false;
        if (hello && flight && results[i].handshakeMs()) {
            const double wire = millisecondsBetween(hello, flight);
            programHandshakeErrors.push_back(std::abs(*results[i].handshakeMs() - wire));
            serverHandshakeTimes.push_back(wire - hosts[i].delayMs);
            late = programHandshakeErrors.back() >= 1.5 || serverHandshakeTimes.back() >= 1.5;
        }
        if (serverPort == 853 && timed && reply) {
            const double wire = millisecondsBetween(timed, reply);
            programErrors.push_back(std::abs(results[i].ms - wire));
            serverTimes.push_back(wire - hosts[i].delayMs);
            late = late || programErrors.back() >= 1.5 || serverTimes.back() >= 1.5;
        }
        if (late && std::getenv("LUMIDRA_BENCH_SEGMENTS")) {
            std::fprintf(stderr, "segments of %s delay %d query %u handshake %.2f:",
                         hosts[i].address.c_str(), hosts[i].delayMs, results[i].ms,
                         results[i].handshakeMs().value_or(-1));
            for (const Segment* segment : connection)
                std::fprintf(stderr, " %s%zu/%d@%.2f", segment->fromClient ? ">" : "<",
                             segment->bytes, segment->firstByte,
                             millisecondsBetween(connection.front(), segment));
            std::fprintf(stderr, "\n");
        }
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "wire_handshake_p99_error_ms=%.2f server_handshake_median_ms=%.2f "
                  "server_handshake_p99_ms=%.2f ",
                  Percentile(programHandshakeErrors, 99), Percentile(serverHandshakeTimes, 50),
                  Percentile(serverHandshakeTimes, 99));
    if (serverPort == 853)
        std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text),
                      "wire_queries=%zu wire_p99_error_ms=%.2f wire_max_error_ms=%.2f "
                      "server_median_ms=%.2f server_p99_ms=%.2f ",
                      programErrors.size(), Percentile(programErrors, 99),
                      Percentile(programErrors, 100), Percentile(serverTimes, 50),
                      Percentile(serverTimes, 99));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::atoi(argv[1]) > 0)
        listLength = std::min(std::atoi(argv[1]), 1000);
    if (!std::filesystem::exists("/usr/sbin/unbound")) {
        std::printf("encrypted run skipped: unbound is not installed\n");
        return 0;
    }
    if (auto reason = testing_support::EnterPrivateNetwork(); !reason.empty()) {
        std::printf("encrypted run skipped: %s\n", reason.c_str());
        return 0;
    }
    std::string whyNot;
    auto responder = testing_support::TunResponder::Start(whyNot);
    if (!responder || !responder->relayTcp(whyNot)) {
        std::printf("encrypted run skipped: %s\n", whyNot.c_str());
        return 0;
    }
    net::KeepReceiveTimestampsOn();
    const std::vector<Host> hosts = Profile();
    for (const Host& host : hosts) {
        if (host.delayMs >= 0)
            responder->scriptDns(host.address,
                                 testing_support::DnsBehaviour::Of(
                                     testing_support::DnsBehaviour::Kind::Resolve,
                                     std::chrono::milliseconds(host.delayMs), "www.zone.test"));
    }

    testing_support::TempDir dir;
    testing_support::TestCertificates certificates(dir.path(), "DNS:dot.test");
    dir.write("unbound.conf",
              "server:\n  interface: 0.0.0.0@853\n  interface: 0.0.0.0@443\n"
              "  tls-port: 853\n  https-port: 443\n"
              "  tls-service-key: \"" +
                  certificates.good().key + "\"\n  tls-service-pem: \"" +
                  certificates.good().certificate +
                  "\"\n  username: \"\"\n  chroot: \"\"\n  pidfile: \"\"\n  directory: \"" +
                  dir.path() + "\"\n  logfile: \"" + dir.file("unbound.log") +
                  "\"\n  do-daemonize: no\n  use-syslog: no\n  do-ip6: no\n"
                  "  incoming-num-tcp: 4096\n  tcp-idle-timeout: 60000\n"
                  "  http-max-streams: 100\n  num-threads: 2\n"
                  "  access-control: 0.0.0.0/0 allow\n  module-config: \"iterator\"\n"
                  "  local-zone: \"zone.test.\" static\n"
                  "  local-data: \"www.zone.test. IN A 192.0.2.20\"\n"
                  "remote-control:\n  control-enable: no\n");
    std::unique_ptr<e2e::Process> unbound;
    responder->inServerNetwork([&] {
        unbound = std::make_unique<e2e::Process>(
            std::vector<std::string>{"/usr/sbin/unbound", "-d", "-c", dir.file("unbound.conf")},
            std::vector<std::string>{std::string("LD_PRELOAD=") + LUMIDRA_NODELAY_PRELOAD});
    });
    const Host& probe = *std::find_if(hosts.begin(), hosts.end(),
                                      [](const Host& host) { return host.delayMs >= 0; });
    // The server and the delay line stand for other machines: run before
    // the program, so that its own work does not show as theirs.
    e2e::WaitFor([&] { return ThreadsOf(unbound->pid()).size() >= 2; }, std::chrono::seconds(10));
    const bool realTime = responder->runBeforeOthers() && RunBeforeOthers(unbound->pid());
    if (!e2e::WaitFor([&] { return Listens(probe.address, 853) && Listens(probe.address, 443); },
                      std::chrono::seconds(10))) {
        std::printf("encrypted run failed: unbound did not start: %s\n",
                    dir.exists("unbound.log") ? dir.read("unbound.log").c_str() : "no log");
        return 1;
    }

    std::vector<std::string> udp;
    for (const Host& host : hosts)
        udp.push_back(host.address);
    const double udpRun = Run(dir, udp, {}).first;

    const auto entriesOf = [&](const std::string& transport) {
        std::vector<std::string> entries;
        for (const Host& host : hosts) {
            if (transport == "dot") {
                entries.push_back(host.address + "#dot.test");
            } else {
                net::DnsStamp stamp;
                stamp.protocol = net::DnsStamp::Protocol::Doh;
                stamp.address = host.address;
                stamp.hostName = "dot.test";
                stamp.path = "/dns-query";
                entries.push_back(net::EncodeDnsStamp(stamp));
            }
        }
        return entries;
    };
    // A server that has served before is warm; a fresh unbound's first
    // thousand connections are not (it took about a millisecond longer per
    // handshake at the 99th percentile), so one run over the list in each
    // transport goes first, uncounted.
    for (const char* transport : {"dot", "doh"})
        Run(dir, entriesOf(transport), certificates.authority());

    for (const char* transport : {"dot", "doh"}) {
        const std::vector<std::string> entries = entriesOf(transport);
        responder->clearArrivals();
        const auto [run, results] = Run(dir, entries, certificates.authority());
        std::vector<double> lateWrites;
        for (const auto late : responder->writeLateness())
            lateWrites.push_back(late.count() / 1000.0);
        const auto [queryErrors, handshakeErrors, wrong] = ErrorsOf(hosts, results);
        const std::string wire = WireLine(hosts, results, responder->segments(),
                                          std::string(transport) == "dot" ? 853 : 443);
        std::printf(
            "realistic transport=%s entries=%d run_s=%.2f udp_run_s=%.2f ratio_udp=%.2f "
            "p99_error_ms=%.1f handshake_p99_error_ms=%.1f wrong_status=%d median_error_ms=%.1f "
            "p90_error_ms=%.1f handshake_median_error_ms=%.1f delay_line_p99_late_ms=%.1f "
            "delay_line_max_late_ms=%.1f server_real_time=%s %s%s\n",
            transport, listLength, run, udpRun, run / udpRun, Percentile(queryErrors, 99),
            Percentile(handshakeErrors, 99), wrong, Percentile(queryErrors, 50),
            Percentile(queryErrors, 90), Percentile(handshakeErrors, 50),
            Percentile(lateWrites, 99), Percentile(lateWrites, 100), realTime ? "yes" : "no",
            wire.c_str(), KdigLine(hosts, transport, certificates.authority(), 100).c_str());
        std::fflush(stdout);
    }
    return DnsCryptLine(*responder, dir, hosts, udpRun);
}

namespace {

// DNSCrypt over the same list: one dnsdist in the servers' namespace
// answers for every host on port 8443, its replies held back by their
// host's delay; keys and certificates made by dnsdist at the start.
int DnsCryptLine(testing_support::TunResponder& responder, const testing_support::TempDir& dir,
                 const std::vector<Host>& hosts, double udpRun) {
    if (std::system("command -v dnsdist >/dev/null 2>&1") != 0) {
        std::printf("realistic transport=dnscrypt skipped: dnsdist is not installed\n");
        return 0;
    }
    const std::string d = dir.path();
    dir.write("make.lua",
              "setSecurityPollSuffix('')\n"
              "generateDNSCryptProviderKeys('" +
                  d + "/prov.pub', '" + d +
                  "/prov.key')\n"
                  "generateDNSCryptCertificate('" +
                  d + "/prov.key', '" + d + "/r2.cert', '" + d +
                  "/r2.key', 1, os.time() - 60, os.time() + 86400, "
                  "DNSCryptExchangeVersion.VERSION2)\n");
    if (std::system(
            ("dnsdist -C '" + dir.file("make.lua") + "' --check-config >/dev/null 2>&1").c_str()) !=
        0) {
        std::printf("realistic transport=dnscrypt failed: dnsdist made no keys\n");
        return 1;
    }
    constexpr std::uint16_t kPort = 8443;
    const std::string provider = "2.dnscrypt-cert.zone.test";
    dir.write("dnsdist.lua",
              "setSecurityPollSuffix('')\nsetLocal('127.0.0.1:5300')\n"
              "setACL({'0.0.0.0/0'})\n"  // the test network's hosts are no private range
              "addAction(QNameRule('www.zone.test.'), SpoofAction('192.0.2.20'))\n"
              "addAction(AllRule(), RCodeAction(DNSRCode.NXDOMAIN))\n"
              "addDNSCryptBind('0.0.0.0:" +
                  std::to_string(kPort) + "', '" + provider + "', '" + dir.file("r2.cert") +
                  "', '" + dir.file("r2.key") + "')\n");
    responder.relayUdpTo(kPort);
    std::unique_ptr<e2e::Process> dnsdist;
    responder.inServerNetwork([&] {
        dnsdist = std::make_unique<e2e::Process>(
            std::vector<std::string>{"/usr/bin/dnsdist", "--supervised", "--disable-syslog", "-C",
                                     dir.file("dnsdist.lua")},
            std::vector<std::string>{});
    });
    e2e::WaitFor([&] { return ThreadsOf(dnsdist->pid()).size() >= 2; }, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool realTime = RunBeforeOthers(dnsdist->pid());

    std::vector<std::string> entries;
    for (const Host& host : hosts) {
        net::DnsStamp stamp;
        stamp.protocol = net::DnsStamp::Protocol::DnsCrypt;
        stamp.address = host.address + ":" + std::to_string(kPort);
        stamp.publicKey = dir.read("prov.pub");
        stamp.hostName = provider;
        entries.push_back(net::EncodeDnsStamp(stamp));
    }
    Run(dir, entries, {});  // warms the server, as for the other transports
    const auto [run, results] = Run(dir, entries, {});
    const auto [queryErrors, handshakeErrors, wrong] = ErrorsOf(hosts, results);
    std::printf(
        "realistic transport=dnscrypt entries=%d run_s=%.2f udp_run_s=%.2f ratio_udp=%.2f "
        "p99_error_ms=%.1f handshake_p99_error_ms=%.1f wrong_status=%d median_error_ms=%.1f "
        "handshake_median_error_ms=%.1f server_real_time=%s\n",
        listLength, run, udpRun, run / udpRun, Percentile(queryErrors, 99),
        Percentile(handshakeErrors, 99), wrong, Percentile(queryErrors, 50),
        Percentile(handshakeErrors, 50), realTime ? "yes" : "no");
    std::fflush(stdout);
    return 0;
}

bool Listens(const std::string& address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return connected;
}

std::vector<pid_t> ThreadsOf(pid_t process) {
    std::vector<pid_t> threads;
    std::error_code error;
    for (const auto& thread :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error))
        threads.push_back(std::atoi(thread.path().filename().c_str()));
    return threads;
}

// Real-time scheduling for every thread of `process`.
bool RunBeforeOthers(pid_t process) {
    const sched_param priority{.sched_priority = 10};
    const std::vector<pid_t> threads = ThreadsOf(process);
    return !threads.empty() && std::all_of(threads.begin(), threads.end(), [&](pid_t thread) {
        return ::sched_setscheduler(thread, SCHED_FIFO, &priority) == 0;
    });
}

}  // namespace
