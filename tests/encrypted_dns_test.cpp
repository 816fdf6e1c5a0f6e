// DNS over TLS and over HTTPS against real unbound servers from Debian, each
// in the test's own network namespace, with certificates of a test authority
// made at test time: answered servers with their three times, and every way
// a connection fails, each in its status and line.

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "CommandLineMain.h"
#include "DesktopSession.h"
#include "DnsWire.h"
#include "Measurement.h"
#include "ResultsCsv.h"
#include "Rounds.h"
#include "RunInFolder.h"
#include "ScriptedDohServer.h"
#include "ScriptedEcho.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestNetwork.h"
#include "TestRun.h"
#include "base/RealClock.h"
#include "stage.h"
#include "tls/TcpSocket.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

using Status = nameserver::TestRunView::EntryStatus;
using Script = std::map<std::string, std::deque<EchoOutcome>>;

// The run's lines and its results as data.
class ResultsView : public RecordingView {
public:
    void entryTested(const EntryResult& result) override { results.push_back(result); }
    std::vector<EntryResult> results;
};

sockaddr_storage AddressOf(const std::string& address, std::uint16_t port, socklen_t& size) {
    sockaddr_storage storage{};
    if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof *v4;
    }
    return storage;
}

// Whether something accepts TCP connections at `address`:`port`.
bool Listens(const std::string& address, std::uint16_t port) {
    socklen_t size = 0;
    const sockaddr_storage to = AddressOf(address, port, size);
    const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), size) == 0;
    ::close(fd);
    return connected;
}

int ListenOn(const std::string& address, std::uint16_t port) {
    socklen_t size = 0;
    const sockaddr_storage at = AddressOf(address, port, size);
    const int fd = ::socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), size) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A TCP server of the test's own on one address: it relays every connection
// to another server and counts them, answers with text that is no TLS, or
// takes connections and never says a word. A relay may hold back what the
// server sends after the first query of each connection, as a server that
// is slow to finish a connection (session tickets, HTTP/2 settings) before
// it answers its first query; or close each connection once it has answered
// a number of queries, as a server that closes idle connections would by the
// next round, however slowly a busy machine runs.
class TcpPeer {
public:
    enum class Kind { Relay, NotTls, Silent };

    TcpPeer(Kind kind, const std::string& address, std::uint16_t port, std::string relayTo = {},
            int closeAfterAnswers = 0,
            std::chrono::milliseconds firstAnswerLate = std::chrono::milliseconds(0))
        : kind_(kind),
          relayTo_(std::move(relayTo)),
          port_(port),
          closeAfterAnswers_(closeAfterAnswers),
          firstAnswerLate_(firstAnswerLate),
          listener_(ListenOn(address, port)) {
        if (listener_ >= 0 && kind_ != Kind::Silent)
            thread_ = std::thread([this] { serve(); });
    }
    ~TcpPeer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    bool listening() const { return listener_ >= 0; }
    int connections() const { return connections_; }

private:
    struct Pair {
        int client;
        int server;
        // The client's TLS records so far: bytes not yet parsed, and the
        // encrypted ones (content type 23: Finished, then the queries).
        std::vector<std::uint8_t> clientBytes;
        int encryptedRecords = 0;
        // The server's bytes held back, and until when.
        std::vector<std::uint8_t> held;
        std::chrono::steady_clock::time_point heldUntil{};
    };

    // Counts the client's complete TLS records of content type 23.
    static void CountRecords(Pair& pair, const char* bytes, std::size_t size) {
        pair.clientBytes.insert(pair.clientBytes.end(), bytes, bytes + size);
        std::size_t at = 0;
        while (pair.clientBytes.size() - at >= 5) {
            const std::size_t length = pair.clientBytes[at + 3] << 8 | pair.clientBytes[at + 4];
            if (pair.clientBytes.size() - at < 5 + length)
                break;
            if (pair.clientBytes[at] == 23)
                ++pair.encryptedRecords;
            at += 5 + length;
        }
        pair.clientBytes.erase(pair.clientBytes.begin(),
                               pair.clientBytes.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void serve() {
        std::vector<Pair> pairs;
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const Pair& pair : pairs) {
                fds.push_back({pair.client, POLLIN, 0});
                fds.push_back({pair.server, POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 10);
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    ++connections_;
                    if (kind_ == Kind::NotTls) {
                        const char text[] = "HTTP/1.0 400 Bad Request\r\n\r\nno TLS here\r\n";
                        ::send(client, text, sizeof text - 1, MSG_NOSIGNAL);
                        std::this_thread::sleep_for(20ms);
                        ::close(client);
                    } else {
                        socklen_t size = 0;
                        const sockaddr_storage to = AddressOf(relayTo_, port_, size);
                        const int server = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
                        ::connect(server, reinterpret_cast<const sockaddr*>(&to), size);
                        // The relay adds no delay of its own.
                        const int on = 1;
                        for (const int fd : {client, server})
                            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                        Pair pair;
                        pair.client = client;
                        pair.server = server;
                        pairs.push_back(std::move(pair));
                    }
                }
            }
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                Pair& pair = pairs[i];
                bool ended = false;
                for (const auto& [from, to, reply] : {std::tuple{pair.client, pair.server, false},
                                                      std::tuple{pair.server, pair.client, true}}) {
                    char buffer[16384];
                    const ssize_t got = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN))
                        ended = true;
                    if (got > 0) {
                        // Acknowledged at once, as the program does: no
                        // delayed acknowledgement holds a reply back.
                        const int on = 1;
                        ::setsockopt(from, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
                        const auto size = static_cast<std::size_t>(got);
                        if (!reply)
                            CountRecords(pair, buffer, size);
                        // After the Finished and the first query, before the
                        // second: the first query's answer; what follows it
                        // keeps its order.
                        if (reply && firstAnswerLate_.count() > 0 &&
                            (pair.encryptedRecords == 2 || !pair.held.empty())) {
                            if (pair.held.empty())
                                pair.heldUntil =
                                    std::chrono::steady_clock::now() + firstAnswerLate_;
                            pair.held.insert(pair.held.end(), buffer, buffer + size);
                            continue;
                        }
                        ::send(to, buffer, size, MSG_NOSIGNAL);
                        // The Finished, then the queries: what the server
                        // sends after the last one counted is its answer.
                        if (reply && closeAfterAnswers_ > 0 &&
                            pair.encryptedRecords > closeAfterAnswers_)
                            ended = true;
                    }
                }
                if (!pair.held.empty() && std::chrono::steady_clock::now() >= pair.heldUntil) {
                    ::send(pair.client, pair.held.data(), pair.held.size(), MSG_NOSIGNAL);
                    pair.held.clear();
                }
                if (ended) {
                    ::close(pair.client);
                    ::close(pair.server);
                    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i--));
                }
            }
        }
        for (const Pair& pair : pairs) {
            ::close(pair.client);
            ::close(pair.server);
        }
    }

    Kind kind_;
    std::string relayTo_;
    std::uint16_t port_;
    int closeAfterAnswers_;
    std::chrono::milliseconds firstAnswerLate_;
    int listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// unbound answering DNS over TLS on port 853 and over HTTPS on 443 of
