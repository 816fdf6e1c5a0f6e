// DNSCrypt resolvers measured end to end against Debian's dnsdist, with
// provider keys and certificates dnsdist makes at test time, inside the
// test's own network namespace: both es-versions answer with their
// certificate fetch as the handshake; an expired certificate (which dnsdist
// then does not publish) and one signed by another key end in their reason,
// a resolver that is not there in no answer.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

#include "Capabilities.h"
#include "ChildProcess.h"
#include "DnsWire.h"
#include "Measurement.h"
#include "RunInFolder.h"
#include "ScriptedEcho.h"
#include "TempDir.h"
#include "TestRun.h"
#include "dns/DnsCrypt.h"
#include "entry/DnsStamp.h"

using namespace testing_support;
using namespace std::chrono_literals;

extern char** environ;

namespace {

using Status = nameserver::TestRunView::EntryStatus;

class ResultsView : public RecordingView {
public:
    void entryTested(const EntryResult& result) override { results.push_back(result); }
    std::vector<EntryResult> results;
};

// dnsdist serving DNSCrypt on 127.0.0.1, one port per certificate case,
// answering www.zone.test with 192.0.2.80 and every other name NXDOMAIN.
class Dnsdist {
public:
    struct Bind {
        std::uint16_t port;
        std::string certificate;  // the certificate's file stem in the folder
    };

    explicit Dnsdist(const TempDir& dir) : dir_(dir) {}
    ~Dnsdist() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Makes the keys and certificates with dnsdist itself; "" or why not.
    std::string make() {
        const std::string d = dir_.path();
        const auto certificate = [&](const char* provider, const char* name, int serial,
                                     const char* from, const char* until, int version) {
            return "generateDNSCryptCertificate('" + d + "/" + provider + ".key', '" + d + "/" +
                   name + ".cert', '" + d + "/" + name + ".key', " + std::to_string(serial) + ", " +
                   from + ", " + until + ", DNSCryptExchangeVersion.VERSION" +
                   std::to_string(version) + ")\n";
        };
        dir_.write(
            "make.lua",
            "setSecurityPollSuffix('')\n"
            "generateDNSCryptProviderKeys('" +
                d + "/prov.pub', '" + d +
                "/prov.key')\n"
                "generateDNSCryptProviderKeys('" +
                d + "/other.pub', '" + d + "/other.key')\n" +
                certificate("prov", "v1", 1, "os.time() - 60", "os.time() + 3600", 1) +
                certificate("prov", "v2", 2, "os.time() - 60", "os.time() + 3600", 2) +
                certificate("prov", "expired", 3, "os.time() - 7200", "os.time() - 60", 2) +
                certificate("prov", "early", 4, "os.time() + 3600", "os.time() + 7200", 2) +
                certificate("other", "stranger", 5, "os.time() - 60", "os.time() + 3600", 2));
        if (std::system(
                ("dnsdist -C '" + dir_.file("make.lua") + "' --check-config >/dev/null 2>&1")
                    .c_str()) != 0)
            return "dnsdist made no keys";
        return {};
    }

