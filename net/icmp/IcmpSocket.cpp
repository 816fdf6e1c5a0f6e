#include "IcmpSocket.h"

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "RawSocketRight.h"
#include "base/DatagramSocket.h"

namespace net {

IcmpSocket::IcmpSocket(int family)
    : family_(family), socket_(Open(family, raw_, openError_, lacksRights_), family) {
    // The one kind of socket whose kernel does not say that a full queue on
    // the way out dropped its echo.
    if (family == AF_INET6 && !raw_)
        socket_.confirmDepartures();
}

int IcmpSocket::Open(int family, bool& raw, std::string& openError, bool& lacksRights) {
    KeepReceiveTimestampsOn();
    const bool v6 = family == AF_INET6;
    const int protocol = v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd >= 0 && v6) {
        // An IPv6 ping socket is never told that a full queue on the way
        // out dropped its echo (the kernel drops the ENOBUFS that a raw
        // socket and an IPv4 ping socket get). With the smallest send
        // buffer, our echoes still waiting in that queue fill the buffer
        // before they fill the queue: the next send finds it full (EAGAIN)
        // and the pacer backs off. A queue that other traffic fills (our
        // IPv4 echoes) still drops ours: departures are confirmed too.
        const int smallest = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    }
    if (fd < 0) {
        const int pingErrno = errno;
        {
            const RawSocketRight right;
            fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
        }
        if (fd < 0) {
            const int rawErrno = errno;
            openError = std::string("ping socket: ") + std::strerror(pingErrno) +
                        ", raw socket: " + std::strerror(rawErrno);
            const auto refused = [](int error) { return error == EACCES || error == EPERM; };
            lacksRights = refused(pingErrno) && refused(rawErrno);
            return -1;
        }
        raw = true;
        // Only echo replies and errors come through; our own requests on
        // loopback and other hosts' requests stay in the kernel.
        if (v6) {
            icmp6_filter filter;
            ICMP6_FILTER_SETBLOCKALL(&filter);
            for (const int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG,
                                   ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB}) {
                ICMP6_FILTER_SETPASS(type, &filter);
            }
            ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        } else {
            icmp_filter filter{};
            filter.data =
                ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                  (1u << ICMP_REDIRECT) | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
            ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        }
    }
    return fd;
}

}  // namespace net
