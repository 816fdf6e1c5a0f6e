#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace net {

// A numeric IPv4 or IPv6 address.
struct IpAddress {
    int family = AF_INET;
    std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4

    bool isV6() const { return family == AF_INET6; }
    bool operator==(const IpAddress&) const = default;

    static IpAddress V4(const in_addr& address);
    static IpAddress V6(const in6_addr& address);
    // A textual IPv6 address (every form inet_pton takes: compressed "::",
    // an embedded dotted IPv4 tail; no brackets, zone or prefix length), else
    // a numeric IPv4 address as the resolver reads it ("127.1" too); nothing
    // for anything else.
    static std::optional<IpAddress> Parse(const std::string& text);
    // Whether `text` is a textual IPv6 address in that sense.
    static bool IsIPv6Text(const std::string& text);

    in_addr v4() const;
    in6_addr v6() const;
    // The IPv4 address that an IPv4-mapped IPv6 address (::ffff:a.b.c.d)
    // stands for, which only ICMPv4 reaches; any other address as it is.
    IpAddress unmapped() const;
    // The address as text, IPv6 compressed ("2001:db8::1").
    std::string text() const;
    // 127.0.0.0/8 or ::1 (also IPv4-mapped): this machine itself.
    bool isLoopback() const;
};

}  // namespace net
