#include "TcpSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/DatagramSocket.h"
#include "base/RealClock.h"

namespace net {

TcpSocket::~TcpSocket() {
    close();
}

void TcpSocket::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

TcpSocket::Start TcpSocket::connect(const IpAddress& address, std::uint16_t port, int& error) {
    close();
    KeepReceiveTimestampsOn();
    fd_ = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) {
        error = errno;
        return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM
                   ? Start::NoDescriptor
                   : Start::Failed;
    }
    const int on = 1;
    // A query goes out whole at once, never held back for an acknowledgement.
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_storage to{};
    socklen_t length = 0;
    if (address.isV6()) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_addr = address.v6();
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr = address.v4();
        length = sizeof *v4;
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), length) == 0 || errno == EINPROGRESS)
        return Start::Connecting;
    error = errno;
    close();
    return Start::Failed;
}

int TcpSocket::connectResult() const {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

std::optional<std::chrono::microseconds> TcpSocket::handshakeRoundTrip() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_rtt == 0)
        return std::nullopt;
    return std::chrono::microseconds(info.tcpi_rtt);
}

long TcpSocket::send(std::span<const std::uint8_t> bytes) {
    for (;;) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent;
    }
}

long TcpSocket::receive(std::span<std::uint8_t> buffer, timespec& arrived) {
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::uint8_t control[128];
    for (;;) {
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd_, &message, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0) {
            // Acknowledge at once: a server that holds its reply back until
            // its last segment is acknowledged (Nagle) must not wait out
            // our delayed acknowledgement, which would add 40 ms to a time.
            const int on = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            arrived = RealNow();
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                    std::memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
            }
        }
        return got;
    }
}

std::string ConnectFailure(int error) {
    switch (error) {
        case ECONNREFUSED:
            return "Verbindung abgelehnt";
        case ECONNRESET:
            return "Verbindung vom Server zur\xFC"
                   "ckgesetzt";
        case ETIMEDOUT:
            return "Verbindungsaufbau dauert zu lange";
        case ENETUNREACH:
        case EHOSTUNREACH:
            return "Server nicht erreichbar";
        default:
            return std::string("Verbindung fehlgeschlagen: ") + std::strerror(error);
    }
}

}  // namespace net
