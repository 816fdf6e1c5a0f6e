#pragma once

// Tells a queue from jitter in the round-trip times of one server.
//
// Jitter (Wi-Fi retries, a busy LTE cell) adds to single times at random; a
// queue in front of a slow link delays every packet through it. So the
// signal is the smallest of the last few times (the standing delay) against
// the smallest time of a longer window (the base delay), as LEDBAT, BBR and
// Copa filter theirs: jitter cannot lift a minimum of several samples, a
// queue does. The margin a rise must clear grows with the jitter seen, as
// the mean difference between consecutive times (RFC 3550's estimate), so a
// jittery link needs a rise beyond its own spread before it counts.
//
// Pure bookkeeping over the times it is told.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace net {

class DelaySignal {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::nanoseconds;

    // The standing delay is the minimum of this many latest samples.
    static constexpr std::size_t kStandingSamples = 4;
    // The base delay is the minimum over this window; a route that changed
    // for good becomes the new base once the old times have left it.
    static constexpr Duration kBaseWindow = std::chrono::seconds(10);
    // A queue shorter than this is no queue worth a slower run.
    static constexpr Duration kQueueTarget = std::chrono::milliseconds(5);
    // How many mean consecutive differences a rise must clear.
    static constexpr double kJitterAllowance = 3.0;
    // The weight of a new difference in the jitter estimate.
    static constexpr double kJitterGain = 1.0 / 8;

    // Forgets every sample: a new server is measured from now on.
    void reset();
    void add(Clock::time_point now, Duration roundTrip);

    // Whether enough samples arrived since the last reset or `restartWindow`
    // to judge the standing delay.
    bool ready() const { return fresh_ >= kStandingSamples; }
    // Standing minus base delay; zero before there are samples.
    Duration queueing() const;
    // How high `queueing` may rise before it counts as a queue.
    Duration allowance() const;
    bool queueBuilding() const { return ready() && queueing() > allowance(); }
    // Judges the next standing delay from new samples only, as after the
    // sender slowed down: the old ones still carry the queue it reacted to.
    void restartWindow() { fresh_ = 0; }

    Duration jitter() const { return jitter_; }

private:
    struct Sample {
        Clock::time_point at;
        Duration roundTrip;
    };
    std::deque<Sample> samples_;
    std::size_t fresh_ = 0;
    Duration jitter_{};
    std::optional<Duration> last_;
};

}  // namespace net
