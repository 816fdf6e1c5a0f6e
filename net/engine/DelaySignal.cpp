/*
 * Each time updates the jitter estimate and joins a deque in order of arrival; queueing compares
 * the minimum of its tail with that of the whole.
 */
#include "DelaySignal.h"

#include <algorithm>

namespace net {

void DelaySignal::reset() {
    samples_.clear();
    fresh_ = 0;
    jitter_ = {};
    last_.reset();
}

void DelaySignal::add(Clock::time_point now, Duration roundTrip) {
    if (last_) {
        const Duration difference = roundTrip > *last_ ? roundTrip - *last_ : *last_ - roundTrip;
        // Moves an eighth of the way: jitter 8 ms and a difference of 16 ms give 9 ms.
        jitter_ += std::chrono::duration_cast<Duration>((difference - jitter_) * kJitterGain);
    }
    last_ = roundTrip;
    samples_.push_back({now, roundTrip});
    ++fresh_;
    // Keep the base window, but never fewer than the standing samples.
    while (samples_.size() > kStandingSamples && samples_.front().at < now - kBaseWindow)
        samples_.pop_front();
}

DelaySignal::Duration DelaySignal::queueing() const {
    if (samples_.empty())
        return {};
    const auto byTime = [](const Sample& a, const Sample& b) { return a.roundTrip < b.roundTrip; };
    const Duration base = std::min_element(samples_.begin(), samples_.end(), byTime)->roundTrip;
    const std::size_t standingCount = std::min({kStandingSamples, fresh_, samples_.size()});
    // Right after restartWindow the count is 0; at least one sample is taken, as an empty range
    // has no minimum to read.
    const auto standingFrom =
        samples_.end() - static_cast<std::ptrdiff_t>(std::max<std::size_t>(standingCount, 1));
    const Duration standing = std::min_element(standingFrom, samples_.end(), byTime)->roundTrip;
    return standing - base;
}

DelaySignal::Duration DelaySignal::allowance() const {
    // Jitter of 1 ms leaves the 5 ms floor, 4 ms allows 12 ms.
    return std::max(kQueueTarget, std::chrono::duration_cast<Duration>(jitter_ * kJitterAllowance));
}

}  // namespace net