    // Serves `binds`; "" once every port answers, or why not. With
    // `truncating`, every reply over UDP is cut short (TC) and only TCP
    // brings the answer.
    std::string serve(const std::vector<Bind>& binds, bool truncating = false) {
        std::string config = "setSecurityPollSuffix('')\nsetLocal('127.0.0.1:5300')\n" +
                             std::string(truncating ? "addAction(AllRule(), TCAction())\n" : "") +
                             "addAction(QNameRule('www.zone.test.'), SpoofAction('192.0.2.80'))\n"
                             "addAction(AllRule(), RCodeAction(DNSRCode.NXDOMAIN))\n";
        for (const Bind& bind : binds)
            config += "addDNSCryptBind('127.0.0.1:" + std::to_string(bind.port) + "', '" +
                      provider(bind.port) + "', '" + dir_.file(bind.certificate + ".cert") +
                      "', '" + dir_.file(bind.certificate + ".key") + "')\n";
        dir_.write("serve.lua", config);
        const std::string file = dir_.file("serve.lua");
        const std::string log = dir_.file("dnsdist.log");
        const char* argv[] = {"sh", "-c", nullptr, nullptr};
        const std::string command =
            "exec dnsdist --supervised --disable-syslog -C '" + file + "' >'" + log + "' 2>&1";
        argv[2] = command.c_str();
        if (::posix_spawnp(&pid_, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return "dnsdist does not start";
        // Up once it says it listens on every port, and a moment after.
        for (int wait = 0; wait < 100; ++wait) {
            const std::string said = dir_.exists("dnsdist.log") ? dir_.read("dnsdist.log") : "";
            std::size_t listening = 0;
            for (std::size_t at = said.find("for DNSCrypt"); at != std::string::npos;
                 at = said.find("for DNSCrypt", at + 1))
                ++listening;
            if (listening == binds.size() && said.find("ACL allowing") != std::string::npos)
                return {};
            std::this_thread::sleep_for(50ms);
        }
        return "dnsdist is not up: " + dir_.read("dnsdist.log");
    }

    // Makes the keys and certificates, then serves `binds`; "" or why not.
    std::string start(const std::vector<Bind>& binds, bool truncating = false) {
        if (auto why = make(); !why.empty())
            return why;
        return serve(binds, truncating);
    }

    static std::string provider(std::uint16_t port) {
        return "2.dnscrypt-cert.p" + std::to_string(port) + ".test";
    }

    // The stamp of the resolver at `port`, under the key `key` ("prov").
    std::string stamp(std::uint16_t port, const std::string& key = "prov") const {
        net::DnsStamp stamp;
        stamp.protocol = net::DnsStamp::Protocol::DnsCrypt;
        stamp.properties = 0x1;
        stamp.address = "127.0.0.1:" + std::to_string(port);
        stamp.publicKey = dir_.read(key + ".pub");
        stamp.hostName = provider(port);
        return net::EncodeDnsStamp(stamp);
    }

private:
    const TempDir& dir_;
    pid_t pid_ = -1;
};

std::string Describe(const nameserver::TestRunView::EntryResult& result) {
    return result.entry.substr(0, 24) + "… status " + std::to_string(int(result.status)) + " " +
           std::to_string(result.ms) + " ms, " + std::to_string(result.rounds) +
           " rounds, transport " + std::to_string(int(result.transport)) + ", handshake " +
           (result.handshakeUs ? std::to_string(*result.handshakeUs) : "-") + " us, connect " +
           (result.connectUs ? std::to_string(*result.connectUs) : "-") + ", reason \"" +
           result.reason() + "\"";
}

// A DNS run of `rounds` over `entries`, without the DNSSEC probe.
ResultsView RunOver(const std::vector<std::string>& entries, int rounds, int timeoutMs) {
    TempDir dir;
    auto setup = DnsRunSetup(dir, entries, rounds, timeoutMs, {});
    setup.dnssecPairs = std::vector<nameserver::DnssecPair>{};
    ResultsView view;
    nameserver::RunResponseTest(view, net::CreateRequestClient, setup);
    return view;
}

TEST(DnsCryptServers, EachCertificateCaseEndsInItsVerdictAndTheGoodOnesAnswer) {
    if (std::system("command -v dnsdist >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "dnsdist is not installed";
    EXPECT_CHILD_PASSES(
        ([] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            TempDir dir;
            Dnsdist dnsdist(dir);
            // dnsdist publishes no certificate outside its validity window:
            // an expired one leaves the answer without certificates.
            if (auto why = dnsdist.start(
                    {{8441, "v1"}, {8442, "v2"}, {8443, "expired"}, {8445, "stranger"}});
                !why.empty())
                return why;
            const std::vector<std::string> entries = {dnsdist.stamp(8441), dnsdist.stamp(8442),
                                                      dnsdist.stamp(8443), dnsdist.stamp(8445),
                                                      dnsdist.stamp(8449)};
            const ResultsView view = RunOver(entries, 3, 500);
            if (view.results.size() != entries.size())
                return "got " + std::to_string(view.results.size()) + " results";
            std::string failures;
            for (int i = 0; i < 2; ++i) {
                const auto& answered = view.results[i];
                if (answered.status != Status::Answered || answered.rounds != 3 ||
                    answered.transport != nameserver::TestRunView::Transport::DnsCrypt ||
                    !answered.handshakeUs || answered.connectUs)
                    failures +=
                        "es-version " + std::to_string(i + 1) + ": " + Describe(answered) + "; ";
            }
            const std::pair<int, const char*> refused[] = {
                {2, "keine DNSCrypt-Zertifikate in der Antwort"},
                {3, "Zertifikat nicht vom Schl\xFCssel des Eintrags signiert"}};
            for (const auto& [at, why] : refused) {
                const auto& result = view.results[at];
                if (result.status != Status::Failed || result.reason() != why)
                    failures += std::string(why) + ": " + Describe(result) + "; ";
            }
            if (view.results[4].status != Status::NoAnswer)
                failures += "no server: " + Describe(view.results[4]) + "; ";
            bool lineSaysWhy = false;
            for (const std::string& line : view.lines)
                lineSaysWhy |= line.find(
                                   "(Zertifikat nicht vom Schl\xFCssel des Eintrags "
                                   "signiert).") != std::string::npos;
            if (!lineSaysWhy)
                failures += "no line names the certificate's fault; ";
            return failures;
        }),
        60s);
}

// A resolver that truncates every reply over UDP answers over TCP, on one
// connection for all rounds; the time is the UDP reply's.
TEST(DnsCryptServers, ATruncatedReplyIsAskedAgainOverTcp) {
    if (std::system("command -v dnsdist >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "dnsdist is not installed";
    EXPECT_CHILD_PASSES(
        ([] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            TempDir dir;
            Dnsdist dnsdist(dir);
            if (auto why = dnsdist.start({{8451, "v2"}}, true); !why.empty())
                return why;
            const ResultsView view = RunOver({dnsdist.stamp(8451)}, 3, 500);
            if (view.results.size() != 1)
                return "got " + std::to_string(view.results.size()) + " results";
            const auto& result = view.results[0];
            if (result.status != Status::Answered || result.rounds != 3 || result.lost != 0)
                return "truncated: " + Describe(result);
            return std::string();
        }),
        60s);
}

// A DNSCrypt resolver of the test's own on 127.0.0.1: a certificate of its
// own key, and to each query a reply sealed as the script says. Over TCP,
// on the same port, it answers one query a connection and closes it at once.
class ScriptedResolver {
public:
    // Truncated: an empty reply with TC over UDP, the answer over TCP only.
    enum class Reply { Good, WrongMagic, BadTag, OtherNonce, Truncated };

    // `lostCertificates`: so many certificate queries go unanswered first.
    explicit ScriptedResolver(std::vector<Reply> replies, int lostCertificates = 0)
        : replies_(std::move(replies)), lostCertificates_(lostCertificates) {
        crypto_sign_keypair(providerPublic_.data(), providerSecret_.data());
        crypto_box_keypair(resolverPublic_.data(), resolverSecret_.data());
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedResolver() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        ::close(listener_);
    }

    std::string stamp() const {
        net::DnsStamp stamp;
        stamp.protocol = net::DnsStamp::Protocol::DnsCrypt;
        stamp.address = "127.0.0.1:" + std::to_string(port_);
        stamp.publicKey.assign(reinterpret_cast<const char*>(providerPublic_.data()), 32);
        stamp.hostName = "2.dnscrypt-cert.scripted.test";
        return net::EncodeDnsStamp(stamp);
    }

private:
    std::string certificate() const {
        std::string cert(124, '\0');
        cert.replace(0, 4, "DNSC");
        cert[5] = 2;  // es-version 2
        std::memcpy(cert.data() + 72, resolverPublic_.data(), 32);
        cert.replace(104, 8, "SCRIPTED");
        const std::uint32_t now = static_cast<std::uint32_t>(std::time(nullptr));
        const std::uint32_t fields[] = {1, now - 60, now + 3600};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 4; ++k)
                cert[112 + 4 * i + k] = static_cast<char>(fields[i] >> (24 - 8 * k));
        crypto_sign_detached(reinterpret_cast<unsigned char*>(cert.data() + 8), nullptr,
                             reinterpret_cast<const unsigned char*>(cert.data() + 72), 52,
                             providerSecret_.data());
        return cert;
    }

    void serve() {
        std::vector<std::uint8_t> buffer(4096);
        while (!stop_) {
            pollfd ready[] = {{fd_, POLLIN, 0}, {listener_, POLLIN, 0}};
            if (::poll(ready, 2, 50) <= 0)
                continue;
            if (ready[1].revents & POLLIN)
                serveConnection();
            if (!(ready[0].revents & POLLIN))
                continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &size);
            if (got <= 0)
                continue;
            const std::span<const std::uint8_t> packet(buffer.data(),
                                                       static_cast<std::size_t>(got));
            const auto send = [&](const std::vector<std::uint8_t>& reply) {
                ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         size);
            };
            if (packet.size() >= 8 && std::memcmp(packet.data(), "SCRIPTED", 8) == 0) {
                answer(packet, send, replies_);
                continue;
            }
            // Plain DNS: the certificate query.
            if (lostCertificates_ > 0) {
                --lostCertificates_;
                continue;
            }
            const std::string cert = certificate();
            send(
                DnsReply(packet, DnsAnswer::With(0, {"2.dnscrypt-cert.scripted.test. 60 IN TXT \"" +
                                                     Escaped(cert) + "\""})));
        }
    }

    // The queries that came at once, each framed by its length, their
    // answers, and the connection closed right after them.
    void serveConnection() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        timeval slice{0, 200'000};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
        std::vector<std::uint8_t> framed;
        std::uint8_t chunk[4096];
        const auto complete = [&] {
            std::size_t at = 0;
            while (framed.size() - at >= 2 &&
                   framed.size() - at - 2 >= std::size_t(framed[at] << 8 | framed[at + 1]))
                at += 2 + std::size_t(framed[at] << 8 | framed[at + 1]);
            return at > 0 && at == framed.size();
        };
        while (!complete()) {
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            framed.insert(framed.end(), chunk, chunk + got);
        }
        const auto send = [&](const std::vector<std::uint8_t>& reply) {
            std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(reply.size() >> 8),
                                             static_cast<std::uint8_t>(reply.size())};
            out.insert(out.end(), reply.begin(), reply.end());
            ::send(client, out.data(), out.size(), MSG_NOSIGNAL);
        };
        for (std::size_t at = 0; complete() && at < framed.size();) {
            const std::size_t length = std::size_t(framed[at] << 8 | framed[at + 1]);
            answer(std::span<const std::uint8_t>(framed.data() + at + 2, length), send,
                   {Reply::Good});
            at += 2 + length;
        }
        ::close(client);
    }

