// The ICMP echo engine: many echoes in flight over one socket per family,
// results handed out in the order the echoes were queued. Each request
// carries its own sequence number and serial, so a reply finds its echo
// whatever the order of arrival; its round-trip time runs from just before
// the send to the kernel's receive stamp, so time spent painting the window
// never adds to it.
//
// The parts: EchoQueue keeps the queued echoes in order, InFlightTable the
// requests on their way, LinkProbe the probe pair, EchoPacer decides when the
// next request may go, IcmpSocket sends and says what became of each send.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <stdexcept>
#include <vector>

#include "EchoClient.h"
#include "EchoPacer.h"
#include "EchoQueue.h"
#include "IcmpPacket.h"
#include "IcmpSocket.h"
#include "InFlightTable.h"
#include "LinkProbe.h"
#include "RealClock.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr int kDefaultTimeoutMs = 5000;
// Reads per look at a socket, and sends per look at the queue: a flood of
// foreign ICMP, or a list whose every send fails at once, cannot keep the
// engine from its deadlines or its caller from the window's events.
constexpr int kMaxReadsPerDrain = 1024;
constexpr int kMaxSendsPerPass = 64;

std::uint32_t RoundedMs(nanoseconds d) {
    return static_cast<std::uint32_t>((std::max<std::int64_t>(d.count(), 0) + 500'000) / 1'000'000);
}

// The address an entry's echo goes to: an IPv4-mapped IPv6 entry is echoed
// over ICMPv4, the only way to reach it (an ICMPv6 socket refuses it).
std::optional<IpAddress> TargetOf(const std::string& host) {
    const auto address = IpAddress::Parse(host);
    return address ? std::optional(address->unmapped()) : std::nullopt;
}

ReplyKind RefusalKind(int error) {
    const bool unreachable = error == ENETUNREACH || error == EHOSTUNREACH ||
                             error == EADDRNOTAVAIL || error == EAFNOSUPPORT;
    return unreachable ? ReplyKind::Unreachable : ReplyKind::OtherError;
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
        const auto address = TargetOf(host);
        if (!address)
            throw EchoError("Not a numeric address: " + host);
        if (!socketFor(*address).isOpen())
            throw EchoError("No ICMP socket: " + socketFor(*address).openError());
        if (!queue_.empty())
            throw std::logic_error("echo() while queued echoes are open");
        queue(host);
        for (;;) {
            if (auto reply = nextReply(std::chrono::hours(1)))
                return *reply;
        }
    }

    void queue(const std::string& host) override {
        if (const auto address = TargetOf(host); address && socketFor(*address).isOpen())
            queue_.push(*address);
        else
            queue_.pushFinished(ReplyStatus{ReplyKind::OtherError, 0});
    }

    void queueSpaced(const std::string& host, int count,
                     std::chrono::milliseconds spacing) override {
        const auto address = TargetOf(host);
        if (!address || !socketFor(*address).isOpen()) {
            for (int i = 0; i < count; ++i)
                queue_.pushFinished(ReplyStatus{ReplyKind::OtherError, 0});
            return;
        }
        for (int i = 0; i < count; ++i) {
            if (i == 0)
                queue_.push(*address);
            else
                queue_.pushAfterPrevious(*address, spacing);
        }
    }

    std::string cannotEcho(int family) const override {
        const IcmpSocket& socket = family == AF_INET6 ? socket6_ : socket4_;
        return socket.lacksRights() ? socket.openError() : std::string();
    }

    std::optional<ReplyStatus> nextReply(std::chrono::milliseconds wait) override {
        if (queue_.empty())
            throw std::logic_error("no echo queued");
        const Clock::time_point until = Clock::now() + wait;
        for (;;) {
            readAll();
            expire(Clock::now());
            sendDue();
            if (const auto reply = queue_.takeFront())
                return reply;
            if (Clock::now() >= until)
                return std::nullopt;
            waitForTraffic(std::min(until, nextWake()));
        }
    }

private:
    std::chrono::milliseconds timeout() const { return std::chrono::milliseconds(timeoutMs_); }
    IcmpSocket& socketFor(const IpAddress& address) { return address.isV6() ? socket6_ : socket4_; }

    // --- sending -------------------------------------------------------------

    // Sends what the pacer allows now: a probe when one is due, then the
    // queued echoes in order.
    void sendDue() {
        for (int sends = 0; sends < kMaxSendsPerPass; ++sends) {
            const Clock::time_point now = Clock::now();
            const auto next = queue_.nextToSend(now);
            if (!next)
                return;
            const auto allowedAt = pacer_.nextSendAt(static_cast<int>(inFlight_.size()));
            if (!allowedAt || *allowedAt > now)
                return;
            if (probeWanted(now))
                sendProbe(*next, now);
            else
                sendEcho(*next, now);
        }
    }

    bool probeWanted(Clock::time_point now) {
        if (static_cast<int>(inFlight_.size()) + 2 > EchoPacer::kMaxOutstanding)
            return false;
        if (probe_.active()) {
            // Until the link is measured, a probe that has not come back
            // within an interval is given up, so that a silent server cannot
            // keep the run at its slow start.
            if (pacer_.linkMeasured() || now - probe_.startedAt() < EchoPacer::kProbeInterval)
                return false;
            abandonProbe();
        }
        return pacer_.probeDue(now);
    }

    // Two requests back to back to the fastest server found so far. Before
    // any has answered, to the next echo's server, and the echo rides on the
    // first request: the link is measured before the first burst.
    void sendProbe(EchoQueue::Ticket next, Clock::time_point now) {
        const bool rides = !fastest_;
        const IpAddress target = rides ? queue_.target(next) : *fastest_;
        const std::uint32_t id = probe_.start(target, now);
        pacer_.probeSent(now);  // spent whatever becomes of it
        int sent = 0;
        for (int part = 0; part < 2; ++part) {
            InFlight flight;
            flight.target = target;
            flight.probe = id;
            flight.probePart = part;
            const bool carriesEcho = rides && part == 0;
            if (carriesEcho)
                flight.echo = next;
            const SendResult result = transmit(flight);
            if (carriesEcho)
                settleEcho(next, flight, result, now);
            else if (result.outcome == SendOutcome::Sent)
                inFlight_.add(flight);
            if (result.outcome != SendOutcome::Sent) {
                abandonProbe();
                if (result.outcome == SendOutcome::TryLater)
                    pacer_.sendDeferred(now);
                break;
            }
            ++sent;
        }
        if (sent > 0)
            pacer_.sent(now, sent);
    }

    void sendEcho(EchoQueue::Ticket ticket, Clock::time_point now) {
        InFlight flight;
        flight.target = queue_.target(ticket);
        flight.echo = ticket;
        const SendResult result = transmit(flight);
        settleEcho(ticket, flight, result, now);
        if (result.outcome == SendOutcome::Sent)
            pacer_.sent(now);
        else if (result.outcome == SendOutcome::TryLater)
            pacer_.sendDeferred(now);
    }

    // Gives a queued echo's send attempt its home: in flight, ended by the
    // kernel's verdict, or left queued for a later try. An echo the system
    // would not take for a whole timeout ends as failed, so a run always ends.
    void settleEcho(EchoQueue::Ticket ticket, const InFlight& flight, const SendResult& result,
                    Clock::time_point now) {
        switch (result.outcome) {
            case SendOutcome::Sent:
                deferredSince_.reset();
                inFlight_.add(flight);
                // The spacing to the server's next request runs from this
                // send, however long ago the pass began.
                queue_.markSent(ticket, Clock::now());
                return;
            case SendOutcome::Refused:
                deferredSince_.reset();
                queue_.finish(ticket, ReplyStatus{RefusalKind(result.error), 0});
                queue_.markSent(ticket, now);
                return;
            case SendOutcome::TryLater:
            case SendOutcome::StaleError:
                if (!deferredSince_)
                    deferredSince_ = now;
                if (now - *deferredSince_ >= timeout()) {
                    deferredSince_.reset();
                    queue_.finish(ticket, ReplyStatus{ReplyKind::OtherError, 0});
                    queue_.markSent(ticket, now);
                }
                return;
        }
    }

    // Sends one request with a new stamp. A send that fails on another
    // request's pending ICMP error charges that error to its request and is
    // tried once more; failing again the same way, it is left for later.
    SendResult transmit(InFlight& flight) {
        flight.stamp = {identifier_, ++sequence_, ++serial_};
        const bool v6 = flight.target.isV6();
        icmp::BuildRequest(request_, cookie_, flight.stamp, v6);
        IcmpSocket& socket = socketFor(flight.target);
        SendResult result;
        for (int attempt = 0; attempt < 2; ++attempt) {
            flight.sentAt = RealNow();
            flight.deadline = Clock::now() + timeout();
            result = socket.send(request_, flight.target);
            if (result.outcome != SendOutcome::StaleError)
                break;
            drain(socket);
        }
        if (result.outcome == SendOutcome::StaleError)
            result.outcome = SendOutcome::TryLater;
        if (result.outcome == SendOutcome::Sent)
            lastSerial_ = flight.stamp.serial;
        return result;
    }

    // --- receiving -----------------------------------------------------------

    // Every open socket on every pass, whatever is in flight: a pending
    // error left unread would fail the next send to any server.
    void readAll() {
        for (IcmpSocket* socket : {&socket4_, &socket6_}) {
            if (socket->isOpen())
                drain(*socket);
        }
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
                    if (datagram.isError)
                        takeError(socket, datagram);
                    else
                        take(socket, datagram);
                    break;
            }
        }
    }

    void take(const IcmpSocket& socket, const IcmpSocket::Datagram& datagram) {
        const int family = socket.family();
        const bool raw = socket.isRaw();
        const std::span<const std::uint8_t> bytes(buffer_.data(), datagram.size);
        const auto message = icmp::ParseMessage(bytes, family, raw && family == AF_INET);
        if (!message)
            return;
        if (message->kind == icmp::Message::Kind::EchoReply) {
            // A ping socket's kernel sets the identifier; a raw socket sees
            // every reply of the host and checks its own.
            const auto flight =
                inFlight_.take(message->sequence, datagram.from, [&](const InFlight& f) {
                    return (!raw || message->identifier == f.stamp.identifier) &&
                           icmp::IsReplyTo(*message, cookie_, f.stamp);
                });
            if (flight)
                finish(*flight, ReplyKind::EchoReply, datagram.arrived);
            return;
        }
        const auto verdict = icmp::ErrorVerdict(family, message->type);
        if (!verdict)
            return;  // a Redirect and the like: the reply may still come
        const auto flight = inFlight_.take(
            message->sequence, message->quotedDestination,
            [&](const InFlight& f) { return message->identifier == f.stamp.identifier; });
        if (flight)
            finish(*flight, *verdict, datagram.arrived);
    }

    // An error-queue entry: the start of our request and its destination.
    void takeError(const IcmpSocket& socket, const IcmpSocket::Datagram& datagram) {
        const int family = socket.family();
        const auto quoted = icmp::ParseQuotedRequest(
            std::span<const std::uint8_t>(buffer_.data(), datagram.size), family);
        if (!quoted)
            return;
        std::optional<ReplyKind> verdict;
        if (datagram.origin == IcmpSocket::Datagram::Origin::Icmp)
            verdict = icmp::ErrorVerdict(family, datagram.errorType);
        else if (datagram.origin == IcmpSocket::Datagram::Origin::Local)
            verdict = ReplyKind::OtherError;
        if (!verdict)
            return;
        const bool raw = socket.isRaw();
        const auto flight = inFlight_.take(quoted->sequence, datagram.from, [&](const InFlight& f) {
            return !raw || quoted->identifier == f.stamp.identifier;
        });
        if (flight)
            finish(*flight, *verdict, datagram.arrived);
    }

    void finish(const InFlight& flight, ReplyKind kind, const timespec& arrived) {
        if (flight.stamp.serial == lastSerial_)
            pacer_.lastSendFinished();
        const nanoseconds roundTrip = Between(flight.sentAt, arrived);
        if (flight.probe)
            probeFinished(flight, kind, arrived, roundTrip);
        if (!flight.echo)
            return;
        if (kind == ReplyKind::EchoReply && roundTrip > timeout()) {
            // Too late by the kernel's own stamp: as if it had not come.
            queue_.finish(*flight.echo, ReplyStatus{ReplyKind::TimedOut, 0});
            return;
        }
        queue_.finish(*flight.echo, ReplyStatus{kind, RoundedMs(roundTrip)});
        if (kind == ReplyKind::EchoReply && (!fastest_ || roundTrip < fastestTime_)) {
            fastest_ = flight.target;
            fastestTime_ = roundTrip;
        }
    }

    void probeFinished(const InFlight& flight, ReplyKind kind, const timespec& arrived,
                       nanoseconds roundTrip) {
        if (!probe_.active() || *flight.probe != probe_.id())
            return;
        if (kind != ReplyKind::EchoReply) {
            abandonProbe();
            return;
        }
        if (const auto measured =
                probe_.answered(*flight.probe, flight.probePart, arrived, roundTrip))
            pacer_.probeAnswered(Clock::now(), measured->roundTrip, measured->spread,
                                 measured->newTarget);
    }

    void abandonProbe() {
        if (!probe_.active())
            return;
        probe_.abandon();
        inFlight_.abandonProbe(probe_.id());
    }

    void expire(Clock::time_point now) {
        bool probeLost = false;
        for (const InFlight& flight : inFlight_.expire(now)) {
            if (flight.probe && probe_.active() && *flight.probe == probe_.id())
                probeLost = true;
            if (flight.echo)
                queue_.finish(*flight.echo, ReplyStatus{ReplyKind::TimedOut, 0});
        }
        if (probeLost)
            abandonProbe();
    }

    // --- waiting -------------------------------------------------------------

    // The next moment something is due without any packet arriving.
    Clock::time_point nextWake() {
        Clock::time_point wake = inFlight_.nextDeadline().value_or(Clock::time_point::max());
        if (const auto sendableAt = queue_.nextSendableAt()) {
            if (const auto sendAt = pacer_.nextSendAt(static_cast<int>(inFlight_.size())))
                wake = std::min(wake, std::max(*sendAt, *sendableAt));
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
            if (socket->isOpen())
                fds[count++] = {socket->fd(), POLLIN, 0};
        }
        ::ppoll(fds, count, &wait, nullptr);
    }

    IcmpSocket socket4_{AF_INET};
    IcmpSocket socket6_{AF_INET6};
    icmp::Cookie cookie_{};
    icmp::Request request_{};
    std::uint16_t identifier_ = 0;
    std::uint16_t sequence_ = 0;
    std::uint32_t serial_ = 0;
    std::uint32_t lastSerial_ = 0;
    int timeoutMs_ = kDefaultTimeoutMs;

    EchoQueue queue_;
    InFlightTable inFlight_;
    EchoPacer pacer_;
    LinkProbe probe_;
    // Since when the system has not taken the next echo (ENOBUFS and the like).
    std::optional<Clock::time_point> deferredSince_;
    std::optional<IpAddress> fastest_;
    nanoseconds fastestTime_{};
    std::array<std::uint8_t, 65536> buffer_{};
};

}  // namespace

std::unique_ptr<EchoClient> CreateIcmpEchoClient() {
    return std::make_unique<IcmpEchoClient>();
}

}  // namespace net
