// The signed list of encrypted resolvers as a list source: a real HTTPS
// server on 127.0.0.1, keys and signatures made at test time by minisign,
// real files in a temporary program folder. Only a valid, not older
// signature changes anything; every failure leaves list, details, settings
// and staging file as they were, and says why.

#include <gtest/gtest.h>

#include <functional>

#include "HttpTestServer.h"
#include "ListUpdate.h"
#include "MinisignFixture.h"
#include "ResolverList.h"
#include "ResolverUpdate.h"
#include "ServerDetails.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "entry/DnsStamp.h"
#include "http/HttpFetcher.h"
#include "stage.h"

using namespace testing_support;

namespace {

class RecordingDialog : public nameserver::UpdateDialog {
public:
    nameserver::ListSource selectedSource() override { return nameserver::ListSource::Url; }
    bool overwriteChosen() override { return overwrite; }
    std::string askForUrl() override { return {}; }
    void setProposedFileName(const std::string&) override {}
    std::optional<std::string> askForFileToRead() override { return std::nullopt; }
    void showStatus(const std::string& text) override { statuses += text + "\n"; }
    void updateTotals(const Totals& shown) override { totals = nameserver::TotalsLine(shown); }

    bool overwrite = false;
    std::string statuses;
    std::string totals;
};

std::string DohStamp(const std::string& address, std::uint64_t properties) {
    net::DnsStamp stamp;
    stamp.protocol = net::DnsStamp::Protocol::Doh;
    stamp.properties = properties;
    stamp.address = address;
    stamp.hostName = "dns.example";
    stamp.path = "/dns-query";
    return net::EncodeDnsStamp(stamp);
}

// A stamp of another kind, byte by byte: the protocol, the properties and
// the length-prefixed fields.
std::string RawStamp(std::uint8_t protocol, std::initializer_list<std::string> fields) {
    std::string bytes(1, static_cast<char>(protocol));
    bytes.append(8, '\0');
    for (const std::string& field : fields) {
        bytes.push_back(static_cast<char>(field.size()));
        bytes += field;
    }
    return "sdns://" + net::EncodeBase64Url(bytes);
}

class ResolverUpdateTest : public ::testing::Test {
protected:
    const std::string kCrypt =
        RawStamp(0x01, {"192.0.2.3:443", std::string(32, 'k'), "2.dnscrypt-cert.x.test"});

    ResolverUpdateTest() {
        stage::SetProgramPathForTesting(dir_.file("lumidra"));
        fetcher_.setCertificateAuthorityForTesting(certificates_.authority());
        server_.routes().Get("/public-resolvers.md", [this](const auto&, auto& res) {
            res.set_content(served_, "text/markdown; charset=utf-8");
        });
        server_.routes().Get("/public-resolvers.md.minisig", [this](const auto&, auto& res) {
            if (signature_)
                res.set_content(*signature_, "application/octet-stream");
            else
                res.status = 404;
        });
        server_.start();
        list_ =
            "# public-resolvers\n\nPreamble.\n\n"
            "## r\xC3\xA9solveur-doh\n\nA DoH resolver, DNSSEC, no logs.\n\n" +
            DohStamp("192.0.2.1", 0x3) + "\n" + DohStamp("192.0.2.2", 0x7) +
            "\n\n## crypt\n\nA DNSCrypt resolver.\n\n" + kCrypt + "\n\n## relay\n\n" +
            RawStamp(0x81, {"192.0.2.4:443"}) + "\n";
        dir_.write("nameserver.txt", "9.9.9.9\r\n");
        dir_.write("lumidra.ini", "[Liste]\r\nSignaturschluessel=" + signer_.publicKey() + "\r\n");
    }
    ~ResolverUpdateTest() override { stage::SetProgramPathForTesting(std::nullopt); }

    // Signs `list` as served, and serves it.
    void publish(const std::string& list, const std::string& timestamp, bool legacy = false) {
        dir_.write("signed.md", list);
        ASSERT_TRUE(signer_.sign("signed.md",
                                 "timestamp:" + timestamp + "\tfile:public-resolvers.md", legacy));
        served_ = list;
        signature_ = dir_.read("signed.md.minisig");
    }

    bool update(const std::string& where = {}) {
        return nameserver::UpdateResolverList(
            dialog_, fetcher_, where.empty() ? server_.url("/public-resolvers.md") : where,
            dir_.file("lumidra.ini"));
    }

    // Everything an update may change.
    std::string state() const {
        return dir_.read("nameserver.txt") + "|" +
               (dir_.exists("nameserver_resolvers.csv") ? dir_.read("nameserver_resolvers.csv")
                                                        : "<none>") +
               "|" + dir_.read("lumidra.ini");
    }

