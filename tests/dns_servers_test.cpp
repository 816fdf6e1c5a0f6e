// The DNS wire format against DNS servers: real ones from Debian (dnsmasq
// and unbound, each in the test's own network namespace) and the test
// network's scripted hosts, asked over plain UDP sockets.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>
#include <sstream>

#include "ChildProcess.h"
#include "CommandLineMain.h"
#include "DesktopSession.h"
#include "Dnssec.h"
#include "Measurement.h"
#include "PairCheck.h"
#include "RunInFolder.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestNetwork.h"
#include "base/RealClock.h"
#include "dns/DnsMessage.h"
#include "dns/UdpSocket.h"
#include "stage.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

struct Asked {
    std::optional<net::dns::Reply> reply;  // the server's reply, matched to the query
    int decoys = 0;                        // other replies seen meanwhile
    bool portClosed = false;               // an ICMP port unreachable came instead
};

// Asks `server` for `name` on port 53 and waits up to `limit` for its reply.
Asked Ask(const std::string& server, const std::string& name,
          std::chrono::milliseconds limit = 1000ms) {
    Asked asked;
    sockaddr_storage to{};
    socklen_t toSize = 0;
    if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
        ::inet_pton(AF_INET6, server.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(53);
        toSize = sizeof *v6;
    } else if (auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
               ::inet_pton(AF_INET, server.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(53);
        toSize = sizeof *v4;
    } else {
        return asked;
    }
    const int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, to.ss_family == AF_INET6 ? SOL_IPV6 : SOL_IP,
                 to.ss_family == AF_INET6 ? IPV6_RECVERR : IP_RECVERR, &on, sizeof on);
    const std::uint16_t id = 0x4C55;
    const auto query = net::dns::BuildQuery(name, id);
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), toSize);
    const auto until = std::chrono::steady_clock::now() + limit;
    std::array<std::uint8_t, 4096> buffer{};
    while (!asked.reply && !asked.portClosed && std::chrono::steady_clock::now() < until) {
        pollfd wait{fd, POLLIN, 0};
        ::poll(&wait, 1, 20);
        sockaddr_storage from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0) {
            std::array<char, 512> error{};
            msghdr message{};
            iovec part{error.data(), error.size()};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0)
                asked.portClosed = true;
            continue;
        }
        const auto reply =
            net::dns::ParseReply(std::span(buffer.data(), static_cast<std::size_t>(n)));
        // The source must be the server's address and port 53.
        const bool fromServer = fromSize == toSize && std::memcmp(&from, &to, toSize) == 0;
        if (reply && fromServer && reply->id == id &&
            reply->questionName == net::dns::CanonicalName(name))
            asked.reply = reply;
        else
            ++asked.decoys;
    }
    ::close(fd);
    return asked;
}

std::string ShowAsked(const Asked& asked) {
    if (asked.portClosed)
        return "port closed";
    if (!asked.reply)
        return "no reply";
    return net::dns::RcodeName(asked.reply->rcode) +
           (asked.reply->hasAddress ? " with address" : " without address");
}

// What one question must get: an RCODE and whether an address comes with it.
std::string Expect(const std::string& server, const std::string& name, int rcode, bool hasAddress) {
    const Asked asked = Ask(server, name);
    if (asked.reply && asked.reply->rcode == rcode && asked.reply->hasAddress == hasAddress)
        return {};
    return server + " for " + name + ": " + ShowAsked(asked) + "; ";
}

// A name that cannot exist, as the run asks it to find servers that
// redirect failed look-ups.
const std::string kNowhere = "qzxwvkjhgfdsa.www.zone.test";

TEST(DnsServers, ScriptedHostsOfTheTestNetworkAnswerAsScripted) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(SocketKind::Raw, net); !reason.empty())
                return reason;
            using Kind = DnsBehaviour::Kind;
            std::string failures;
            for (const char* prefix : {"198.18.40.", "2001:db8:40::"}) {
                const auto host = [&](int n) { return prefix + std::to_string(n); };
                net.responder->scriptDns(host(1),
                                         DnsBehaviour::Of(Kind::Resolve, 5ms, "www.zone.test"));
                net.responder->scriptDns(host(2), DnsBehaviour::Of(Kind::Redirect, 5ms));
                net.responder->scriptDns(host(3), DnsBehaviour::Of(Kind::Refuse, 5ms));
                net.responder->scriptDns(host(4), DnsBehaviour::Of(Kind::Fail, 5ms));
                net.responder->scriptDns(host(5), DnsBehaviour::Of(Kind::NoAddress, 5ms));
                net.responder->scriptDns(host(6), DnsBehaviour::Of(Kind::PortClosed, 5ms));
                auto decoyed = DnsBehaviour::Of(Kind::Resolve, 20ms, "www.zone.test");
                decoyed.decoys = true;
                net.responder->scriptDns(host(7), decoyed);

                failures += Expect(host(1), "www.zone.test", 0, true);
                failures += Expect(host(1), "WWW.Zone.Test", 0, true);
                failures += Expect(host(1), kNowhere, 3, false);
                failures += Expect(host(2), kNowhere, 0, true);
                failures += Expect(host(3), "www.zone.test", 5, false);
                failures += Expect(host(4), "www.zone.test", 2, false);
                failures += Expect(host(5), "www.zone.test", 0, false);
                if (!Ask(host(6), "www.zone.test").portClosed)
                    failures += host(6) + ": no port unreachable; ";
                if (!Ask(host(8), "www.zone.test", 200ms).reply == false)
                    failures += host(8) + ": an unscripted host answered; ";
                const Asked decoys = Ask(host(7), "www.zone.test");
                if (!decoys.reply || decoys.decoys != 4)
                    failures += host(7) + ": " + ShowAsked(decoys) + " after " +
                                std::to_string(decoys.decoys) + " decoys; ";
            }
            return failures;
        }),
        30s);
}

