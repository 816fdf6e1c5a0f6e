/*
 * Holds one probe at a time and combines its two replies, in whichever order they come, into a
 * single measurement; replies to an earlier or ended probe are ignored.
 */
#include "LinkProbe.h"

#include "base/RealClock.h"

namespace net {

std::uint32_t LinkProbe::start(const IpAddress& target, Clock::time_point now) {
    active_ = true;
    ++id_;
    target_ = target;
    startedAt_ = now;
    hasArrived_[0] = hasArrived_[1] = false;
    return id_;
}

std::optional<LinkProbe::Measurement> LinkProbe::answered(std::uint32_t id, int part,
                                                          const timespec& arrived,
                                                          Duration roundTrip) {
    if (!active_ || id != id_ || part < 0 || part > 1)
        return std::nullopt;
    arrived_[part] = arrived;
    hasArrived_[part] = true;
    if (part == 0)
        roundTrip_ = roundTrip;
    if (!hasArrived_[0] || !hasArrived_[1])
        return std::nullopt;
    active_ = false;
    // Compared before being overwritten, and against the last completed probe, so abandoned ones
    // don't count. The very first measurement is also a new target.
    const bool newTarget = !measuredBefore_ || *measuredBefore_ != target_;
    measuredBefore_ = target_;
    return Measurement{roundTrip_, Between(arrived_[0], arrived_[1]), newTarget};
}

}  // namespace net
