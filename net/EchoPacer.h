#pragma once

// When the next echo request may go out. Many echoes in flight must not flood
// a slow uplink: a modem that queues requests delays every later reply, and
// every time measured behind that queue is wrong. The pacer therefore
//
//  - starts at kStartGap between sends, a rate that even a slow DSL uplink
//    carries (25 ms for a 1 KB request is about 0.33 Mbit/s);
//  - sends at once when the previous request has already been answered or
//    has failed: it has left every queue on the way, so nothing piles up;
//  - never has more than kMaxOutstanding requests open;
//  - learns from a probe every kProbeInterval while echoes are in flight: two
//    requests sent back to back to the fastest server found so far. How far
//    apart their replies arrive is the time the slowest link on the way needs
//    for one request; the gap never falls below kLinkMargin times that. How
//    long the first one took, against the lowest time seen for that server, is
//    the delay signal: while it stays within kQueueRise, the gap shrinks by
//    kSpeedUp toward kMinGap; when it rises above, a queue is building
//    somewhere and the gap grows by kBackOff, up to kMaxGap.
//
// Pure bookkeeping over the times it is told; the echo client owns the clock.

#include <chrono>
#include <deque>
#include <optional>

namespace net {

class EchoPacer {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::nanoseconds;

    static constexpr Duration kStartGap = std::chrono::milliseconds(25);
    static constexpr Duration kMinGap = std::chrono::milliseconds(5);
    static constexpr Duration kMaxGap = std::chrono::milliseconds(500);
    static constexpr int kMaxOutstanding = 64;
    static constexpr Duration kProbeInterval = std::chrono::milliseconds(250);
    static constexpr Duration kQueueRise = std::chrono::milliseconds(3);
    static constexpr double kSpeedUp = 0.7;
    static constexpr double kBackOff = 2.0;
    static constexpr double kLinkMargin = 1.25;
    // How many recent probes decide the link's time per request: the lowest
    // of them, since cross traffic only ever spreads replies further apart.
    static constexpr std::size_t kLinkSamples = 4;

    explicit EchoPacer(Clock::time_point start);

    // The earliest moment the next request may go out, given `outstanding`
    // open requests; nothing while the limit of open requests is reached.
    std::optional<Clock::time_point> nextSendAt(int outstanding) const;
    // `packets` requests went out together at `now` (two for a probe).
    void sent(Clock::time_point now, int packets = 1);
    // The request sent last has been answered or has failed.
    void lastSendFinished();

    bool probeDue(Clock::time_point now) const { return now >= nextProbe_; }
    void probeSent(Clock::time_point now) { nextProbe_ = now + kProbeInterval; }
    // A probe's first reply took `roundTrip`; the second came `spread` after
    // the first. `newTarget` when the probed server is not the one probed before.
    void probeAnswered(Duration roundTrip, Duration spread, bool newTarget);

    Duration gap() const { return gap_; }

private:
    Duration linkFloor() const;

    Duration gap_ = kStartGap;
    Clock::time_point nextSend_;
    Clock::time_point nextProbe_;
    std::optional<Duration> baseline_;
    std::deque<Duration> spreads_;
};

}  // namespace net
