/*
 * Hands out queued requests as they become due and gives their results back in the order they were
 * queued. A ticket is an entry's position in entries_ plus first_, so removing the front leaves
 * the other tickets valid. The side queues hold tickets only and may keep stale ones; settle()
 * clears those from the fronts before nextToSend() or nextSendableAt() reads them. The expected
 * order is nextToSend(), then markSent(), which also gives a tied follower its time, then finish()
 * and takeFront().
 */
#include "RequestQueue.h"

#include <algorithm>
#include <climits>

namespace net {

RequestQueue::Ticket RequestQueue::push(const RequestTarget& target) {
    Entry entry;
    entry.target = target;
    const Ticket ticket = first_ + entries_.size();
    untied_.push_back(ticket);
    entries_.push_back(std::move(entry));
    ++unsent_;
    return ticket;
}

void RequestQueue::pushAfterPrevious(const RequestTarget& target,
                                     std::chrono::nanoseconds spacing) {
    Entry entry;
    entry.target = target;
    const Ticket ticket = first_ + entries_.size();
    ++unsent_;
    if (entries_.empty()) {
        untied_.push_back(ticket);
        entries_.push_back(std::move(entry));
        return;
    }
    // Rounded up so that the wait is never shorter than asked: 2,500 ns becomes 3 µs. The cap at
    // INT32_MAX is about 35 minutes.
    entry.spacingUs = static_cast<std::int32_t>(std::min<std::int64_t>(
        std::chrono::ceil<std::chrono::microseconds>(spacing).count(), INT32_MAX));
    // A predecessor with its result from the start was never sent: no wait.
    const bool neverSent = entries_.back().result && !entries_.back().sent();
    entries_.push_back(std::move(entry));
    // Otherwise the new entry is in no side queue until its predecessor's markSent() schedules it.
    if (neverSent)
        schedule(ticket, TimePoint::min());
}

void RequestQueue::pushAt(const RequestTarget& target, TimePoint notBefore,
                          std::optional<std::chrono::milliseconds> wait) {
    Entry entry;
    entry.target = target;
    entry.waitMs = wait ? static_cast<std::int32_t>(wait->count()) : -1;
    const Ticket ticket = first_ + entries_.size();
    entries_.push_back(std::move(entry));
    ++unsent_;
    // Tied to a time rather than to the request before it: the wait heap
    // alone holds it, and the one before it never moves it.
    schedule(ticket, notBefore);
}

void RequestQueue::pushFinished(ReplyStatus result) {
    Entry entry;
    entry.result = std::make_unique<ReplyStatus>(std::move(result));
    entries_.push_back(std::move(entry));
}

void RequestQueue::schedule(Ticket ticket, TimePoint notBefore) {
    waiting_.push({notBefore, ticket});
}

void RequestQueue::settle(TimePoint now) {
    while (!waiting_.empty() && waiting_.top().first <= now) {
        if (needsSending(waiting_.top().second))
            due_.push(waiting_.top().second);
        waiting_.pop();
    }
    // The heaps can only be cleaned at the top, so a finished ticket deeper down stays until it
    // surfaces. Without this loop nextSendableAt() could report the time of a request that needs
    // no sending.
    while (!waiting_.empty() && !needsSending(waiting_.top().second))
        waiting_.pop();
    while (!due_.empty() && !needsSending(due_.top()))
        due_.pop();
    while (!untied_.empty() && !needsSending(untied_.front()))
        untied_.pop_front();
}

std::optional<RequestQueue::Ticket> RequestQueue::nextToSend(TimePoint now) {
    settle(now);
    if (untied_.empty() && due_.empty())
        return std::nullopt;
    if (untied_.empty())
        return due_.top();
    if (due_.empty())
        return untied_.front();
    return std::min(untied_.front(), due_.top());
}

std::optional<RequestQueue::TimePoint> RequestQueue::nextSendableAt() {
    // The earliest time point makes due only what was scheduled without a wait, so later times
    // stay in waiting_ to be reported.
    settle(TimePoint::min());
    if (!untied_.empty() || !due_.empty())
        return TimePoint::min();
    if (!waiting_.empty())
        return waiting_.top().first;
    return std::nullopt;
}

void RequestQueue::markSent(Ticket ticket, TimePoint when) {
    if (!holds(ticket))
        return;
    const std::size_t index = ticket - first_;
    // Tested before sentAt is written, since that write makes needsSending() false. A ticket that
    // already has its result is not counted down twice.
    if (needsSending(ticket))
        --unsent_;
    entries_[index].sentAt = when;
    if (index + 1 < entries_.size() && entries_[index + 1].tied())
        schedule(ticket + 1, when + entries_[index + 1].spacing());
}

void RequestQueue::finish(Ticket ticket, ReplyStatus result) {
    if (!holds(ticket))
        return;
    if (needsSending(ticket))
        --unsent_;
    entries_[ticket - first_].result = std::make_unique<ReplyStatus>(std::move(result));
}

std::optional<ReplyStatus> RequestQueue::takeFront() {
    if (entries_.empty() || !entries_.front().result)
        return std::nullopt;
    ReplyStatus result = std::move(*entries_.front().result);
    if (entries_.front().sent())
        result.sentAt = entries_.front().sentAt;
    entries_.pop_front();
    ++first_;
    return result;
}

}  // namespace net
