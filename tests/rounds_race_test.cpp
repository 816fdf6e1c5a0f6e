// Rounds that stop when the ranking is clear: a scripted client with seeded
// jitter pins whom each round asks, when the race ends and what the
// statement says, through the whole run.

#include <gtest/gtest.h>

#include <regex>

#include <map>
#include <random>

#include "Rounds.h"
#include "RoundsRace.h"
#include "ScriptedEcho.h"
#include "TempDir.h"
#include "TestRun.h"

using testing_support::RecordingView;
using testing_support::TempDir;

namespace {

// A server's delay and how its replies scatter around it.
struct Host {
    double delayMs = 0;
    double jitterMs = 0;       // each reply up to this much later, at random
    double tailShare = 0;      // this share of replies comes later still
    double tailMs = 0;         // by up to this much
    int silentFirst = 0;       // the first requests that get no answer
    double firstMs = 0;        // the first answer takes this long (a cache miss)
    bool unreachable = false;  // every request gets an ICMP error
};

// Answers every host from its profile, the same for the same seed.
class JitterClient : public net::RequestClient {
public:
    JitterClient(std::map<std::string, Host> hosts, unsigned seed,
                 std::shared_ptr<std::map<std::string, int>> asked)
        : hosts_(std::move(hosts)), random_(seed), asked_(std::move(asked)) {}

    void setReceiveTimeout(int) override {}
    net::ReplyStatus ask(const std::string& host) override {
        const int n = ++(*asked_)[host];
        const Host& profile = hosts_.at(host);
        if (profile.unreachable)
            return {net::ReplyKind::Unreachable, 0};
        if (n <= profile.silentFirst)
            return {net::ReplyKind::TimedOut, 0};
        std::uniform_real_distribution<double> unit(0, 1);
        double ms = profile.delayMs + profile.jitterMs * unit(random_);
        if (n == profile.silentFirst + 1 && profile.firstMs > 0)
            ms = profile.firstMs;
        if (unit(random_) < profile.tailShare)
            ms += profile.tailMs * unit(random_);
        net::ReplyStatus reply{net::ReplyKind::Replied, static_cast<std::uint32_t>(ms + 0.5)};
        reply.sentAt = std::chrono::steady_clock::now();
        return reply;
    }

private:
    std::map<std::string, Host> hosts_;
    std::mt19937 random_;
    std::shared_ptr<std::map<std::string, int>> asked_;
};

class RoundsRaceRun : public ::testing::Test {
protected:
    struct Outcome {
        std::string dns1, dns2;
        std::optional<nameserver::Confidence> confidence;
        std::map<std::string, int> asked;
        std::vector<std::string> lines;
        std::vector<std::string> phases;
        std::vector<std::string> events;  // the lines and, behind "| ", the phases, as they came
    };

    // Runs the hosts, listed in this order, with automatic rounds.
    Outcome run(const std::vector<std::pair<std::string, Host>>& hosts, unsigned seed) {
        std::string list;
        std::map<std::string, Host> profiles;
        for (const auto& [address, host] : hosts) {
            list += address + "\r\n";
            profiles[address] = host;
        }
        dir_.write("nameserver.txt", list);
        auto asked = std::make_shared<std::map<std::string, int>>();
        const auto create = [&](const net::Measurement&) -> std::unique_ptr<net::RequestClient> {
            return std::make_unique<JitterClient>(profiles, seed, asked);
        };
        struct View : RecordingView {
            void confidenceStated(const nameserver::Confidence& c) override { confidence = c; }
            void proposalMade(const std::string& best, std::uint32_t, const std::string& second,
                              std::uint32_t) override {
                dns1 = best;
                dns2 = second;
            }
            void appendOutputLine(const std::string& text) override {
                RecordingView::appendOutputLine(text);
                events.push_back(text);
            }
            void phaseChanged(const std::string& phase) override {
                RecordingView::phaseChanged(phase);
                events.push_back("| " + phase);
            }
            std::optional<nameserver::Confidence> confidence;
            std::string dns1, dns2;
            std::vector<std::string> events;
        } view;
        nameserver::RunSetup setup;
        setup.settingsFile = dir_.file("lumidra.ini");
        setup.listFile = dir_.file("nameserver.txt");
        setup.checkedFile = dir_.file("nameserver_checked.txt");
        setup.timeoutMs = 1000;
        setup.rounds = nameserver::kAutoRounds;
        nameserver::RunResponseTest(view, create, setup);
        return {view.dns1,  view.dns2,   view.confidence, *asked,
                view.lines, view.phases, view.events};
    }

