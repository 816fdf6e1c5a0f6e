// The DNSSEC probe's rules: the verdict from a pair's three replies, the
// pairs as the settings and the command line write them, and the hint
// when DNS1 and DNS2 differ.

#include <gtest/gtest.h>

#include "Dnssec.h"
#include "PairCheck.h"

namespace {

using nameserver::DnssecVerdict;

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
    servfailEde.edeCode = 6;
    servfailEde.edeText = "signature crypto failed";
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
        ASSERT_EQ(finding.has_value(), c.verdict.has_value()) << c.what;
        if (!finding)
            continue;
        EXPECT_EQ(finding->verdict, *c.verdict) << c.what;
        EXPECT_EQ(finding->edeCode, c.bogus.edeCode) << c.what;
    }
}

TEST(Dnssec, PairsAsWritten) {
    using Pairs = std::vector<nameserver::DnssecPair>;
    EXPECT_EQ(nameserver::ParseDnssecPairs(""), nameserver::DefaultDnssecPairs());
    EXPECT_EQ(nameserver::ParseDnssecPairs("aus"), Pairs{});
    EXPECT_EQ(nameserver::ParseDnssecPairs(" a.test/b.test, c.test/d.test "),
              (Pairs{{"a.test", "b.test"}, {"c.test", "d.test"}}));
    for (const char* faulty : {"a.test", "a.test/b.test/c.test", "a test/b.test", "/b.test",
                               "a.test/", "a.test/b.test,\xE4.test/b.test"})
        EXPECT_FALSE(nameserver::ParseDnssecPairs(faulty)) << faulty;
}

TEST(Dnssec, TheHintOnlyWhenOneValidatesAndBothAreKnown) {
    using nameserver::DnssecPairNote;
    EXPECT_EQ(DnssecPairNote(DnssecVerdict::Validates, DnssecVerdict::None),
              "Hinweis: DNS1 pr\xFC"
              "ft DNSSEC, DNS2 nicht; f\xE4llt DNS1 aus, gilt der Schutz nicht mehr.");
    EXPECT_EQ(DnssecPairNote(DnssecVerdict::Validates, DnssecVerdict::Permissive),
              DnssecPairNote(DnssecVerdict::Validates, DnssecVerdict::None));
    EXPECT_NE(DnssecPairNote(DnssecVerdict::None, DnssecVerdict::Validates), "");
    for (const auto& [a, b] : {std::pair{DnssecVerdict::Validates, DnssecVerdict::Validates},
                               {DnssecVerdict::None, DnssecVerdict::Permissive},
                               {DnssecVerdict::Validates, DnssecVerdict::Unknown},
                               {DnssecVerdict::NotProbed, DnssecVerdict::Validates}})
        EXPECT_EQ(DnssecPairNote(a, b), "");
}

}  // namespace
