#include "DatagramSocket.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "RealClock.h"

namespace net {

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

std::optional<timespec> SoftwareStampOf(const cmsghdr& part) {
    if (part.cmsg_level != SOL_SOCKET || part.cmsg_type != SCM_TIMESTAMPING)
        return std::nullopt;
    scm_timestamping stamps{};
    std::memcpy(&stamps, CMSG_DATA(&part), sizeof stamps);
    if (stamps.ts[0].tv_sec == 0 && stamps.ts[0].tv_nsec == 0)
        return std::nullopt;
    return stamps.ts[0];
}

namespace {

// Room for a kernel timestamp and an extended error with its address.
constexpr std::size_t kControlSize = 256;
// Error-queue entries kept from one failed send; the kernel's queue is
// bounded by the receive buffer, this by a count.
constexpr std::size_t kMaxHeldErrors = 1024;
// Room for an error's quoted start, and for a whole packet that left (an
// echo request of 1,024 bytes with its headers).
constexpr std::size_t kHeldErrorBytes = 64;
constexpr std::size_t kHeldDepartureBytes = 2048;
// Drops judged in a row for one destination before its route's device is
// taken not to stamp departures, and its sends are trusted again.
constexpr int kMaxDropsInARow = 4;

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

std::uint16_t PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

bool IsTransient(int error) {
    return error == ENOBUFS || error == ENOMEM || error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

DatagramSocket::DatagramSocket(int fd, int family) : fd_(fd), family_(family) {
    if (fd_ < 0)
        return;
    const int on = 1;
    if (family == AF_INET6)
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    else
        ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Each request's departure stamp, with the packet as it left (no
    // SOF_TIMESTAMPING_OPT_TSONLY), which names the request whatever the
    // kernel's count of sends: the moment it left, however long the program
    // was held up between reading the clock and sending.
    const int departures = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    stampsDepartures_ =
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPING, &departures, sizeof departures) == 0;
    // A whole window of replies in flight fits into the receive buffer.
    const int receiveBuffer = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
}

DatagramSocket::~DatagramSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

SendResult DatagramSocket::send(std::span<const std::uint8_t> message, const IpAddress& to,
                                std::uint16_t port) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (to.isV6()) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = to.v6();
        v6.sin6_port = htons(port);
        size = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr = to.v4();
        v4.sin_port = htons(port);
        size = sizeof v4;
    }
    long heldBefore = -1;
    if (confirmDepartures_) {
        // Departures so far are taken first, so that what the kernel holds
        // after the send is compared with what it held just before.
        holdQueuedErrors();
        heldBefore = unsentBytes();
    }
    int error = 0;
    do {
        if (::sendto(fd_, message.data(), message.size(), 0,
                     reinterpret_cast<const sockaddr*>(&address), size) >= 0) {
            if (heldBefore < 0)
                return {SendOutcome::Sent, 0};
            // Left already (stamped), or waiting in a queue (still held):
            // sent. Neither: a full queue dropped it. An earlier request
            // that left meanwhile (a stamp) may have freed as much as this
            // one holds, so then the bytes tell nothing.
            const long heldAfter = unsentBytes();
            sending_ = message;
            sendingDeparted_ = false;
            departuresTaken_ = 0;
            holdQueuedErrors();
            sending_ = {};
            const std::string destination(reinterpret_cast<const char*>(to.bytes.data()),
                                          to.isV6() ? 16 : 4);
            if (sendingDeparted_)
                dropsInARow_.erase(destination);
            if (sendingDeparted_ || departuresTaken_ > 0 || heldAfter < 0 ||
                heldAfter > heldBefore || !judgeDropped(destination))
                return {SendOutcome::Sent, 0};
            return {SendOutcome::TryLater, ENOBUFS};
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

void DatagramSocket::confirmDepartures() {
    confirmDepartures_ = stampsDepartures_;
}

long DatagramSocket::unsentBytes() const {
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
        length <= SK_MEMINFO_WMEM_ALLOC * sizeof memory[0]) {
        return -1;
    }
    return memory[SK_MEMINFO_WMEM_ALLOC];
}

// The packet ends with the message as sent; an echo request's bytes from
// its sequence number on are ours (the kernel sets the checksum and, on a
// ping socket, the identifier). What comes before (a link header, the IP
// header) differs by device.
void DatagramSocket::takeDeparture(std::span<const std::uint8_t> packet) {
    ++departuresTaken_;
    constexpr std::size_t kOwnFrom = 6;
    if (sending_.size() <= kOwnFrom || packet.size() < sending_.size())
        return;
    const auto sent = packet.last(sending_.size());
    if (std::equal(sending_.begin() + kOwnFrom, sending_.end(), sent.begin() + kOwnFrom))
        sendingDeparted_ = true;
}

bool DatagramSocket::judgeDropped(const std::string& destination) {
    int& drops = dropsInARow_[destination];
    if (drops >= kMaxDropsInARow)
        return false;
    ++drops;
    return true;
}

bool DatagramSocket::holdQueuedErrors() {
    bool any = false;
    std::vector<std::uint8_t> buffer(kHeldDepartureBytes);
    for (;;) {
        HeldError held;
        const ReadResult result = readErrorQueue(buffer, held.datagram);
        if (result == ReadResult::Retry)
            continue;
        if (result == ReadResult::Empty)
            return any;
        const bool departure = held.datagram.origin == Datagram::Origin::Departure;
        held.datagram.size =
            std::min(held.datagram.size, departure ? kHeldDepartureBytes : kHeldErrorBytes);
        held.bytes.assign(buffer.begin(),
                          buffer.begin() + static_cast<std::ptrdiff_t>(held.datagram.size));
        if (departure)
            takeDeparture(held.bytes);
        else
            any = true;
        if (held_.size() == kMaxHeldErrors)
            held_.pop_front();
        held_.push_back(std::move(held));
    }
}

DatagramSocket::ReadResult DatagramSocket::read(std::span<std::uint8_t> buffer, Datagram& out) {
    if (!held_.empty()) {
        const HeldError& held = held_.front();
        out = held.datagram;
        out.size = std::min(out.size, buffer.size());
        std::copy_n(held.bytes.begin(), out.size, buffer.begin());
        held_.pop_front();
        return ReadResult::Got;
    }
    if (!draining_ || !errorQueueEmpty_) {
        if (const ReadResult error = readErrorQueue(buffer, out); error != ReadResult::Empty)
            return error;
        errorQueueEmpty_ = true;
    }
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
    out.fromPort = PortOf(receipt.address);
    out.arrived = KernelTimeOr(msg, RealNow());
    return ReadResult::Got;
}

DatagramSocket::ReadResult DatagramSocket::readErrorQueue(std::span<std::uint8_t> buffer,
                                                          Datagram& out) {
    Receipt receipt(buffer);
    msghdr& msg = receipt.msg;
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0)
        return errno == EINTR ? ReadResult::Retry : ReadResult::Empty;

    out = Datagram{};
    out.size = static_cast<std::size_t>(n);
    out.from = AddressOf(receipt.address);
    out.fromPort = PortOf(receipt.address);
    out.arrived = KernelTimeOr(msg, RealNow());
    out.isError = true;
    std::optional<timespec> departed;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (const auto stamp = SoftwareStampOf(*c))
            departed = stamp;
        const bool v4Error = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
        const bool v6Error = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
        if (v4Error || v6Error) {
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            if (error.ee_origin == SO_EE_ORIGIN_ICMP || error.ee_origin == SO_EE_ORIGIN_ICMP6)
                out.origin = Datagram::Origin::Icmp;
            else if (error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING &&
                     error.ee_info == SCM_TSTAMP_SND)
                out.origin = Datagram::Origin::Departure;
            else if (error.ee_origin == SO_EE_ORIGIN_LOCAL)
                out.origin = Datagram::Origin::Local;
            out.errorType = error.ee_type;
            out.errorCode = error.ee_code;
        }
    }
    if (out.origin == Datagram::Origin::Departure) {
        if (departed)
            out.arrived = *departed;
        else
            out.origin = Datagram::Origin::Other;
    }
    return ReadResult::Got;
}

}  // namespace net