    static int MostAsked(const Outcome& outcome) {
        int most = 0;
        for (const auto& [host, n] : outcome.asked)
            most = std::max(most, n);
        return most;
    }

    TempDir dir_;
};

TEST_F(RoundsRaceRun, WellSeparatedServersStopAfterTwoOrThreeRounds) {
    const Host base{0, 2};
    std::vector<std::pair<std::string, Host>> hosts;
    for (int i = 0; i < 8; ++i) {
        Host host = base;
        host.delayMs = 10 + 20 * ((i * 3) % 8);  // 10 ms and 30 ms lie apart in the list
        hosts.emplace_back("10.0.0." + std::to_string(i + 1), host);
    }
    hosts.emplace_back("10.0.0.9", Host{400, 2});
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const Outcome outcome = run(hosts, seed);
        EXPECT_EQ(outcome.dns1, "10.0.0.1") << seed;
        EXPECT_EQ(outcome.dns2, "10.0.0.4") << seed;
        EXPECT_GE(MostAsked(outcome), 2) << seed;
        EXPECT_LE(MostAsked(outcome), 3) << seed;
        // A server far behind the top two was asked once.
        EXPECT_EQ(outcome.asked.at("10.0.0.9"), 1) << seed;
        ASSERT_TRUE(outcome.confidence) << seed;
        EXPECT_FALSE(outcome.confidence->tied) << seed;
        ASSERT_TRUE(outcome.confidence->marginMs) << seed;
        EXPECT_NEAR(*outcome.confidence->marginMs, 20, 3) << seed;
        EXPECT_EQ(outcome.confidence->indistinguishable, 0) << seed;
        EXPECT_EQ(outcome.lines.back().rfind("Sicherheit: DNS1 ist ", 0), 0u)
            << outcome.lines.back();
        // The progress says what goes on: the first round's late answers
        // once its requests are out, then each later round with the
        // servers it asks.
        const auto& phases = outcome.phases;
        ASSERT_FALSE(phases.empty()) << seed;
        EXPECT_EQ(phases.front(), "") << seed;
        const auto round2 = std::find_if(phases.begin(), phases.end(), [](const std::string& p) {
            return std::regex_match(p, std::regex("Durchgang 2: [1-9][0-9]* Server"));
        });
        ASSERT_NE(round2, phases.end()) << seed;
        EXPECT_NE(std::find(phases.begin(), round2, "Warte auf sp\xE4te Antworten \x85"), round2)
            << seed;
    }
}

TEST_F(RoundsRaceRun, NearEqualServersAreStatedAsTied) {
    std::vector<std::pair<std::string, Host>> hosts;
    for (int i = 0; i < 12; ++i)
        hosts.emplace_back("10.0.1." + std::to_string(i + 1), Host{20 + 0.1 * i, 10});
    hosts.emplace_back("10.0.1.99", Host{200, 10});
    const Outcome outcome = run(hosts, 7);
    ASSERT_TRUE(outcome.confidence);
    EXPECT_TRUE(outcome.confidence->tied);
    EXPECT_FALSE(outcome.confidence->marginMs);
    EXPECT_GE(outcome.confidence->indistinguishable, 5);
    EXPECT_LE(MostAsked(outcome), nameserver::kMaxRounds);
    EXPECT_EQ(outcome.asked.at("10.0.1.99"), 1);
    EXPECT_EQ(outcome.confidence->roundsUsed, MostAsked(outcome));
    const std::string& statement = outcome.lines.back();
    EXPECT_EQ(statement.rfind("Sicherheit: DNS1 und DNS2 liegen gleichauf (innerhalb von ", 0), 0u)
        << statement;
    EXPECT_NE(statement.find(" weitere Server sind nicht von ihnen zu unterscheiden."),
              std::string::npos)
        << statement;
}

// A lost packet must not lose the fastest server: silent in round one, it
// is asked again, and asked on until its one loss no longer bars it.
TEST_F(RoundsRaceRun, AServerSilentInRoundOneIsAskedAgain) {
    Host late{5, 1};
    late.silentFirst = 1;
    const Outcome outcome = run({{"10.0.2.1", {20, 1}},
                                 {"10.0.2.2", late},
                                 {"10.0.2.3", {40, 1}},
                                 {"10.0.2.4", {300, 1, 0, 0, 99}}},
                                3);
    EXPECT_EQ(outcome.dns1, "10.0.2.2");
    EXPECT_EQ(outcome.dns2, "10.0.2.1");
    EXPECT_GE(outcome.asked.at("10.0.2.2"), 5);
    // A server that stays silent is asked twice, no more, and its line
    // comes once its second chance is gone, before the race's end.
    EXPECT_EQ(outcome.asked.at("10.0.2.4"), 2);
    ASSERT_GE(outcome.lines.size(), 5u);
    EXPECT_EQ(outcome.lines[1].rfind("10.0.2.4: Host antwortet nicht", 0), 0u) << outcome.lines[1];
    EXPECT_EQ(outcome.lines[3].rfind("10.0.2.2: 5ms (", 0), 0u) << outcome.lines[3];
    EXPECT_NE(outcome.lines[3].find("1 von "), std::string::npos) << outcome.lines[3];
}

