#include "RequestQueue.h"

namespace net {

void RequestQueue::push(const RequestTarget& target) {
    Entry entry;
    entry.target = target;
    entries_.push_back(entry);
}

void RequestQueue::pushAfterPrevious(const RequestTarget& target,
                                     std::chrono::nanoseconds spacing) {
    Entry entry;
    entry.target = target;
    if (!entries_.empty()) {
        entry.spacing = spacing;
        const Entry& previous = entries_.back();
        // A predecessor with its result from the start was never sent: no wait.
        if (previous.result && !previous.sent)
            entry.notBefore = TimePoint::min();
    }
    entries_.push_back(entry);
}

void RequestQueue::pushFinished(ReplyStatus result) {
    Entry entry;
    entry.result = result;
    entries_.push_back(entry);
}

void RequestQueue::skipDone() {
    while (done_ < entries_.size() && !needsSending(entries_[done_]))
        ++done_;
}

std::optional<RequestQueue::Ticket> RequestQueue::nextToSend(TimePoint now) {
    skipDone();
    // Only requests waiting for their spacing are passed over, and they are
    // few: the follow-ups of the requests sent within the last spacing.
    for (std::size_t i = done_; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (!needsSending(entry))
            continue;
        if (!entry.spacing || (entry.notBefore && *entry.notBefore <= now))
            return first_ + i;
    }
    return std::nullopt;
}

std::optional<RequestQueue::TimePoint> RequestQueue::nextSendableAt() {
    skipDone();
    std::optional<TimePoint> earliest;
    for (std::size_t i = done_; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        if (!needsSending(entry))
            continue;
        if (!entry.spacing)
            return TimePoint::min();
        if (entry.notBefore && (!earliest || *entry.notBefore < *earliest))
            earliest = entry.notBefore;
    }
    return earliest;
}

void RequestQueue::markSent(Ticket ticket, TimePoint when) {
    if (!holds(ticket))
        return;
    const std::size_t index = ticket - first_;
    entries_[index].sent = true;
    if (index + 1 < entries_.size()) {
        Entry& next = entries_[index + 1];
        if (next.spacing)
            next.notBefore = when + *next.spacing;
    }
}

void RequestQueue::finish(Ticket ticket, ReplyStatus result) {
    if (holds(ticket))
        entries_[ticket - first_].result = result;
}

std::optional<ReplyStatus> RequestQueue::takeFront() {
    if (entries_.empty() || !entries_.front().result)
        return std::nullopt;
    const ReplyStatus result = *entries_.front().result;
    entries_.pop_front();
    ++first_;
    if (done_ > 0)
        --done_;
    return result;
}

}  // namespace net
