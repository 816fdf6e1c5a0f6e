/*
 * Tracks the earliest next send: each send pushes it on by the current gap, and probe results
 * stretch or shrink that gap for later sends.
 */
#include "EchoPacer.h"

#include <algorithm>

namespace net {

EchoPacer::EchoPacer(Clock::time_point start)
    : nextSend_(start), nextProbe_(start + kProbeInterval) {}

std::optional<EchoPacer::Clock::time_point> EchoPacer::nextSendAt(int outstanding) const {
    if (outstanding >= kMaxOutstanding)
        return std::nullopt;
    return nextSend_;
}

void EchoPacer::sent(Clock::time_point now, int packets) {
    nextSend_ = now + gap_ * packets;
}

void EchoPacer::lastSendFinished() {
    nextSend_ = Clock::time_point::min();
}

void EchoPacer::probeAnswered(Duration roundTrip, Duration spread, bool newTarget) {
    if (newTarget || !baseline_)
        baseline_ = roundTrip;
    spreads_.push_back(std::max(spread, Duration::zero()));
    if (spreads_.size() > kLinkSamples)
        spreads_.pop_front();

    if (roundTrip > *baseline_ + kQueueRise) {
        gap_ = std::min(std::chrono::duration_cast<Duration>(gap_ * kBackOff), kMaxGap);
        return;
    }
    baseline_ = std::min(*baseline_, roundTrip);
    // From 25 ms the gap shrinks to 17.5 ms, but a lowest recent spread of 16 ms holds it at 20
    // ms.
    gap_ = std::max(std::chrono::duration_cast<Duration>(gap_ * kSpeedUp), linkFloor());
    // Capped last, because a spread above 400 ms puts the floor itself over kMaxGap.
    gap_ = std::min(gap_, kMaxGap);
}

EchoPacer::Duration EchoPacer::linkFloor() const {
    // Needs a non-empty spreads_; probeAnswered adds its sample before calling.
    const Duration link = *std::min_element(spreads_.begin(), spreads_.end());
    return std::max(kMinGap, std::chrono::duration_cast<Duration>(link * kLinkMargin));
}

}  // namespace net
