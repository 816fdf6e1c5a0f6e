#pragma once

// DNS stamps ("sdns://…"), the form public lists of encrypted resolvers give
// a server in: base64url without padding of a protocol byte, eight bytes of
// properties and length-prefixed fields. The DNSCrypt, DNS-over-HTTPS and
// DNS-over-TLS kinds are read; every other kind is named in the error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct DnsStamp {
    // What the operator claims, as the properties' bits.
    static constexpr std::uint64_t kDnssec = 0x1, kNoLogs = 0x2, kNoFilter = 0x4;

    enum class Protocol : std::uint8_t { DnsCrypt = 0x01, Doh = 0x02, Dot = 0x03 };
    Protocol protocol = Protocol::Dot;
    std::uint64_t properties = 0;  // kDnssec, kNoLogs, kNoFilter
    std::string address;           // "IP", "IP:PORT", "[IPv6]:PORT" or empty (look up `hostName`)
    // DoH and DoT: "NAME" or "NAME:PORT", the certificate's name. DNSCrypt:
    // the provider's name ("2.dnscrypt-cert.example.org").
    std::string hostName;
    std::string publicKey;  // DNSCrypt: the provider's Ed25519 key, 32 bytes
    std::string path;       // DoH only, as the stamp gives it
    std::vector<std::string> bootstrap;
};

// Decodes `text` (beginning with "sdns://"). Nothing with `error` set, in the
// program's German words, for text that is no stamp, a stamp cut short, or
// a stamp of another kind.
std::optional<DnsStamp> DecodeDnsStamp(std::string_view text, std::string& error);

// Base64url without padding (a trailing "=" is tolerated); nothing for any
// other character or a length no encoder makes.
std::optional<std::string> DecodeBase64Url(std::string_view text);
std::string EncodeBase64Url(std::string_view bytes);

// The stamp for `stamp`, for tests and for lists that want to write one.
std::string EncodeDnsStamp(const DnsStamp& stamp);

}  // namespace net
