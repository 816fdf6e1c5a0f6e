#pragma once

// What a request to a server comes back with. Every layer of the measuring
// engine speaks these: the sockets, the engine and its transports.

#include <cstdint>
#include <stdexcept>

namespace net {

// What came back for one request: an echo reply or a DNS reply, or why none came.
enum class ReplyKind {
    Replied,  // a reply that counts, whatever it said
    TimedOut,
    Unreachable,   // ICMP destination unreachable
    TimeExceeded,  // ICMP time exceeded
    OtherError,    // any other ICMP error about the request
};

// What a DNS query's reply said; None for an echo.
enum class DnsVerdict {
    None,
    Answered,   // NOERROR with an address for the name
    Refused,    // REFUSED
    Failed,     // any other RCODE, or NOERROR without an address
    Redirects,  // answered, and a name that cannot exist got an address too
};

struct ReplyStatus {
    ReplyKind kind = ReplyKind::TimedOut;
    std::uint32_t msRoundTrip = 0;
    DnsVerdict dns = DnsVerdict::None;
    int rcode = 0;  // the reply's RCODE, for a DNS query
};

// Raised when a request cannot be sent at all: the text is no address, or the
// system gives no socket for it.
class RequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace net