// Starts `argv` and waits until the server at `address` answers a query.
std::unique_ptr<e2e::Process> StartServer(const std::vector<std::string>& argv,
                                          const std::string& address) {
    auto server = std::make_unique<e2e::Process>(argv, std::vector<std::string>{});
    for (int tries = 0; tries < 50; ++tries) {
        if (Ask(address, "www.zone.test", 100ms).reply)
            return server;
        if (server->ended())
            return nullptr;
        // Before the server binds, its port is closed and the answer to
        // that comes at once.
        std::this_thread::sleep_for(100ms);
    }
    return nullptr;
}

// Enters a private network for real servers, or says why not.
std::string EnterServersNetwork() {
    if (!std::filesystem::exists("/usr/sbin/dnsmasq") ||
        !std::filesystem::exists("/usr/sbin/unbound"))
        return "skip: dnsmasq or unbound is not installed";
    return EnterPrivateNetwork();
}

// dnsmasq in the foreground on `address`, port 53, with `options`.
std::vector<std::string> DnsmasqArguments(const TempDir& dir, const std::string& address,
                                          const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"/usr/sbin/dnsmasq",
                                     "--keep-in-foreground",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--bind-interfaces",
                                     "--listen-address=" + address,
                                     "--port=53",
                                     "--user=root",
                                     "--pid-file=" + dir.file("dnsmasq-" + address + ".pid")};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// unbound on `address`, port 53, configured in `dir` as `name`.conf: its
// common server options, then `more` (further options, other sections);
// started and answering.
std::unique_ptr<e2e::Process> StartUnbound(const TempDir& dir, const std::string& name,
                                           const std::string& address, const std::string& more) {
    dir.write(name + ".conf",
              "server:\n  interface: " + address +
                  "\n  port: 53\n  do-daemonize: no\n"
                  "  username: \"\"\n  chroot: \"\"\n  pidfile: \"\"\n  directory: \"" +
                  dir.path() +
                  "\"\n  use-syslog: no\n  do-ip6: no\n  module-config: \"iterator\"\n"
                  "  access-control: 127.0.0.0/8 allow\n" +
                  more);
    return StartServer({"/usr/sbin/unbound", "-d", "-c", dir.file(name + ".conf")}, address);
}

// Real DNS servers from Debian in the calling process's private network:
// dnsmasq honest for a local zone (127.0.0.11), dnsmasq answering every name
// with one address (127.0.0.12), dnsmasq without upstream servers, which
// refuses (127.0.0.13), and unbound, a real recursive resolver's
// implementation, with local data (127.0.0.14).
class RealServers {
public:
    // Starts them; the reason when it could not, "skip: ..." when they are
    // not installed.
    std::string start() {
        if (auto reason = EnterServersNetwork(); !reason.empty())
            return reason;
        honest_ = dnsmasq("127.0.0.11",
                          {"--local=/zone.test/", "--host-record=www.zone.test,192.0.2.10"});
        // Honest, with a wildcard: every name under wild.test has an address.
        wildcard_ = dnsmasq("127.0.0.15", {"--address=/wild.test/192.0.2.30"});
        redirecting_ = dnsmasq("127.0.0.12", {"--address=/#/192.0.2.99"});
        if (!honest_ || !redirecting_ || !wildcard_)
            return "dnsmasq did not start";
        refusing_ = std::make_unique<e2e::Process>(DnsmasqArguments(dir_, "127.0.0.13", {}),
                                                   std::vector<std::string>{});
        unbound_ = StartUnbound(dir_, "unbound", "127.0.0.14",
                                "  local-zone: \"zone.test.\" static\n"
                                "  local-data: \"www.zone.test. IN A 192.0.2.20\"\n");
        if (!unbound_)
            return "unbound did not start";
        // The refusing server has no name it answers, so its start is
        // waited for by its refusal.
        for (int tries = 0; tries < 50 && !Ask("127.0.0.13", "www.zone.test", 100ms).reply; ++tries)
            std::this_thread::sleep_for(100ms);
        return {};
    }

private:
    std::unique_ptr<e2e::Process> dnsmasq(const std::string& address,
                                          const std::vector<std::string>& options) {
        return StartServer(DnsmasqArguments(dir_, address, options), address);
    }

