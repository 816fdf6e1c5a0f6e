/*
 * Drives a non-blocking TCP connection through system calls and collects the kernel's time stamps
 * in both directions. connect starts the attempt, connectResult gives its outcome once the socket
 * is writable, and then send and receive move the bytes. Departure stamps have to be switched on
 * before the first send, since takeDepartures places them by the count in sentBytes_. close resets
 * descriptor, count and stamping together, so the object can connect again from a clean start.
 */
#include "TcpSocket.h"

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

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
    stamped_ = false;
    sentBytes_ = 0;
}

void TcpSocket::stampDepartures() {
    // Only stamps, no copy of the data; each names its send by the offset
    // of the send's last byte, counted from the first byte unacknowledged
    // now, which is the first byte to be sent.
    const int flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                      SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
    // Refused once a byte has gone out, as the kernel's offsets would then start later than
    // sentBytes_. After sends of 100 and 50 bytes the stamps name 99 and 149, and bytesSent() is
    // 150.
    stamped_ = fd_ >= 0 && sentBytes_ == 0 &&
               ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

std::vector<TcpSocket::Departure> TcpSocket::takeDepartures() {
    std::vector<Departure> departures;
    if (!stamped_)
        return departures;
    for (;;) {
        alignas(cmsghdr) std::uint8_t control[256];
        msghdr message{};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd_, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // An empty queue (EAGAIN) is the usual way out; other errors end the loop too and keep
            // what was gathered.
            return departures;
        }
        // Time and offset come in separate control messages of one entry; an entry that lacks
        // either is dropped.
        std::optional<timespec> at;
        std::optional<std::uint32_t> id;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (const auto stamp = SoftwareStampOf(*c)) {
                at = stamp;
            } else if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                       (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
                sock_extended_err error{};
                std::memcpy(&error, CMSG_DATA(c), sizeof error);
                if (error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING && error.ee_info == SCM_TSTAMP_SND)
                    id = error.ee_data;
            }
        }
        if (at && id) {
            // The kernel counts in 32 bits; the sends of one connection stay
            // far below 4 GiB, but the offset is widened against its count.
            const std::uint64_t wrap = sentBytes_ & ~std::uint64_t{0xFFFFFFFF};
            // With 4294967312 bytes sent (2^32 + 16), an id of 4294967280 joins to 8589934576,
            // beyond what was sent, so 2^32 comes off again. An id of 5 gives 4294967301 and
            // stays.
            std::uint64_t lastByte = wrap | *id;
            if (lastByte >= sentBytes_ && wrap > 0)
                lastByte -= std::uint64_t{1} << 32;
            departures.push_back({lastByte, *at});
        }
    }
}

TcpSocket::Start TcpSocket::connect(const IpAddress& address, std::uint16_t port, int& error) {
    close();
    KeepReceiveTimestampsOn();
    fd_ = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) {
        error = errno;
        // A shortage of kernel memory is reported as NoDescriptor too, since it may pass just as
        // well.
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
    // A connect that succeeds at once also reports Connecting, so the caller has one path: wait
    // until writable, then ask connectResult.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), length) == 0 || errno == EINPROGRESS)
        return Start::Connecting;
    // Saved before close(), which may overwrite errno.
    error = errno;
    close();
    return Start::Failed;
}

int TcpSocket::connectResult() const {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a second call after a failed connect can return 0: keep
    // the first answer.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

std::optional<std::chrono::microseconds> TcpSocket::handshakeRoundTrip() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    // tcpi_rtt is a smoothed estimate in microseconds. Acknowledgements of later data flow into
    // it, so it stands for the handshake alone only when asked before data is sent.
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_rtt == 0)
        return std::nullopt;
    return std::chrono::microseconds(info.tcpi_rtt);
}

long TcpSocket::send(std::span<const std::uint8_t> bytes) {
    for (;;) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        // After a partial send only the bytes the kernel took are counted, which keeps the count
        // in step with the stamps' offsets.
        if (sent > 0)
            sentBytes_ += static_cast<std::uint64_t>(sent);
        return sent;
    }
}

// The buffer must not be empty, or the 0 that comes back looks like the peer's end. `arrived`
// changes only when data was read.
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
            // The present time is the fallback; a kernel stamp among the control messages replaces
            // it.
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
            // Split in two because a hex escape swallows all hex digits after it, and the c that
            // follows is one.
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
