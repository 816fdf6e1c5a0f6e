#pragma once

// What a request to a server comes back with. Every layer of the measuring
// engine speaks these: the sockets, the engine and its transports.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace net {

// What came back for one request: an echo reply or a DNS reply, or why none came.
enum class ReplyKind {
    Replied,  // a reply that counts, whatever it said
    TimedOut,
    Unreachable,   // ICMP destination unreachable
    TimeExceeded,  // ICMP time exceeded
    OtherError,    // any other ICMP error about the request
    TlsFailed,     // the TLS handshake failed: an untrusted certificate, another name, no TLS
};

// What a DNS query's reply said; None for an echo.
enum class DnsVerdict {
    None,
    Answered,   // NOERROR with an address for the name
    Refused,    // REFUSED
    Failed,     // any other RCODE, or NOERROR without an address
    Redirects,  // answered, and a name that cannot exist got an address too
};

// What a DNS query asks beyond an address: DO, the DNSSEC records and with
// them the AD bit of a validating resolver (RFC 3225, in an EDNS record);
// CD, the data even where validation fails (RFC 4035).
struct QuestionFlags {
    bool dnssecOk = false;
    bool checkingDisabled = false;

    bool operator==(const QuestionFlags&) const = default;
};

struct ReplyStatus {
    ReplyStatus() = default;
    ReplyStatus(ReplyKind kind, std::uint32_t msRoundTrip) : kind(kind), msRoundTrip(msRoundTrip) {}

    ReplyKind kind = ReplyKind::TimedOut;
    std::uint32_t msRoundTrip = 0;
    DnsVerdict dns = DnsVerdict::None;
    int rcode = 0;  // the reply's RCODE, for a DNS query
    // For an answered DNS query: the round trip of its server's check, a
    // fresh name that no cache holds, which the resolver had to look up.
    std::optional<std::uint32_t> msUncached;
    // For a DNS reply: how long a cache may still keep it (the least TTL).
    std::optional<std::uint32_t> ttl;
    // For a DNS reply: AD, the resolver validated the answer itself; and the
    // first Extended DNS Error (RFC 8914), its code and its text as sent.
    bool authenticated = false;
    std::optional<std::uint16_t> edeCode;
    std::string edeText;
    // Over a connection (DNS over TLS or HTTPS), with the request that opened
    // it: how long the TCP connect and the TLS handshake took.
    std::optional<std::chrono::microseconds> connect;
    std::optional<std::chrono::microseconds> handshake;
    // Over a connection: how often the server's connection had been opened
    // anew by this result, the server having closed the one before.
    int reopened = 0;
    // Why no reply counts, in the program's German words, where more can be
    // said than the kind: a certificate's fault, an HTTP status.
    std::string reason;
    // When the request went out; nothing for one that never did. A caller
    // that asks the same server again keeps its requests apart from this.
    std::optional<std::chrono::steady_clock::time_point> sentAt;
};

// Raised when a request cannot be sent at all: the text is no address, or the
// system gives no socket for it.
class RequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace net
