// The signed list of encrypted resolvers: minisign's signatures made at
// test time by Debian's minisign, in both forms, and each way they can be
// wrong; the list's sections and their stamps.

#include <gtest/gtest.h>

#include <functional>

#include "Minisign.h"
#include "MinisignFixture.h"
#include "ResolverList.h"
#include "TempDir.h"
#include "entry/DnsStamp.h"

using namespace testing_support;

namespace {

constexpr const char* kList =
    "# public-resolvers\n\nA list of public resolvers.\n\n"
    "## quad9-dnscrypt-ip4-filter-pri\n\nQuad9 (anycast) dnssec/no-log/filter\n\n"
    "sdns://"
    "AQMAAAAAAAAAEzE0OS4xMTIuMTEyLjEwOjg0NDMgZ8hHuMh1jNEgJFVDvnVnRt803x2EwAuMRwNo34Idhj4ZMi5kbnNjcn"
    "lwdC1jZXJ0LnF1YWQ5Lm5ldA\n\n"
    "## cloudflare\n\nCloudflare DNS (anycast)\r\nsecond line\n\n"
    "sdns://AgcAAAAAAAAABzEuMC4wLjEAEmRucy5jbG91ZGZsYXJlLmNvbQovZG5zLXF1ZXJ5\n"
    "sdns://AgcAAAAAAAAADjEwNi4xNC4xNDUuMTU1ABJkbnMuY2xvdWRmbGFyZS5jb20KL2Rucy1xdWVyeQ\n\n"
    "## empty-section\n\nNo stamp here.\n";

TEST(ResolverList, SectionsKeepTheirNameDescriptionAndStamps) {
    std::string error;
    const auto resolvers = nameserver::ParseResolverList(kList, error);
    ASSERT_TRUE(resolvers) << error;
    ASSERT_EQ(resolvers->size(), 2u) << "a section without a stamp is none";
    EXPECT_EQ((*resolvers)[0].name, "quad9-dnscrypt-ip4-filter-pri");
    EXPECT_EQ((*resolvers)[0].description, "Quad9 (anycast) dnssec/no-log/filter");
    ASSERT_EQ((*resolvers)[1].stamps.size(), 2u);
    EXPECT_EQ((*resolvers)[1].description, "Cloudflare DNS (anycast) second line");
    const auto protocol = [](const std::string& stamp) {
        std::string why;
        const auto decoded = net::DecodeDnsStamp(stamp, why);
        return decoded ? std::optional(decoded->protocol) : std::nullopt;
    };
    EXPECT_EQ(protocol((*resolvers)[0].stamps[0]), net::DnsStamp::Protocol::DnsCrypt);
    EXPECT_EQ(protocol((*resolvers)[1].stamps[0]), net::DnsStamp::Protocol::Doh);

    for (const char* none : {"", "<html>Fehler 404</html>", "## ohne\n\nText\n"}) {
        error.clear();
        EXPECT_FALSE(nameserver::ParseResolverList(none, error)) << none;
        EXPECT_FALSE(error.empty());
    }
}

// Both of minisign's forms hold; a changed list, another key, a changed
// trusted comment and a damaged signature file do not, each with its reason.
TEST(Minisign, ASignatureHoldsOnlyForItsListAndKey) {
    TempDir dir;
    MinisignFixture signer(dir);
    if (!signer.ok())
        GTEST_SKIP() << "minisign is not installed";
    MinisignFixture other(dir, "fremd");
    ASSERT_TRUE(other.ok());
    dir.write("public-resolvers.md", kList);
    const std::string trusted = "timestamp:1784887140\tfile:public-resolvers.md";
    ASSERT_TRUE(signer.sign("public-resolvers.md", trusted, false, "hashed.minisig"));
    ASSERT_TRUE(signer.sign("public-resolvers.md", trusted, true, "legacy.minisig"));
    ASSERT_TRUE(other.sign("public-resolvers.md", trusted, false, "fremd.minisig"));

    std::string error;
    const auto key = nameserver::ParseMinisignKey(signer.publicKey(), error);
    ASSERT_TRUE(key) << error;
    EXPECT_TRUE(nameserver::ParseMinisignKey(dir.read("liste.pub"), error)) << "a whole .pub file";
    EXPECT_FALSE(nameserver::ParseMinisignKey("RWQkaputt", error));
    EXPECT_TRUE(nameserver::ParseMinisignKey(nameserver::kResolverListKey, error))
        << "the project's published key";

    const std::string list = kList;
    const auto changedComment = [&](std::string signature) {
        const std::size_t at = signature.find("1784887140");
        return signature.replace(at, 10, "1999999999");
    };
    struct Case {
        const char* what;
        std::string content, signature;
        const char* why;  // nullptr: valid
    };
    const std::vector<Case> cases = {
        {"prehashed", list, dir.read("hashed.minisig"), nullptr},
        {"legacy", list, dir.read("legacy.minisig"), nullptr},
        {"with CR LF", list,
         [&] {
             std::string crlf;
             for (const char c : dir.read("hashed.minisig"))
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(),
         nullptr},
        {"a list changed after signing", list + "sdns://AgcAAAAAAAAABzEuMS4xLjEA\n",
         dir.read("hashed.minisig"), "passt nicht"},
        {"a legacy list changed", list.substr(1), dir.read("legacy.minisig"), "passt nicht"},
        {"another key", list, dir.read("fremd.minisig"), "anderen Schl\xFCssel"},
        {"a changed trusted comment", list, changedComment(dir.read("hashed.minisig")),
         "Kommentar"},
        {"no signature", list, "", "keine minisign-Signatur"},
        {"an HTML page", list, "<html>404</html>\n", "keine minisign-Signatur"},
    };
    for (const Case& c : cases) {
        const auto check = nameserver::CheckMinisign(c.content, c.signature, *key);
        if (!c.why) {
            EXPECT_TRUE(check.valid) << c.what << ": " << check.why;
            EXPECT_EQ(check.timestamp, 1784887140) << c.what;
            EXPECT_EQ(check.trusted, trusted) << c.what;
            continue;
        }
        EXPECT_FALSE(check.valid) << c.what;
        EXPECT_NE(check.why.find(c.why), std::string::npos) << c.what << ": " << check.why;
    }
}

}  // namespace