// `addresses`, with the certificate `pair`, and plain DNS on port 53 of
// `plainAddresses`.
class EncryptedServer {
public:
    // `start` runs the server's start where it must run (another namespace);
    // `probe` is the address its start is waited for on.
    EncryptedServer(
        const TempDir& dir, const std::string& name, const std::vector<std::string>& addresses,
        const TestCertificates::Pair& pair,
        const std::function<void(const std::function<void()>&)>& start =
            [](const std::function<void()>& run) { run(); },
        const std::string& probe = {}, const std::vector<std::string>& plainAddresses = {}) {
        std::string config = "server:\n";
        for (const std::string& address : addresses)
            config += "  interface: " + address + "@853\n  interface: " + address + "@443\n";
        for (const std::string& address : plainAddresses)
            config += "  interface: " + address + "@53\n";
        config +=
            "  tls-port: 853\n  https-port: 443\n"
            "  tls-service-key: \"" +
            pair.key + "\"\n  tls-service-pem: \"" + pair.certificate +
            "\"\n"
            "  username: \"\"\n  chroot: \"\"\n  pidfile: \"\"\n  directory: \"" +
            dir.path() + "\"\n  do-daemonize: no\n  use-syslog: no\n  logfile: \"" +
            dir.file(name + ".log") +
            "\"\n"
            "  access-control: 0.0.0.0/0 allow\n  access-control: ::/0 allow\n"
            "  module-config: \"iterator\"\n"
            "  local-zone: \"zone.test.\" static\n"
            "  local-data: \"www.zone.test. IN A 192.0.2.20\"\n"
            "remote-control:\n  control-enable: no\n";
        dir.write(name + ".conf", config);
        start([&] {
            process_ = std::make_unique<e2e::Process>(
                std::vector<std::string>{"/usr/sbin/unbound", "-d", "-c", dir.file(name + ".conf")},
                std::vector<std::string>{std::string("LD_PRELOAD=") + LUMIDRA_NODELAY_PRELOAD});
        });
        const std::string& at = probe.empty() ? addresses.front() : probe;
        started_ = e2e::WaitFor([&] { return Listens(at, 853); }, 10s) &&
                   e2e::WaitFor([&] { return Listens(at, 443); }, 10s);
    }
    bool started() const { return started_; }

private:
    std::unique_ptr<e2e::Process> process_;
    bool started_ = false;
};

// Runs the list of `entries` in `dir` by DNS query for www.zone.test, with
// the authorities of `authorityFile` trusted besides the system's.
ResultsView RunByDnsQuery(const TempDir& dir, const std::vector<std::string>& entries, int rounds,
                          int timeoutMs = 2000, const std::string& authorityFile = {}) {
    ResultsView view;
    nameserver::RunResponseTest(view, net::CreateRequestClient,
                                DnsRunSetup(dir, entries, rounds, timeoutMs, authorityFile));
    return view;
}

// The test network with the delay line to a servers' namespace, or why not.
std::string PrepareDelayLine(TestNetworkSetUp& net) {
    if (!std::filesystem::exists("/usr/sbin/unbound"))
        return "skip: unbound is not installed";
    if (auto reason = PrepareNetwork(SocketKind::Raw, net); !reason.empty())
        return reason;
    std::string whyNot;
    if (!net.responder->relayTcp(whyNot))
        return "skip: " + whyNot;
    return {};
}

