// Several requests per server: the rule that turns their times into a rank
// or none, and the queue that keeps a server's requests apart. The run that
// applies the rule is tested with the other runs.

#include <gtest/gtest.h>

#include "Rounds.h"
#include "engine/RequestQueue.h"

using nameserver::RoundsSummary;
using Times = std::vector<std::optional<std::uint32_t>>;
using Verdict = RoundsSummary::Verdict;

namespace {

// A Times list carries one slot per request, so a lost one stays in place as an empty optional
// instead of shortening the list.
constexpr auto kLost = std::nullopt;

// Summarize gets raw times in sending order and must sort the answered ones itself: {30, 10, 20}
// gives median 20, min 10, max 30. With an even count of answers the lower middle one counts, so 1
// to 8 give 4, not 4.5 or 5.
TEST(RoundsRule, MedianSpreadAndLoss) {
    struct Case {
        const char* what;
        Times times;
        // Unreliable still carries median, min and max of the answers that came: {5, lost, lost,
        // 8, 7} gives 7, 5 and 8. With NoAnswer the three times are 0.
        Verdict verdict;
        std::uint32_t median, min, max;
        int lost;
    };
    const std::vector<Case> cases = {
        {"one answer", {7}, Verdict::Ranked, 7, 7, 7, 0},
        {"one lost", {kLost}, Verdict::NoAnswer, 0, 0, 0, 1},
        {"odd count: the middle one", {30, 10, 20}, Verdict::Ranked, 20, 10, 30, 0},
        {"even count: the lower middle one", {40, 10, 30, 20}, Verdict::Ranked, 20, 10, 40, 0},
        {"N=2, one lost", {15, kLost}, Verdict::Unreliable, 15, 15, 15, 1},
        {"N=3, one lost", {5, kLost, 9}, Verdict::Unreliable, 5, 5, 9, 1},
        {"N=5, one lost", {5, 6, kLost, 8, 7}, Verdict::Ranked, 6, 5, 8, 1},
        {"N=5, two lost", {5, kLost, kLost, 8, 7}, Verdict::Unreliable, 7, 5, 8, 2},
        {"N=10, two lost", {1, 2, 3, 4, 5, 6, 7, 8, kLost, kLost}, Verdict::Ranked, 4, 1, 8, 2},
        {"N=10, three lost",
         {1, 2, 3, 4, 5, 6, 7, kLost, kLost, kLost},
         Verdict::Unreliable,
         4,
         1,
         7,
         3},
        {"N=10, all lost", Times(10, kLost), Verdict::NoAnswer, 0, 0, 0, 10},
        {"one late packet does not move the median",
         {12, 11, 480},
         Verdict::Ranked,
         12,
         11,
         480,
         0},
    };
    for (const Case& c : cases) {
        const RoundsSummary summary = nameserver::Summarize(c.times);
        EXPECT_EQ(summary.verdict, c.verdict) << c.what;
        EXPECT_EQ(summary.medianMs, c.median) << c.what;
        EXPECT_EQ(summary.minMs, c.min) << c.what;
        EXPECT_EQ(summary.maxMs, c.max) << c.what;
        EXPECT_EQ(summary.lost, c.lost) << c.what;
        // Lost requests count as rounds too: ten lost ones give rounds 10 and lost 10.
        EXPECT_EQ(summary.rounds, static_cast<int>(c.times.size())) << c.what;
    }
}

// The limits in the table match a fifth of the rounds, rounded down: 4 rounds allow 0 losses, 9
// allow 1 and 10 allow 2.
TEST(RoundsRule, LossLimits) {
    // The most requests that may be lost for a server to be ranked.
    const std::vector<std::pair<int, int>> limits = {{1, 0}, {2, 0}, {3, 0}, {4, 0},
                                                     {5, 1}, {9, 1}, {10, 2}};
    for (const auto& [rounds, allowed] : limits) {
        // Testing the limit and the next higher count pins the exact edge, so a rule that is
        // looser or stricter by one loss fails.
        EXPECT_TRUE(nameserver::LossAcceptable(allowed, rounds)) << rounds;
        EXPECT_FALSE(nameserver::LossAcceptable(allowed + 1, rounds)) << rounds;
    }
}

// Text that is not exactly a number from 1 to 10 falls back to one round. That covers the empty
// text, "0", "11", "-2", words and even a trailing blank as in "3 ".
TEST(RoundsRule, StoredValue) {
    const std::vector<std::pair<const char*, int>> cases = {{"", 1},    {"1", 1},    {"3", 3},
                                                            {"10", 10}, {"0", 1},    {"11", 1},
                                                            {"-2", 1},  {"drei", 1}, {"3 ", 1}};
    for (const auto& [text, rounds] : cases)
        EXPECT_EQ(nameserver::RoundsFromSetting(text), rounds) << '"' << text << '"';
}

// --- The queue keeps a server's own requests apart -----------------------------

TEST(RequestQueueSpacing, FollowUpsWaitForTheirSpacingWhileOthersGo) {
    using namespace std::chrono_literals;
    net::RequestQueue queue;
    const net::RequestTarget a{*net::IpAddress::Parse("192.0.2.1")};
    const net::RequestTarget b{*net::IpAddress::Parse("192.0.2.2")};
    // The queue names requests by their place in push order: a's two are 0 and 1, b's two are 2
    // and 3. The expectations below use these indices.
    queue.push(a);
    queue.pushAfterPrevious(a, 100ms);
    queue.push(b);
    queue.pushAfterPrevious(b, 100ms);
    // The queue is handed each time by the caller, so the test steps a made-up clock and never
    // sleeps.
    const net::RequestQueue::TimePoint t0{std::chrono::seconds(1000)};

    EXPECT_EQ(queue.nextToSend(t0), 0u);
    queue.markSent(0, t0);
    // a's second request waits; b's first goes past it.
    EXPECT_EQ(queue.nextToSend(t0 + 1ms), 2u);
    // b's spacing runs from its own send at 1 ms, so its follow-up is due at 101 ms, not at 100 ms
    // with a's.
    queue.markSent(2, t0 + 1ms);
    EXPECT_EQ(queue.nextToSend(t0 + 2ms), std::nullopt);
    // Of the two waiting follow-ups the earlier one, a's, sets the next wake-up.
    EXPECT_EQ(queue.nextSendableAt(), t0 + 100ms);
    EXPECT_EQ(queue.nextToSend(t0 + 99ms), std::nullopt);
    EXPECT_EQ(queue.nextToSend(t0 + 100ms), 1u);
    queue.markSent(1, t0 + 100ms);
    EXPECT_EQ(queue.nextToSend(t0 + 101ms), 3u);
    queue.markSent(3, t0 + 101ms);
    // Once everything is sent there is no next time, even though the replies are still
    // outstanding.
    EXPECT_EQ(queue.nextSendableAt(), std::nullopt);
    // Results still come in queue order.
    queue.finish(3, {net::ReplyKind::Replied, 4});
    // Request 3 is finished but 0 at the front is not, so nothing can be taken yet.
    EXPECT_EQ(queue.takeFront(), std::nullopt);
}

}  // namespace
