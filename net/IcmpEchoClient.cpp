// ICMP echo over the system's sockets. An unprivileged ping socket
// (SOCK_DGRAM, IPPROTO_ICMP) is tried first: the kernel then owns the
// identifier and hands us only our own replies, and reports ICMP errors
// through the error queue. Where the system does not allow ping sockets, a raw
// socket (root or CAP_NET_RAW) is used, which sees every ICMP packet of the
// host; its replies are matched by identifier, sequence, source and payload.

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>

#include "EchoClient.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPacketSize = 1024;  // the whole ICMP message, header included
constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::size_t kCookieSize = 16;
constexpr int kDefaultTimeoutMs = 5000;

std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

void WriteU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

ReplyKind ErrorKindOf(int icmpType) {
    switch (icmpType) {
        case ICMP_DEST_UNREACH:
            return ReplyKind::Unreachable;
        case ICMP_TIME_EXCEEDED:
            return ReplyKind::TimeExceeded;
        default:
            return ReplyKind::OtherError;
    }
}

bool IsErrorType(int icmpType) {
    return icmpType == ICMP_DEST_UNREACH || icmpType == ICMP_SOURCE_QUENCH ||
           icmpType == ICMP_REDIRECT || icmpType == ICMP_TIME_EXCEEDED ||
           icmpType == ICMP_PARAMETERPROB;
}

class IcmpEchoClient final : public EchoClient {
public:
    IcmpEchoClient() {
        std::random_device random;
        identifier_ = static_cast<std::uint16_t>(random());
        sequence_ = static_cast<std::uint16_t>(random());
        std::uint8_t* payload = request_.data() + kIcmpHeaderSize;
        for (std::size_t i = 0; i < kCookieSize; ++i)
            payload[i] = static_cast<std::uint8_t>(random());
        for (std::size_t i = kCookieSize; i < kPacketSize - kIcmpHeaderSize; ++i) {
            payload[i] = static_cast<std::uint8_t>(i);
        }
        openSocket();
    }

    ~IcmpEchoClient() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    void setReceiveTimeout(int milliseconds) override { timeoutMs_ = std::max(milliseconds, 0); }