// The test's servers, in a private network of the calling process:
//   127.0.0.53 and ::1  a good certificate for dot.test and its addresses
//   127.0.0.54          a certificate for another name
//   127.0.0.55          a certificate that signs itself
//   127.0.0.56          an expired certificate
//   127.0.0.57:853      a TCP server that speaks no TLS
//   127.0.0.58:853      nothing: the port is closed
//   127.0.0.59:853      takes the connection and never answers
//   127.0.0.60:853      relays to 127.0.0.53, counting connections
//   127.0.0.61:853      relays to 127.0.0.53 and closes each connection
//                       after its second answer
//   127.0.0.62:853      relays to 127.0.0.53, each connection's first answer
//                       300 ms late
class Servers {
public:
    std::string start() {
        if (!std::filesystem::exists("/usr/sbin/unbound"))
            return "skip: unbound is not installed";
        if (auto reason = EnterPrivateNetwork(); !reason.empty())
            return reason;
        certificates_ = std::make_unique<TestCertificates>(
            dir_.path(),
            "DNS:dot.test,IP:127.0.0.53,IP:127.0.0.60,IP:127.0.0.61,IP:127.0.0.62,IP:::1");
        good_ = std::make_unique<EncryptedServer>(
            dir_, "good", std::vector<std::string>{"127.0.0.53", "::1"}, certificates_->good());
        other_ = std::make_unique<EncryptedServer>(
            dir_, "other", std::vector<std::string>{"127.0.0.54"}, certificates_->otherHost());
        self_ = std::make_unique<EncryptedServer>(
            dir_, "self", std::vector<std::string>{"127.0.0.55"}, certificates_->selfSigned());
        expired_ = std::make_unique<EncryptedServer>(
            dir_, "expired", std::vector<std::string>{"127.0.0.56"}, certificates_->expired());
        if (!good_->started() || !other_->started() || !self_->started() || !expired_->started())
            return "unbound did not start";
        notTls_ = std::make_unique<TcpPeer>(TcpPeer::Kind::NotTls, "127.0.0.57", 853);
        silent_ = std::make_unique<TcpPeer>(TcpPeer::Kind::Silent, "127.0.0.59", 853);
        counting_ =
            std::make_unique<TcpPeer>(TcpPeer::Kind::Relay, "127.0.0.60", 853, "127.0.0.53");
        closing_ =
            std::make_unique<TcpPeer>(TcpPeer::Kind::Relay, "127.0.0.61", 853, "127.0.0.53", 2);
        slowFirst_ = std::make_unique<TcpPeer>(TcpPeer::Kind::Relay, "127.0.0.62", 853,
                                               "127.0.0.53", 0, 300ms);
        if (!notTls_->listening() || !silent_->listening() || !counting_->listening() ||
            !closing_->listening() || !slowFirst_->listening())
            return std::string("a test peer could not listen");
        return {};
    }

    // Runs the list `entries` by DNS query for www.zone.test.
    ResultsView run(const std::vector<std::string>& entries, int rounds, int timeoutMs = 2000,
                    bool trustAuthority = true) {
        return RunByDnsQuery(dir_, entries, rounds, timeoutMs,
                             trustAuthority ? certificates_->authority() : std::string());
    }

    const TempDir& dir() const { return dir_; }
    const std::string& authority() const { return certificates_->authority(); }
    const TcpPeer& counting() const { return *counting_; }
    const TcpPeer& closing() const { return *closing_; }

private:
    TempDir dir_;
    std::unique_ptr<TestCertificates> certificates_;
    std::unique_ptr<EncryptedServer> good_, other_, self_, expired_;
    std::unique_ptr<TcpPeer> notTls_, silent_, counting_, closing_, slowFirst_;
};

std::string Describe(const nameserver::TestRunView::EntryResult& result) {
    return result.entry + " [" + nameserver::StatusName(result.status) + ", " +
           std::string(nameserver::TestRunView::TransportName(result.transport)) + ", " +
           result.reason() + "]";
}

TEST(EncryptedDns, AnsweredOverTlsAndHttpsWithTheirThreeTimes) {
    EXPECT_CHILD_PASSES(
        ([] {
            Servers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            const std::vector<std::string> entries = {
                "127.0.0.53#dot.test", "[::1]:853#dot.test", "https://127.0.0.53/dns-query",
                "https://[::1]/dns-query", "127.0.0.53:853#DOT.test."};
            const ResultsView view = servers.run(entries, 1);
            std::string failures;
            if (view.results.size() != entries.size())
                return "got " + std::to_string(view.results.size()) + " results";
            for (const auto& result : view.results) {
                const bool doh = result.entry.rfind("https", 0) == 0;
                if (result.status != Status::Answered ||
                    nameserver::TestRunView::TransportName(result.transport) !=
                        (doh ? "doh" : "dot"))
                    failures += Describe(result) + "; ";
                // Loopback answers at once: the times are there and small.
                if (!result.connectMs() || !result.handshakeMs() || *result.connectMs() < 0 ||
                    *result.handshakeMs() <= 0 || *result.handshakeMs() > 1000 || result.ms > 1000)
                    failures += result.entry + ": times missing or off; ";
            }
            // A hint on the pair may follow the proposal: DNS1 is found by its name.
            const auto dns1 =
                std::find_if(view.lines.begin(), view.lines.end(),
                             [](const std::string& line) { return line.rfind("DNS1: ", 0) == 0; });
            if (dns1 == view.lines.end() || *dns1 == "DNS1: ")
                failures += "no proposal; ";
            return failures;
        }),
        60s);
}

