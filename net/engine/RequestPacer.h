#pragma once

// When the next request may go out. Many requests in flight must not flood
// a slow uplink: a modem that queues requests delays every later reply, and
// every time measured behind that queue is wrong. Nor may ordinary jitter
// slow a run down as if it were such a queue. The pacer therefore
//
//  - measures the link before the first burst: until a probe has measured
//    it, requests go kStartGap apart, the time one 1 KB request takes on a
//    250 kbit/s uplink, and the first request is a probe;
//  - learns from a probe every kProbeInterval: two requests sent back to
//    back to one server (the fastest found so far, else the next one). How
//    far apart their replies arrive is the time the slowest link on the way
//    needs for one request; the gap is kLinkMargin times that (the second
//    lowest of the last kLinkSamples), at least kMinGap, and takes that value
//    as soon as the first probe tells it;
//  - watches the probes' round-trip times for a queue (DelaySignal): while
//    none builds, the gap shrinks by kSpeedUp back toward the link's pace;
//    when the standing delay rises beyond jitter, it grows by kBackOff, up to
//    kMaxGap, and judges the next rise from new samples only;
//  - sends at once when the previous request has already been answered or
//    has failed: it has left every queue on the way, so nothing piles up;
//  - waits longer when the system refuses a send for now (a full device
//    queue or socket buffer): the gap grows by kBackOff;
//  - lets a request whose round trip is no measurement (untimed) go at the
//    link's own pace, at least kMinUntimedGap apart: it cannot spoil a time,
//    and the link's pace keeps a queue from building on the way. One whose
//    reply is larger than a timed request's (a DNSSEC answer) keeps the link
//    that much longer busy, and the next send waits that much longer;
//  - has at most kMaxOutstanding requests open, enough that hosts that never
//    answer, whose requests stay open for a whole timeout, do not hold back
//    a run at the fastest pace.
//
// Pure bookkeeping over the times it is told; the paced client owns the clock.

#include <chrono>
#include <deque>
#include <optional>

#include "DelaySignal.h"

namespace net {

class RequestPacer {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::nanoseconds;

    // A 1044-byte IPv4 (1064-byte IPv6) request takes 33.4 (34.0) ms at 250 kbit/s.
    static constexpr Duration kStartGap = std::chrono::milliseconds(36);
    // 500 requests a second, a rate home routers' connection tables live with.
    static constexpr Duration kMinGap = std::chrono::milliseconds(2);
    static constexpr Duration kMaxGap = std::chrono::milliseconds(500);
    // 4,000 untimed requests a second at most, whatever the link takes.
    static constexpr Duration kMinUntimedGap = std::chrono::microseconds(250);
    static constexpr int kMaxOutstanding = 1024;
    static constexpr Duration kProbeInterval = std::chrono::milliseconds(250);
    static constexpr double kSpeedUp = 0.7;
    static constexpr double kBackOff = 2.0;
    static constexpr double kLinkMargin = 1.25;
    // How many recent probes decide the link's time per request: the second
    // lowest of them. Cross traffic only ever spreads replies further apart;
    // a first reply that comes late, by jitter or a busy host, brings them
    // closer, and one such spread alone must not make the link look faster.
    static constexpr std::size_t kLinkSamples = 8;

    explicit RequestPacer(Clock::time_point start);

    // The earliest moment the next request may go out, given `outstanding`
    // open requests; nothing while the limit of open requests is reached.
    // `untimed` for a request whose round trip is no measurement.
    std::optional<Clock::time_point> nextSendAt(int outstanding, bool untimed = false) const;
    // `packets` requests went out together at `now` (two for a probe);
    // `replyWeight`: their replies are that many times a timed reply's size.
    void sent(Clock::time_point now, int packets = 1, double replyWeight = 1.0);
    // The request sent last has been answered or has failed.
    void lastSendFinished();
    // The system took no request at `now` (ENOBUFS, EAGAIN): try again later.
    void sendDeferred(Clock::time_point now);

    bool linkMeasured() const { return !spreads_.empty(); }
    bool probeDue(Clock::time_point now) const { return now >= nextProbe_; }
    void probeSent(Clock::time_point now) { nextProbe_ = now + kProbeInterval; }
    // A probe's first reply took `roundTrip` and arrived at `now`; the second
    // came `spread` after it. `newTarget` when the probed server is not the
    // one probed before.
    void probeAnswered(Clock::time_point now, Duration roundTrip, Duration spread, bool newTarget);

    Duration gap() const { return gap_; }
    // The gap after which an untimed request may follow the last send, for
    // a reply `replyWeight` times a timed reply's size.
    Duration untimedGap(double replyWeight = 1.0) const;
    const DelaySignal& delay() const { return delay_; }

private:
    // The link's time per request with its margin, unbounded below.
    Duration linkPace() const;
    Duration linkFloor() const;

    Duration gap_ = kStartGap;
    bool backedOff_ = false;  // the gap is above the link's pace for a queue seen
    Clock::time_point nextSend_;
    Clock::time_point nextUntimedSend_;
    Clock::time_point nextProbe_;
    DelaySignal delay_;
    std::deque<Duration> spreads_;
};

}  // namespace net
