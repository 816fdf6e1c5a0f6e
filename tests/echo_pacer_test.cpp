// The pacing rules alone, on a clock the test moves.

#include <gtest/gtest.h>

#include "EchoPacer.h"

using net::EchoPacer;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh pacer that starts at t0_. No real time passes: tests hand in time points
// and probe results, then read the gap, the next send time or whether a probe is due.
class EchoPacerTest : public ::testing::Test {
protected:
    // Must stay declared before pacer_, which is built from it: members are initialised in
    // declaration order.
    EchoPacer::Clock::time_point t0_{std::chrono::seconds(100)};
    EchoPacer pacer_{t0_};

    // Feeds probes whose delay signal stays flat until the gap settles.
    void flatProbes(EchoPacer::Duration spread, int count = 20) {
        // Only the first probe passes true and so sets the baseline; the rest are measured against
        // it.
        for (int i = 0; i < count; ++i)
            pacer_.probeAnswered(10ms, spread, i == 0);
    }
};

TEST_F(EchoPacerTest, StartsSlowlyAndSendsTheFirstAtOnce) {
    EXPECT_EQ(pacer_.nextSendAt(0), t0_);
    pacer_.sent(t0_);
    EXPECT_EQ(pacer_.nextSendAt(1), t0_ + EchoPacer::kStartGap);
}

TEST_F(EchoPacerTest, AnAnsweredLastSendLetsTheNextGoAtOnce) {
    pacer_.sent(t0_);
    pacer_.lastSendFinished();
    EXPECT_LE(*pacer_.nextSendAt(0), t0_);
}

TEST_F(EchoPacerTest, NeverMoreThanTheOutstandingLimit) {
    // The argument is the number of requests outstanding. The checks ask whether a time is
    // returned at all, not which.
    EXPECT_TRUE(pacer_.nextSendAt(EchoPacer::kMaxOutstanding - 1));
    EXPECT_FALSE(pacer_.nextSendAt(EchoPacer::kMaxOutstanding));
}

TEST_F(EchoPacerTest, AProbeCountsAsTwoSends) {
    pacer_.sent(t0_, 2);
    EXPECT_EQ(pacer_.nextSendAt(2), t0_ + 2 * EchoPacer::kStartGap);
}

TEST_F(EchoPacerTest, FlatDelaySpeedsUpToTheFloor) {
    flatProbes(0ms);
    EXPECT_EQ(pacer_.gap(), EchoPacer::kMinGap);
}

TEST_F(EchoPacerTest, ASlowLinkKeepsTheGapAboveOneRequestsTransmission) {
    // 0.5 Mbit/s carries a 1044-byte request in 16.7 ms.
    flatProbes(16704us);
    // The 1us allows for rounding the product to whole ticks.
    EXPECT_GE(pacer_.gap(), 16704us * EchoPacer::kLinkMargin - 1us);
    EXPECT_LT(pacer_.gap(), 22ms);
}

TEST_F(EchoPacerTest, OneQuickSpreadAmongSlowOnesIsTheLink) {
    pacer_.probeAnswered(10ms, 40ms, true);
    pacer_.probeAnswered(10ms, 16ms, false);
    pacer_.probeAnswered(10ms, 40ms, false);
    // The 40 ms spreads before and after must not hold the gap up; the single 16 ms one decides.
    EXPECT_LT(pacer_.gap(), 40ms);
}

TEST_F(EchoPacerTest, RisingDelayBacksOffUpToTheLimit) {
    flatProbes(0ms);
    const auto settled = pacer_.gap();
    pacer_.probeAnswered(10ms + EchoPacer::kQueueRise + 1ms, 0ms, false);
    // The cast drops the fraction, as the exact comparison needs.
    EXPECT_EQ(pacer_.gap(),
              std::chrono::duration_cast<EchoPacer::Duration>(settled * EchoPacer::kBackOff));
    for (int i = 0; i < 20; ++i)
        pacer_.probeAnswered(50ms, 0ms, false);
    // Equality shows that repeated back-offs stop at the limit.
    EXPECT_EQ(pacer_.gap(), EchoPacer::kMaxGap);
}

TEST_F(EchoPacerTest, ARiseWithinTheMarginIsFlat) {
    pacer_.probeAnswered(10ms, 0ms, true);
    const auto before = pacer_.gap();
    // Exactly on the margin, so the boundary itself still counts as flat.
    pacer_.probeAnswered(10ms + EchoPacer::kQueueRise, 0ms, false);
    EXPECT_LT(pacer_.gap(), before);
}

TEST_F(EchoPacerTest, ANewProbeTargetSetsANewBaseline) {
    pacer_.probeAnswered(5ms, 0ms, true);
    const auto before = pacer_.gap();
    // A slower server probed from now on is no queue.
    pacer_.probeAnswered(40ms, 0ms, true);
    // The 35 ms rise would otherwise lengthen the gap; passing true makes 40 ms the baseline.
    EXPECT_LT(pacer_.gap(), before);
}

TEST_F(EchoPacerTest, ProbesComeEveryInterval) {
    EXPECT_FALSE(pacer_.probeDue(t0_));
    EXPECT_TRUE(pacer_.probeDue(t0_ + EchoPacer::kProbeInterval));
    // Restarts the interval from the time given.
    pacer_.probeSent(t0_ + EchoPacer::kProbeInterval);
    EXPECT_FALSE(pacer_.probeDue(t0_ + EchoPacer::kProbeInterval + 1ms));
}

}  // namespace
