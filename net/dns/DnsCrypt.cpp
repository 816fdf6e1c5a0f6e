#include "DnsCrypt.h"

#include "DnsMessage.h"

#include <ldns/ldns.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace net::dnscrypt {
namespace {

constexpr std::uint8_t kResolverMagic[8] = {'r', '6', 'f', 'n', 'v', 'W', 'j', '8'};
constexpr std::size_t kCertificateSize = 124;
constexpr std::size_t kSignedFrom = 72;  // the signature covers the bytes from here on
constexpr std::size_t kTagSize = 16;     // Poly1305's, for either version

std::uint32_t BigEndian32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           at[3];
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string WithDot(std::string name) {
    if (name.empty() || name.back() != '.')
        name += '.';
    return Lower(name);
}

struct PacketFree {
    void operator()(ldns_pkt* packet) const { ldns_pkt_free(packet); }
};

}  // namespace

std::vector<std::uint8_t> CertificateQuery(const std::string& providerName, std::uint16_t id) {
    return dns::BuildTxtQuery(providerName, id);
}

std::optional<std::vector<std::string>> CertificateRecords(std::span<const std::uint8_t> message,
                                                           std::uint16_t id,
                                                           const std::string& providerName,
                                                           bool& truncated) {
    truncated = false;
    ldns_pkt* raw = nullptr;
    if (ldns_wire2pkt(&raw, message.data(), message.size()) != LDNS_STATUS_OK)
        return std::nullopt;
    const std::unique_ptr<ldns_pkt, PacketFree> packet(raw);
    if (!ldns_pkt_qr(packet.get()) || ldns_pkt_id(packet.get()) != id ||
        ldns_pkt_qdcount(packet.get()) != 1)
        return std::nullopt;
    const ldns_rr* question = ldns_rr_list_rr(ldns_pkt_question(packet.get()), 0);
    char* asked = question ? ldns_rdf2str(ldns_rr_owner(question)) : nullptr;
    const bool ours = asked && Lower(asked) == WithDot(providerName) &&
                      ldns_rr_get_type(question) == LDNS_RR_TYPE_TXT;
    std::free(asked);
    if (!ours)
        return std::nullopt;
    truncated = ldns_pkt_tc(packet.get());
    std::vector<std::string> records;
    const ldns_rr_list* answer = ldns_pkt_answer(packet.get());
    for (std::size_t i = 0; answer && i < ldns_rr_list_rr_count(answer); ++i) {
        const ldns_rr* record = ldns_rr_list_rr(answer, i);
        if (ldns_rr_get_type(record) != LDNS_RR_TYPE_TXT)
            continue;
        std::string joined;
        for (std::size_t k = 0; k < ldns_rr_rd_count(record); ++k) {
            const ldns_rdf* field = ldns_rr_rdf(record, k);
            // A character string: its length, then its bytes.
            const std::uint8_t* data = ldns_rdf_data(field);
            const std::size_t size = ldns_rdf_size(field);
            if (size > 0 && data[0] + 1u <= size)
                joined.append(reinterpret_cast<const char*>(data + 1), data[0]);
        }
        records.push_back(std::move(joined));
    }
    return records;
}

std::optional<Certificate> ChooseCertificate(const std::vector<std::string>& records,
                                             const Key& providerKey, std::uint32_t now,
                                             std::string& why) {
    if (sodium_init() < 0) {
        why = "libsodium l\xE4sst sich nicht starten";
        return std::nullopt;
    }
    std::optional<Certificate> best;
    // The fault told when no certificate serves, the most telling first.
    bool signedOne = false, expired = false, early = false, certificate = false;
    std::vector<int> unspoken;
    for (const std::string& record : records) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data());
        if (record.size() < kSignedFrom || std::memcmp(bytes, "DNSC", 4) != 0)
            continue;
        certificate = true;
        const int version = bytes[4] << 8 | bytes[5];
        if (version != 1 && version != 2) {
            if (std::find(unspoken.begin(), unspoken.end(), version) == unspoken.end())
                unspoken.push_back(version);
            continue;
        }
        if (record.size() != kCertificateSize ||
            crypto_sign_verify_detached(bytes + 8, bytes + kSignedFrom,
                                        kCertificateSize - kSignedFrom, providerKey.data()) != 0)
            continue;
        signedOne = true;
        Certificate found;
        found.esVersion = version;
        std::memcpy(found.resolverKey.data(), bytes + 72, 32);
        std::memcpy(found.clientMagic.data(), bytes + 104, 8);
        found.serial = BigEndian32(bytes + 112);
        found.validFrom = BigEndian32(bytes + 116);
        found.validUntil = BigEndian32(bytes + 120);
        if (now > found.validUntil) {
            expired = true;
            continue;
        }
        if (now < found.validFrom) {
            early = true;
            continue;
        }
        // The highest serial; between equal serials, the newer version.
        if (!best || found.serial > best->serial ||
            (found.serial == best->serial && found.esVersion > best->esVersion))
            best = found;
    }
    if (best)
        return best;
    if (expired)
        why = "Zertifikat abgelaufen";
    else if (early)
        why = "Zertifikat noch nicht g\xFCltig";
    else if (!signedOne && certificate && unspoken.empty())
        why = "Zertifikat nicht vom Schl\xFCssel des Eintrags signiert";
    else if (!unspoken.empty()) {
        why = "Zertifikat nur in einer Version, die Lumidra nicht spricht (es-Version";
        for (const int version : unspoken)
            why += " " + std::to_string(version) + (version == 3 ? ", post-quantum" : "");
        why += ")";
    } else
        why = "keine DNSCrypt-Zertifikate in der Antwort";
    return std::nullopt;
}

