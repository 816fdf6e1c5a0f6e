#pragma once

// DNSCrypt version 2, the protocol's own part: the certificate query and
// the certificates a resolver answers with, checked with the key of the
// entry's stamp, and each query sealed to the resolver and its reply opened
// again. libsodium does the cryptography; sockets and timing are the
// stream's.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace net::dnscrypt {

using Key = std::array<std::uint8_t, 32>;
using Magic = std::array<std::uint8_t, 8>;
using ClientNonce = std::array<std::uint8_t, 12>;

// The plain DNS query for the certificates: TXT, class IN, under `id`.
std::vector<std::uint8_t> CertificateQuery(const std::string& providerName, std::uint16_t id);

// The TXT records of the reply to that query, each record's strings joined;
// nothing when `message` is no reply to it (another identifier or name).
// A truncated reply says so in `truncated`.
std::optional<std::vector<std::string>> CertificateRecords(std::span<const std::uint8_t> message,
                                                           std::uint16_t id,
                                                           const std::string& providerName,
                                                           bool& truncated);

struct Certificate {
    int esVersion = 0;  // 1: X25519-XSalsa20Poly1305, 2: X25519-XChaCha20Poly1305
    Key resolverKey{};
    Magic clientMagic{};
    std::uint32_t serial = 0;
    std::uint32_t validFrom = 0, validUntil = 0;  // seconds since the epoch
};

// The certificate to take among `records`: signed by `providerKey`, of a
// version spoken here, valid at `now`, the highest serial first. Nothing,
// with `why` in the program's words, when none is: why the best of them
// fails (not signed by the key, expired, not yet valid, only versions not
// spoken here, none at all).
std::optional<Certificate> ChooseCertificate(const std::vector<std::string>& records,
                                             const Key& providerKey, std::uint32_t now,
                                             std::string& why);

// A client key pair: one per run.
struct ClientKeys {
    Key publicKey{};
    Key secretKey{};
    static ClientKeys Generate();
};

// A query sealed to one resolver, and its reply opened, under the shared key
// of the client's and the certificate's keys.
class Session {
public:
    Session(const Certificate& certificate, const ClientKeys& client);
    ~Session();

    // `query` padded (at least 256 bytes over UDP, a multiple of 64) and
    // sealed under a fresh nonce, whose client half is given back.
    std::vector<std::uint8_t> seal(std::span<const std::uint8_t> query, bool udp,
                                   ClientNonce& nonce) const;

    struct Opened {
        ClientNonce nonce{};
        std::vector<std::uint8_t> message;
    };
    // The DNS message in a reply, with the client half of its nonce; nothing
    // for anything but a reply sealed by the resolver under that session's
    // key (another magic, a failed authentication, no padding).
    std::optional<Opened> open(std::span<const std::uint8_t> reply) const;

private:
    int esVersion_;
    Magic clientMagic_;
    Key clientPublic_;
    std::array<std::uint8_t, 32> shared_{};
};

}  // namespace net::dnscrypt
