#pragma once

#include <netinet/in.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>

#include "IpAddress.h"

namespace net {

// What became of one send. Every outcome has a home: the caller sends again
// later, ends the request, or reads the stale errors and tries once more.
enum class SendOutcome {
    Sent,
    // The system's queue or memory is full for now (ENOBUFS, ENOMEM, EAGAIN):
    // the request was not sent and may be sent again after a pause.
    TryLater,
    // The kernel's own verdict on this request: no route, a prohibited route,
    // a filter, no IPv6 on this host and the like. `error` holds the errno.
    Refused,
    // The send failed with an ICMP error about an earlier request, which the
    // kernel keeps pending on the socket until the next call. The errors are
    // now waiting for `read`; the request itself was not sent.
    StaleError,
};

struct SendResult {
    SendOutcome outcome = SendOutcome::Sent;
    int error = 0;
};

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
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why neither kind of socket could be opened.
    const std::string& openError() const { return openError_; }
    // Whether the system refused both kinds for want of rights, rather than
    // for want of the family (a host without IPv6).
    bool lacksRights() const { return lacksRights_; }
    int fd() const { return fd_; }
    // A raw socket sees every ICMP packet of the host (an IPv4 one with its
    // IP header) and the request's own identifier; a ping socket only its
    // own traffic.
    bool isRaw() const { return raw_; }
    int family() const { return family_; }

    SendResult send(std::span<const std::uint8_t> message, const IpAddress& to);

    struct Datagram {
        std::size_t size = 0;
        IpAddress from;
        timespec arrived{};  // CLOCK_REALTIME, from the kernel where it gave one
        // From the error queue: an error about one of our requests, whose
        // start the datagram holds. `from` is then the request's destination.
        bool isError = false;
        enum class Origin { Icmp, Local, Other } origin = Origin::Other;
        int errorType = 0;  // the ICMP type, for Origin::Icmp
    };
    enum class ReadResult { Got, Empty, Retry };
    // Reads one datagram without waiting: errors first, then data.
    ReadResult read(std::span<std::uint8_t> buffer, Datagram& out);

private:
    // An error-queue entry read during a send, kept for the next `read`.
    struct HeldError {
        Datagram datagram;
        std::array<std::uint8_t, 64> bytes{};  // the quoted request's start
    };

    ReadResult readErrorQueue(std::span<std::uint8_t> buffer, Datagram& out);
    // Moves what waits on the error queue into held_; whether there was any.
    bool holdQueuedErrors();

    int family_;
    int fd_ = -1;
    bool raw_ = false;
    std::string openError_;
    bool lacksRights_ = false;
    std::deque<HeldError> held_;
};

}  // namespace net