// With the echo method an encrypted entry is echoed at its address; a name
// is looked up once before the run (here from the hosts file), and one that
// cannot be looked up makes the entry faulty with the reason. The private
// network reaches no resolver, so no look-up leaves the machine.
TEST(EncryptedDns, AnEchoGoesToTheEntrysAddressAfterItsNameIsLookedUp) {
    EXPECT_CHILD_PASSES(
        ([] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            TempDir dir;
            dir.write("nameserver.txt",
                      "10.0.0.1#dot.test\r\nhttps://[::1]/dns-query\r\nhttps://localhost/q\r\n"
                      "https://nowhere.invalid/dns-query\r\nsdns://gQ\r\n");
            dir.write("lumidra.ini", "");
            const Script script = {{"10.0.0.1", {EchoOutcome::Reply(5)}},
                                   {"::1", {EchoOutcome::Reply(6)}},
                                   {"127.0.0.1", {EchoOutcome::Reply(6)}}};
            const auto log = std::make_shared<EchoLog>();
            nameserver::RunSetup setup;
            setup.settingsFile = dir.file("lumidra.ini");
            setup.listFile = dir.file("nameserver.txt");
            setup.checkedFile = dir.file("checked.txt");
            setup.method = net::Method::Icmp;
            ResultsView view;
            nameserver::RunResponseTest(view, ScriptedEchoFactory(script, log), setup);
            std::string failures;
            const bool localhost =
                log->hosts.size() == 3 && (log->hosts[2] == "127.0.0.1" || log->hosts[2] == "::1");
            if (!localhost || log->hosts[0] != "10.0.0.1" || log->hosts[1] != "::1")
                failures += "echoed " + std::to_string(log->hosts.size()) + " hosts; ";
            const std::vector<std::string> expected = {"10.0.0.1#dot.test: 5ms",
                                                       "https://[::1]/dns-query: 6ms",
                                                       "https://localhost/q: 6ms"};
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (view.lines[i + 1] != expected[i])
                    failures += "[" + view.lines[i + 1] + "]; ";
            }
            if (view.lines[4].rfind("Fehlerhafter Eintrag: https://nowhere.invalid/dns-query (Name "
                                    "nowhere.invalid ",
                                    0) != 0)
                failures += "[" + view.lines[4] + "]; ";
            if (view.lines[5] !=
                "Fehlerhafter Eintrag: sdns://gQ (DNS-Stempel der Art DNSCrypt-Relay wird nicht "
                "unterst\xFCtzt, nur DNSCrypt und DNS \xFC"
                "ber TLS und HTTPS)")
                failures += "[" + view.lines[5] + "]; ";
            return failures;
        }),
        30s);
}

// The command line prints the transport and the connection's times.
TEST(EncryptedDns, TheCommandLinePrintsTheTransportAndTheConnectionsTimes) {
    EXPECT_CHILD_PASSES(
        ([] {
            Servers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            const TempDir& dir = servers.dir();
            stage::SetProgramPathForTesting(dir.file("lumidra"));
            dir.write("list.txt",
                      "127.0.0.53#dot.test\r\nhttps://[::1]/dns-query\r\n127.0.0.58#x.test\r\n");
            std::ostringstream out, err;
            const int exit = cli::RunCommandLine(
                {"test", dir.file("list.txt"), "--method", "dns", "--query", "www.zone.test",
                 "--timeout", "2000", "--ca-file", servers.authority(), "--format", "json"},
                net::CreateRequestClient, out, err);
            if (exit != 0)
                return "exit " + std::to_string(exit) + ": " + err.str();
            const auto entries = nlohmann::json::parse(out.str())["entries"];
            std::string failures;
            for (int i : {0, 1}) {
                const auto& entry = entries[i];
                if (entry["status"] != "answered" || entry["transport"] != (i ? "doh" : "dot") ||
                    !entry["connect_ms"].is_number() || !entry["handshake_ms"].is_number() ||
                    entry["reopened"] != 0 || !entry["reason"].is_null())
                    failures += entry.dump() + "; ";
            }
            if (entries[2]["status"] != "no-answer" ||
                entries[2]["reason"] != "Verbindung abgelehnt" ||
                !entries[2]["connect_ms"].is_null())
                failures += entries[2].dump() + "; ";
            return failures;
        }),
        60s);
}

TEST(EncryptedDns, EveryFailedConnectionEndsInItsStatusAndLine) {
    EXPECT_CHILD_PASSES(
        ([] {
            Servers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            struct Case {
                std::string entry;
                Status status;
                std::string line;
            };
            const Case cases[] = {
                {"127.0.0.53#other.test", Status::TlsFailed,
                 "127.0.0.53#other.test: Zertifikat passt nicht zum Namen other.test."},
                {"127.0.0.54#dot.test", Status::TlsFailed,
                 "127.0.0.54#dot.test: Zertifikat passt nicht zum Namen dot.test."},
                {"127.0.0.55#dot.test", Status::TlsFailed,
                 "127.0.0.55#dot.test: Zertifikat von keiner vertrauten Stelle ausgestellt."},
                {"127.0.0.56#dot.test", Status::TlsFailed,
                 "127.0.0.56#dot.test: Zertifikat abgelaufen."},
                {"https://127.0.0.54/dns-query", Status::TlsFailed,
                 "https://127.0.0.54/dns-query: Zertifikat passt nicht zum Namen 127.0.0.54."},
                {"127.0.0.57#dot.test", Status::TlsFailed,
                 "127.0.0.57#dot.test: Server spricht kein TLS."},
                {"127.0.0.58#dot.test", Status::NoAnswer,
                 "127.0.0.58#dot.test: Host antwortet nicht (Verbindung abgelehnt)."},
                {"127.0.0.59#dot.test", Status::NoAnswer,
                 "127.0.0.59#dot.test: Host antwortet nicht oder zu langsam. (500ms = Timeout)."},
                {"https://127.0.0.53/nothere", Status::Failed,
                 "https://127.0.0.53/nothere: Fehler bei der Aufl\xF6sung (HTTP-Status 404)."},
            };
            std::vector<std::string> entries;
            for (const Case& c : cases)
                entries.push_back(c.entry);
            const auto started = std::chrono::steady_clock::now();
            const ResultsView view = servers.run(entries, 1, 500);
            const auto took = std::chrono::steady_clock::now() - started;
            std::string failures;
            if (view.results.size() != std::size(cases))
                return "got " + std::to_string(view.results.size()) + " results";
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                if (view.results[i].status != cases[i].status)
                    failures += Describe(view.results[i]) + "; ";
                if (view.lines[i + 1] != cases[i].line)
                    failures += "[" + view.lines[i + 1] + "]; ";
            }
            if (view.lines.back() != "Leider kein Vorschlag vorhanden")
                failures += "proposed: " + view.lines.back() + "; ";
            // The silent server ends at its timeout, not later: the run is
            // overlapped, so all of it takes about one timeout.
            if (took < 500ms || took > 5s)
                failures +=
                    "the run took " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                    "ms; ";
            return failures;
        }),
        60s);
}

