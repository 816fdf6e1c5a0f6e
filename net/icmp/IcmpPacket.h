#pragma once

// ICMP echo messages as bytes: building a request and reading what a socket
// hands back. No sockets here, so every rule can be tested and fuzzed alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/IpAddress.h"
#include "engine/RequestStamp.h"

namespace net::icmp {

inline constexpr std::size_t kPacketSize = 1024;  // the whole ICMP message, header included
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kCookieSize = 16;

// Random bytes that open every payload of one client; another program's
// replies never carry them.
using Cookie = std::array<std::uint8_t, kCookieSize>;

// An echo request's header fields and the client's serial in its payload.
using EchoStamp = RequestStamp;

using Request = std::array<std::uint8_t, kPacketSize>;

std::uint16_t Checksum(std::span<const std::uint8_t> data);

// A complete echo request: header with checksum, cookie, stamp and filler.
// An ICMPv6 request (`v6`) leaves the checksum to the kernel, which alone
// knows the source address it covers.
void BuildRequest(Request& out, const Cookie& cookie, const EchoStamp& stamp, bool v6 = false);

// One ICMP message as a socket delivered it.
struct Message {
    enum class Kind { EchoReply, Error } kind = Kind::EchoReply;
    int type = 0;
    // Echo reply: its own identifier and sequence. Error: those of the echo
    // request it quotes.
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    // Echo reply: the whole ICMP message, header included.
    std::span<const std::uint8_t> message;
    // Error: the destination of the quoted request.
    IpAddress quotedDestination;
};

// Reads a datagram of an ICMP socket of `family` (AF_INET or AF_INET6). An
// IPv4 raw socket (`withIpHeader`) delivers the IPv4 header first; a ping
// socket, and any ICMPv6 socket, only the ICMP message. Nothing for anything
// that is neither an echo reply nor an ICMP error about an echo request.
std::optional<Message> ParseMessage(std::span<const std::uint8_t> bytes, int family,
                                    bool withIpHeader = false);

// The request an error-queue entry is about. The kernel hands back our own
// request from its ICMP header on, and the original destination beside it.
struct QuotedRequest {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
};
std::optional<QuotedRequest> ParseQuotedRequest(std::span<const std::uint8_t> bytes, int family);

// Whether an echo reply carries exactly the request `stamp` was sent with.
bool IsReplyTo(const Message& reply, const Cookie& cookie, const EchoStamp& stamp);

}  // namespace net::icmp
