#pragma once

#include <netinet/in.h>
#include <time.h>

#include <cstdint>
#include <span>
#include <string>

#include "IpAddress.h"

namespace net {

// One ICMP socket for the echoes of one address family (AF_INET for ICMP,
// AF_INET6 for ICMPv6): an unprivileged ping socket (SOCK_DGRAM) where the
// system allows one (net.ipv4.ping_group_range governs both), else a raw
// socket (root or CAP_NET_RAW). The kernel stamps every received datagram
// with its arrival time, so a reply that waits in the socket while the
// program is busy keeps its true time.
class IcmpSocket {
public:
    explicit IcmpSocket(int family = AF_INET);
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why neither kind of socket could be opened.
    const std::string& openError() const { return openError_; }
    int fd() const { return fd_; }
    // A raw socket sees every ICMP packet of the host (an IPv4 one with its
    // IP header) and the request's own identifier; a ping socket only its
    // own traffic.
    bool isRaw() const { return raw_; }
    int family() const { return family_; }

    // Sends one datagram; 0 or the errno of the failure.
    int send(std::span<const std::uint8_t> message, const IpAddress& to);

    struct Datagram {
        std::size_t size = 0;
        IpAddress from;
        timespec arrived{};  // CLOCK_REALTIME, from the kernel where it gave one
        // From a ping socket's error queue: an ICMP error about one of our
        // requests. `from` is then the request's destination.
        bool isError = false;
        bool errorIsIcmp = false;
        int errorType = 0;
    };
    enum class ReadResult { Got, Empty, Retry };
    // Reads one datagram without waiting: the error queue first, then data.
    ReadResult read(std::span<std::uint8_t> buffer, Datagram& out);

private:
    ReadResult readErrorQueue(std::span<std::uint8_t> buffer, Datagram& out);

    int family_;
    int fd_ = -1;
    bool raw_ = false;
    std::string openError_;
};

}  // namespace net