TEST(EncryptedDns, WithoutTheTestAuthorityNoCertificateIsTrusted) {
    EXPECT_CHILD_PASSES(
        ([] {
            Servers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            const ResultsView view = servers.run({"127.0.0.53#dot.test"}, 1, 2000, false);
            if (view.results.size() != 1 || view.results[0].status != Status::TlsFailed ||
                view.results[0].reason() != "Zertifikat von keiner vertrauten Stelle ausgestellt")
                return view.results.empty() ? std::string("no result") : Describe(view.results[0]);
            return std::string();
        }),
        60s);
}

TEST(EncryptedDns, RoundsReuseTheConnectionAndReopenOneTheServerClosed) {
    EXPECT_CHILD_PASSES(
        ([&] {
            Servers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            const ResultsView view = servers.run({"127.0.0.60#dot.test", "127.0.0.61#dot.test"}, 3);
            std::string failures;
            if (view.results.size() != 2)
                return "got " + std::to_string(view.results.size()) + " results";
            for (const auto& result : view.results) {
                if (result.status != Status::Answered || result.lost != 0)
                    failures += Describe(result) + "; ";
            }
            // Three queries over one connection (the redirect check rides
            // on it too).
            if (servers.counting().connections() != 1)
                failures += "kept server: " + std::to_string(servers.counting().connections()) +
                            " connections; ";
            if (view.results[0].reopened != 0)
                failures +=
                    "kept server reopened " + std::to_string(view.results[0].reopened) + " times; ";
            // The closing server ends each connection after its first timed
            // answer: each later round reopens, and the run says so (the
            // redirect check, sent as the server closes, goes once more on a
            // connection of its own).
            const int opened = servers.closing().connections();
            if (opened < 3 || view.results[1].reopened < 2)
                failures += "closing server: " + std::to_string(servers.closing().connections()) +
                            " connections, " + std::to_string(view.results[1].reopened) +
                            " reopened; ";
            // With one round, only the round's redirect check finds the
            // connection closed; its reopening still is the round's.
            const ResultsView once = servers.run({"127.0.0.61#dot.test"}, 1);
            if (once.results.size() != 1 || once.results[0].status != Status::Answered ||
                once.results[0].reopened < 1)
                failures += "one round: " +
                            (once.results.empty() ? std::string("no result")
                                                  : Describe(once.results[0]) + " reopened " +
                                                        std::to_string(once.results[0].reopened)) +
                            "; ";
            return failures;
        }),
        60s);
}

// Hundreds of DoH server names under a low limit of threads, as a user
// with few processes left meets it: the run goes on, each name it could not
// look up a faulty entry with the reason, and never aborts. With a limit of
// one no thread can start; with three, two take every name.
TEST(EncryptedDns, NameLookupsUnderALowThreadLimitEndWithReasons) {
    for (const rlim_t limit : {rlim_t{1}, rlim_t{3}}) {
        EXPECT_CHILD_PASSES(
            ([&] {
                if (auto reason = EnterPrivateNetwork(); !reason.empty())
                    return reason;
                TempDir dir;  // a folder the user nobody may read
                ::chmod(dir.path().c_str(), 0755);
                std::vector<std::string> entries;
                for (int i = 0; i < 600; ++i)
                    entries.push_back("https://n" + std::to_string(i) + ".zone.test/dns-query");
                const auto setup = DnsRunSetup(dir, entries, 1, 300, {});
                const rlimit few{limit, limit};
                constexpr uid_t kNobody = 65534;
                if (::setrlimit(RLIMIT_NPROC, &few) != 0 || ::setgroups(0, nullptr) != 0 ||
                    ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                    return std::string("skip: cannot become the user nobody");
                ResultsView view;
                nameserver::RunResponseTest(view, net::CreateRequestClient, setup);
                if (view.results.size() != entries.size())
                    return "got " + std::to_string(view.results.size()) + " results";
                std::string failures;
                for (const auto& result : view.results) {
                    if (result.status != Status::Faulty ||
                        result.reason().rfind("Name n", 0) != 0) {
                        failures += Describe(result) + "; ";
                        break;
                    }
                }
                const bool noThread =
                    view.results.front().reason().find("keinen Thread") != std::string::npos;
                if (noThread != (limit == 1))
                    failures +=
                        "limit " + std::to_string(limit) + ": " + view.results.front().reason();
                return failures;
            }),
            60s);
    }
}

// The system's resolver as a slow one is: each name answered after
// `delay`, names beginning with "hang" never. Listens on 127.0.0.53:53.
class SlowResolver {
public:
    explicit SlowResolver(std::chrono::milliseconds delay) : delay_(delay) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        ::inet_pton(AF_INET, "127.0.0.53", &at.sin_addr);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowResolver() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool listening() const { return fd_ >= 0; }

private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        std::vector<std::uint8_t> reply;
        sockaddr_storage to;
        socklen_t size;
    };

    // The query's type, after its question name.
    static int QueryType(const std::vector<std::uint8_t>& query) {
        std::size_t at = 12;
        while (at < query.size() && query[at] != 0)
            at += query[at] + 1u;
        return at + 2 < query.size() ? query[at + 1] << 8 | query[at + 2] : -1;
    }

    void serve() {
        std::vector<Due> due;
        while (!stop_) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 10) > 0) {
                Due next{
                    std::chrono::steady_clock::now() + delay_, {}, {}, sizeof(sockaddr_storage)};
                std::vector<std::uint8_t> query(512);
                const ssize_t got = ::recvfrom(fd_, query.data(), query.size(), 0,
                                               reinterpret_cast<sockaddr*>(&next.to), &next.size);
                query.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
                const std::string name = QueriedName(query).value_or("");
                if (!name.empty() && name.rfind("hang", 0) != 0) {
                    constexpr int kTypeA = 1;
                    next.reply =
                        DnsReply(query, QueryType(query) == kTypeA
                                            ? DnsAnswer::With(0, {name + " 60 IN A 192.0.2.1"})
                                            : DnsAnswer::With(0));
                    due.push_back(std::move(next));
                }
            }
            const auto now = std::chrono::steady_clock::now();
            for (auto it = due.begin(); it != due.end();) {
                if (it->at > now) {
                    ++it;
                    continue;
                }
                ::sendto(fd_, it->reply.data(), it->reply.size(), 0,
                         reinterpret_cast<const sockaddr*>(&it->to), it->size);
                it = due.erase(it);
            }
        }
    }

    std::chrono::milliseconds delay_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Names the system's resolver never answers cost their own deadline, not
