#pragma once

// The encrypted forms a server-list line may take besides a plain address:
//   DNS over TLS as systemd-resolved writes it: ADDRESS#NAME,
//     ADDRESS:PORT#NAME, [IPv6]:PORT#NAME (port 853 unless given); the
//     certificate must match NAME.
//   DNS over HTTPS: https://HOST[:PORT]/PATH, HOST an IP literal (the
//     certificate must match the address) or a name looked up before a run.
//   A DNS stamp sdns://… of either kind, or of DNSCrypt (version 2, over
//     UDP to the stamp's address, port 443 unless given).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// Tcp is never a list entry's: a query that a server truncated over UDP
// goes again over TCP to its port 53.
enum class Transport { Udp, Dot, Doh, Tcp, DnsCrypt };

// The transport's name in results: "udp", "dot", "doh", "tcp", "dnscrypt";
// "icmp" for an echo.
const char* TransportName(Transport transport);

struct ServerEntry {
    Transport transport = Transport::Udp;
    // The numeric address to connect to; empty when `host` must be looked up.
    std::string address;
    std::uint16_t port = 53;
    // The name the server's certificate must match: the DoT entry's NAME,
    // the DoH URL's host (an address literal when it gives one).
    // DNSCrypt: the provider's name, whose TXT records are its certificates.
    std::string tlsName;
    std::string path;  // DoH: the URL's path, beginning with "/"
    // DNSCrypt: the provider's Ed25519 key, 32 bytes, that signs the certificates.
    std::string providerKey;
};

// Whether `text` (a trimmed list line) takes one of the encrypted forms, so
// that ParseServerEntry judges it and the plain address rule does not.
bool IsEncryptedEntryForm(std::string_view text);

// Reads an encrypted entry. Nothing, with `error` set in the program's German
// words, for a faulty one.
std::optional<ServerEntry> ParseServerEntry(std::string_view text, std::string& error);

}  // namespace net