// A server the race is done with has its line at once, while the race goes
// on; each server has one line.
TEST_F(RoundsRaceRun, AServerTheRaceIsDoneWithHasItsLineAtOnce) {
    Host unreachable;
    unreachable.unreachable = true;
    const Outcome outcome = run({{"10.0.5.1", {10, 4}},
                                 {"10.0.5.2", unreachable},
                                 {"10.0.5.3", {11, 4}},
                                 {"10.0.5.4", {12, 4}}},
                                5);
    const auto& events = outcome.events;
    const auto at = [&](const std::string& prefix) {
        return std::find_if(events.begin(), events.end(),
                            [&](const std::string& event) { return event.rfind(prefix, 0) == 0; }) -
               events.begin();
    };
    ASSERT_LT(at("| Durchgang 2:"), static_cast<long>(events.size()))
        << testing::PrintToString(events);
    EXPECT_LT(at("10.0.5.2: "), at("| Durchgang 2:")) << testing::PrintToString(events);
    EXPECT_GT(at("10.0.5.1: "), at("| Durchgang 2:")) << testing::PrintToString(events);
    for (const char* server : {"10.0.5.1: ", "10.0.5.2: ", "10.0.5.3: ", "10.0.5.4: "})
        EXPECT_EQ(
            std::count_if(outcome.lines.begin(), outcome.lines.end(),
                          [&](const std::string& line) { return line.rfind(server, 0) == 0; }),
            1)
            << server;
}

// The fastest server whose first answer was a slow cache miss is asked
// again before the spread of the others may rule it out, however many
// servers beat that first time: among many or few, over seeds.
TEST_F(RoundsRaceRun, AFastServerWithASlowFirstAnswerIsAskedAgain) {
    struct Row {
        int others;  // servers between 10 and 19 ms
        double firstMs;
    };
    for (const Row row : {Row{59, 20}, Row{59, 40}, Row{8, 20}}) {
        std::vector<std::pair<std::string, Host>> hosts;
        for (int i = 0; i < row.others; ++i)
            hosts.emplace_back("10.0.4." + std::to_string(i + 1),
                               Host{10 + static_cast<double>(i % 10), 2});
        Host fast{2, 1};
        fast.firstMs = row.firstMs;
        hosts.emplace_back("10.0.4.200", fast);
        for (unsigned seed = 1; seed <= 5; ++seed) {
            const Outcome outcome = run(hosts, seed);
            EXPECT_EQ(outcome.dns1, "10.0.4.200")
                << row.others << " others, first answer " << row.firstMs << " ms, seed " << seed;
        }
    }
}

// Over many seeds of heavy-tailed jitter the race keeps the truly fastest
// server among the proposal, and its statement holds, at least as often as
// its intervals promise.
TEST_F(RoundsRaceRun, TheFastestServerIsRarelyDroppedAndTheStatementHolds) {
    const std::vector<double> delays = {31, 22, 48, 26, 20, 35, 60, 23.5};
    std::vector<std::pair<std::string, Host>> hosts;
    for (std::size_t i = 0; i < delays.size(); ++i)
        hosts.emplace_back("10.0.3." + std::to_string(i + 1), Host{delays[i], 4, 0.15, 40});
    const auto delayOf = [&](const std::string& entry) {
        for (std::size_t i = 0; i < delays.size(); ++i) {
            if (hosts[i].first == entry)
                return delays[i];
        }
        return -1.0;
    };
    constexpr int kSeeds = 200;
    int dropped = 0, wrong = 0;
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        const Outcome outcome = run(hosts, seed);
        ASSERT_TRUE(outcome.confidence) << seed;
        if (outcome.dns1 != "10.0.3.5" && outcome.dns2 != "10.0.3.5")
            ++dropped;
        const double gap = delayOf(outcome.dns2) - delayOf(outcome.dns1);
        const nameserver::Confidence& c = *outcome.confidence;
        const bool holds =
            c.tied ? std::abs(gap) <= c.withinMs : std::abs(gap - *c.marginMs) <= c.withinMs + 0.5;
        wrong += holds ? 0 : 1;
    }
    EXPECT_LE(dropped, kSeeds * 5 / 100);
    EXPECT_LE(wrong, kSeeds * 5 / 100);
}

