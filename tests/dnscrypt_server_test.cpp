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

#include "Capabilities.h"
#include "ChildProcess.h"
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

    // Serves `binds`; "" once every port answers, or why not.
    std::string serve(const std::vector<Bind>& binds) {
        std::string config =
            "setSecurityPollSuffix('')\nsetLocal('127.0.0.1:5300')\n"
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

TEST(DnsCryptServers, EachCertificateCaseEndsInItsVerdictAndTheGoodOnesAnswer) {
    if (std::system("command -v dnsdist >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "dnsdist is not installed";
    EXPECT_CHILD_PASSES(
        ([] {
            if (auto reason = EnterPrivateNetwork(); !reason.empty())
                return reason;
            TempDir dir;
            Dnsdist dnsdist(dir);
            if (auto why = dnsdist.make(); !why.empty())
                return why;
            // dnsdist publishes no certificate outside its validity window:
            // an expired one leaves the answer without certificates.
            if (auto why = dnsdist.serve(
                    {{8441, "v1"}, {8442, "v2"}, {8443, "expired"}, {8445, "stranger"}});
                !why.empty())
                return why;
            const std::vector<std::string> entries = {dnsdist.stamp(8441), dnsdist.stamp(8442),
                                                      dnsdist.stamp(8443), dnsdist.stamp(8445),
                                                      dnsdist.stamp(8449)};
            TempDir runDir;
            auto setup = DnsRunSetup(runDir, entries, 3, 500, {});
            setup.dnssecPairs = std::vector<nameserver::DnssecPair>{};
            ResultsView view;
            nameserver::RunResponseTest(view, net::CreateRequestClient, setup);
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

}  // namespace
