#pragma once

// The requests a caller queued, in queue order: waiting to be sent, in flight,
// or finished and not yet taken. Each has a ticket that stays valid while it
// is in the queue, so a request in flight names its entry without a pointer.
// A request may be tied to the one queued before it: it goes out no sooner
// than a given spacing after that one's send, so that a burst of jitter on
// the way cannot hit every request to one server.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "RequestClient.h"
#include "RequestTarget.h"

namespace net {

class RequestQueue {
public:
    using Ticket = std::uint64_t;
    using TimePoint = std::chrono::steady_clock::time_point;

    // A request to `target`, and its ticket; one without a target has
    // `result` already.
    Ticket push(const RequestTarget& target);
    // A request to `target` that goes out at least `spacing` after the one
    // pushed just before it was sent.
    void pushAfterPrevious(const RequestTarget& target, std::chrono::nanoseconds spacing);
    void pushFinished(ReplyStatus result);
    // A request to `target` that goes out no sooner than `notBefore` and,
    // when `wait` is given, waits that long for its answer instead of the
    // client's timeout.
    void pushAt(const RequestTarget& target, TimePoint notBefore,
                std::optional<std::chrono::milliseconds> wait);
    // How long the request waits for its answer when it differs from the
    // client's timeout.
    std::optional<std::chrono::milliseconds> waitOf(Ticket ticket) const {
        if (!holds(ticket) || at(ticket).waitMs < 0)
            return std::nullopt;
        return std::chrono::milliseconds(at(ticket).waitMs);
    }

    bool empty() const { return entries_.empty(); }
    // How many requests still need sending.
    std::size_t unsent() const { return unsent_; }
    // The oldest request that still needs sending and may go at `now`; requests
    // without a tie go out in queue order.
    std::optional<Ticket> nextToSend(TimePoint now);
    // When the next request that still needs sending may go: a time point in
    // the past when one may go now, nothing when none waits to be sent.
    std::optional<TimePoint> nextSendableAt();
    const RequestTarget& target(Ticket ticket) const { return at(ticket).target; }
    // The request went out at `when`, or was given its result instead.
    void markSent(Ticket ticket, TimePoint when);
    // Ignored for a request already taken.
    void finish(Ticket ticket, ReplyStatus result);
    // The oldest request's result, taking it out of the queue; nothing while it is open.
    std::optional<ReplyStatus> takeFront();

private:
    // A long list queues every request up front, so an entry is kept small:
    // its result has a home only once it has come.
    struct Entry {
        RequestTarget target;
        std::unique_ptr<ReplyStatus> result;
        TimePoint sentAt = TimePoint::min();  // when it went out; min() while it has not
        // Tied to the entry before it: not before its send plus this
        // spacing, in whole microseconds (rounded up); negative when untied.
        std::int32_t spacingUs = -1;
        std::int32_t waitMs = -1;  // its own wait for an answer; negative: the client's

        bool sent() const { return sentAt != TimePoint::min(); }
        bool tied() const { return spacingUs >= 0; }
        std::chrono::microseconds spacing() const { return std::chrono::microseconds(spacingUs); }
    };

    bool holds(Ticket ticket) const {
        return ticket >= first_ && ticket - first_ < entries_.size();
    }
    const Entry& at(Ticket ticket) const { return entries_[ticket - first_]; }
    bool needsSending(Ticket ticket) const {
        return holds(ticket) && !at(ticket).sent() && !at(ticket).result;
    }
    void schedule(Ticket ticket, TimePoint notBefore);
    // Moves the tied requests whose time has come to the ready ones, and
    // drops what was sent or finished meanwhile from every front.
    void settle(TimePoint now);

    // Every pass looks at the fronts only, so that a long list with many
    // rounds, whose later rounds wait out their spacing, costs O(log n):
    //   untied_  requests without a tie, in queue order;
    //   waiting_ tied requests whose time is known, earliest first;
    //   due_     tied requests whose time has come, oldest first.
    // A request sent or finished meanwhile is dropped when it reaches a front.
    using Timed = std::pair<TimePoint, Ticket>;
    std::deque<Entry> entries_;
    Ticket first_ = 0;  // the ticket of entries_.front()
    std::size_t unsent_ = 0;
    std::deque<Ticket> untied_;
    std::priority_queue<Timed, std::vector<Timed>, std::greater<>> waiting_;
    std::priority_queue<Ticket, std::vector<Ticket>, std::greater<>> due_;
};

}  // namespace net