    template <typename Send>
    void answer(std::span<const std::uint8_t> packet, const Send& send,
                const std::vector<Reply>& replies) {
        std::array<std::uint8_t, 24> nonce{};
        std::copy(packet.begin() + 40, packet.begin() + 52, nonce.begin());
        std::vector<std::uint8_t> query(packet.size() - 52 - 16);
        if (crypto_box_curve25519xchacha20poly1305_open_easy(
                query.data(), packet.data() + 52, packet.size() - 52, nonce.data(),
                packet.data() + 8, resolverSecret_.data()) != 0)
            return;
        while (!query.empty() && query.back() == 0)
            query.pop_back();
        query.pop_back();  // the padding's 0x80
        const auto name = QueriedName(query);
        const std::vector<std::uint8_t> answered =
            name == "www.zone.test."
                ? DnsReply(query, DnsAnswer::With(0, {"www.zone.test. 60 IN A 192.0.2.80"}))
                : DnsReply(query, DnsAnswer::With(3));
        std::vector<std::uint8_t> truncated = DnsReply(query, DnsAnswer::With(0, {}));
        truncated[2] |= 0x02;  // TC
        for (const Reply kind : replies) {
            std::vector<std::uint8_t> message = kind == Reply::Truncated ? truncated : answered;
            message.push_back(0x80);
            message.resize((message.size() + 63) / 64 * 64, 0);
            std::array<std::uint8_t, 24> replyNonce = nonce;
            randombytes_buf(replyNonce.data() + 12, 12);
            if (kind == Reply::OtherNonce)
                replyNonce[0] ^= 0xFF;
            std::vector<std::uint8_t> reply = {'r', '6', 'f', 'n', 'v', 'W', 'j', '8'};
            if (kind == Reply::WrongMagic)
                reply[0] = 'R';
            reply.insert(reply.end(), replyNonce.begin(), replyNonce.end());
            const std::size_t at = reply.size();
            reply.resize(at + message.size() + 16);
            crypto_box_curve25519xchacha20poly1305_easy(reply.data() + at, message.data(),
                                                        message.size(), replyNonce.data(),
                                                        packet.data() + 8, resolverSecret_.data());
            if (kind == Reply::BadTag)
                reply[at + 3] ^= 0x01;
            send(reply);
        }
    }

