// The DNSSEC probe's rules: the verdict from a pair's three replies, the
// pairs as the settings and the command line write them, and the hint
// when DNS1 and DNS2 differ.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <stdexcept>

#include "Dnssec.h"
#include "DnssecProbe.h"
#include "PairCheck.h"
#include "ScriptedEcho.h"

namespace {

using nameserver::DnssecVerdict;

// The answer flag and the rcode are set independently: the verdict follows `address` alone, so a
// caller has to pass a matching pair, such as rcode 2 (SERVFAIL) with false.
net::ReplyStatus Reply(int rcode, bool address, bool ad = false) {
    net::ReplyStatus reply{net::ReplyKind::Replied, 5};
    reply.rcode = rcode;
    reply.dns = address ? net::DnsVerdict::Answered : net::DnsVerdict::Failed;
    reply.authenticated = ad;
    return reply;
}

TEST(Dnssec, ThreeRepliesGiveTheVerdict) {
    const net::ReplyStatus silent{net::ReplyKind::TimedOut, 0};
    const auto ok = Reply(0, true), okAd = Reply(0, true, true), servfail = Reply(2, false);
    auto servfailEde = servfail;
    // The extra error goes on this copy only, so the first row shows it being carried over while
    // the plain `servfail` rows keep the default code.
    servfailEde.edeCode = 6;
    servfailEde.edeText = "signature crypto failed";
    // Each row gives the replies in the order signed name, bogus name, bogus name with CD set. The
    // first and third rows differ mainly in that last reply: once CD gets an address, the earlier
    // SERVFAIL came from validation; if CD fails too, nothing is proved.
    const struct {
        const char* what;
        net::ReplyStatus signedReply, bogus, unchecked;
        std::optional<DnssecVerdict> verdict;  // nothing: ask the next pair
    } cases[] = {
        {"validator", okAd, servfailEde, ok, DnssecVerdict::Validates},
        {"validator without AD on the signed name", ok, servfail, ok, DnssecVerdict::Validates},
        {"SERVFAIL also with CD: the zone, not validation", okAd, servfail, servfail,
         DnssecVerdict::Unknown},
        {"permissive: AD, yet bogus data", okAd, ok, ok, DnssecVerdict::Permissive},
        {"no validation", ok, ok, ok, DnssecVerdict::None},
        {"the bogus name unanswered", ok, silent, ok, DnssecVerdict::Unknown},
        {"the signed name failed", servfail, servfail, ok, std::nullopt},
        {"the signed name unanswered", silent, ok, ok, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto finding = nameserver::JudgeDnssecPair(c.signedReply, c.bogus, c.unchecked);
        // ASSERT leaves the test on a mismatch, so past this point either both optionals hold a
        // value or neither does, and the dereferences below are valid.
        ASSERT_EQ(finding.has_value(), c.verdict.has_value()) << c.what;
        if (!finding)
            continue;
        EXPECT_EQ(finding->verdict, *c.verdict) << c.what;
        // The error code has to come from the bogus reply whatever the verdict is, not from the
        // signed or unchecked one.
        EXPECT_EQ(finding->edeCode, c.bogus.edeCode) << c.what;
    }
}

TEST(Dnssec, PairsAsWritten) {
    using Pairs = std::vector<nameserver::DnssecPair>;
    // Three outcomes are kept apart: an empty text means the defaults, "aus" gives a list that is
    // present but empty, and a faulty text gives no list at all.
    EXPECT_EQ(nameserver::ParseDnssecPairs(""), nameserver::DefaultDnssecPairs());
    EXPECT_EQ(nameserver::ParseDnssecPairs("aus"), Pairs{});
    // Blanks around an entry are dropped, whereas a blank inside a name, as in "a test" below,
    // makes the text faulty.
    EXPECT_EQ(nameserver::ParseDnssecPairs(" a.test/b.test, c.test/d.test "),
              (Pairs{{"a.test", "b.test"}, {"c.test", "d.test"}}));
    // One bad entry refuses the whole text: the last case starts with a good pair and still yields
    // nothing, because the second holds a byte outside ASCII.
    for (const char* faulty : {"a.test", "a.test/b.test/c.test", "a test/b.test", "/b.test",
                               "a.test/", "a.test/b.test,\xE4.test/b.test"})
        EXPECT_FALSE(nameserver::ParseDnssecPairs(faulty)) << faulty;
}

TEST(Dnssec, TheHintOnlyWhenOneValidatesAndBothAreKnown) {
    using nameserver::DnssecPairNote;
    // In the words of the servers' own lines.
    EXPECT_EQ(DnssecPairNote(DnssecVerdict::Validates, DnssecVerdict::None),
              "Hinweis: DNS1 pr\xFC"
              "ft DNSSEC; DNS2 pr\xFC"
              "ft DNSSEC nicht. F\xE4llt DNS1 aus, gilt der Schutz nicht mehr.");
    EXPECT_EQ(DnssecPairNote(DnssecVerdict::Validates, DnssecVerdict::Permissive),
              "Hinweis: DNS1 pr\xFC"
              "ft DNSSEC; DNS2 pr\xFC"
              "ft DNSSEC, l\xE4sst Gef\xE4lschtes aber durch. F\xE4llt DNS1 aus, gilt der "
              "Schutz nicht mehr.");
    // The order of the arguments matters: with the validating server second, the closing sentence
    // speaks of DNS1's answers now, not of DNS1 failing later.
    EXPECT_EQ(DnssecPairNote(DnssecVerdict::None, DnssecVerdict::Validates),
              "Hinweis: DNS1 pr\xFC"
              "ft DNSSEC nicht; DNS2 pr\xFC"
              "ft DNSSEC. Die Antworten von DNS1 sind nicht gesch\xFCtzt.");
    // Only the first element spells out std::pair; the list's type is deduced from it and the bare
    // braces are converted to that type.
    for (const auto& [a, b] : {std::pair{DnssecVerdict::Validates, DnssecVerdict::Validates},
                               {DnssecVerdict::None, DnssecVerdict::Permissive},
                               {DnssecVerdict::Validates, DnssecVerdict::Unknown},
                               {DnssecVerdict::NotProbed, DnssecVerdict::Validates}})
        EXPECT_EQ(DnssecPairNote(a, b), "");
}

}  // namespace

namespace {

// A client whose replies a test scripts per resolver and question, in
// queue order; a question with no script left times out.
class ScriptedProbeClient final : public net::RequestClient {
public:
    using Key = std::pair<std::string, std::string>;  // resolver, name with "+cd" for CD

