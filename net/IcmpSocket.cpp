#include "IcmpSocket.h"

#include "EchoClient.h"

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "RawSocketRight.h"
#include "RealClock.h"

namespace net {
namespace {

// Room for a kernel timestamp and an extended error with its address.
constexpr std::size_t kControlSize = 256;
// Error-queue entries kept from one failed send; the kernel's queue is
// bounded by the receive buffer, this by a count.
constexpr std::size_t kMaxHeldErrors = 1024;

timespec KernelTimeOr(msghdr& msg, timespec fallback) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            return stamp;
        }
    }
    return fallback;
}

// Room for what one recvmsg hands over: the datagram into `buffer`, the
// peer's address (the original destination, for the error queue), and the
// control messages.
struct Receipt {
    explicit Receipt(std::span<std::uint8_t> buffer) : iov{buffer.data(), buffer.size()} {
        msg.msg_name = &address;
        msg.msg_namelen = sizeof address;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    Receipt(const Receipt&) = delete;
    Receipt& operator=(const Receipt&) = delete;

    sockaddr_storage address{};
    alignas(cmsghdr) char control[kControlSize];
    iovec iov;
    msghdr msg{};
};

IpAddress AddressOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6)
        return IpAddress::V6(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    return IpAddress::V4(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
}

bool IsTransient(int error) {
    return error == ENOBUFS || error == ENOMEM || error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

void KeepReceiveTimestampsOn() {
    // One socket that asks for stamps and stays open until the process ends.
    static const int keeper = [] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        return fd;
    }();
    (void)keeper;
}

IcmpSocket::IcmpSocket(int family) : family_(family) {
    KeepReceiveTimestampsOn();
    const bool v6 = family == AF_INET6;
    const int protocol = v6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP;
    const int on = 1;
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd_ < 0) {
        const int pingErrno = errno;
        {
            const RawSocketRight right;
            fd_ = ::socket(family, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
        }
        if (fd_ < 0) {
            const int rawErrno = errno;
            openError_ = std::string("ping socket: ") + std::strerror(pingErrno) +
                         ", raw socket: " + std::strerror(rawErrno);
            const auto refused = [](int error) { return error == EACCES || error == EPERM; };
            lacksRights_ = refused(pingErrno) && refused(rawErrno);
            return;
        }
        raw_ = true;
        // Only echo replies and errors come through; our own requests on
        // loopback and other hosts' requests stay in the kernel.
        if (v6) {
            icmp6_filter filter;
            ICMP6_FILTER_SETBLOCKALL(&filter);
            for (const int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG,
                                   ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB}) {
                ICMP6_FILTER_SETPASS(type, &filter);
            }
            ::setsockopt(fd_, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        } else {
            icmp_filter filter{};
            filter.data =
                ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                  (1u << ICMP_REDIRECT) | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
            ::setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        }
    }
    if (v6)
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    else
        ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // A whole window of replies in flight fits into the receive buffer.
    const int receiveBuffer = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
}

IcmpSocket::~IcmpSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

SendResult IcmpSocket::send(std::span<const std::uint8_t> message, const IpAddress& to) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (to.isV6()) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = to.v6();
        size = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr = to.v4();
        size = sizeof v4;
    }
    int error = 0;
    do {
        if (::sendto(fd_, message.data(), message.size(), 0,
                     reinterpret_cast<const sockaddr*>(&address), size) >= 0) {
            return {SendOutcome::Sent, 0};
        }
        error = errno;
    } while (error == EINTR);
    if (IsTransient(error))
        return {SendOutcome::TryLater, error};
    // With IP_RECVERR the kernel sets a pending error for every ICMP error it
    // queues, and the next send returns that instead of sending. Such an
    // error is another request's; it waits on the error queue.
    if (holdQueuedErrors())
        return {SendOutcome::StaleError, error};
    return {SendOutcome::Refused, error};
}

bool IcmpSocket::holdQueuedErrors() {
    bool any = false;
    for (;;) {
        HeldError held;
        const ReadResult result = readErrorQueue(held.bytes, held.datagram);
        if (result == ReadResult::Retry)
            continue;
        if (result == ReadResult::Empty)
            return any;
        any = true;
        held.datagram.size = std::min(held.datagram.size, held.bytes.size());
        if (held_.size() == kMaxHeldErrors)
            held_.pop_front();
        held_.push_back(held);
    }
}

IcmpSocket::ReadResult IcmpSocket::read(std::span<std::uint8_t> buffer, Datagram& out) {
    if (!held_.empty()) {
        const HeldError& held = held_.front();
        out = held.datagram;
        out.size = std::min(out.size, buffer.size());
        std::copy_n(held.bytes.begin(), out.size, buffer.begin());
        held_.pop_front();
        return ReadResult::Got;
    }
    if (const ReadResult error = readErrorQueue(buffer, out); error != ReadResult::Empty)
        return error;
    Receipt receipt(buffer);
    msghdr& msg = receipt.msg;
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return ReadResult::Empty;
        // EINTR, or a pending socket error that this read has now cleared
        // (an ICMP error about some earlier request): the next read goes on.
        return ReadResult::Retry;
    }
    out = Datagram{};
    out.size = static_cast<std::size_t>(n);
    out.from = AddressOf(receipt.address);
    out.arrived = KernelTimeOr(msg, RealNow());
    return ReadResult::Got;
}

IcmpSocket::ReadResult IcmpSocket::readErrorQueue(std::span<std::uint8_t> buffer, Datagram& out) {
    Receipt receipt(buffer);
    msghdr& msg = receipt.msg;
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0)
        return errno == EINTR ? ReadResult::Retry : ReadResult::Empty;

    out = Datagram{};
    out.size = static_cast<std::size_t>(n);
    out.from = AddressOf(receipt.address);
    out.arrived = KernelTimeOr(msg, RealNow());
    out.isError = true;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        const bool v4Error = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
        const bool v6Error = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
        if (v4Error || v6Error) {
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            if (error.ee_origin == SO_EE_ORIGIN_ICMP || error.ee_origin == SO_EE_ORIGIN_ICMP6)
                out.origin = Datagram::Origin::Icmp;
            else if (error.ee_origin == SO_EE_ORIGIN_LOCAL)
                out.origin = Datagram::Origin::Local;
            out.errorType = error.ee_type;
        }
    }
    return ReadResult::Got;
}

}  // namespace net