    TempDir dir_;
    std::unique_ptr<e2e::Process> honest_, redirecting_, refusing_, unbound_, wildcard_;
};

TEST(DnsServers, RealServersFromDebianGiveEachKindOfReply) {
    EXPECT_CHILD_PASSES(([] {
                            RealServers servers;
                            if (auto reason = servers.start(); !reason.empty())
                                return reason;
                            std::string failures;
                            failures += Expect("127.0.0.11", "www.zone.test", 0, true);
                            failures += Expect("127.0.0.11", kNowhere, 3, false);
                            failures += Expect("127.0.0.12", "www.zone.test", 0, true);
                            failures += Expect("127.0.0.12", kNowhere, 0, true);
                            failures += Expect("127.0.0.13", "www.zone.test", 5, false);
                            failures += Expect("127.0.0.14", "www.zone.test", 0, true);
                            failures += Expect("127.0.0.14", kNowhere, 3, false);
                            return failures;
                        }),
                        60s);
}

// A whole run by DNS query against the real servers: each ends in its
// status, and only the honest ones are ranked, proposed and checked.
TEST(DnsServers, ARunByDnsQueryProposesOnlyTheHonestRealServers) {
    EXPECT_CHILD_PASSES(
        ([] {
            RealServers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            const auto run =
                RunInFolder("127.0.0.11\r\n127.0.0.12\r\n127.0.0.13\r\n127.0.0.14\r\n",
                            "[ICMP]\r\nTimeout=1000\r\n[DNSliste]\r\nBereinigte_Liste=1\r\n"
                            "[Messung]\r\nMethode=DNS\r\nName=WWW.zone.test\r\n"
                            "DNSSEC_Namen=aus\r\n",
                            net::CreateRequestClient);
            const auto& lines = run.view.lines;
            // A DNS query races: the two honest servers get rounds until
            // their order is settled or tied, the line after the proposal
            // says which, and the pair check points out that they share
            // the loopback network.
            if (lines.size() != 11)
                return "got " + std::to_string(lines.size()) + " lines";
            std::string failures;
            const std::regex answered(
                "127\\.0\\.0\\.1[14]: \\d+ms \\(\\d+\x96\\d+ms, 0 von \\d+ ohne Antwort\\), "
                "ungecacht \\d+ms");
            const std::regex redirects(
                R"(127\.0\.0\.12: \d+ms, leitet nicht existierende Namen um\.)");
            if (lines[0] != "Teste DNS-Server auf Reaktionszeit (DNS-Abfrage: WWW.zone.test).")
                failures += "[" + lines[0] + "]; ";
            // The race is done with the redirecting and the refusing server
            // after round one: their lines come first, the racers' after
            // the race, in list order.
            if (!std::regex_match(lines[1], redirects))
                failures += "[" + lines[1] + "]; ";
            if (lines[2] != "127.0.0.13: verweigert die Aufl\xF6sung.")
                failures += "[" + lines[2] + "]; ";
            if (!std::regex_match(lines[3], answered) || !std::regex_match(lines[4], answered) ||
                lines[3].rfind("127.0.0.11:", 0) != 0)
                failures += "[" + lines[3] + "] [" + lines[4] + "]; ";
            // Which honest server is faster is up to them; both are proposed.
            const bool firstFaster =
                lines[7] == "DNS1: 127.0.0.11" && lines[8] == "DNS2: 127.0.0.14";
            const bool secondFaster =
                lines[7] == "DNS1: 127.0.0.14" && lines[8] == "DNS2: 127.0.0.11";
            if (!firstFaster && !secondFaster)
                failures += "proposal " + lines[7] + " / " + lines[8] + "; ";
            if (lines[9].rfind("Sicherheit: DNS1 ", 0) != 0)
                failures += "[" + lines[9] + "]; ";
            const std::string hint =
                "Hinweis: DNS1 und DNS2 liegen im selben Netz 127.0.0.0/24; "
                "kein unabh\xE4ngiger DNS2 unter den Servern, die "
                "geantwortet haben.";
            if (lines[10] != hint)
                failures += "[" + lines[10] + "]; ";
            if (run.checkedList != "127.0.0.11\r\n127.0.0.14\r\n")
                failures += "checked list \"" + run.checkedList + "\"; ";
            return failures;
        }),
        60s);
}

// A name under a wildcard exists whatever its first label: the check for
// redirects asks under the top-level domain instead, so that an honest server
// with a wildcard zone is not taken for one that redirects.
TEST(DnsServers, AQueryNameUnderAWildcardStillFindsTheHonestServer) {
    EXPECT_CHILD_PASSES(
        ([] {
            RealServers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            const auto run = RunInFolder("127.0.0.15\r\n127.0.0.12\r\n",
                                         "[ICMP]\r\nTimeout=1000\r\n"
                                         "[Messung]\r\nMethode=DNS\r\nName=www.wild.test\r\n"
                                         "DNSSEC_Namen=aus\r\n",
                                         net::CreateRequestClient);
            const auto& lines = run.view.lines;
            if (lines.size() != 7)
                return "got " + std::to_string(lines.size()) + " lines";
            std::string failures;
            // The redirecting server is out of the race at once.
            if (lines[1].find("leitet nicht existierende Namen um.") == std::string::npos)
                failures += "[" + lines[1] + "]; ";
            if (!std::regex_match(lines[2], std::regex(R"(127\.0\.0\.15: \d+ms, ungecacht \d+ms)")))
                failures += "[" + lines[2] + "]; ";
            if (lines[5] != "DNS1: 127.0.0.15")
                failures += "[" + lines[5] + "]; ";
            return failures;
        }),
        60s);
}