    // A TXT string in zone-file form: every byte as \DDD.
    static std::string Escaped(const std::string& bytes) {
        std::string text;
        for (const unsigned char c : bytes) {
            char part[5];
            std::snprintf(part, sizeof part, "\\%03u", c);
            text += part;
        }
        return text;
    }

    std::vector<Reply> replies_;
    int lostCertificates_;
    std::array<std::uint8_t, 32> providerPublic_{}, resolverPublic_{}, resolverSecret_{};
    std::array<std::uint8_t, 64> providerSecret_{};
    int fd_ = -1;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Only a reply sealed by the resolver for the query counts: one of another
// magic, a broken tag or another nonce is dropped, not an answer, and a good
// one after them still answers.
TEST(DnsCryptServers, RepliesThatAreNotTheResolversAreDropped) {
    ASSERT_GE(sodium_init(), 0);
    using R = ScriptedResolver::Reply;
    struct Case {
        const char* what;
        std::vector<R> replies;
        Status status;
    };
    const std::vector<Case> cases = {
        {"a good reply", {R::Good}, Status::Answered},
        {"another magic", {R::WrongMagic}, Status::NoAnswer},
        {"a broken tag", {R::BadTag}, Status::NoAnswer},
        {"another nonce", {R::OtherNonce}, Status::NoAnswer},
        {"the three, then a good one",
         {R::WrongMagic, R::BadTag, R::OtherNonce, R::Good},
         Status::Answered},
    };
    for (const Case& c : cases) {
        ScriptedResolver resolver(c.replies);
        const ResultsView view = RunOver({resolver.stamp()}, 1, 300);
        ASSERT_EQ(view.results.size(), 1u) << c.what;
        EXPECT_EQ(view.results[0].status, c.status) << c.what << ": " << Describe(view.results[0]);
        if (c.status == Status::Answered)
            EXPECT_TRUE(view.results[0].handshakeUs) << c.what;
    }
}

// A certificate query lost on the way is asked again: the resolver the
// first round missed answers in the next (a silent server is asked once more).
TEST(DnsCryptServers, ALostCertificateQueryIsAskedAgain) {
    ASSERT_GE(sodium_init(), 0);
    ScriptedResolver resolver({ScriptedResolver::Reply::Good}, 1);
    const ResultsView view = RunOver({resolver.stamp()}, 0, 300);  // automatic rounds
    ASSERT_EQ(view.results.size(), 1u);
    EXPECT_EQ(view.results[0].status, Status::Answered) << Describe(view.results[0]);
}

// A resolver that closes its TCP connection right after its answer still
// answers: the reply read before the end counts, and the next round's
// truncated reply opens a new connection.
TEST(DnsCryptServers, AnAnswerBeforeTheResolverClosesItsConnectionCounts) {
    ASSERT_GE(sodium_init(), 0);
    ScriptedResolver resolver({ScriptedResolver::Reply::Truncated});
    const ResultsView view = RunOver({resolver.stamp()}, 2, 500);
    ASSERT_EQ(view.results.size(), 1u);
    const auto& result = view.results[0];
    EXPECT_EQ(result.status, Status::Answered) << Describe(result);
    EXPECT_EQ(result.rounds, 2) << Describe(result);
    EXPECT_EQ(result.lost, 0) << Describe(result);
}

}  // namespace
