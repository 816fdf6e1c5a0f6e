// DNSCrypt's own part: certificates made at test time (by libsodium here,
// and by Debian's dnsdist where it is installed) and chosen as the protocol
// says; a query sealed and its reply opened by a resolver's keys, and every
// reply that must be dropped dropped.

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "TempDir.h"
#include "dns/DnsCrypt.h"

using namespace testing_support;
using namespace net::dnscrypt;

namespace {

constexpr std::uint32_t kNow = 1'784'887'140;

struct SigningKey {
    Key publicKey{};
    std::array<std::uint8_t, 64> secretKey{};
    SigningKey() { crypto_sign_keypair(publicKey.data(), secretKey.data()); }
};

void PutBigEndian(std::string& at, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

// A certificate as a resolver publishes it: "DNSC", its version, a
// signature by `signer` over the rest.
std::string MakeCertificate(const SigningKey& signer, int version, const Key& resolverKey,
                            std::uint32_t serial, std::uint32_t from, std::uint32_t until,
                            std::size_t size = 124) {
    std::string cert(size, '\0');
    cert.replace(0, 4, "DNSC");
    cert[4] = static_cast<char>(version >> 8);
    cert[5] = static_cast<char>(version & 0xFF);
    std::memcpy(cert.data() + 72, resolverKey.data(), 32);
    cert.replace(104, 8, "CLIENTMG");
    PutBigEndian(cert, 112, serial);
    PutBigEndian(cert, 116, from);
    PutBigEndian(cert, 120, until);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(cert.data() + 8), nullptr,
                         reinterpret_cast<const unsigned char*>(cert.data() + 72), size - 72,
                         signer.secretKey.data());
    return cert;
}

TEST(DnsCrypt, TheCertificateTakenIsSignedValidAndOfTheHighestSerial) {
    ASSERT_GE(sodium_init(), 0);
    const SigningKey provider, stranger;
    Key resolver{};
    resolver.fill(7);
    const auto valid = [&](int version, std::uint32_t serial, const SigningKey& by) {
        return MakeCertificate(by, version, resolver, serial, kNow - 60, kNow + 3600);
    };
    struct Case {
        const char* what;
        std::vector<std::string> records;
        int version;  // 0: none taken
        std::uint32_t serial;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"one of each version", {valid(1, 1, provider), valid(2, 2, provider)}, 2, 2, ""},
        {"the higher serial, whatever its version",
         {valid(2, 1, provider), valid(1, 5, provider)},
         1,
         5,
         ""},
        {"an expired one of a higher serial passed over",
         {MakeCertificate(provider, 2, resolver, 9, kNow - 7200, kNow - 60), valid(1, 3, provider)},
         1,
         3,
         ""},
        {"another key's of a higher serial passed over",
         {valid(2, 9, stranger), valid(2, 4, provider)},
         2,
         4,
         ""},
        {"only expired",
         {MakeCertificate(provider, 2, resolver, 1, kNow - 7200, kNow - 60)},
         0,
         0,
         "Zertifikat abgelaufen"},
        {"only not yet valid",
         {MakeCertificate(provider, 2, resolver, 1, kNow + 60, kNow + 7200)},
         0,
         0,
         "Zertifikat noch nicht g\xFCltig"},
        {"signed by another key",
         {valid(2, 1, stranger)},
         0,
         0,
         "Zertifikat nicht vom Schl\xFCssel des Eintrags signiert"},
        {"a changed certificate",
         {[&] {
             std::string cert = valid(2, 1, provider);
             cert[80] ^= 1;
             return cert;
         }()},
         0,
         0,
         "nicht vom Schl\xFCssel"},
        {"only the post-quantum version",
         {MakeCertificate(provider, 3, resolver, 1, kNow - 60, kNow + 3600, 1320)},
         0,
         0,
         "es-Version 3, post-quantum"},
        {"no certificate", {"v=spf1 -all", ""}, 0, 0, "keine DNSCrypt-Zertifikate"},
        {"nothing", {}, 0, 0, "keine DNSCrypt-Zertifikate"},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto chosen = ChooseCertificate(c.records, provider.publicKey, kNow, why);
        if (c.version == 0) {
            EXPECT_FALSE(chosen) << c.what;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
            continue;
        }
        ASSERT_TRUE(chosen) << c.what << ": " << why;
        EXPECT_EQ(chosen->esVersion, c.version) << c.what;
        EXPECT_EQ(chosen->serial, c.serial) << c.what;
        EXPECT_EQ(chosen->resolverKey, resolver) << c.what;
    }
}

