#pragma once

// The echoes a caller queued, in queue order: waiting to be sent, in flight,
// or finished and not yet taken. Each has a ticket that stays valid while it
// is in the queue, so a request in flight names its echo without a pointer.

#include <cstdint>
#include <deque>
#include <optional>

#include "EchoClient.h"
#include "IpAddress.h"

namespace net {

class EchoQueue {
public:
    using Ticket = std::uint64_t;

    // An echo to `target`; one without a target has `result` already.
    void push(const IpAddress& target);
    void pushFinished(ReplyStatus result);

    bool empty() const { return entries_.empty(); }
    // The oldest echo that still needs sending; they go out in queue order.
    std::optional<Ticket> nextToSend();
    const IpAddress& target(Ticket ticket) const { return at(ticket).target; }
    // The echo went out, or was given its result instead.
    void markSent(Ticket ticket);
    // Ignored for an echo already taken.
    void finish(Ticket ticket, ReplyStatus result);
    // The oldest echo's result, taking it out of the queue; nothing while it is open.
    std::optional<ReplyStatus> takeFront();

private:
    struct Entry {
        IpAddress target;
        std::optional<ReplyStatus> result;
    };

    bool holds(Ticket ticket) const {
        return ticket >= first_ && ticket - first_ < entries_.size();
    }
    const Entry& at(Ticket ticket) const { return entries_[ticket - first_]; }

    std::deque<Entry> entries_;
    Ticket first_ = 0;      // the ticket of entries_.front()
    std::size_t sent_ = 0;  // how many at the front are sent or need no sending
};

}  // namespace net
