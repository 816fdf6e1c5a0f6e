/*
 * Converts addresses between text, the socket API's structs and one byte array in network order.
 * Parsing and unmapping build their results through V4 and V6, which set the family to match the
 * bytes. The loopback test unmaps first, so one check covers plain and mapped IPv4.
 */
#include "IpAddress.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace net {

std::string IpAddress::text() const {
    char shown[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(family, bytes.data(), shown, sizeof shown);
    return shown;
}

bool IpAddress::isLoopback() const {
    const IpAddress plain = unmapped();
    if (!plain.isV6())
        return plain.bytes[0] == 127;
    const in6_addr raw = plain.v6();
    return IN6_IS_ADDR_LOOPBACK(&raw);
}

IpAddress IpAddress::V4(const in_addr& address) {
    IpAddress ip;
    // The other 12 bytes stay zero, which equality relies on, as it compares all 16.
    std::memcpy(ip.bytes.data(), &address, 4);
    return ip;
}

IpAddress IpAddress::V6(const in6_addr& address) {
    IpAddress ip;
    ip.family = AF_INET6;
    std::memcpy(ip.bytes.data(), &address, 16);
    return ip;
}

bool IpAddress::IsIPv6Text(const std::string& text) {
    in6_addr address{};
    return text.find('\0') == std::string::npos &&
           ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::optional<IpAddress> IpAddress::Parse(const std::string& text) {
    // c_str() is read only up to the first NUL, so text with one inside would be judged by its
    // front part alone.
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return V6(v6);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Keeps getaddrinfo from looking up names: a host name fails here without a query.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    const IpAddress address = V4(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    ::freeaddrinfo(found);
    return address;
}

in_addr IpAddress::v4() const {
    in_addr address{};
    std::memcpy(&address, bytes.data(), 4);
    return address;
}

in6_addr IpAddress::v6() const {
    in6_addr address{};
    std::memcpy(&address, bytes.data(), 16);
    return address;
}

IpAddress IpAddress::unmapped() const {
    if (!isV6())
        return *this;
    const in6_addr address = v6();
    if (!IN6_IS_ADDR_V4MAPPED(&address))
        return *this;
    in_addr mapped{};
    std::memcpy(&mapped, bytes.data() + 12, 4);
    return V4(mapped);
}

}  // namespace net
