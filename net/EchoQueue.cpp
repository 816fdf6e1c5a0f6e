/*
 * Keeps echoes in a deque where a ticket minus first_ is the index. Results may be filled in any
 * order, but only the front is taken, so they leave in queue order.
 */
#include "EchoQueue.h"

namespace net {

void EchoQueue::push(const IpAddress& target) {
    entries_.push_back({target, std::nullopt});
}

void EchoQueue::pushFinished(ReplyStatus result) {
    entries_.push_back({IpAddress{}, result});
}

std::optional<EchoQueue::Ticket> EchoQueue::nextToSend() {
    while (sent_ < entries_.size() && entries_[sent_].result)
        ++sent_;
    if (sent_ == entries_.size())
        return std::nullopt;
    return first_ + sent_;
}

void EchoQueue::markSent(Ticket ticket) {
    if (holds(ticket) && ticket - first_ >= sent_)
        sent_ = ticket - first_ + 1;
}

void EchoQueue::finish(Ticket ticket, ReplyStatus result) {
    if (holds(ticket))
        entries_[ticket - first_].result = result;
}

std::optional<ReplyStatus> EchoQueue::takeFront() {
    if (entries_.empty() || !entries_.front().result)
        return std::nullopt;
    const ReplyStatus result = *entries_.front().result;
    entries_.pop_front();
    ++first_;
    // Indexes shift down with the pop. sent_ is still 0 when a pushFinished entry is taken before
    // nextToSend has stepped over it.
    if (sent_ > 0)
        --sent_;
    return result;
}

}  // namespace net