// the others': those behind them in the list are still looked up, and the
// run goes on at once.
TEST(EncryptedDns, SlowNameLookupsCostOnlyTheirOwnTime) {
    EXPECT_CHILD_PASSES(
        ([&] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            TempDir dir;
            dir.write("resolv.conf", "nameserver 127.0.0.53\noptions timeout:30 attempts:1\n");
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(dir.file("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND,
                        nullptr) != 0)
                return std::string("skip: cannot put a resolv.conf of the test's in place");
            SlowResolver resolver(std::chrono::milliseconds(300));
            if (!resolver.listening())
                return std::string("the slow resolver could not listen");
            std::vector<std::string> entries;
            for (int i = 0; i < 8; ++i)
                entries.push_back("https://hang" + std::to_string(i) + ".zone.test/dns-query");
            for (int i = 0; i < 40; ++i)
                entries.push_back("https://n" + std::to_string(i) + ".zone.test/dns-query");
            const auto start = std::chrono::steady_clock::now();
            ResultsView view;
            nameserver::RunResponseTest(view, net::CreateRequestClient,
                                        DnsRunSetup(dir, entries, 1, 300, {}));
            const auto took = std::chrono::steady_clock::now() - start;
            if (view.results.size() != entries.size())
                return "got " + std::to_string(view.results.size()) + " results";
            std::string failures;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const auto& result = view.results[i];
                const bool givenUp =
                    result.status == Status::Faulty &&
                    result.reason().find("nicht rechtzeitig aufgel") != std::string::npos;
                if (givenUp != (i < 8))
                    failures += Describe(result) + "; ";
            }
            // Each hung name its own 5 s, the others on new threads meanwhile.
            if (took < 5s || took > 20s)
                failures +=
                    "the look-ups took " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count()) +
                    " s; ";
            return failures;
        }),
        90s);
}

// DoH servers that bend HTTP/2 and RFC 8484: one that says GOAWAY after its
// second answer and keeps the TCP connection open, whose further requests
// go on new connections; one that answers with another content type, which
// is no DNS answer whatever its body.
TEST(EncryptedDns, GoawayOpensANewConnectionAndOnlyDnsMessagesAreAnswers) {
    EXPECT_CHILD_PASSES(
        ([&] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            TempDir dir;
            TestCertificates certificates(dir.path(), "IP:127.0.0.70,IP:127.0.0.71");
            const auto& pair = certificates.good();
            ScriptedDohServer goaway("127.0.0.70", pair.certificate, pair.key,
                                     {"application/dns-message", 2});
            ScriptedDohServer html("127.0.0.71", pair.certificate, pair.key,
                                   {"text/html; charset=utf-8"});
            if (!goaway.listening() || !html.listening())
                return std::string("a scripted server could not listen");
            const ResultsView view =
                RunByDnsQuery(dir, {"https://127.0.0.70/dns-query", "https://127.0.0.71/dns-query"},
                              4, 2000, certificates.authority());
            if (view.results.size() != 2)
                return "got " + std::to_string(view.results.size()) + " results";
            std::string failures;
            const auto& kept = view.results[0];
            if (kept.status != Status::Answered || kept.lost != 0 || kept.reopened < 1)
                failures += Describe(kept) + " lost " + std::to_string(kept.lost) + ", reopened " +
                            std::to_string(kept.reopened) + "; ";
            if (goaway.connections() < 2)
                failures += std::to_string(goaway.connections()) + " connections; ";
            const auto& wrong = view.results[1];
            if (wrong.status != Status::Failed ||
                wrong.reason() !=
                    "Inhaltstyp text/html; charset=utf-8 statt application/dns-message")
                failures += Describe(wrong) + "; ";
            return failures;
        }),
        60s);
}

