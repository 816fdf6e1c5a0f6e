#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace net {

// What came back for one echo request.
enum class ReplyKind {
    EchoReply,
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
    // EchoReply for any reply that counts, a DNS query's too, whatever it said.
    ReplyKind kind = ReplyKind::TimedOut;
    std::uint32_t msRoundTrip = 0;
    DnsVerdict dns = DnsVerdict::None;
    int rcode = 0;  // the reply's RCODE, for a DNS query
};

// Raised when an echo cannot be sent at all: the text is no address, or the
// system gives no socket for ICMP echo.
class EchoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends ICMP echo requests: one at a time with `echo`, or many overlapping
// ones with `queue` and `nextReply`, whose results come in queue order.
class EchoClient {
public:
    virtual ~EchoClient() = default;

    // How long one request waits for its answer, counted from its own send; 0
    // only takes an answer that is already there, a negative value counts as 0.
    virtual void setReceiveTimeout(int milliseconds) = 0;
    // Reads `host` as a numeric IPv4 or IPv6 address and echoes it once;
    // raises EchoError when it is no address or there is no ICMP socket.
    virtual ReplyStatus echo(const std::string& host) = 0;

    // Adds one echo to `host` to the queue. The client sends queued echoes at
    // its own pace while `nextReply` waits. A text that is no address, or a
    // missing socket, gives that echo an error result instead of raising.
    virtual void queue(const std::string& host);
    // Adds `count` echoes to `host`, each sent no sooner than `spacing` after
    // the one before it; their results come one after another. This default
    // queues them without a spacing.
    virtual void queueSpaced(const std::string& host, int count, std::chrono::milliseconds spacing);
    // The result of the oldest queued echo not yet taken, waiting at most
    // `wait` for it; nothing when it is still open. Needs a queued echo.
    // This default sends one echo after another through `echo`, whose errors
    // it passes on.
    virtual std::optional<ReplyStatus> nextReply(std::chrono::milliseconds wait);

    // Why this program may send no echo of `family` (AF_INET or AF_INET6)
    // at all, in the system's words; empty when it may. This default may
    // always send.
    virtual std::string cannotEcho(int family) const;

private:
    std::deque<std::string> queued_;
};

// How a run asks the servers: with an ICMP echo, or with a DNS query for
// `queryName` (type A).
enum class Method { Icmp, Dns };
struct Measurement {
    Method method = Method::Icmp;
    std::string queryName;
};

using EchoClientFactory = std::function<std::unique_ptr<EchoClient>(const Measurement&)>;

// The kernel stamps received packets only while some socket asks for it, and
// switches stamping on a little after the first one does, from a worker of
// its own. Called early (the program does at start-up), this keeps stamping on
// for the whole process, so that even the first echoes of a run get the
// kernel's arrival time.
void KeepReceiveTimestampsOn();

// The echo client over the system's ICMP sockets: an unprivileged ping socket
// where the system allows one, else a raw socket.
std::unique_ptr<EchoClient> CreateIcmpEchoClient();

// The client that sends DNS queries for `queryName` (a queryable name) over
// UDP to port 53, one socket per family. Its replies carry the DNS verdict;
// an answered query is followed by a second one for a name that cannot
// exist, which tells a resolver that redirects such names.
std::unique_ptr<EchoClient> CreateDnsQueryClient(const std::string& queryName);

// The client for `measurement`.
std::unique_ptr<EchoClient> CreateEchoClient(const Measurement& measurement);

}  // namespace net
