#pragma once

#include <netinet/in.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>

#include "base/DatagramSocket.h"
#include "base/IpAddress.h"

namespace net {

// One ICMP socket for the echoes of one address family (AF_INET for ICMP,
// AF_INET6 for ICMPv6): an unprivileged ping socket (SOCK_DGRAM) where the
// system allows one (net.ipv4.ping_group_range governs both), else a raw
// socket (root or CAP_NET_RAW). The kernel stamps every received datagram
// with its arrival time, so a reply that waits in the socket while the
// program is busy keeps its true time. Both kinds report ICMP errors on the
// error queue (IP_RECVERR), which also makes a full device queue show as
// ENOBUFS instead of a silent drop.
class IcmpSocket {
public:
    explicit IcmpSocket(int family = AF_INET);
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    bool isOpen() const { return socket_.isOpen(); }
    // Why neither kind of socket could be opened.
    const std::string& openError() const { return openError_; }
    // Whether the system refused both kinds for want of rights, rather than
    // for want of the family (a host without IPv6).
    bool lacksRights() const { return lacksRights_; }
    int fd() const { return socket_.fd(); }
    // A raw socket sees every ICMP packet of the host (an IPv4 one with its
    // IP header) and the request's own identifier; a ping socket only its
    // own traffic.
    bool isRaw() const { return raw_; }
    int family() const { return family_; }

    SendResult send(std::span<const std::uint8_t> message, const IpAddress& to) {
        return socket_.send(message, to);
    }

    using Datagram = DatagramSocket::Datagram;
    using ReadResult = DatagramSocket::ReadResult;
    // Reads one datagram without waiting: errors first, then data.
    ReadResult read(std::span<std::uint8_t> buffer, Datagram& out) {
        return socket_.read(buffer, out);
    }
    void beginDrain() { socket_.beginDrain(); }
    void endDrain() { socket_.endDrain(); }

private:
    static int Open(int family, bool& raw, std::string& openError, bool& lacksRights);

    int family_;
    bool raw_ = false;
    std::string openError_;
    bool lacksRights_ = false;
    DatagramSocket socket_;
};

}  // namespace net