// DoH servers that take few requests or none on a connection: each request
// still ends within its timeout, answered or with a reason, and the run
// opens a bounded number of connections instead of reconnecting forever.
TEST(EncryptedDns, ServersThatTakeFewOrNoRequestsEndEveryRequest) {
    struct Row {
        const char* name;
        ScriptedDohServer::Script script;
        // Whether requests are answered: one timed request per connection
        // serves some of them, a request going on four connections at most.
        bool answers;
    };
    const Row rows[] = {
        {"GOAWAY at once", {"application/dns-message", 0}, false},
        {"GOAWAY after the settling answer", {"application/dns-message", 1}, false},
        {"GOAWAY after two answers", {"application/dns-message", 2}, true},
        {"every stream refused",
         {"application/dns-message", ScriptedDohServer::kNever, true},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_CHILD_PASSES(
            ([&] {
                if (auto reason = EnterPrivateNetwork(); !reason.empty())
                    return reason;
                TempDir dir;
                TestCertificates certificates(dir.path(), "IP:127.0.0.72");
                const auto& pair = certificates.good();
                ScriptedDohServer server("127.0.0.72", pair.certificate, pair.key, row.script);
                if (!server.listening())
                    return std::string("the scripted server could not listen");
                const auto start = std::chrono::steady_clock::now();
                const ResultsView view = RunByDnsQuery(dir, {"https://127.0.0.72/dns-query"}, 4,
                                                       2000, certificates.authority());
                const auto took = std::chrono::steady_clock::now() - start;
                if (view.results.size() != 1)
                    return "got " + std::to_string(view.results.size()) + " results";
                std::string failures;
                const auto& result = view.results[0];
                const bool answered =
                    result.status == Status::Answered || result.status == Status::Unreliable;
                if (answered != row.answers || (!answered && result.status != Status::NoAnswer))
                    failures += Describe(result) + "; ";
                if (!row.answers && result.reason() != "Server nimmt keine Anfrage an")
                    failures += "reason: " + result.reason() + "; ";
                // Four requests of 2 s each, one after the other at worst.
                if (took > 12s)
                    failures +=
                        "the run took " +
                        std::to_string(
                            std::chrono::duration_cast<std::chrono::seconds>(took).count()) +
                        " s; ";
                // A request goes on four connections at most; the run's
                // checks add a few requests of their own.
                if (server.connections() > 40)
                    failures += std::to_string(server.connections()) + " connections; ";
                return failures;
            }),
            60s);
    }
}

// Automatic rounds: encrypted servers race as plain ones do, their later
// rounds on the connection they opened.
TEST(EncryptedDns, AutomaticRoundsAskTheLeadersAgainOnTheirOpenConnection) {
    EXPECT_CHILD_PASSES(
        ([&] {
            Servers servers;
            if (auto reason = servers.start(); !reason.empty())
                return reason;
            const ResultsView view = servers.run(
                {"127.0.0.60#dot.test", "https://127.0.0.53/dns-query"}, nameserver::kAutoRounds);
            std::string failures;
            if (view.results.size() != 2)
                return "got " + std::to_string(view.results.size()) + " results";
            for (const auto& result : view.results) {
                if (result.status != Status::Answered || result.lost != 0 || result.rounds < 2)
                    failures += Describe(result) + " after " + std::to_string(result.rounds) +
                                " requests; ";
            }
            if (servers.counting().connections() != 1 || view.results[0].reopened != 0)
                failures += "DoT server: " + std::to_string(servers.counting().connections()) +
                            " connections; ";
            // Both are proposed, in the order their medians give, and the
            // statement follows.
            const auto& lines = view.lines;
            const auto at = std::find(lines.begin(), lines.end(), "Auswertung:");
            if (lines.end() - at < 4 ||
                !((at[1] == "DNS1: 127.0.0.60#dot.test" &&
                   at[2] == "DNS2: https://127.0.0.53/dns-query") ||
                  (at[1] == "DNS1: https://127.0.0.53/dns-query" &&
                   at[2] == "DNS2: 127.0.0.60#dot.test")) ||
                at[3].rfind("Sicherheit: DNS1 ", 0) != 0)
                failures += "no proposal with its statement; ";
            return failures;
        }),
        60s);
}

// A server slow to finish a new connection makes its first answer on it
// late; a resolver or browser that keeps the connection meets that once, and
// the time is the open connection's, so the first query is not timed. Times
// stay honest: the server's handshake is timed, and the first answer's
// delay never reaches the query's time.
TEST(EncryptedDns, TheTimedQueryFollowsTheConnectionsFirstAnswer) {
    EXPECT_CHILD_PASSES(([&] {
                            Servers servers;
                            if (auto reason = servers.start(); !reason.empty())
                                return reason;
                            const ResultsView view = servers.run({"127.0.0.62#dot.test"}, 2);
                            if (view.results.size() != 1)
                                return "got " + std::to_string(view.results.size()) + " results";
                            const auto& result = view.results[0];
                            if (result.status != Status::Answered || result.lost != 0)
                                return Describe(result);
                            // Loopback answers at once; the held first answer
                            // would add 300 ms, a busy machine far less.
                            if (result.ms >= 250)
                                return "query " + std::to_string(result.ms) +
                                       " ms: the first answer was timed";
                            return std::string();
                        }),
                        60s);
}

// The kernel stamps each send as its last byte leaves, naming it by that
// byte's offset: a query's time runs from when it left, however long the
// program was held up after reading the clock.
TEST(EncryptedDns, EachSendsDepartureIsStampedWithItsLastByte) {
    EXPECT_CHILD_PASSES(
        ([] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            const int listener = ListenOn("127.0.0.1", 8853);
            net::TcpSocket socket;
            int error = 0;
            if (listener < 0 || socket.connect(*net::IpAddress::Parse("127.0.0.1"), 8853, error) !=
                                    net::TcpSocket::Start::Connecting)
                return std::string("no connection");
            pollfd connected{socket.fd(), POLLOUT, 0};
            ::poll(&connected, 1, 2000);
            const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket.connectResult() != 0 || peer < 0)
                return std::string("not connected");
            socket.stampDepartures();
            const timespec before = net::RealNow();
            const std::vector<std::uint8_t> bytes(150, 0x17);
            for (const std::size_t size : {100, 1, 49}) {
                if (socket.send(std::span(bytes).first(size)) != static_cast<long>(size))
                    return std::string("a send failed");
            }
            std::vector<net::TcpSocket::Departure> departures;
            for (int tries = 0; tries < 100 && departures.size() < 3; ++tries) {
                for (const auto& departure : socket.takeDepartures())
                    departures.push_back(departure);
                std::this_thread::sleep_for(10ms);
            }
            const timespec after = net::RealNow();
            ::close(peer);
            ::close(listener);
            std::string failures;
            const std::vector<std::uint64_t> expected = {99, 100, 149};
            if (departures.size() != expected.size())
                return "got " + std::to_string(departures.size()) + " departures";
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (departures[i].lastByte != expected[i])
                    failures += "send " + std::to_string(i) + " named byte " +
                                std::to_string(departures[i].lastByte) + "; ";
                if (net::Between(before, departures[i].at).count() < 0 ||
                    net::Between(departures[i].at, after).count() < 0)
                    failures += "send " + std::to_string(i) + " stamped outside its sends; ";
            }
            return failures;
        }),
        30s);
}