// The engine's UDP socket: replies with the kernel's arrival stamp and
// their source port, and a closed port as an error about the query. An
// IPv4 error that quotes no more than the UDP header (all RFC 792 asks
// for, and what the test network sends) leaves no byte of the query: the
// error then names only the server and port it is about.
TEST(DnsServers, UdpSocketReadsRepliesStampsAndClosedPorts) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareNetwork(SocketKind::Raw, net); !reason.empty())
                return reason;
            std::string failures;
            for (const auto& [resolver, closed] : {std::pair{"198.18.41.1", "198.18.41.2"},
                                                   std::pair{"2001:db8:41::1", "2001:db8:41::2"}}) {
                auto behaviour = DnsBehaviour::Of(DnsBehaviour::Kind::Resolve, 30ms);
                behaviour.decoys = true;
                net.responder->scriptDns(resolver, behaviour);
                net.responder->scriptDns(closed, DnsBehaviour::Of(DnsBehaviour::Kind::PortClosed));
                const auto resolverAddress = *net::IpAddress::Parse(resolver);
                const auto closedAddress = *net::IpAddress::Parse(closed);
                net::UdpSocket socket(resolverAddress.family);
                if (!socket.isOpen())
                    return socket.openError();
                const auto query = net::dns::BuildQuery("example.org", 0x1234);
                timespec sent{};
                ::clock_gettime(CLOCK_REALTIME, &sent);
                if (socket.send(query, resolverAddress, 53).outcome != net::SendOutcome::Sent ||
                    socket.send(query, closedAddress, 53).outcome != net::SendOutcome::Sent)
                    return std::string("a send failed");

                bool replied = false, refused = false;
                int decoyPorts = 0, departures = 0;
                std::array<std::uint8_t, 2048> buffer{};
                const auto until = std::chrono::steady_clock::now() + 2s;
                while ((!replied || !refused) && std::chrono::steady_clock::now() < until) {
                    pollfd wait{socket.fd(), POLLIN, 0};
                    ::poll(&wait, 1, 20);
                    net::UdpSocket::Datagram datagram;
                    while (socket.read(buffer, datagram) == net::UdpSocket::ReadResult::Got) {
                        const std::span bytes(buffer.data(), datagram.size);
                        if (datagram.origin == net::DatagramSocket::Datagram::Origin::Departure) {
                            // The packet as it left ends with the query.
                            if (bytes.size() >= query.size() &&
                                std::equal(
                                    query.begin(), query.end(),
                                    bytes.end() - static_cast<std::ptrdiff_t>(query.size())) &&
                                net::Between(sent, datagram.arrived).count() >= 0)
                                ++departures;
                            continue;
                        }
                        if (datagram.isError) {
                            refused =
                                datagram.from == closedAddress && datagram.fromPort == 53 &&
                                datagram.origin == net::DatagramSocket::Datagram::Origin::Icmp &&
                                datagram.errorType == (resolverAddress.isV6() ? 1 : 3) &&
                                (datagram.size == 0 || net::dns::QuotedQueryId(bytes) == 0x1234);
                            continue;
                        }
                        if (datagram.fromPort != 53) {
                            ++decoyPorts;
                            continue;
                        }
                        const auto reply = net::dns::ParseReply(bytes);
                        if (datagram.from != resolverAddress || !reply || reply->id != 0x1234 ||
                            reply->questionName != "example.org.")
                            continue;
                        const auto ms = (datagram.arrived.tv_sec - sent.tv_sec) * 1000 +
                                        (datagram.arrived.tv_nsec - sent.tv_nsec) / 1'000'000;
                        if (ms < 30)
                            failures += std::string(resolver) + ": stamped after " +
                                        std::to_string(ms) + "ms; ";
                        replied = reply->hasAddress;
                    }
                }
                if (!replied)
                    failures += std::string(resolver) + ": no reply; ";
                if (departures != 2)
                    failures += std::string(resolver) + ": " + std::to_string(departures) +
                                " departures stamped; ";
                if (!refused)
                    failures += std::string(closed) + ": no port unreachable; ";
                if (decoyPorts != 1)
                    failures += std::string(resolver) + ": " + std::to_string(decoyPorts) +
                                " replies from other ports; ";
            }
            return failures;
        }),
        30s);
}

// --- Servers that share a cache -----------------------------------------------

