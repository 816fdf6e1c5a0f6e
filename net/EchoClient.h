#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

struct ReplyStatus {
    ReplyKind kind = ReplyKind::TimedOut;
    std::uint32_t msRoundTrip = 0;
};

// Raised when an echo cannot be sent at all: the text is no address, or the
// system gives no socket for ICMP echo.
class EchoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends one ICMP echo request at a time and waits for its answer.
class EchoClient {
public:
    virtual ~EchoClient() = default;

    // How long one request waits for its answer; 0 only takes an answer that is
    // already there, a negative value counts as 0.
    virtual void setReceiveTimeout(int milliseconds) = 0;
    // Resolves `host` as a numeric IPv4 address and echoes it once.
    virtual ReplyStatus echo(const std::string& host) = 0;
};

using EchoClientFactory = std::function<std::unique_ptr<EchoClient>()>;

// The echo client over the system's ICMP sockets: an unprivileged ping socket
// where the system allows one, else a raw socket.
std::unique_ptr<EchoClient> CreateIcmpEchoClient();

}  // namespace net