// The test network's hosts 198.18.50.1 (40 ms away) and 2001:db8:50::1
// (30 ms away), each served by one unbound behind the delay line: every
// step of a connection takes one round trip, which the three times show.
TEST(EncryptedDns, OverTheDelayLineEachStepTakesOneRoundTrip) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareDelayLine(net); !reason.empty())
                return reason;
            const std::map<std::string, int> delays = {{"198.18.50.1", 40}, {"2001:db8:50::1", 30}};
            for (const auto& [host, ms] : delays)
                net.responder->scriptDns(host, DnsBehaviour::Of(DnsBehaviour::Kind::Resolve,
                                                                std::chrono::milliseconds(ms)));
            TempDir dir;
            TestCertificates certificates(dir.path(),
                                          "DNS:dot.test,IP:198.18.50.1,IP:2001:db8:50::1");
            EncryptedServer server(
                dir, "delayed", {"0.0.0.0", "::"}, certificates.good(),
                [&](const std::function<void()>& run) { net.responder->inServerNetwork(run); },
                "198.18.50.1");
            if (!server.started())
                return std::string("unbound did not start behind the delay line");

            const ResultsView view = RunByDnsQuery(
                dir,
                {"198.18.50.1#dot.test", "https://198.18.50.1/dns-query",
                 "[2001:db8:50::1]:853#dot.test", "https://[2001:db8:50::1]/dns-query"},
                3, 2000, certificates.authority());

            std::string failures;
            if (view.results.size() != 4)
                return "got " + std::to_string(view.results.size()) + " results";
            for (const auto& result : view.results) {
                const bool v6 = result.entry.find("2001") != std::string::npos;
                const double rtt = v6 ? 30 : 40;
                // Never less than the round trip; on a busy machine up to 100 ms more.
                const auto off = [&](double ms) { return ms < rtt || ms > rtt + 100; };
                if (result.status != Status::Answered || result.lost != 0)
                    failures += Describe(result) + "; ";
                else if (!result.connectMs() || !result.handshakeMs() || off(*result.connectMs()) ||
                         off(*result.handshakeMs()) || off(result.ms))
                    failures += result.entry + ": connect " +
                                std::to_string(result.connectMs().value_or(-1)) + ", handshake " +
                                std::to_string(result.handshakeMs().value_or(-1)) + ", query " +
                                std::to_string(result.ms) + "; ";
            }
            return failures;
        }),
        60s);
}

// A server that truncates its UDP reply (TC) is asked again over TCP, as a
// stub resolver does: its time is the UDP reply's, its verdict the TCP
// reply's. One whose TCP port is closed fails with the reason.
TEST(EncryptedDns, ATruncatedReplyIsAskedAgainOverTcp) {
    EXPECT_CHILD_PASSES(
        ([] {
            TestNetworkSetUp net;
            if (auto reason = PrepareDelayLine(net); !reason.empty())
                return reason;
            const std::string truncates = "198.18.51.1", noTcp = "198.18.51.2";
            for (const std::string& host : {truncates, noTcp})
                net.responder->scriptDns(
                    host, DnsBehaviour::Of(DnsBehaviour::Kind::Truncate, 20ms, "www.zone.test"));
            // Where the server's start is waited for.
            net.responder->scriptDns("198.18.51.3", DnsBehaviour::Of(DnsBehaviour::Kind::Resolve));
            TempDir dir;
            TestCertificates certificates(dir.path(), "DNS:dot.test");
            EncryptedServer server(
                dir, "plain", {"198.18.51.3"}, certificates.good(),
                [&](const std::function<void()>& run) { net.responder->inServerNetwork(run); },
                "198.18.51.3", {truncates});
            if (!server.started())
                return std::string("unbound did not start behind the delay line");

            const ResultsView view = RunByDnsQuery(dir, {truncates, noTcp}, 2);

            if (view.results.size() != 2)
                return "got " + std::to_string(view.results.size()) + " results";
            std::string failures;
            const auto& answered = view.results[0];
            // The UDP round trip, not TCP's two (connect and query).
            if (answered.status != Status::Answered ||
                nameserver::TestRunView::TransportName(answered.transport) != "udp" ||
                answered.lost != 0 || answered.ms < 20 || answered.ms >= 20 + 100)
                failures += Describe(answered) + " " + std::to_string(answered.ms) + " ms; ";
            const auto& refused = view.results[1];
            if (refused.status != Status::Failed || refused.reason() !=
                                                        "Antwort abgeschnitten, \xFC"
                                                        "ber TCP: Verbindung abgelehnt")
                failures += Describe(refused) + "; ";
            const auto& lines = view.lines;
            if (std::find(lines.begin(), lines.end(), "DNS1: " + truncates) == lines.end())
                failures += "no proposal of " + truncates + "; ";
            return failures;
        }),
        60s);
}

}  // namespace