// An authority for zone.test (unbound serving the zone from its file, with
// an address for every name under www.zone.test),
// caching resolvers in front of it (unbound), and forwarders without a cache
// of their own in front of one of those (dnsmasq), each on its own /24 of
// the loopback net so that only the cache can tie them together.
class CachingServers {
public:
    static constexpr const char* kAuthority = "127.0.1.60";
    static constexpr const char* kSharedCache = "127.0.2.61";
    static constexpr const char* kForwarders[2] = {"127.0.3.62", "127.0.4.63"};
    static constexpr const char* kResolvers[2] = {"127.0.5.64", "127.0.6.65"};

    std::string start() {
        if (auto reason = EnterServersNetwork(); !reason.empty())
            return reason;
        dir_.write("zone.test.zone",
                   "$ORIGIN zone.test.\n"
                   "@ 300 IN SOA ns.zone.test. admin.zone.test. 1 3600 600 86400 300\n"
                   "@ 300 IN NS ns.zone.test.\n"
                   "ns 300 IN A " +
                       std::string(kAuthority) +
                       "\n"
                       "www 300 IN A 192.0.2.20\n"
                       "*.www 300 IN A 192.0.2.21\n");
        servers_.push_back(unbound("authority", kAuthority,
                                   "auth-zone:\n  name: \"zone.test.\"\n  zonefile: \"" +
                                       dir_.file("zone.test.zone") +
                                       "\"\n  for-downstream: yes\n  for-upstream: no\n"));
        for (const char* cache : {kSharedCache, kResolvers[0], kResolvers[1]}) {
            servers_.push_back(unbound(std::string("cache-") + cache, cache,
                                       "stub-zone:\n  name: \"zone.test.\"\n  stub-addr: " +
                                           std::string(kAuthority) + "\n"));
        }
        for (const char* forwarder : kForwarders) {
            servers_.push_back(StartServer(
                DnsmasqArguments(dir_, forwarder,
                                 {"--cache-size=0", std::string("--server=") + kSharedCache}),
                forwarder));
        }
        for (const auto& server : servers_) {
            if (!server)
                return "a server did not start";
        }
        return {};
    }

private:
    // A caching resolver or the authority, each with "test." its own to serve.
    std::unique_ptr<e2e::Process> unbound(const std::string& name, const std::string& address,
                                          const std::string& zone) {
        return StartUnbound(
            dir_, name, address,
            "  do-not-query-localhost: no\n  local-zone: \"test.\" nodefault\n" + zone);
    }

    TempDir dir_;
    std::vector<std::unique_ptr<e2e::Process>> servers_;
};

// Two forwarders in front of one cache fail together; two resolvers with
// caches of their own do not. The pair check tells them apart by the TTL
// that the shared cache has counted down, and offers the fastest server that
// shares nothing with DNS1.
TEST(DnsServers, ThePairCheckFindsForwardersThatShareOneCache) {
    EXPECT_CHILD_PASSES(
        ([] {
            CachingServers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            const std::vector<nameserver::PairServer> answered = {
                {CachingServers::kForwarders[0], CachingServers::kForwarders[0], 1, {}},
                {CachingServers::kForwarders[1], CachingServers::kForwarders[1], 2, {}},
                {CachingServers::kResolvers[0], CachingServers::kResolvers[0], 3, {}},
                {CachingServers::kResolvers[1], CachingServers::kResolvers[1], 4, {}}};
            auto client = net::CreateRequestClient({net::Method::Dns, "www.zone.test", {}});
            client->setReceiveTimeout(1000);
            RecordingView view;
            std::string failures;
            const auto forwarders =
                nameserver::CheckPair(answered, 0, 1, {}, "www.zone.test", *client, view);
            if (!forwarders.shared ||
                forwarders.reasons != std::vector<std::string>{"shared-cache"})
                failures += "the forwarders share no cache; ";
            if (forwarders.alternative != CachingServers::kResolvers[0] ||
                forwarders.alternativeMs != 3)
                failures += "alternative [" + forwarders.alternative + "]; ";
            if (forwarders.note !=
                "Hinweis: DNS1 und DNS2 teilen sich einen Cache; "
                "unabh\xE4ngiger DNS2: 127.0.5.64 (3 ms).")
                failures += "[" + forwarders.note + "]; ";
            const auto resolvers =
                nameserver::CheckPair(answered, 2, 3, {}, "www.zone.test", *client, view);
            if (resolvers.shared || !resolvers.reasons.empty() || !resolvers.note.empty())
                failures += "the resolvers share a cache; ";
            return failures;
        }),
        60s);
}