    ReplyStatus echo(const std::string& host) override {
        const in_addr target = resolve(host);
        if (fd_ < 0)
            throw EchoError("No ICMP socket: " + openError_);

        discardPendingErrors();
        const std::uint16_t sequence = ++sequence_;
        buildRequest(sequence);

        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = target;
        const Clock::time_point sent = Clock::now();
        while (::sendto(fd_, request_.data(), request_.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof to) < 0) {
            if (errno != EINTR)
                throw EchoError(std::string("Cannot send echo: ") + std::strerror(errno));
        }

        const Clock::time_point deadline = sent + std::chrono::milliseconds(timeoutMs_);
        for (;;) {
            const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                                static_cast<long>(ns % 1'000'000'000)};
            pollfd pfd{fd_, POLLIN, 0};
            const int ready = ::ppoll(&pfd, 1, &wait, nullptr);
            if (ready < 0 && errno != EINTR)
                throw EchoError(std::string("Cannot wait for echo: ") + std::strerror(errno));
            if (ready <= 0) {
                if (Clock::now() >= deadline)
                    return {ReplyKind::TimedOut, 0};
                continue;
            }
            std::optional<ReplyKind> kind;
            if (pfd.revents & POLLERR)
                kind = readError(target, sequence);
            if (!kind && (pfd.revents & POLLIN))
                kind = readReply(target, sequence);
            if (kind) {
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
                return {*kind, static_cast<std::uint32_t>((elapsed.count() + 500) / 1000)};
            }
        }
    }

private:
    void openSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd_ >= 0) {
            const int on = 1;
            ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
            return;
        }
        const int pingErrno = errno;
        fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd_ >= 0) {
            raw_ = true;
            // Let only echo replies and errors through; our own requests on
            // loopback and other hosts' requests stay in the kernel.
            icmp_filter filter{};
            filter.data =
                ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                  (1u << ICMP_REDIRECT) | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
            ::setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
            return;
        }
        openError_ = std::string("ping socket: ") + std::strerror(pingErrno) +
                     ", raw socket: " + std::strerror(errno);
    }

    static in_addr resolve(const std::string& host) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* found = nullptr;
        if (host.find('\0') != std::string::npos ||
            ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
            throw EchoError("Not an IPv4 address: " + host);
        }
        const in_addr address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
        return address;
    }

    void buildRequest(std::uint16_t sequence) {
        std::uint8_t* icmp = request_.data();
        icmp[0] = ICMP_ECHO;
        icmp[1] = 0;
        WriteU16(icmp + 2, 0);
        WriteU16(icmp + 4, identifier_);
        WriteU16(icmp + 6, sequence);
        WriteU16(icmp + kIcmpHeaderSize + kCookieSize, sequence);
        WriteU16(icmp + 2, Checksum(icmp, kPacketSize));
    }

    // Errors of earlier requests must not fail or answer this one.
    void discardPendingErrors() {
        if (raw_) {
            int err = 0;
            socklen_t size = sizeof err;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &size);
            return;
        }
        std::array<std::uint8_t, 256> data{};
        std::array<char, 512> control{};
        for (;;) {
            iovec iov{data.data(), data.size()};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            if (::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0 && errno != EINTR)
                return;
        }
    }

    bool samePayload(const std::uint8_t* icmp, std::size_t size) const {
        return size == kPacketSize &&
               std::memcmp(icmp + kIcmpHeaderSize, request_.data() + kIcmpHeaderSize,
                           kPacketSize - kIcmpHeaderSize) == 0;
    }

    // Reads one packet; the reply kind when it answers this request.
    std::optional<ReplyKind> readReply(in_addr target, std::uint16_t sequence) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(fd_, packet_.data(), packet_.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n <= 0) {
            if (raw_ && n < 0 && errno != EAGAIN && errno != EINTR)
                discardPendingErrors();
            return std::nullopt;
        }
        const std::uint8_t* icmp = packet_.data();
        std::size_t size = static_cast<std::size_t>(n);
        if (raw_) {
            if (size < sizeof(iphdr))
                return std::nullopt;
            const std::size_t ipHeader = (packet_[0] & 0x0F) * 4u;
            if (ipHeader < sizeof(iphdr) || size < ipHeader + kIcmpHeaderSize)
                return std::nullopt;
            icmp += ipHeader;
            size -= ipHeader;
        } else if (size < kIcmpHeaderSize) {
            return std::nullopt;
        }

        const int type = icmp[0];
        if (type == ICMP_ECHOREPLY) {
            const bool ours =
                from.sin_addr.s_addr == target.s_addr && ReadU16(icmp + 6) == sequence &&
                (!raw_ || ReadU16(icmp + 4) == identifier_) && samePayload(icmp, size);
            return ours ? std::optional(ReplyKind::EchoReply) : std::nullopt;
        }
        if (!raw_ || !IsErrorType(type))
            return std::nullopt;

        // An ICMP error quotes the IP header and the first eight bytes of the
        // packet it is about: it must be our echo request to the target.
        const std::uint8_t* quoted = icmp + kIcmpHeaderSize;
        const std::size_t quotedSize = size - kIcmpHeaderSize;
        if (quotedSize < sizeof(iphdr))
            return std::nullopt;
        const auto* innerIp = reinterpret_cast<const iphdr*>(quoted);
        const std::size_t innerHeader = innerIp->ihl * 4u;
        if (innerHeader < sizeof(iphdr) || quotedSize < innerHeader + kIcmpHeaderSize)
            return std::nullopt;
        const std::uint8_t* innerIcmp = quoted + innerHeader;
        const bool ours = innerIp->protocol == IPPROTO_ICMP && innerIp->daddr == target.s_addr &&
                          innerIcmp[0] == ICMP_ECHO && ReadU16(innerIcmp + 4) == identifier_ &&
                          ReadU16(innerIcmp + 6) == sequence;
        return ours ? std::optional(ErrorKindOf(type)) : std::nullopt;
    }

    // Reads one queued error of a ping socket; the kind when it is about this request.
    std::optional<ReplyKind> readError(in_addr target, std::uint16_t sequence) {
        if (raw_) {
            discardPendingErrors();
            return std::nullopt;
        }
        std::array<std::uint8_t, kPacketSize> data{};
        std::array<char, 512> control{};
        sockaddr_in original{};
        iovec iov{data.data(), data.size()};
        msghdr msg{};
        msg.msg_name = &original;
        msg.msg_namelen = sizeof original;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (n < static_cast<ssize_t>(kIcmpHeaderSize))
            return std::nullopt;

        const sock_extended_err* error = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
                error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
            }
        }
        if (error == nullptr || original.sin_addr.s_addr != target.s_addr ||
            ReadU16(data.data() + 6) != sequence) {
            return std::nullopt;
        }
        return error->ee_origin == SO_EE_ORIGIN_ICMP ? ErrorKindOf(error->ee_type)
                                                     : ReplyKind::OtherError;
    }

    int fd_ = -1;
    bool raw_ = false;
    std::string openError_;
    std::uint16_t identifier_ = 0;
    std::uint16_t sequence_ = 0;
    int timeoutMs_ = kDefaultTimeoutMs;
    std::array<std::uint8_t, kPacketSize> request_{};
    std::array<std::uint8_t, 65536> packet_{};
};

}  // namespace

std::unique_ptr<EchoClient> CreateIcmpEchoClient() {
    return std::make_unique<IcmpEchoClient>();
}

}  // namespace net
