// The ICMP echo engine: many echoes in flight over one socket, results handed
// out in the order the echoes were queued. Each request carries its own
// sequence number and serial, so a reply finds its echo whatever the order
// of arrival; its round-trip time runs from just before the send to the
// kernel's receive stamp, so time spent painting the window never adds to it.

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <stdexcept>
#include <vector>

#include "EchoClient.h"
#include "EchoPacer.h"
#include "IcmpPacket.h"
#include "IcmpSocket.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr int kDefaultTimeoutMs = 5000;
// Reads per look at the socket; a flood of foreign ICMP cannot keep the
// engine from its deadlines.
constexpr int kMaxReadsPerDrain = 4096;

timespec RealNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

nanoseconds Between(const timespec& from, const timespec& to) {
    return nanoseconds((to.tv_sec - from.tv_sec) * 1'000'000'000LL + (to.tv_nsec - from.tv_nsec));
}

std::uint32_t RoundedMs(nanoseconds d) {
    return static_cast<std::uint32_t>((std::max<std::int64_t>(d.count(), 0) + 500'000) / 1'000'000);
}

class IcmpEchoClient final : public EchoClient {
public:
    IcmpEchoClient() : pacer_(Clock::now()) {
        std::random_device random;
        identifier_ = static_cast<std::uint16_t>(random());
        sequence_ = static_cast<std::uint16_t>(random());
        for (auto& byte : cookie_)
            byte = static_cast<std::uint8_t>(random());
    }

    void setReceiveTimeout(int milliseconds) override { timeoutMs_ = std::max(milliseconds, 0); }

    ReplyStatus echo(const std::string& host) override {
        const auto address = IpAddress::Parse(host);
        if (!address)
            throw EchoError("Not a numeric address: " + host);
        if (!socketFor(*address).isOpen())
            throw EchoError("No ICMP socket: " + socketFor(*address).openError());
        if (!queued_.empty())
            throw std::logic_error("echo() while queued echoes are open");
        queue(host);
        for (;;) {
            if (auto reply = nextReply(std::chrono::hours(1)))
                return *reply;
        }
    }

    void queue(const std::string& host) override {
        Queued entry;
        if (const auto address = IpAddress::Parse(host); address && socketFor(*address).isOpen())
            entry.target = *address;
        else
            entry.result = ReplyStatus{ReplyKind::OtherError, 0};
        queued_.push_back(entry);
    }

    std::optional<ReplyStatus> nextReply(std::chrono::milliseconds wait) override {
        if (queued_.empty())
            throw std::logic_error("no echo queued");
        const Clock::time_point until = Clock::now() + wait;
        for (;;) {
            const Clock::time_point now = Clock::now();
            drain();
            expire(now);
            sendDue();
            if (queued_.front().result) {
                const ReplyStatus reply = *queued_.front().result;
                queued_.pop_front();
                if (handled_ > 0)
                    --handled_;
                return reply;
            }
            if (now >= until)
                return std::nullopt;
            waitForTraffic(std::min(until, nextWake()));
        }
    }

private:
    // An echo waiting to be sent, in flight, or answered and not yet taken.
    struct Queued {
        IpAddress target;
        std::optional<ReplyStatus> result;  // set at once for a text that is no address
    };

    // A request on its way. A probe belongs to no queued echo.
    struct InFlight {
        icmp::EchoStamp stamp;
        IpAddress target;
        timespec sentAt{};
        Clock::time_point deadline;
        Queued* echo = nullptr;  // stable: deque elements stay put on push_back/pop_front
        int probePart = -1;      // 0 or 1 for the two requests of a probe
    };

    struct Probe {
        bool active = false;
        IpAddress target;
        timespec arrived[2]{};
        nanoseconds roundTrip{};
        int answered = 0;
    };

    // Sends every request the pacer allows now: a probe when one is due, then
    // the queued echoes in order.
    void sendDue() {
        for (;;) {
            // Echoes that cannot be sent already have their result.
            while (handled_ < queued_.size() && queued_[handled_].result)
                ++handled_;
            if (handled_ == queued_.size())
                return;
            const Clock::time_point now = Clock::now();
            const auto allowedAt = pacer_.nextSendAt(static_cast<int>(inFlight_.size()));
            if (!allowedAt || *allowedAt > now)
                return;
            if (probeWanted(now)) {
                sendProbe(now);
                continue;
            }
            sendEcho(queued_[handled_++], now);
        }
    }

    bool probeWanted(Clock::time_point now) const {
        return fastest_ && !probe_.active && pacer_.probeDue(now) &&
               static_cast<int>(inFlight_.size()) + 2 <= EchoPacer::kMaxOutstanding;
    }

    std::optional<int> transmit(InFlight& flight) {
        icmp::Request request;
        flight.stamp = {identifier_, ++sequence_, ++serial_};
        icmp::BuildRequest(request, cookie_, flight.stamp, flight.target.isV6());
        flight.sentAt = RealNow();
        flight.deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
        if (const int error = socketFor(flight.target).send(request, flight.target); error != 0)
            return error;
        lastSerial_ = flight.stamp.serial;
        return std::nullopt;
    }

    void sendEcho(Queued& echo, Clock::time_point now) {
        InFlight flight;
        flight.target = echo.target;
        flight.echo = &echo;
        if (const auto error = transmit(flight)) {
            // The kernel refused at once (no route, no IPv6 on this host and
            // the like): the answer is known without waiting for the timeout.
            const bool unreachable = *error == ENETUNREACH || *error == EHOSTUNREACH ||
                                     *error == EADDRNOTAVAIL || *error == EAFNOSUPPORT;
            echo.result =
                ReplyStatus{unreachable ? ReplyKind::Unreachable : ReplyKind::OtherError, 0};
            return;
        }
        inFlight_.push_back(flight);
        pacer_.sent(now);
    }

    void sendProbe(Clock::time_point now) {
        probe_ = Probe{};
        probe_.target = *fastest_;
        for (int part = 0; part < 2; ++part) {
            InFlight flight;
            flight.target = probe_.target;
            flight.probePart = part;
            if (transmit(flight))
                return;
            inFlight_.push_back(flight);
        }
        probe_.active = true;
        pacer_.sent(now, 2);
        pacer_.probeSent(now);
    }

    // Reads the sockets that can hold an answer: those of a family with a
    // request in flight. What else arrives waits until one is, and is then
    // read and dropped.
    void drain() {
        for (IcmpSocket* socket : {&socket4_, &socket6_}) {
            if (socket->isOpen() && awaiting(*socket))
                drain(*socket);
        }
    }

    bool awaiting(const IcmpSocket& socket) const {
        const bool v6 = socket.family() == AF_INET6;
        return std::any_of(inFlight_.begin(), inFlight_.end(),
                           [v6](const InFlight& f) { return f.target.isV6() == v6; });
    }

    void drain(IcmpSocket& socket) {
        for (int reads = 0; reads < kMaxReadsPerDrain; ++reads) {
            IcmpSocket::Datagram datagram;
            switch (socket.read(buffer_, datagram)) {
                case IcmpSocket::ReadResult::Empty:
                    return;
                case IcmpSocket::ReadResult::Retry:
                    continue;
                case IcmpSocket::ReadResult::Got:
                    take(socket, datagram);
                    break;
            }
        }
    }

    IcmpSocket& socketFor(const IpAddress& address) { return address.isV6() ? socket6_ : socket4_; }

    void take(const IcmpSocket& socket, const IcmpSocket::Datagram& datagram) {
        const bool v6 = socket.family() == AF_INET6;
        const std::span<const std::uint8_t> bytes(buffer_.data(), datagram.size);
        if (datagram.isError) {
            // A ping socket's error queue hands back the start of our own request.
            if (bytes.size() < icmp::kHeaderSize)
                return;
            const std::uint16_t sequence = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
            const auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const auto& f) {
                return f.stamp.sequence == sequence && f.target == datagram.from;
            });
            if (it != inFlight_.end()) {
                const ReplyKind kind = !datagram.errorIsIcmp ? ReplyKind::OtherError
                                       : v6 ? icmp::ErrorKindOf6(datagram.errorType)
                                            : icmp::ErrorKindOf(datagram.errorType);
                finish(it, kind, datagram.arrived);
            }
            return;
        }
        const bool raw = socket.isRaw();
        const auto message = v6 ? icmp::ParseMessage6(bytes) : icmp::ParseMessage(bytes, raw);
        if (!message)
            return;
        if (message->kind == icmp::Message::Kind::EchoReply) {
            const auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const auto& f) {
                return f.target == datagram.from &&
                       (!raw || message->identifier == f.stamp.identifier) &&
                       icmp::IsReplyTo(*message, cookie_, f.stamp);
            });
            if (it != inFlight_.end())
                finish(it, ReplyKind::EchoReply, datagram.arrived);
            return;
        }
        const auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const auto& f) {
            return f.target == message->quotedDestination &&
                   message->identifier == f.stamp.identifier &&
                   message->sequence == f.stamp.sequence;
        });
        if (it != inFlight_.end()) {
            finish(it, v6 ? icmp::ErrorKindOf6(message->type) : icmp::ErrorKindOf(message->type),
                   datagram.arrived);
        }
    }

    void finish(std::vector<InFlight>::iterator it, ReplyKind kind, const timespec& arrived) {
        const InFlight flight = *it;
        inFlight_.erase(it);
        if (flight.stamp.serial == lastSerial_)
            pacer_.lastSendFinished();
        const nanoseconds roundTrip = Between(flight.sentAt, arrived);
        if (flight.probePart >= 0) {
            probeFinished(flight, kind, arrived, roundTrip);
            return;
        }
        if (kind == ReplyKind::EchoReply && roundTrip > std::chrono::milliseconds(timeoutMs_)) {
            // Too late by the kernel's own stamp: as if it had not come.
            flight.echo->result = ReplyStatus{ReplyKind::TimedOut, 0};
            return;
        }
        flight.echo->result = ReplyStatus{kind, RoundedMs(roundTrip)};
        if (kind == ReplyKind::EchoReply && (!fastest_ || roundTrip < fastestTime_)) {
            fastest_ = flight.target;
            fastestTime_ = roundTrip;
        }
    }

    void probeFinished(const InFlight& flight, ReplyKind kind, const timespec& arrived,
                       nanoseconds roundTrip) {
        if (!probe_.active || flight.target != probe_.target)
            return;
        if (kind != ReplyKind::EchoReply) {
            abandonProbe();
            return;
        }
        probe_.arrived[flight.probePart] = arrived;
        if (flight.probePart == 0)
            probe_.roundTrip = roundTrip;
        if (++probe_.answered < 2)
            return;
        const bool newTarget = !probedBefore_ || *probedBefore_ != probe_.target;
        pacer_.probeAnswered(probe_.roundTrip, Between(probe_.arrived[0], probe_.arrived[1]),
                             newTarget);
        probedBefore_ = probe_.target;
        probe_.active = false;
    }

    void abandonProbe() {
        probe_.active = false;
        std::erase_if(inFlight_, [](const InFlight& f) { return f.probePart >= 0; });
    }

    void expire(Clock::time_point now) {
        for (auto it = inFlight_.begin(); it != inFlight_.end();) {
            if (it->deadline > now) {
                ++it;
                continue;
            }
            if (it->probePart >= 0) {
                probe_.active = false;
            } else {
                it->echo->result = ReplyStatus{ReplyKind::TimedOut, 0};
            }
            it = inFlight_.erase(it);
        }
    }

    // The next moment something is due without any packet arriving.
    Clock::time_point nextWake() const {
        Clock::time_point wake = Clock::time_point::max();
        for (const auto& flight : inFlight_)
            wake = std::min(wake, flight.deadline);
        if (handled_ < queued_.size()) {
            if (const auto sendAt = pacer_.nextSendAt(static_cast<int>(inFlight_.size())))
                wake = std::min(wake, *sendAt);
        }
        return wake;
    }

    void waitForTraffic(Clock::time_point until) {
        const auto left = std::max(until - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                            static_cast<long>(ns % 1'000'000'000)};
        pollfd fds[2];
        nfds_t count = 0;
        for (const IcmpSocket* socket : {&socket4_, &socket6_}) {
            if (socket->isOpen() && awaiting(*socket))
                fds[count++] = {socket->fd(), POLLIN, 0};
        }
        ::ppoll(fds, count, &wait, nullptr);
    }

    IcmpSocket socket4_{AF_INET};
    IcmpSocket socket6_{AF_INET6};
    icmp::Cookie cookie_{};
    std::uint16_t identifier_ = 0;
    std::uint16_t sequence_ = 0;
    std::uint32_t serial_ = 0;
    std::uint32_t lastSerial_ = 0;
    int timeoutMs_ = kDefaultTimeoutMs;

    std::deque<Queued> queued_;
    // How many echoes at the front of the queue are sent or need no sending;
    // they go out in queue order.
    std::size_t handled_ = 0;
    std::vector<InFlight> inFlight_;
    EchoPacer pacer_;
    std::optional<IpAddress> fastest_;
    nanoseconds fastestTime_{};
    Probe probe_;
    std::optional<IpAddress> probedBefore_;
    std::array<std::uint8_t, 65536> buffer_{};
};

}  // namespace

std::unique_ptr<EchoClient> CreateIcmpEchoClient() {
    return std::make_unique<IcmpEchoClient>();
}

}  // namespace net