// Two zones signed at test time and served by nsd (127.0.0.1, port 5301):
// dnssec.test with one broken signature (bad.dnssec.test), and expired.test
// whose signatures ran out in 2020 (www.expired.test). Before them the four
// kinds of resolver the DNSSEC probe tells apart: unbound validating
// (127.0.0.21), unbound in permissive mode (127.0.0.22), dnsmasq forwarding
// without validation (127.0.0.23), and a validating unbound that cannot
// reach the zones (127.0.0.24). The validating one also answers DNS over TLS
// as 127.0.0.21#dot.test and DNS over HTTPS as https://127.0.0.21/dns-query,
// with a certificate of authority().
class DnssecServers {
public:
    std::string start() {
        for (const char* tool :
             {"/usr/sbin/nsd", "/usr/bin/ldns-signzone", "/usr/bin/ldns-keygen"}) {
            if (!std::filesystem::exists(tool))
                return std::string("skip: ") + tool + " is not installed";
        }
        if (auto reason = EnterServersNetwork(); !reason.empty())
            return reason;
        if (auto reason = signZone(); !reason.empty())
            return reason;
        certificates_ =
            std::make_unique<TestCertificates>(dir_.path(), "DNS:dot.test,IP:127.0.0.21");
        dir_.write("nsd.conf",
                   "server:\n  ip-address: 127.0.0.1@5301\n  username: \"\"\n"
                   "  chroot: \"\"\n  database: \"\"\n  zonelistfile: \"" +
                       dir_.file("zone.list") + "\"\n  xfrdfile: \"" + dir_.file("xfrd.state") +
                       "\"\n  pidfile: \"" + dir_.file("nsd.pid") + "\"\n  logfile: \"" +
                       dir_.file("nsd.log") +
                       "\"\n  server-count: 1\nremote-control:\n"
                       "  control-enable: no\nzone:\n  name: \"dnssec.test\"\n"
                       "  zonefile: \"" +
                       dir_.file("dnssec.test.zone.signed") +
                       "\"\nzone:\n  name: \"expired.test\"\n  zonefile: \"" +
                       dir_.file("expired.test.zone.signed") + "\"\n");
        nsd_ = std::make_unique<e2e::Process>(
            std::vector<std::string>{"/usr/sbin/nsd", "-d", "-c", dir_.file("nsd.conf")},
            std::vector<std::string>{});
        // Each answers the start-up check's name itself.
        const std::string startUp =
            "  local-zone: \"zone.test.\" static\n"
            "  local-data: \"www.zone.test. IN A 192.0.2.20\"\n";
        const auto validating = [&](const std::string& zoneAt, const std::string& more) {
            return "  module-config: \"validator iterator\"\n  trust-anchor-file: \"" +
                   dir_.file("anchors.key") +
                   "\"\n  do-not-query-localhost: no\n  local-zone: \"test.\" nodefault\n"
                   "  ede: yes\n" +
                   more + startUp + "stub-zone:\n  name: \"dnssec.test\"\n  stub-addr: " + zoneAt +
                   "\nstub-zone:\n  name: \"expired.test\"\n  stub-addr: " + zoneAt + "\n";
        };
        const std::string overTls =
            "  interface: 127.0.0.21@853\n  interface: 127.0.0.21@443\n"
            "  tls-port: 853\n  https-port: 443\n"
            "  tls-service-key: \"" +
            certificates_->good().key + "\"\n  tls-service-pem: \"" +
            certificates_->good().certificate + "\"\n";
        validating_ =
            StartUnbound(dir_, "validating", "127.0.0.21", validating("127.0.0.1@5301", overTls));
        permissive_ = StartUnbound(dir_, "permissive", "127.0.0.22",
                                   validating("127.0.0.1@5301", "  val-permissive-mode: yes\n"));
        unreachable_ =
            StartUnbound(dir_, "unreachable", "127.0.0.24", validating("127.0.0.1@5399", ""));
        forwarding_ = StartServer(
            DnsmasqArguments(dir_, "127.0.0.23",
                             {"--server=/dnssec.test/127.0.0.1#5301",
                              "--server=/expired.test/127.0.0.1#5301", "--cache-size=0",
                              "--local=/zone.test/", "--host-record=www.zone.test,192.0.2.10"}),
            "127.0.0.23");
        if (!validating_ || !permissive_ || !unreachable_ || !forwarding_)
            return "a resolver did not start";
        return {};
    }

    const std::string& authority() const { return certificates_->authority(); }
    const TempDir& dir() const { return dir_; }

private:
    // The zones, their keys and the trust anchors in the test's folder; one
    // RRSIG (bad.dnssec.test's A) made not to verify, and expired.test
    // signed for January 2020 only.
    std::string signZone() {
        const auto zone = [&](const std::string& origin, const std::string& records) {
            dir_.write(origin + ".zone", "$ORIGIN " + origin + ".\n$TTL 300\n@  IN SOA ns." +
                                             origin + ". host." + origin +
                                             ". 1 3600 600 86400 300\n@  IN NS  ns." + origin +
                                             ".\nns IN A 127.0.0.1\n" + records);
        };
        zone("dnssec.test", "ok IN A 192.0.2.1\nbad IN A 192.0.2.2\n");
        zone("expired.test", "www IN A 192.0.2.3\n");
        const auto sign = [](const std::string& origin, const std::string& options) {
            return "KSK=$(ldns-keygen -a ECDSAP256SHA256 -k " + origin +
                   ") && ZSK=$(ldns-keygen -a ECDSAP256SHA256 " + origin + ") && ldns-signzone " +
                   options + origin + ".zone $ZSK $KSK && cat $KSK.key >> anchors.key";
        };
        const std::string script = "cd '" + dir_.path() + "' && " + sign("dnssec.test", "") +
                                   " && " +
                                   sign("expired.test", "-i 20200101000000 -e 20200201000000 ");
        if (std::system(script.c_str()) != 0)
            return "the zones could not be signed";
        std::ifstream in(dir_.file("dnssec.test.zone.signed"));
        std::string signedZone, line;
        bool broken = false;
        const std::regex badSignature(R"(^bad\.dnssec\.test\.\s.*\sRRSIG\s+A\s.*)");
        while (std::getline(in, line)) {
            if (!broken && std::regex_match(line, badSignature)) {
                // The signature's first character, changed: it no longer verifies.
                const std::size_t last = line.find_last_of(" \t") + 1;
                line[last] = line[last] == 'A' ? 'B' : 'A';
                broken = true;
            }
            signedZone += line + "\n";
        }
        if (!broken)
            return "no signature over bad.dnssec.test to break";
        dir_.write("dnssec.test.zone.signed", signedZone);
        return {};
    }

