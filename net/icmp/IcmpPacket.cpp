#include "IcmpPacket.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip6.h>
#include <netinet/ip_icmp.h>

#include <array>
#include <cstring>

namespace net::icmp {
namespace {

std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

void WriteU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void WriteU32(std::uint8_t* p, std::uint32_t v) {
    WriteU16(p, static_cast<std::uint16_t>(v >> 16));
    WriteU16(p + 2, static_cast<std::uint16_t>(v));
}

bool IsErrorType(int type) {
    return type == ICMP_DEST_UNREACH || type == ICMP_SOURCE_QUENCH || type == ICMP_REDIRECT ||
           type == ICMP_TIME_EXCEEDED || type == ICMP_PARAMETERPROB;
}

// The IPv4 header's length when `bytes` starts with a plausible one.
std::optional<std::size_t> IpHeaderSize(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sizeof(iphdr) || (bytes[0] >> 4) != 4)
        return std::nullopt;
    const std::size_t size = (bytes[0] & 0x0Fu) * 4u;
    if (size < sizeof(iphdr) || size > bytes.size())
        return std::nullopt;
    return size;
}

// An echo reply of either family, header included (at least its 8 bytes).
Message EchoReply(std::span<const std::uint8_t> bytes) {
    Message message;
    message.kind = Message::Kind::EchoReply;
    message.type = bytes[0];
    message.identifier = ReadU16(&bytes[4]);
    message.sequence = ReadU16(&bytes[6]);
    message.message = bytes;
    return message;
}

}  // namespace