    void setReceiveTimeout(int) override {}
    // A probe that used the blocking call instead of the queue would fail its test here.
    net::ReplyStatus ask(const std::string&) override { throw std::logic_error("not used"); }
    // The CD flag becomes part of the key, so the checked and unchecked questions for one name
    // have separate scripts.
    void queueQuestion(const std::string& host, const std::string& name, net::QuestionFlags flags,
                       net::Timing) override {
        queued.push_back({host, name + (flags.checkingDisabled ? "+cd" : "")});
    }
    std::optional<net::ReplyStatus> nextReply(std::chrono::milliseconds) override {
        // Replies follow the order of asking; taking more replies than there were questions makes
        // at() throw.
        const Key key = queued.at(taken++);
        // operator[] creates an empty script for an unknown key, which then counts as a timeout.
        // Replies are used up one by one, so a question asked twice needs two entries.
        auto& replies = script[key];
        if (replies.empty())
            return net::ReplyStatus{net::ReplyKind::TimedOut, 0};
        const net::ReplyStatus reply = replies.front();
        replies.pop_front();
        return reply;
    }
    bool timedRequestsWaiting() const override { return timedWaiting; }

    std::map<Key, std::deque<net::ReplyStatus>> script;
    // Entries are never removed, so the size counts every question asked so far, and `taken` is
    // the index of the next one to answer.
    std::vector<Key> queued;
    std::size_t taken = 0;
    bool timedWaiting = false;
};

// The probe's questions wait while timed requests have still to go out,
// and a question lost once is asked again before the verdict is unknown.
TEST(DnssecProbe, WaitsForTheTimedRequestsAndAsksALostQuestionAgain) {
    const std::vector<nameserver::DnssecPair> pairs = {{"ok.test", "bad.test"}};
    ScriptedProbeClient client;
    const auto ok = Reply(0, true, true), servfail = Reply(2, false);
    // "a" loses its first bogus question; "b" loses everything twice.
    client.script[{"a", "ok.test"}] = {ok, ok};
    // The retry repeats the whole pair, not just the lost question, which is why the other two
    // scripts hold two replies each. The second round reads AD, SERVFAIL and an address with CD:
    // Validates.
    client.script[{"a", "bad.test"}] = {net::ReplyStatus{net::ReplyKind::TimedOut, 0}, servfail};
    client.script[{"a", "bad.test+cd"}] = {Reply(0, true), Reply(0, true)};
    testing_support::RecordingView view;
    // Sized beforehand, since each resolver's result is expected at the index given to take().
    std::vector<nameserver::DnssecFinding> findings(2);
    nameserver::DnssecProbe probe(pairs, client, view, findings);

    client.timedWaiting = true;
    probe.take(0, "a");
    EXPECT_TRUE(client.queued.empty()) << "asked while timed requests wait";
    client.timedWaiting = false;
    probe.take(1, "b");
    // The second take() also sends what the first held back: two resolvers with three questions
    // each make six.
    EXPECT_EQ(client.queued.size(), 6u);
    probe.finish();

    EXPECT_EQ(findings[0].verdict, DnssecVerdict::Validates);
    EXPECT_EQ(findings[1].verdict, DnssecVerdict::Unknown);
    // Each asked its pair twice: three questions, then three again.
    EXPECT_EQ(client.queued.size(), 12u);
    // No reply may be left unread in the client once finish() returns.
    EXPECT_EQ(client.taken, client.queued.size());
}

}  // namespace