ClientKeys ClientKeys::Generate() {
    ClientKeys keys;
    if (sodium_init() >= 0)
        crypto_box_keypair(keys.publicKey.data(), keys.secretKey.data());
    return keys;
}

Session::Session(const Certificate& certificate, const ClientKeys& client)
    : esVersion_(certificate.esVersion),
      clientMagic_(certificate.clientMagic),
      clientPublic_(client.publicKey) {
    if (esVersion_ == 2)
        crypto_box_curve25519xchacha20poly1305_beforenm(
            shared_.data(), certificate.resolverKey.data(), client.secretKey.data());
    else
        crypto_box_beforenm(shared_.data(), certificate.resolverKey.data(),
                            client.secretKey.data());
}

Session::~Session() {
    sodium_memzero(shared_.data(), shared_.size());
}

std::vector<std::uint8_t> Session::seal(std::span<const std::uint8_t> query, bool udp,
                                        ClientNonce& nonce) const {
    // ISO/IEC 7816-4: the query, 0x80, then zeros.
    std::size_t padded = (query.size() + 1 + 63) / 64 * 64;
    if (udp)
        padded = std::max<std::size_t>(padded, 256);
    std::vector<std::uint8_t> plain(padded, 0);
    std::copy(query.begin(), query.end(), plain.begin());
    plain[query.size()] = 0x80;

    randombytes_buf(nonce.data(), nonce.size());
    std::array<std::uint8_t, 24> fullNonce{};
    std::copy(nonce.begin(), nonce.end(), fullNonce.begin());

    std::vector<std::uint8_t> packet;
    packet.reserve(8 + 32 + 12 + padded + kTagSize);
    packet.insert(packet.end(), clientMagic_.begin(), clientMagic_.end());
    packet.insert(packet.end(), clientPublic_.begin(), clientPublic_.end());
    packet.insert(packet.end(), nonce.begin(), nonce.end());
    const std::size_t at = packet.size();
    packet.resize(at + padded + kTagSize);
    if (esVersion_ == 2)
        crypto_box_curve25519xchacha20poly1305_easy_afternm(
            packet.data() + at, plain.data(), plain.size(), fullNonce.data(), shared_.data());
    else
        crypto_box_easy_afternm(packet.data() + at, plain.data(), plain.size(), fullNonce.data(),
                                shared_.data());
    return packet;
}

std::optional<Session::Opened> Session::open(std::span<const std::uint8_t> reply) const {
    constexpr std::size_t kHead = 8 + 24;
    if (reply.size() < kHead + kTagSize ||
        !std::equal(std::begin(kResolverMagic), std::end(kResolverMagic), reply.begin()))
        return std::nullopt;
    const std::uint8_t* fullNonce = reply.data() + 8;
    std::vector<std::uint8_t> plain(reply.size() - kHead - kTagSize);
    const int failed = esVersion_ == 2 ? crypto_box_curve25519xchacha20poly1305_open_easy_afternm(
                                             plain.data(), reply.data() + kHead,
                                             reply.size() - kHead, fullNonce, shared_.data())
                                       : crypto_box_open_easy_afternm(
                                             plain.data(), reply.data() + kHead,
                                             reply.size() - kHead, fullNonce, shared_.data());
    if (failed != 0)
        return std::nullopt;
    // The padding ends the message: zeros after one 0x80.
    std::size_t end = plain.size();
    while (end > 0 && plain[end - 1] == 0)
        --end;
    if (end == 0 || plain[end - 1] != 0x80)
        return std::nullopt;
    plain.resize(end - 1);
    Opened opened;
    std::copy(fullNonce, fullNonce + 12, opened.nonce.begin());
    opened.message = std::move(plain);
    return opened;
}

}  // namespace net::dnscrypt