// The resolver's side, by the protocol: opens the client's query and seals
// a reply under a nonce that begins with the client's half.
struct Resolver {
    Key publicKey{}, secretKey{};
    int version;
    explicit Resolver(int version) : version(version) {
        crypto_box_keypair(publicKey.data(), secretKey.data());
    }
    std::optional<std::vector<std::uint8_t>> openQuery(const std::vector<std::uint8_t>& packet) {
        std::array<std::uint8_t, 24> nonce{};
        std::copy(packet.begin() + 40, packet.begin() + 52, nonce.begin());
        std::vector<std::uint8_t> plain(packet.size() - 52 - 16);
        const auto* clientKey = packet.data() + 8;
        const int failed = version == 2 ? crypto_box_curve25519xchacha20poly1305_open_easy(
                                              plain.data(), packet.data() + 52, packet.size() - 52,
                                              nonce.data(), clientKey, secretKey.data())
                                        : crypto_box_open_easy(plain.data(), packet.data() + 52,
                                                               packet.size() - 52, nonce.data(),
                                                               clientKey, secretKey.data());
        if (failed != 0)
            return std::nullopt;
        return plain;
    }
    std::vector<std::uint8_t> sealReply(const std::vector<std::uint8_t>& query,
                                        std::vector<std::uint8_t> message) {
        message.push_back(0x80);
        message.resize((message.size() + 63) / 64 * 64, 0);
        std::vector<std::uint8_t> reply = {'r', '6', 'f', 'n', 'v', 'W', 'j', '8'};
        std::array<std::uint8_t, 24> nonce{};
        std::copy(query.begin() + 40, query.begin() + 52, nonce.begin());
        randombytes_buf(nonce.data() + 12, 12);
        reply.insert(reply.end(), nonce.begin(), nonce.end());
        const std::size_t at = reply.size();
        reply.resize(at + message.size() + 16);
        const auto* clientKey = query.data() + 8;
        if (version == 2)
            crypto_box_curve25519xchacha20poly1305_easy(reply.data() + at, message.data(),
                                                        message.size(), nonce.data(), clientKey,
                                                        secretKey.data());
        else
            crypto_box_easy(reply.data() + at, message.data(), message.size(), nonce.data(),
                            clientKey, secretKey.data());
        return reply;
    }
};

TEST(DnsCrypt, AQuerySealedIsOpenedByTheResolverAndOnlyItsRepliesCount) {
    ASSERT_GE(sodium_init(), 0);
    const ClientKeys client = ClientKeys::Generate();
    for (const int version : {1, 2}) {
        Resolver resolver(version);
        Certificate certificate;
        certificate.esVersion = version;
        certificate.resolverKey = resolver.publicKey;
        certificate.clientMagic = {'C', 'L', 'I', 'E', 'N', 'T', 'M', 'G'};
        const Session session(certificate, client);

        const std::vector<std::uint8_t> query(33, 0x41);
        ClientNonce nonce{};
        const auto packet = session.seal(query, true, nonce);
        EXPECT_EQ(std::string(packet.begin(), packet.begin() + 8), "CLIENTMG");
        const auto opened = resolver.openQuery(packet);
        ASSERT_TRUE(opened) << "es-version " << version;
        EXPECT_EQ(opened->size(), 256u) << "padded to at least 256 bytes over UDP";
        EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->begin() + 33), query);
        EXPECT_EQ((*opened)[33], 0x80);
        ClientNonce other{};
        EXPECT_EQ(session.seal(std::vector<std::uint8_t>(300, 1), false, other).size() - 52 - 16,
                  320u)
            << "a multiple of 64 over TCP";
        EXPECT_NE(other, nonce) << "each query its own nonce";

        const std::vector<std::uint8_t> message = {0x12, 0x34, 0x81, 0x80, 0, 1};
        const auto reply = resolver.sealReply(packet, message);
        const auto read = session.open(reply);
        ASSERT_TRUE(read) << "es-version " << version;
        EXPECT_EQ(read->message, message);
        EXPECT_EQ(read->nonce, nonce);

        // Dropped: another magic, a changed byte anywhere in the box, a
        // reply cut short.
        auto magic = reply;
        magic[0] = 'x';
        EXPECT_FALSE(session.open(magic));
        for (const std::size_t at : {std::size_t{8}, std::size_t{40}, reply.size() - 1}) {
            auto changed = reply;
            changed[at] ^= 0x01;
            EXPECT_FALSE(session.open(changed)) << "byte " << at;
        }
        EXPECT_FALSE(session.open(std::span(reply).first(40)));
        // A reply sealed for another client is no reply to this one.
        const ClientKeys stranger = ClientKeys::Generate();
        const Session theirs(certificate, stranger);
        ClientNonce theirNonce{};
        const auto theirReply = resolver.sealReply(theirs.seal(query, true, theirNonce), message);
        EXPECT_FALSE(session.open(theirReply));
    }
}

// Certificates as a real DNSCrypt server makes them: dnsdist's own.
TEST(DnsCrypt, CertificatesMadeByDnsdistAreTaken) {
    if (std::system("command -v dnsdist >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "dnsdist is not installed";
    TempDir dir;
    const std::string d = dir.path();
    dir.write(
        "gen.lua",
        "setSecurityPollSuffix('')\n"
        "generateDNSCryptProviderKeys('" +
            d + "/prov.pub', '" + d +
            "/prov.key')\n"
            "generateDNSCryptCertificate('" +
            d + "/prov.key', '" + d + "/r1.cert', '" + d +
            "/r1.key', 1, os.time() - 60, os.time() + 3600, DNSCryptExchangeVersion.VERSION1)\n"
            "generateDNSCryptCertificate('" +
            d + "/prov.key', '" + d + "/r2.cert', '" + d +
            "/r2.key', 2, os.time() - 60, os.time() + 3600, DNSCryptExchangeVersion.VERSION2)\n");
    ASSERT_EQ(
        std::system(
            ("dnsdist -C '" + dir.file("gen.lua") + "' --check-config >/dev/null 2>&1").c_str()),
        0);
    const std::string pub = dir.read("prov.pub");
    ASSERT_EQ(pub.size(), 32u);
    Key provider{};
    std::memcpy(provider.data(), pub.data(), 32);
    std::string why;
    const auto chosen = ChooseCertificate({dir.read("r1.cert"), dir.read("r2.cert")}, provider,
                                          static_cast<std::uint32_t>(std::time(nullptr)), why);
    ASSERT_TRUE(chosen) << why;
    EXPECT_EQ(chosen->serial, 2u);
    EXPECT_EQ(chosen->esVersion, 2);
}

}  // namespace
