#pragma once

// A link probe: two requests sent back to back to one server. The first
// reply's round trip feeds the delay signal; how far apart the two replies
// arrive is the time the slowest link on the way needs for one request.

#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/IpAddress.h"

namespace net {

class LinkProbe {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::nanoseconds;

    struct Measurement {
        Duration roundTrip;  // of the first request
        Duration spread;     // from the first reply to the second
        bool newTarget;      // another server than the one measured before
    };

    bool active() const { return active_; }
    std::uint32_t id() const { return id_; }
    const IpAddress& target() const { return target_; }
    Clock::time_point startedAt() const { return startedAt_; }

    // Starts the next probe; its id tells its requests from those of earlier ones.
    std::uint32_t start(const IpAddress& target, Clock::time_point now);
    // Request `part` of probe `id` was answered; the measurement once both were.
    std::optional<Measurement> answered(std::uint32_t id, int part, const timespec& arrived,
                                        Duration roundTrip);
    // The probe ends without a measurement (a request failed or was lost).
    void abandon() { active_ = false; }

private:
    bool active_ = false;
    std::uint32_t id_ = 0;
    IpAddress target_;
    Clock::time_point startedAt_;
    timespec arrived_[2]{};
    bool hasArrived_[2] = {false, false};
    Duration roundTrip_{};
    std::optional<IpAddress> measuredBefore_;
};

}  // namespace net