    TempDir dir_;
    TempDir certificateDir_;
    TestCertificates certificates_{certificateDir_.path()};
    HttpTestServer server_{certificates_.good().certificate, certificates_.good().key};
    net::HttpFetcher fetcher_;
    MinisignFixture signer_{dir_};
    RecordingDialog dialog_;
    std::string list_, served_;
    std::optional<std::string> signature_;
};

TEST_F(ResolverUpdateTest, AValidSignatureBringsEachMeasurableStampWithItsNameAndClaims) {
    if (!signer_.ok())
        GTEST_SKIP() << "minisign is not installed";
    publish(list_, "1784887140");
    ASSERT_TRUE(update()) << dialog_.statuses;
    EXPECT_EQ(dir_.read("nameserver.txt"), "9.9.9.9\r\n" + DohStamp("192.0.2.1", 0x3) + "\r\n" +
                                               DohStamp("192.0.2.2", 0x7) + "\r\n" + kCrypt +
                                               "\r\n");
    EXPECT_EQ(dialog_.totals,
              "Zusammen: 3 neu, 0 schon in der Liste, 0 fehlerhaft; davon 1 DNSCrypt, 2 DoH, 1 \xFC"
              "bersprungen");
    EXPECT_FALSE(dir_.exists("nameserver.new")) << "the staging file is used up";

    // The section's name is the operator, the stamp's properties the claims.
    const auto details = nameserver::LoadDetails(dir_.file("nameserver_resolvers.csv"));
    const auto first = details.find(DohStamp("192.0.2.1", 0x3), "192.0.2.1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->operatorName, "r\xC3\xA9solveur-doh");
    EXPECT_EQ(first->dnssec, true);
    EXPECT_EQ(first->noLogs, true);
    EXPECT_EQ(first->noFilter, false);
    EXPECT_EQ(details.find(DohStamp("192.0.2.2", 0x7), "192.0.2.2")->noFilter, true);
    EXPECT_EQ(
        stage::ReadSetting(dir_.file("lumidra.ini"), "Liste",
                           nameserver::TimestampSettingFor(server_.url("/public-resolvers.md"))),
        "1784887140");

    // The same list again is no replay; its entries are listed already.
    ASSERT_TRUE(update()) << dialog_.statuses;
    EXPECT_EQ(dialog_.totals.substr(0, 40), "Zusammen: 0 neu, 3 schon in der Liste, 0");

    // The legacy form, newer, replacing the list.
    publish(list_, "1784887200", true);
    dialog_.overwrite = true;
    ASSERT_TRUE(update()) << dialog_.statuses;
    EXPECT_EQ(dir_.read("nameserver.txt").find("9.9.9.9"), std::string::npos);
}

// Each way a list can be wrong: nothing changes, and the line says why.
TEST_F(ResolverUpdateTest, AnyFailureLeavesEverythingAsItWas) {
    if (!signer_.ok())
        GTEST_SKIP() << "minisign is not installed";
    MinisignFixture other(dir_, "fremd");
    ASSERT_TRUE(other.ok());
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"changed after signing",
         [&] {
             publish(list_, "1784887140");
             served_ = list_ + "\n## evil\n\n" + DohStamp("203.0.113.66", 0x7) + "\n";
         },
         "Signatur der Resolverliste ung\xFCltig: die Liste passt nicht zur Signatur"},
        {"another key",
         [&] {
             publish(list_, "1784887140");
             dir_.write("lumidra.ini",
                        "[Liste]\r\nSignaturschluessel=" + other.publicKey() + "\r\n");
         },
         "anderen Schl\xFCssel"},
        {"no signature",
         [&] {
             publish(list_, "1784887140");
             signature_.reset();
         },
         "keine Signatur erhalten"},
        {"an older timestamp",
         [&] {
             publish(list_, "1784887140");
             dir_.write("lumidra.ini",
                        "[Liste]\r\nSignaturschluessel=" + signer_.publicKey() + "\r\n" +
                            nameserver::TimestampSettingFor(server_.url("/public-resolvers.md")) +
                            "=1784887999\r\n");
         },
         "\xE4lter als die zuletzt genommene"},
        {"a faulty key in the settings",
         [&] {
             publish(list_, "1784887140");
             dir_.write("lumidra.ini", "[Liste]\r\nSignaturschluessel=RWQkaputt\r\n");
         },
         "Signaturschl\xFCssel der Einstellungen ung\xFCltig"},
    };
    for (const Case& c : cases) {
        dir_.write("nameserver.txt", "9.9.9.9\r\n");
        dir_.write("nameserver_resolvers.csv", "entry,name,dnssec,no_logs,no_filter\r\n");
        dir_.write("lumidra.ini", "[Liste]\r\nSignaturschluessel=" + signer_.publicKey() + "\r\n");
        dialog_.statuses.clear();
        dialog_.totals.clear();
        c.make();
        const std::string before = state();
        const auto asked = server_.requests().size();
        EXPECT_FALSE(update()) << c.what;
        EXPECT_EQ(state(), before) << c.what;
        EXPECT_EQ(dir_.read("nameserver.new"), "") << c.what;
        EXPECT_NE(dialog_.statuses.find(c.why), std::string::npos) << c.what << ":\n"
                                                                   << dialog_.statuses;
        EXPECT_EQ(dialog_.totals, "") << c.what;
        if (std::string(c.what) == "a faulty key in the settings")
            EXPECT_EQ(server_.requests().size(), asked) << "nothing is fetched";
    }
}

// A file with its signature beside it is a source as well.
TEST_F(ResolverUpdateTest, AFileSourceNeedsItsSignatureBesideIt) {
    if (!signer_.ok())
        GTEST_SKIP() << "minisign is not installed";
    dir_.write("liste.md", list_);
    ASSERT_TRUE(signer_.sign("liste.md", "timestamp:1784887140"));
    ASSERT_TRUE(update(dir_.file("liste.md"))) << dialog_.statuses;
    EXPECT_NE(dir_.read("nameserver.txt").find(DohStamp("192.0.2.1", 0x3)), std::string::npos);

    dir_.write("ohne.md", list_);
    const std::string before = state();
    EXPECT_FALSE(update(dir_.file("ohne.md")));
    EXPECT_NE(dialog_.statuses.find("keine Signaturdatei " + dir_.file("ohne.md") + ".minisig"),
              std::string::npos)
        << dialog_.statuses;
    EXPECT_EQ(state(), before);
}

}  // namespace