    TempDir dir_;
    std::unique_ptr<TestCertificates> certificates_;
    std::unique_ptr<e2e::Process> nsd_, validating_, permissive_, unreachable_, forwarding_;
};

// The probe's three questions (DO set: the signed name, the bogus name; and
// the bogus name with CD) through the run's own DNS client, judged: each
// kind of resolver gets its verdict for a broken and for an expired
// signature, over each transport, and the validator's refusal keeps its
// Extended DNS Error.
TEST(DnsServers, TheDnssecProbeTellsTheFourKindsOfResolverApart) {
    EXPECT_CHILD_PASSES(
        ([] {
            DnssecServers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            auto client =
                net::CreateRequestClient({net::Method::Dns, "www.zone.test", servers.authority()});
            client->setReceiveTimeout(3000);
            const auto ask = [&](const std::string& server, const std::string& name,
                                 net::QuestionFlags flags) {
                client->queueQuestion(server, name, flags);
                std::optional<net::ReplyStatus> reply;
                while (!(reply = client->nextReply(100ms))) {
                }
                return *reply;
            };
            const net::QuestionFlags dnssecOk{.dnssecOk = true};
            const net::QuestionFlags unchecked{.dnssecOk = true, .checkingDisabled = true};
            // nsd may still be loading its zone: the validator's signed
            // name comes back once it has.
            for (int tries = 0; tries < 50; ++tries) {
                if (ask("127.0.0.21", "ok.dnssec.test", dnssecOk).dns == net::DnsVerdict::Answered)
                    break;
                std::this_thread::sleep_for(100ms);
            }
            using Verdict = nameserver::DnssecVerdict;
            const std::string broken = "bad.dnssec.test", expired = "www.expired.test";
            const struct {
                const char* resolver;
                const std::string& bogusName;
                Verdict verdict;
            } cases[] = {{"127.0.0.21", broken, Verdict::Validates},
                         {"127.0.0.21#dot.test", broken, Verdict::Validates},
                         {"https://127.0.0.21/dns-query", broken, Verdict::Validates},
                         {"127.0.0.22", broken, Verdict::Permissive},
                         {"127.0.0.23", broken, Verdict::None},
                         {"127.0.0.24", broken, Verdict::Unknown},
                         {"127.0.0.21", expired, Verdict::Validates},
                         {"127.0.0.22", expired, Verdict::Permissive},
                         {"127.0.0.23", expired, Verdict::None},
                         {"127.0.0.24", expired, Verdict::Unknown}};
            std::string failures;
            for (const auto& c : cases) {
                const auto signedReply = ask(c.resolver, "ok.dnssec.test", dnssecOk);
                const auto bogus = ask(c.resolver, c.bogusName, dnssecOk);
                const auto bogusUnchecked = ask(c.resolver, c.bogusName, unchecked);
                const auto finding =
                    nameserver::JudgeDnssecPair(signedReply, bogus, bogusUnchecked)
                        .value_or(nameserver::DnssecFinding{Verdict::Unknown, {}, {}});
                if (finding.verdict != c.verdict)
                    failures += std::string(c.resolver) + " for " + c.bogusName + " judged " +
                                std::string(nameserver::DnssecVerdictName(finding.verdict)) +
                                " (signed rcode " + std::to_string(signedReply.rcode) + " ad " +
                                std::to_string(signedReply.authenticated) + ", bogus rcode " +
                                std::to_string(bogus.rcode) + "); ";
                if (c.verdict == Verdict::Validates && !finding.edeCode)
                    failures += "the validator's refusal has no Extended DNS Error; ";
            }
            return failures;
        }),
        90s);
}

