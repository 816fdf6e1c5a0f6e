#include "PacedClient.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "base/IcmpErrors.h"
#include "base/RealClock.h"

namespace net {
namespace {

using std::chrono::nanoseconds;

// Sends per look at the queue: a list whose every send fails at once cannot
// keep the engine from its deadlines or its caller from the window's events.
constexpr int kMaxSendsPerPass = 64;

std::uint32_t RoundedMs(nanoseconds d) {
    return static_cast<std::uint32_t>((std::max<std::int64_t>(d.count(), 0) + 500'000) / 1'000'000);
}

// The address an entry's request goes to: an IPv4-mapped IPv6 entry goes
// over IPv4, the only way to reach it (an IPv6 socket refuses it).
std::optional<IpAddress> TargetOf(const std::string& host) {
    const auto address = IpAddress::Parse(host);
    return address ? std::optional(address->unmapped()) : std::nullopt;
}

ReplyKind RefusalKind(int error) {
    const bool unreachable = error == ENETUNREACH || error == EHOSTUNREACH ||
                             error == EADDRNOTAVAIL || error == EAFNOSUPPORT;
    return unreachable ? ReplyKind::Unreachable : ReplyKind::OtherError;
}

}  // namespace

PacedClient::PacedClient() : pacer_(Clock::now()) {}

void PacedClient::setReceiveTimeout(int milliseconds) {
    timeoutMs_ = std::max(milliseconds, 0);
}

std::optional<RequestTarget> PacedClient::targetOf(const std::string& host) {
    const auto address = TargetOf(host);
    return address ? std::optional(RequestTarget{*address}) : std::nullopt;
}

ReplyStatus PacedClient::ask(const std::string& host) {
    const auto target = targetOf(host);
    if (!target)
        throw RequestError("Not a numeric address: " + host);
    if (!reaches(*target))
        throw RequestError("No socket: " + whyUnreachable(*target));
    if (!queue_.empty())
        throw std::logic_error("ask() while queued requests are open");
    queue(host);
    for (;;) {
        if (auto reply = nextReply(std::chrono::hours(1)))
            return *reply;
    }
}

void PacedClient::queue(const std::string& host) {
    queueSpaced(host, 1, {});
}

void PacedClient::queueSpaced(const std::string& host, int count,
                              std::chrono::milliseconds spacing) {
    const auto target = targetOf(host);
    for (int i = 0; i < count; ++i) {
        if (!target || !reaches(*target))
            queue_.pushFinished(ReplyStatus{ReplyKind::OtherError, 0});
        else if (i == 0)
            queue_.push(*target);
        else
            queue_.pushAfterPrevious(*target, spacing);
    }
}

void PacedClient::queueAt(const std::string& host, Clock::time_point notBefore,
                          std::optional<std::chrono::milliseconds> wait) {
    const auto target = targetOf(host);
    if (!target || !reaches(*target))
        queue_.pushFinished(ReplyStatus{ReplyKind::OtherError, 0});
    else
        queue_.pushAt(*target, notBefore, wait);
}

std::chrono::milliseconds PacedClient::timeoutFor(const InFlight& flight) const {
    if (!flight.queued || flight.followUp)
        return timeout();
    const auto wait = queue_.waitOf(*flight.queued);
    return wait ? std::min(*wait, timeout()) : timeout();
}

void PacedClient::queueNetworkCheck(const std::string& host) {
    const auto target = targetOf(host);
    if (!target || !reaches(*target)) {
        queue_.pushFinished(ReplyStatus{ReplyKind::OtherError, 0});
        return;
    }
    networkChecks_.insert(queue_.push(*target));
}

std::optional<ReplyStatus> PacedClient::nextReply(std::chrono::milliseconds wait) {
    if (queue_.empty())
        throw std::logic_error("no request queued");
    const Clock::time_point until = Clock::now() + wait;
    for (;;) {
        readSockets();
        expire(Clock::now());
        sendDue();
        if (const auto reply = queue_.takeFront())
            return reply;
        if (Clock::now() >= until)
            return std::nullopt;
        waitForTraffic(std::min(until, nextWake()));
    }
}

void PacedClient::complete(RequestQueue::Ticket ticket, const InFlight&, ReplyStatus status) {
    queue_.finish(ticket, status);
}

bool PacedClient::sendFollowUp(Clock::time_point) {
    return false;
}

bool PacedClient::followUpWaiting() const {
    return false;
}

void PacedClient::flightEnded(const InFlight&) {}

// --- sending -----------------------------------------------------------------

// Sends a protocol's waiting follow-ups, then what the pacer allows now: a
// probe when one is due, then the queued requests in order. A follow-up
// answers a reply that has just come, so follow-ups come no faster than the
// replies to paced requests: they need no gap of their own, and waiting for
// one would hold back every queued request behind them.
void PacedClient::sendDue() {
    for (int sends = 0; sends < kMaxSendsPerPass && followUpWaiting(); ++sends) {
        if (static_cast<int>(inFlight_.size()) >= RequestPacer::kMaxOutstanding ||
            !sendFollowUp(Clock::now()))
            break;
    }
    for (int sends = 0; sends < kMaxSendsPerPass; ++sends) {
        const Clock::time_point now = Clock::now();
        const auto next = queue_.nextToSend(now);
        if (!next)
            return;
        const auto allowedAt =
            pacer_.nextSendAt(static_cast<int>(inFlight_.size()), untimed_.contains(*next));
        if (!allowedAt || *allowedAt > now)
            return;
        if (probeWanted(*next, now))
            sendProbe(*next, now);
        else
            sendRequest(*next, now);
    }
}

bool PacedClient::probeWanted(RequestQueue::Ticket next, Clock::time_point now) {
    if (static_cast<int>(inFlight_.size()) + 2 > RequestPacer::kMaxOutstanding)
        return false;
    // The first probe rides on the next request, which must be a server's:
    // a check of the network may go unanswered by design.
    if (!fastest_ && networkChecks_.contains(next))
        return false;
    if (probe_.active()) {
        // Until the link is measured, a probe that has not come back within
        // an interval is given up, so that a silent server cannot keep the
        // run at its slow start.
        if (pacer_.linkMeasured() || now - probe_.startedAt() < RequestPacer::kProbeInterval)
            return false;
        abandonProbe();
    }
    return pacer_.probeDue(now);
}

// Two requests back to back to the fastest server found so far. Before any
// has answered, to the next request's server, and that request rides on the
// first of the two: the link is measured before the first burst.
void PacedClient::sendProbe(RequestQueue::Ticket next, Clock::time_point now) {
    const bool rides = !fastest_;
    const RequestTarget target = rides ? queue_.target(next) : *fastest_;
    const std::uint32_t id = probe_.start(target.address, now);
    pacer_.probeSent(now);  // spent whatever becomes of it
    int sent = 0;
    for (int part = 0; part < 2; ++part) {
        InFlight flight;
        flight.target = target.address;
        flight.server = target.server;
        flight.probe = id;
        flight.probePart = part;
        const bool carriesRequest = rides && part == 0;
        if (carriesRequest)
            flight.queued = next;
        const SendResult result = transmit(flight);
        if (carriesRequest)
            settleSend(next, flight, result, now);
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

void PacedClient::sendRequest(RequestQueue::Ticket ticket, Clock::time_point now) {
    InFlight flight;
    flight.target = queue_.target(ticket).address;
    flight.server = queue_.target(ticket).server;
    flight.queued = ticket;
    const double weight = untimed_.contains(ticket) ? replyWeight(ticket) : 1.0;
    const SendResult result = transmit(flight);
    settleSend(ticket, flight, result, now);
    if (result.outcome == SendOutcome::Sent)
        pacer_.sent(now, 1, weight);
    else if (result.outcome == SendOutcome::TryLater)
        pacer_.sendDeferred(now);
}

void PacedClient::followUpSent(const InFlight& flight, const SendResult& result,
                               Clock::time_point now) {
    if (result.outcome == SendOutcome::Sent)
        inFlight_.add(flight);
    else if (result.outcome == SendOutcome::TryLater)
        pacer_.sendDeferred(now);
}

// Gives a queued request's send attempt its home: in flight, ended by the
// kernel's verdict, or left queued for a later try. A request the system
// would not take for a whole timeout ends as failed, so a run always ends.
void PacedClient::settleSend(RequestQueue::Ticket ticket, const InFlight& flight,
                             const SendResult& result, Clock::time_point now) {
    if (result.outcome == SendOutcome::Sent || result.outcome == SendOutcome::Refused)
        untimed_.erase(ticket);
    switch (result.outcome) {
        case SendOutcome::Sent:
            deferredSince_.reset();
            inFlight_.add(flight);
            // The spacing to the server's next request runs from this send,
            // however long ago the pass began.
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
                untimed_.erase(ticket);
                queue_.finish(ticket, ReplyStatus{ReplyKind::OtherError, 0});
                queue_.markSent(ticket, now);
            }
            return;
    }
}

SendResult PacedClient::transmit(InFlight& flight) {
    flight.stamp.serial = ++serial_;
    prepare(flight);
    SendResult result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        flight.sentSteady = Clock::now();
        flight.sentAt = RealNow();
        flight.wallOffset = WallClockOffset();
        flight.deadline = Clock::now() + timeoutFor(flight);
        result = sendPrepared(flight);
        if (result.outcome != SendOutcome::StaleError)
            break;
        readSockets(&flight.target);
    }
    if (result.outcome == SendOutcome::StaleError)
        result.outcome = SendOutcome::TryLater;
    // The pacer sends at once after its last paced request has been answered.
    if (result.outcome == SendOutcome::Sent && !flight.followUp)
        lastSerial_ = flight.stamp.serial;
    return result;
}

// --- receiving ---------------------------------------------------------------

std::optional<ReplyKind> PacedClient::ErrorQueueVerdict(int family,
                                                        const DatagramSocket::Datagram& datagram) {
    if (datagram.origin == DatagramSocket::Datagram::Origin::Icmp)
        return IcmpErrorVerdict(family, datagram.errorType);
    if (datagram.origin == DatagramSocket::Datagram::Origin::Local)
        return ReplyKind::OtherError;
    return std::nullopt;
}

// The round trip by the kernel's receive stamp, unless the wall clock was
// stepped since the send: a step back would make it short or negative (and
// the server first), a step forward long. Then the steady clock's time up to
// now stands in, which is never short.
nanoseconds PacedClient::RoundTrip(const InFlight& flight, const timespec& arrived) {
    constexpr std::int64_t kWallClockSlackNs = 5'000'000;
    const std::int64_t drift = WallClockOffset() - flight.wallOffset;
    if (drift > kWallClockSlackNs || drift < -kWallClockSlackNs)
        return std::chrono::duration_cast<nanoseconds>(Clock::now() - flight.sentSteady);
    return Between(flight.sentAt, arrived);
}

void PacedClient::settle(const InFlight& flight, ReplyStatus status, const timespec& arrived) {
    flightEnded(flight);
    if (flight.stamp.serial == lastSerial_)
        pacer_.lastSendFinished();
    const nanoseconds roundTrip = RoundTrip(flight, arrived);
    if (flight.probe)
        probeFinished(flight, status.kind, arrived, roundTrip);
    if (!flight.queued)
        return;
    if (status.kind == ReplyKind::Replied && roundTrip > timeoutFor(flight)) {
        // Too late by the kernel's own stamp: as if it had not come.
        complete(*flight.queued, flight, ReplyStatus{ReplyKind::TimedOut, 0});
        return;
    }
    status.msRoundTrip = RoundedMs(roundTrip);
    complete(*flight.queued, flight, status);
    if (status.kind == ReplyKind::Replied && !flight.followUp &&
        !networkChecks_.contains(*flight.queued) && (!fastest_ || roundTrip < fastestTime_)) {
        fastest_ = RequestTarget{flight.target, flight.server};
        fastestTime_ = roundTrip;
    }
}

void PacedClient::probeFinished(const InFlight& flight, ReplyKind kind, const timespec& arrived,
                                nanoseconds roundTrip) {
    if (!probe_.active() || *flight.probe != probe_.id())
        return;
    if (kind != ReplyKind::Replied) {
        abandonProbe();
        return;
    }
    if (const auto measured = probe_.answered(*flight.probe, flight.probePart, arrived, roundTrip))
        pacer_.probeAnswered(Clock::now(), measured->roundTrip, measured->spread,
                             measured->newTarget);
}

void PacedClient::abandonProbe() {
    if (!probe_.active())
        return;
    probe_.abandon();
    for (const InFlight& flight : inFlight_.abandonProbe(probe_.id()))
        flightEnded(flight);
}

void PacedClient::expire(Clock::time_point now) {
    bool probeLost = false;
    for (const InFlight& flight : inFlight_.expire(now)) {
        flightEnded(flight);
        if (flight.probe && probe_.active() && *flight.probe == probe_.id())
            probeLost = true;
        if (flight.queued)
            complete(*flight.queued, flight, ReplyStatus{ReplyKind::TimedOut, 0});
    }
    if (probeLost)
        abandonProbe();
}

// --- waiting -----------------------------------------------------------------

// The next moment something is due without any packet arriving.
PacedClient::Clock::time_point PacedClient::nextWake() {
    Clock::time_point wake = inFlight_.nextDeadline().value_or(Clock::time_point::max());
    if (followUpWaiting() && static_cast<int>(inFlight_.size()) < RequestPacer::kMaxOutstanding)
        wake = std::min(wake, pacer_.nextSendAt(0).value_or(Clock::now()));
    const int outstanding = static_cast<int>(inFlight_.size());
    if (const auto next = queue_.nextToSend(Clock::now())) {
        // One that may go now waits for the pacer alone.
        if (const auto sendAt = pacer_.nextSendAt(outstanding, untimed_.contains(*next)))
            wake = std::min(wake, *sendAt);
    } else if (const auto sendableAt = queue_.nextSendableAt()) {
        if (const auto sendAt = pacer_.nextSendAt(outstanding))
            wake = std::min(wake, std::max(*sendAt, *sendableAt));
    }
    return wake;
}

void PacedClient::waitForTraffic(Clock::time_point until) {
    // A pacer with nothing to hold back says "any time": the earliest time
    // point, which no subtraction may take.
    const Clock::time_point now = Clock::now();
    const auto left = until > now ? until - now : Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
    polled_.clear();
    pollDescriptors(polled_);
    if (::ppoll(polled_.data(), static_cast<nfds_t>(polled_.size()), &wait, nullptr) <= 0) {
        for (pollfd& fd : polled_)
            fd.revents = 0;
    }
}

}  // namespace net
