/*
 * Works out the earliest time of the next send from a gap that adapts to the link. Sends move two
 * deadlines, one for timed and one for untimed requests, which nextSendAt() reads. Probe results
 * steer the gap: measured spreads give its floor, a building queue lengthens it, and later probes
 * bring it back down to that floor.
 */
#include "RequestPacer.h"

#include <algorithm>
#include <vector>

namespace net {
namespace {

RequestPacer::Duration Scaled(RequestPacer::Duration d, double factor) {
    return std::chrono::duration_cast<RequestPacer::Duration>(d * factor);
}

}  // namespace

RequestPacer::RequestPacer(Clock::time_point start)
    : nextSend_(start), nextUntimedSend_(start), nextProbe_(start) {}

std::optional<RequestPacer::Clock::time_point> RequestPacer::nextSendAt(int outstanding,
                                                                        bool untimed) const {
    if (outstanding >= kMaxOutstanding)
        return std::nullopt;
    return untimed ? nextUntimedSend_ : nextSend_;
}

void RequestPacer::sent(Clock::time_point now, int packets, double replyWeight) {
    // The gap counts per packet: after a probe pair with a 10 ms gap, the next timed send waits 20
    // ms.
    nextSend_ = now + gap_ * packets;
    nextUntimedSend_ = now + untimedGap(replyWeight) * packets;
    // A large reply holds up a timed one behind it as much.
    if (replyWeight > 1)
        nextSend_ = std::max(nextSend_, nextUntimedSend_);
}

void RequestPacer::lastSendFinished() {
    // A time in the past lets the next send go at once, though the limit on outstanding requests
    // still holds.
    nextSend_ = Clock::time_point::min();
    nextUntimedSend_ = Clock::time_point::min();
}

void RequestPacer::sendDeferred(Clock::time_point now) {
    gap_ = std::min(Scaled(gap_, kBackOff), kMaxGap);
    backedOff_ = true;
    nextSend_ = now + gap_;
    nextUntimedSend_ = nextSend_;
}

RequestPacer::Duration RequestPacer::untimedGap(double replyWeight) const {
    const double weight = std::max(replyWeight, 1.0);
    // Unmeasured, or with a queue seen on the way, the link's pace is not
    // known to be safe: then the ordinary gap.
    if (!linkMeasured() || backedOff_)
        return Scaled(gap_, weight);
    // A weight of at least 1 and the inner max keep the upper bound from falling below the lower,
    // as std::clamp requires.
    return std::clamp(Scaled(linkPace(), weight), kMinUntimedGap,
                      Scaled(std::max(gap_, kMinUntimedGap), weight));
}

void RequestPacer::probeAnswered(Clock::time_point now, Duration roundTrip, Duration spread,
                                 bool newTarget) {
    const bool firstMeasurement = !linkMeasured();
    if (newTarget)
        delay_.reset();
    delay_.add(now, roundTrip);
    spreads_.push_back(std::max(spread, Duration::zero()));
    if (spreads_.size() > kLinkSamples)
        spreads_.pop_front();

    const Duration floor = linkFloor();
    if (firstMeasurement) {
        gap_ = floor;
        return;
    }
    if (delay_.queueBuilding()) {
        gap_ = std::clamp(Scaled(gap_, kBackOff), floor, kMaxGap);
        backedOff_ = true;
        delay_.restartWindow();
        return;
    }
    if (!backedOff_) {
        gap_ = floor;  // no queue seen: the link's pace
        return;
    }
    if (!delay_.ready()) {
        // Too few samples since the back-off to tell whether the queue is gone.
        gap_ = std::max(gap_, floor);
        return;
    }
    gap_ = std::clamp(Scaled(gap_, kSpeedUp), floor, kMaxGap);
    // The back-off ends only once the gap is down at the floor again.
    backedOff_ = gap_ > floor;
}

RequestPacer::Duration RequestPacer::linkPace() const {
    std::vector<Duration> sorted(spreads_.begin(), spreads_.end());
    std::sort(sorted.begin(), sorted.end());
    // Takes the second smallest spread, so one unusually short sample doesn't set the pace: 2, 5
    // and 9 ms give 5. A lone sample is used itself; there must be at least one.
    const Duration link = sorted[std::min<std::size_t>(1, sorted.size() - 1)];
    return Scaled(link, kLinkMargin);
}

RequestPacer::Duration RequestPacer::linkFloor() const {
    // The cap is applied last, so the floor never exceeds kMaxGap and stays a valid lower bound
    // for the clamps in probeAnswered().
    return std::min(std::max(kMinGap, linkPace()), kMaxGap);
}

}  // namespace net