std::uint16_t Checksum(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < data.size(); i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (i < data.size())
        sum += static_cast<std::uint32_t>(data[i] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

namespace {

// Where the payload's filler begins: after the cookie and the serial.
constexpr std::size_t kFillerStart = kHeaderSize + kCookieSize + 4;

// The payload's filler, the same in every request: each byte its offset in
// the payload. Made once, with its share of the checksum, so that a request
// is built, and a reply checked, without a pass over its kilobyte.
struct Filler {
    std::array<std::uint8_t, kPacketSize - kFillerStart> bytes;
    std::uint32_t sum = 0;  // its 16-bit words, not yet folded

    Filler() {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i + kFillerStart - kHeaderSize);
        // kFillerStart is even: the filler's words are the message's words.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    }
};

const Filler& TheFiller() {
    static const Filler filler;
    return filler;
}

std::uint32_t WordSum(const std::uint8_t* p, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    return sum;
}

}  // namespace

void BuildRequest(Request& out, const Cookie& cookie, const EchoStamp& stamp, bool v6) {
    static_assert(kFillerStart % 2 == 0 && kPacketSize % 2 == 0);
    const Filler& filler = TheFiller();
    std::uint8_t* p = out.data();
    p[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    p[1] = 0;
    WriteU16(p + 2, 0);
    WriteU16(p + 4, stamp.identifier);
    WriteU16(p + 6, stamp.sequence);
    std::uint8_t* payload = p + kHeaderSize;
    std::memcpy(payload, cookie.data(), cookie.size());
    WriteU32(payload + kCookieSize, stamp.serial);
    std::memcpy(p + kFillerStart, filler.bytes.data(), filler.bytes.size());
    if (v6)
        return;  // the kernel sums an ICMPv6 message, over its pseudo-header
    std::uint32_t sum = WordSum(p, kFillerStart) + filler.sum;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    WriteU16(p + 2, static_cast<std::uint16_t>(~sum));
}

namespace {

std::optional<Message> ParseIcmp4(std::span<const std::uint8_t> bytes, bool withIpHeader) {
    if (withIpHeader) {
        const auto ipSize = IpHeaderSize(bytes);
        if (!ipSize || bytes[9] != IPPROTO_ICMP)
            return std::nullopt;
        bytes = bytes.subspan(*ipSize);
    }
    if (bytes.size() < kHeaderSize)
        return std::nullopt;

    if (bytes[0] == ICMP_ECHOREPLY)
        return EchoReply(bytes);
    Message message;
    message.type = bytes[0];
    if (!IsErrorType(message.type))
        return std::nullopt;

    // An ICMP error quotes the IP header and the first eight bytes of the
    // packet it is about; only echo requests matter here.
    const auto quoted = bytes.subspan(kHeaderSize);
    const auto quotedIpSize = IpHeaderSize(quoted);
    if (!quotedIpSize || quoted[9] != IPPROTO_ICMP || quoted.size() < *quotedIpSize + kHeaderSize)
        return std::nullopt;
    const std::uint8_t* request = quoted.data() + *quotedIpSize;
    if (request[0] != ICMP_ECHO)
        return std::nullopt;
    message.kind = Message::Kind::Error;
    message.identifier = ReadU16(request + 4);
    message.sequence = ReadU16(request + 6);
    in_addr destination{};
    std::memcpy(&destination, quoted.data() + 16, 4);
    message.quotedDestination = IpAddress::V4(destination);
    return message;
}

std::optional<Message> ParseIcmp6(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize)
        return std::nullopt;
    if (bytes[0] == ICMP6_ECHO_REPLY)
        return EchoReply(bytes);
    Message message;
    message.type = bytes[0];
    // Errors (types below 128) quote as much of the offending packet as fits:
    // its IPv6 header, then, without extension headers, our echo request.
    if (message.type >= 128)
        return std::nullopt;
    constexpr std::size_t kIpv6HeaderSize = 40;
    const auto quoted = bytes.subspan(kHeaderSize);
    if (quoted.size() < kIpv6HeaderSize + kHeaderSize || (quoted[0] >> 4) != 6 ||
        quoted[6] != IPPROTO_ICMPV6) {
        return std::nullopt;
    }
    const std::uint8_t* request = quoted.data() + kIpv6HeaderSize;
    if (request[0] != ICMP6_ECHO_REQUEST)
        return std::nullopt;
    message.kind = Message::Kind::Error;
    message.identifier = ReadU16(request + 4);
    message.sequence = ReadU16(request + 6);
    in6_addr destination{};
    std::memcpy(&destination, quoted.data() + 24, 16);
    message.quotedDestination = IpAddress::V6(destination);
    return message;
}

}  // namespace

std::optional<Message> ParseMessage(std::span<const std::uint8_t> bytes, int family,
                                    bool withIpHeader) {
    return family == AF_INET6 ? ParseIcmp6(bytes) : ParseIcmp4(bytes, withIpHeader);
}

std::optional<QuotedRequest> ParseQuotedRequest(std::span<const std::uint8_t> bytes, int family) {
    if (bytes.size() < kHeaderSize)
        return std::nullopt;
    if (bytes[0] != (family == AF_INET6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO))
        return std::nullopt;
    return QuotedRequest{ReadU16(&bytes[4]), ReadU16(&bytes[6])};
}

bool IsReplyTo(const Message& reply, const Cookie& cookie, const EchoStamp& stamp) {
    if (reply.kind != Message::Kind::EchoReply || reply.message.size() != kPacketSize ||
        reply.sequence != stamp.sequence) {
        return false;
    }
    // The payload as sent: the cookie, the serial, the filler.
    const std::uint8_t* payload = reply.message.data() + kHeaderSize;
    std::array<std::uint8_t, 4> serial{};
    WriteU32(serial.data(), stamp.serial);
    const Filler& filler = TheFiller();
    return std::memcmp(payload, cookie.data(), kCookieSize) == 0 &&
           std::memcmp(payload + kCookieSize, serial.data(), serial.size()) == 0 &&
           std::memcmp(reply.message.data() + kFillerStart, filler.bytes.data(),
                       filler.bytes.size()) == 0;
}

}  // namespace net::icmp