TEST(RoundsRace, OneRoundStatesNothing) {
    std::vector<nameserver::RaceEntry> entries = {{"a", {10}}, {"b", {30}}};
    EXPECT_FALSE(nameserver::StateConfidence(entries, 0, 1));
    entries[0].times.push_back(11);
    EXPECT_TRUE(nameserver::StateConfidence(entries, 0, 1));
}

TEST(RoundsRace, OnlyOneServerLeavesNothingOpen) {
    // One server answers: there is no DNS2 to settle, and a silent one is
    // no challenger.
    const std::vector<nameserver::RaceEntry> entries = {{"a", {10}}, {"b", {std::nullopt}}};
    EXPECT_TRUE(nameserver::StillOpen(entries).empty());
    EXPECT_EQ(nameserver::RetryWaitMs(entries, 700), 700);
}

// The race is done with a server that can no longer rank, has had every
// round, or lies far beyond the top two; one still in reach, one waiting
// for its second chance and the top two stay open.
TEST(RoundsRace, SettledServersAreThoseNoRoundCanBringBack) {
    std::vector<nameserver::RaceEntry> entries = {
        {"top", {10, 11}},
        {"runner-up", {12, 12}},
        {"silent twice", {std::nullopt, std::nullopt}},
        {"silent once, retried next", {std::nullopt}},
        {"within reach", {20, 21}},
        {"far behind", {400}},
        {"redirects", {25, 25}, false},
        {"every round", {40, 40, 40, 40, 40, 40, 40, 40, 40, 40}},
    };
    const std::size_t awaitingRetry[] = {3};
    EXPECT_EQ(nameserver::SettleEntries(entries, awaitingRetry),
              (std::vector<std::size_t>{2, 5, 6, 7}));
    // Settled stays settled, and no round asks such a server again.
    EXPECT_TRUE(nameserver::SettleEntries(entries, awaitingRetry).empty());
    for (const std::size_t i : nameserver::StillOpen(entries))
        EXPECT_FALSE(entries[i].settled) << entries[i].key;
    EXPECT_FALSE(entries[4].settled);
}

TEST(RoundsRace, TheSameServerTwiceIsNoChallenger) {
    // b is a's address written another way: it cannot be DNS2, whatever
    // its times.
    const std::vector<nameserver::RaceEntry> entries = {
        {"a", {10, 10}}, {"a", {10, 11}}, {"c", {40, 41}}, {"d", {90, 91}}};
    const auto top = nameserver::RankTopTwo(entries);
    EXPECT_EQ(top.first, 0u);
    EXPECT_EQ(top.second, 2u);
    EXPECT_TRUE(nameserver::StillOpen(entries).empty());
}

TEST(RoundsRace, TopTwoInAnyListOrder) {
    // The ranking is one pass over the list: a better server late in it, one
    // that shares the leader's address, and ties (the one listed first wins)
    // must give what sorting all medians gives.
    using Entries = std::vector<nameserver::RaceEntry>;
    struct Case {
        const char* name;
        Entries entries;
        std::optional<std::size_t> first, second;
    } cases[] = {
        {"ascending", {{"a", {10}}, {"b", {20}}, {"c", {30}}}, 0, 1},
        {"descending", {{"a", {30}}, {"b", {20}}, {"c", {10}}}, 2, 1},
        {"leader's twin comes later and better", {{"a", {10}}, {"b", {20}}, {"a", {5}}}, 2, 1},
        {"twin of the runner-up leads", {{"a", {10}}, {"b", {20}}, {"b", {5}}}, 2, 0},
        {"only twins", {{"a", {10}}, {"a", {5}}}, 1, std::nullopt},
        {"tie for first", {{"a", {10}}, {"b", {10}}, {"c", {10}}}, 0, 1},
        {"tie for second", {{"a", {5}}, {"b", {10}}, {"c", {10}}}, 0, 1},
        {"silent and ineligible skipped",
         {{"a", {std::nullopt}}, {"b", {30}, false}, {"c", {40}}, {"d", {50}}},
         2,
         3},
    };
    for (const Case& c : cases) {
        const auto top = nameserver::RankTopTwo(c.entries);
        EXPECT_EQ(top.first, c.first) << c.name;
        EXPECT_EQ(top.second, c.second) << c.name;
    }
}

}  // namespace
