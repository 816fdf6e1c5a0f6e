// The pacing rules alone, on a clock the test moves.

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "engine/RequestPacer.h"

using net::RequestPacer;
using namespace std::chrono_literals;
using Duration = RequestPacer::Duration;

namespace {

// One 1044-byte IPv4 request at `kbit` kbit/s.
Duration Transmission(int kbit) {
    return std::chrono::microseconds(1044LL * 8 * 1000 / kbit);
}

// The gap the link margin asks for behind a link of `transmission` per request.
Duration Margined(Duration transmission) {
    return std::chrono::duration_cast<Duration>(transmission * RequestPacer::kLinkMargin) - 1us;
}

class EchoPacerTest : public ::testing::Test {
protected:
    RequestPacer::Clock::time_point now_{std::chrono::seconds(100)};
    RequestPacer pacer_{now_};
    int probes_ = 0;

    // One probe an interval later, to the same server unless `newTarget`.
    void probe(Duration roundTrip, Duration spread = 0ms, bool newTarget = false) {
        now_ += RequestPacer::kProbeInterval;
        pacer_.probeAnswered(now_, roundTrip, spread, newTarget || probes_++ == 0);
    }
    void flatProbes(Duration spread, int count = 20) {
        for (int i = 0; i < count; ++i)
            probe(10ms, spread);
    }
};

TEST_F(EchoPacerTest, StartsWithAProbeAndAGapThatA250KbitUplinkCarries) {
    EXPECT_EQ(pacer_.nextSendAt(0), now_);
    EXPECT_TRUE(pacer_.probeDue(now_));
    EXPECT_FALSE(pacer_.linkMeasured());
    // IPv6 requests are 20 bytes longer than IPv4 ones.
    EXPECT_GE(RequestPacer::kStartGap, std::chrono::microseconds(1064LL * 8 * 1000 / 250));
    pacer_.sent(now_);
    EXPECT_EQ(pacer_.nextSendAt(1), now_ + RequestPacer::kStartGap);
}

TEST_F(EchoPacerTest, AnAnsweredLastSendLetsTheNextGoAtOnce) {
    pacer_.sent(now_);
    pacer_.lastSendFinished();
    EXPECT_LE(*pacer_.nextSendAt(0), now_);
}

TEST_F(EchoPacerTest, NeverMoreThanTheOutstandingLimit) {
    EXPECT_TRUE(pacer_.nextSendAt(RequestPacer::kMaxOutstanding - 1));
    EXPECT_FALSE(pacer_.nextSendAt(RequestPacer::kMaxOutstanding));
}

TEST_F(EchoPacerTest, AProbeCountsAsTwoSends) {
    pacer_.sent(now_, 2);
    EXPECT_EQ(pacer_.nextSendAt(2), now_ + 2 * RequestPacer::kStartGap);
}

TEST_F(EchoPacerTest, TheFirstMeasurementSetsTheLinksPaceAtOnce) {
    struct Case {
        int kbit;  // 0: a fast link
        Duration lowest;
        Duration highest;
    };
    const Case cases[] = {
        {0, RequestPacer::kMinGap, RequestPacer::kMinGap},
        {250, Margined(Transmission(250)), 45ms},
        {500, Margined(Transmission(500)), 22ms},
    };
    for (const auto& c : cases) {
        RequestPacer pacer(now_);
        pacer.probeAnswered(now_, 10ms, c.kbit ? Transmission(c.kbit) : 50us, true);
        EXPECT_TRUE(pacer.linkMeasured());
        EXPECT_GE(pacer.gap(), c.lowest) << c.kbit;
        EXPECT_LE(pacer.gap(), c.highest) << c.kbit;
    }
}

TEST_F(EchoPacerTest, QuickSpreadsAmongSlowOnesAreTheLink) {
    // Cross traffic between a probe's two requests spreads their replies.
    for (const Duration spread : {40ms, 16ms, 40ms, 17ms, 40ms})
        probe(10ms, spread);
    EXPECT_LT(pacer_.gap(), 22ms);
}

TEST_F(EchoPacerTest, OneShortSpreadIsALateFirstReplyNotAFasterLink) {
    flatProbes(Transmission(500), 8);
    probe(10ms, 4ms);
    EXPECT_GE(pacer_.gap(), Margined(Transmission(500)));
}

TEST_F(EchoPacerTest, JitterWithoutAQueueKeepsTheGapAtItsFloor) {
    // Every probe late by a uniform 0..J ms, as on Wi-Fi (10) or busy LTE (30).
    for (const int jitterMs : {10, 30}) {
        RequestPacer::Clock::time_point now{std::chrono::seconds(100)};
        RequestPacer pacer(now);
        std::mt19937 random(jitterMs);
        std::uniform_int_distribution<int> late(0, jitterMs * 1000);
        int atFloor = 0;
        Duration highest{};
        constexpr int kProbes = 2000;
        for (int i = 0; i < kProbes; ++i) {
            now += RequestPacer::kProbeInterval;
            const Duration first = 12ms + std::chrono::microseconds(late(random));
            const Duration second = 12ms + std::chrono::microseconds(late(random));
            pacer.probeAnswered(now, first, second - first, i == 0);
            atFloor += pacer.gap() == RequestPacer::kMinGap;
            highest = std::max(highest, pacer.gap());
        }
        EXPECT_GE(atFloor, kProbes * 95 / 100) << jitterMs;
        EXPECT_LE(highest, 8 * RequestPacer::kMinGap) << jitterMs;
    }
}

TEST_F(EchoPacerTest, AQueueMakesItBackOffEvenAmidJitter) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> late(0, 10'000);
    for (int i = 0; i < 40; ++i)
        probe(10ms + std::chrono::microseconds(late(random)));
    const Duration settled = pacer_.gap();
    // A queue builds: every probe waits 8 ms more than the one before.
    Duration queue{};
    for (int i = 0; i < 8; ++i) {
        queue += 8ms;
        probe(10ms + queue + std::chrono::microseconds(late(random)));
    }
    EXPECT_GE(pacer_.gap(), 2 * settled);
    // While it keeps growing, the pacer keeps backing off, up to its limit.
    for (int i = 0; i < 30; ++i) {
        queue += 8ms;
        probe(10ms + queue + std::chrono::microseconds(late(random)));
    }
    EXPECT_EQ(pacer_.gap(), RequestPacer::kMaxGap);
}

TEST_F(EchoPacerTest, ABriefRiseAndASingleLateProbeAreNoQueue) {
    flatProbes(0ms);
    for (const Duration late : {50ms, 10ms, 10ms, 90ms, 10ms})
        probe(late);
    EXPECT_EQ(pacer_.gap(), RequestPacer::kMinGap);
}

TEST_F(EchoPacerTest, ALongerRouteBecomesTheNewBase) {
    flatProbes(0ms);
    // From now on every time is 30 ms higher, for good (a VPN came up).
    for (int i = 0; i < 120; ++i)
        probe(40ms);
    EXPECT_EQ(pacer_.gap(), RequestPacer::kMinGap);
}

TEST_F(EchoPacerTest, ANewProbeTargetSetsANewBaseline) {
    flatProbes(0ms);
    // A slower server probed from now on is no queue.
    probe(40ms, 0ms, true);
    for (int i = 0; i < 10; ++i)
        probe(40ms);
    EXPECT_EQ(pacer_.gap(), RequestPacer::kMinGap);
}

TEST_F(EchoPacerTest, AFullSystemQueueDefersTheNextSend) {
    flatProbes(0ms);
    pacer_.sendDeferred(now_);
    EXPECT_EQ(pacer_.gap(), RequestPacer::kMinGap * RequestPacer::kBackOff);
    EXPECT_EQ(pacer_.nextSendAt(0), now_ + pacer_.gap());
    for (int i = 0; i < 20; ++i)
        pacer_.sendDeferred(now_);
    EXPECT_EQ(pacer_.gap(), RequestPacer::kMaxGap);
    // The probes bring it back to the link's pace.
    flatProbes(0ms, 30);
    EXPECT_EQ(pacer_.gap(), RequestPacer::kMinGap);
}

// A request that measures nothing goes at the link's own pace, below the
// floor that keeps measured times clean, but never faster than the link, an
// unmeasured link or one with a queue on it.
TEST_F(EchoPacerTest, AnUntimedRequestGoesAtTheLinksOwnPace) {
    struct Case {
        const char* link;
        std::optional<Duration> spread;  // nothing: not measured yet
        bool queueSeen;
        Duration untimed;
    };
    const Duration slow = Transmission(1000);
    const Case cases[] = {
        {"unmeasured", std::nullopt, false, RequestPacer::kStartGap},
        {"fast", 50us, false, RequestPacer::kMinUntimedGap},
        {"1 ms a request", 1ms, false, Margined(1ms) + 1us},
        {"1 Mbit/s", slow, false, Margined(slow) + 1us},
        {"fast, queue seen", 50us, true, 2 * RequestPacer::kMinGap},  // backed off once
    };
    for (const Case& c : cases) {
        RequestPacer pacer(now_);
        if (c.spread)
            pacer.probeAnswered(now_, 10ms, *c.spread, true);
        if (c.queueSeen)
            pacer.sendDeferred(now_);
        pacer.sent(now_);
        EXPECT_EQ(pacer.untimedGap(), c.untimed) << c.link;
        EXPECT_EQ(pacer.nextSendAt(1, true), now_ + c.untimed) << c.link;
        EXPECT_EQ(pacer.nextSendAt(1), now_ + pacer.gap()) << c.link;
        EXPECT_LE(pacer.untimedGap(), pacer.gap()) << c.link;
    }
}

// A request whose reply is several times a timed one's (a DNSSEC answer)
// keeps a slow link busy that much longer: the next send of either kind
// waits that much longer. On a fast link the floor still holds.
TEST_F(EchoPacerTest, ALargeReplyHoldsTheNextSendAsLong) {
    struct Case {
        const char* link;
        Duration spread;
        double weight;
        Duration untimed;
    };
    const Duration slow = Transmission(2000);
    const Case cases[] = {
        {"2 Mbit/s, plain", slow, 1, Margined(slow) + 1us},
        {"2 Mbit/s, five times", slow, 5,
         std::chrono::duration_cast<Duration>((Margined(slow) + 1us) * 5.0)},
        {"fast, five times", 20us, 5, RequestPacer::kMinUntimedGap},
    };
    for (const Case& c : cases) {
        RequestPacer pacer(now_);
        pacer.probeAnswered(now_, 10ms, c.spread, true);
        pacer.sent(now_, 1, c.weight);
        const Duration tolerance = 2ns;
        EXPECT_NEAR((*pacer.nextSendAt(1, true) - now_).count(), c.untimed.count(),
                    tolerance.count())
            << c.link;
        EXPECT_GE(*pacer.nextSendAt(1), now_ + std::min(c.untimed, pacer.gap())) << c.link;
        if (c.weight > 1 && c.untimed > pacer.gap())
            EXPECT_EQ(*pacer.nextSendAt(1), *pacer.nextSendAt(1, true)) << c.link;
    }
}

TEST_F(EchoPacerTest, ProbesComeEveryInterval) {
    pacer_.probeSent(now_);
    EXPECT_FALSE(pacer_.probeDue(now_ + RequestPacer::kProbeInterval - 1ms));
    EXPECT_TRUE(pacer_.probeDue(now_ + RequestPacer::kProbeInterval));
}

}  // namespace