// A whole run by DNS query over the four kinds: each line ends in its
// verdict, each result carries it, and a pair of which one validates and
// the other not gets the hint and the reason.
TEST(DnsServers, ARunShowsEachResolversDnssecVerdict) {
    EXPECT_CHILD_PASSES(
        ([] {
            DnssecServers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            const auto run = RunInFolder(
                "127.0.0.21\r\n127.0.0.22\r\n127.0.0.23\r\n127.0.0.24\r\n",
                "[ICMP]\r\nTimeout=3000\r\n[Messung]\r\nMethode=DNS\r\nName=www.zone.test\r\n"
                "DNSSEC_Namen=ok.dnssec.test/bad.dnssec.test\r\n",
                net::CreateRequestClient);
            using Verdict = nameserver::DnssecVerdict;
            const struct {
                const char* entry;
                Verdict verdict;
                const char* lineEnd;
            } cases[] = {{"127.0.0.21", Verdict::Validates,
                          ", pr\xFC"
                          "ft DNSSEC"},
                         {"127.0.0.22", Verdict::Permissive,
                          ", pr\xFC"
                          "ft DNSSEC, l\xE4sst Gef\xE4lschtes aber durch"},
                         {"127.0.0.23", Verdict::None,
                          ", pr\xFC"
                          "ft DNSSEC nicht"},
                         {"127.0.0.24", Verdict::Unknown, ", DNSSEC nicht feststellbar"}};
            std::string failures;
            if (run.view.results.size() != 4)
                return "got " + std::to_string(run.view.results.size()) + " results";
            for (std::size_t i = 0; i < 4; ++i) {
                const auto& result = run.view.results[i];
                const std::string& line = run.view.lines.at(i + 1);
                const std::string end = cases[i].lineEnd;
                if (result.entry != cases[i].entry || result.dnssec != cases[i].verdict)
                    failures += result.entry + " judged " +
                                std::string(nameserver::DnssecVerdictName(result.dnssec)) + "; ";
                if (line.size() < end.size() ||
                    line.compare(line.size() - end.size(), end.size(), end) != 0)
                    failures += "[" + line + "]; ";
            }
            if (!run.view.results[0].dnssecEdeCode())
                failures += "the validator's refusal has no Extended DNS Error; ";
            // Which two are fastest is up to them; the hint follows the pair.
            const auto at = [&](const std::string& prefix) {
                const auto found = std::find_if(
                    run.view.lines.begin(), run.view.lines.end(),
                    [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
                return found == run.view.lines.end() ? std::string() : found->substr(prefix.size());
            };
            const std::string dns1 = at("DNS1: "), dns2 = at("DNS2: ");
            const bool differ = (dns1 == "127.0.0.21") != (dns2 == "127.0.0.21") &&
                                dns1 != "127.0.0.24" && dns2 != "127.0.0.24";
            const auto& reasons =
                run.view.pair ? run.view.pair->reasons : std::vector<std::string>{};
            const bool reasoned =
                std::find(reasons.begin(), reasons.end(), "dnssec-differs") != reasons.end();
            const bool hinted = std::any_of(run.view.lines.begin(), run.view.lines.end(),
                                            [](const std::string& line) {
                                                return line.rfind("Hinweis: DNS", 0) == 0 &&
                                                       line.find("DNSSEC") != std::string::npos;
                                            });
            if (differ != reasoned || differ != hinted)
                failures += "DNS1 " + dns1 + ", DNS2 " + dns2 + ": reason " +
                            std::to_string(reasoned) + ", hint " + std::to_string(hinted) + "; ";
            return failures;
        }),
        90s);
}

// The command line over every transport, with the expired zone as the
// bogus name: each resolver's verdict and the validator's Extended DNS
// Error come out in the JSON document.
TEST(DnsServers, TheCommandLineGivesEachResolverItsDnssecVerdict) {
    EXPECT_CHILD_PASSES(
        ([] {
            DnssecServers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            const TempDir& dir = servers.dir();
            stage::SetProgramPathForTesting(dir.file("lumidra"));
            const std::vector<std::pair<std::string, std::string>> expected = {
                {"127.0.0.21", "validates"},
                {"127.0.0.21#dot.test", "validates"},
                {"https://127.0.0.21/dns-query", "validates"},
                {"127.0.0.22", "permissive"},
                {"127.0.0.23", "none"},
                {"127.0.0.24", "unknown"}};
            std::string list;
            for (const auto& [entry, verdict] : expected)
                list += entry + "\r\n";
            dir.write("list.txt", list);
            std::ostringstream out, err;
            const int exit = cli::RunCommandLine(
                {"test", dir.file("list.txt"), "--method", "dns", "--query", "www.zone.test",
                 "--timeout", "3000", "--ca-file", servers.authority(), "--dnssec-names",
                 "ok.dnssec.test/www.expired.test", "--format", "json"},
                net::CreateRequestClient, out, err);
            if (exit != 0)
                return "exit " + std::to_string(exit) + ": " + err.str();
            const auto entries = nlohmann::json::parse(out.str())["entries"];
            if (entries.size() != expected.size())
                return "got " + std::to_string(entries.size()) + " entries";
            std::string failures;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const auto& dnssec = entries[i]["dnssec"];
                if (entries[i]["entry"] != expected[i].first || !dnssec.is_object() ||
                    dnssec["verdict"] != expected[i].second)
                    failures += entries[i].dump() + "; ";
                // The validator says why it refused the expired data.
                if (expected[i].second == "validates" &&
                    (!dnssec["ede"].is_number() || !dnssec["ede_text"].is_string()))
                    failures += expected[i].first + " without its Extended DNS Error; ";
            }
            return failures;
        }),
        90s);
}

}  // namespace
