#include "IcmpSocket.h"

#include "EchoClient.h"

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {
namespace {

// Room for a kernel timestamp and an extended error with its address.
constexpr std::size_t kControlSize = 256;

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

timespec Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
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

IcmpSocket::IcmpSocket() {
    KeepReceiveTimestampsOn();
    const int on = 1;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd_ >= 0) {
        ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    } else {
        const int pingErrno = errno;
        fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
        if (fd_ < 0) {
            openError_ = std::string("ping socket: ") + std::strerror(pingErrno) +
                         ", raw socket: " + std::strerror(errno);
            return;
        }
        raw_ = true;
        // Only echo replies and errors come through; our own requests on
        // loopback and other hosts' requests stay in the kernel.
        icmp_filter filter{};
        filter.data =
            ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
              (1u << ICMP_REDIRECT) | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
        ::setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // A whole window of replies in flight fits into the receive buffer.
    const int receiveBuffer = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
}

IcmpSocket::~IcmpSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

int IcmpSocket::send(std::span<const std::uint8_t> message, in_addr to) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = to;
    for (;;) {
        if (::sendto(fd_, message.data(), message.size(), 0,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0) {
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

IcmpSocket::ReadResult IcmpSocket::read(std::span<std::uint8_t> buffer, Datagram& out) {
    if (!raw_) {
        const ReadResult error = readErrorQueue(buffer, out);
        if (error != ReadResult::Empty)
            return error;
    }
    sockaddr_in from{};
    alignas(cmsghdr) char control[kControlSize];
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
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
    out.from = from.sin_addr;
    out.arrived = KernelTimeOr(msg, Now());
    return ReadResult::Got;
}

IcmpSocket::ReadResult IcmpSocket::readErrorQueue(std::span<std::uint8_t> buffer, Datagram& out) {
    sockaddr_in original{};
    alignas(cmsghdr) char control[kControlSize];
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &original;
    msg.msg_namelen = sizeof original;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0)
        return errno == EINTR ? ReadResult::Retry : ReadResult::Empty;

    out = Datagram{};
    out.size = static_cast<std::size_t>(n);
    out.from = original.sin_addr;
    out.arrived = KernelTimeOr(msg, Now());
    out.isError = true;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            out.errorIsIcmp = error.ee_origin == SO_EE_ORIGIN_ICMP;
            out.errorType = error.ee_type;
        }
    }
    return ReadResult::Got;
}

}  // namespace net
