// What DNS1 and DNS2 share by their details and addresses, and the hint
// that says so.

#include <gtest/gtest.h>

#include "PairCheck.h"
#include "ScriptedEcho.h"

namespace {

using nameserver::PairServer;
using nameserver::ServerDetails;
using nameserver::SharedFate;
using Fates = std::vector<SharedFate>;

// The details hold just an AS number and an operator name; the other fields keep their defaults.
// Each call makes an object of its own, so two servers built by separate calls can match by
// content but not by pointer, while the `cloudflare` cases below hand both servers the same
// object.
nameserver::SharedDetails RunBy(std::optional<std::uint32_t> as, std::string operatorName) {
    ServerDetails details;
    details.asNumber = as;
    details.operatorName = std::move(operatorName);
    return std::make_shared<const ServerDetails>(details);
}

TEST(PairCheck, SharedFatesComeFromDetailsAndAddresses) {
    struct Case {
        const char* what;
        PairServer a, b;
        // Compared as a vector, so the order counts as well: Network comes before Prefix.
        Fates fates;
    };
    const auto cloudflare = RunBy(13335, "Cloudflare, Inc.");
    const std::vector<Case> cases = {
        {"one network",
         {"1.1.1.1", "1.1.1.1", 5, cloudflare},
         {"1.0.0.1", "1.0.0.1", 6, cloudflare},
         {SharedFate::Network}},
        {"one operator under two numbers",
         {"a", "192.0.2.1", 5, RunBy(64500, "Beispiel AG")},
         {"b", "198.51.100.1", 5, RunBy(64501, "beispiel ag")},
         {SharedFate::Operator}},
        {"one /24 without details",
         {"a", "192.0.2.1", 5, {}},
         {"b", "192.0.2.200", 5, {}},
         {SharedFate::Prefix}},
        {"one network and one /24",
         {"a", "1.1.1.1", 5, cloudflare},
         {"b", "1.1.1.2", 5, cloudflare},
         {SharedFate::Network, SharedFate::Prefix}},
        {"one /48",
         {"a", "2001:db8:1:2::1", 5, {}},
         {"b", "2001:db8:1:ffff::9", 5, {}},
         {SharedFate::Prefix}},
        {"neighbouring /48s", {"a", "2001:db8:1::1", 5, {}}, {"b", "2001:db8:2::1", 5, {}}, {}},
        {"an IPv4-mapped address is its IPv4 one",
         {"a", "::ffff:192.0.2.1", 5, {}},
         {"b", "192.0.2.7", 5, {}},
         {SharedFate::Prefix}},
        {"details of one side only",
         {"a", "192.0.2.1", 5, cloudflare},
         {"b", "198.51.100.1", 5, {}},
         {}},
        {"unknown numbers and operators are no match",
         {"a", "192.0.2.1", 5, RunBy(std::nullopt, "")},
         {"b", "198.51.100.1", 5, RunBy(std::nullopt, "")},
         {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nameserver::SharedFates(c.a, c.b), c.fates) << c.what;
}

TEST(PairCheck, TheHintNamesWhatIsSharedAndTheAlternative) {
    const PairServer dns1{"1.1.1.1", "1.1.1.1", 9, RunBy(13335, "Cloudflare")};
    const PairServer quad9{"9.9.9.9", "9.9.9.9", 14, {}};
    // The expected text is Latin-1, one byte per umlaut. A hex escape takes in every hex digit
    // that follows, so a letter from a to f right after one would need the literal split there.
    // The AS number and operator come from DNS1's details, the 14 ms from the alternative.
    EXPECT_EQ(nameserver::PairNote(dns1, {SharedFate::Network}, &quad9),
              "Hinweis: DNS1 und DNS2 geh\xF6ren zu AS13335 (Cloudflare); unabh\xE4ngiger DNS2: "
              "9.9.9.9 (14 ms).");
    EXPECT_EQ(nameserver::PairNote(dns1, {SharedFate::Prefix, SharedFate::Cache}, nullptr),
              "Hinweis: DNS1 und DNS2 liegen im selben Netz 1.1.1.0/24 und teilen sich einen "
              "Cache; kein unabh\xE4ngiger DNS2 unter den Servern, die geantwortet haben.");
}

TEST(PairCheck, AFreshNameIsNewEachTimeAndAlwaysQueryable) {
    const std::string first = nameserver::FreshName("www.zone.test");
    EXPECT_NE(first, nameserver::FreshName("www.zone.test"));
    EXPECT_TRUE(first.ends_with(".www.zone.test")) << first;
    std::string longName;
    // The loop stops at exactly 240 characters, and "test" makes 244. A DNS name has at most 253
    // characters in text form, so 9 are left for a prefix including its dot.
    while (longName.size() < 240)
        longName += "abcdefghi.";
    longName += "test";
    EXPECT_LE(nameserver::FreshName(longName).size(), 253u);
}

// The alternatives offered are what apply can set here, never DNS1's own
// server under another address or transport; the servers tied with DNS2
// come first, DNS1's DNSSEC verdict before another, then the rest by time.
TEST(PairCheck, TheAlternativesAreSettableOthersTiedOnesFirst) {
    using nameserver::DnssecVerdict;
    // The defaults describe a plain server that can be set here and has no server name; the
    // encrypted entries pass both values.
    const auto server = [](std::string entry, std::string address, std::uint32_t ms,
                           DnssecVerdict dnssec, bool settable = true,
                           std::string serverName = {}) {
        PairServer answered{std::move(entry), std::move(address), ms, {}, dnssec};
        answered.settable = settable;
        answered.serverName = std::move(serverName);
        return answered;
    };
    const auto V = DnssecVerdict::Validates;
    const auto N = DnssecVerdict::None;
    // Positions matter: index 0 is DNS1 and index 1 is DNS2. The seventh entry has DNS1's server
    // name in other letter case and the eighth DNS1's address without the name, so both count as
    // DNS1 and drop out. The two dot.example entries show that a server that cannot be set does
    // not rule out another of the same name.
    const std::vector<PairServer> answered = {
        server("10.0.0.1#dns1.example", "10.0.0.1", 5, V, true, "dns1.example"),
        server("10.1.0.2", "10.1.0.2", 6, N),
        server("10.3.0.1", "10.3.0.1", 7, N),  // tied, another verdict
        server("10.4.0.1", "10.4.0.1", 8, V),  // tied, DNS1's verdict
        server("https://doh.example/dns-query", "10.5.0.1", 7, V, false, "doh.example"),
        server("10.6.0.1#dot.example", "10.6.0.1", 7, V, false, "dot.example"),
        server("2001:db8:9::1#DNS1.example", "2001:db8:9::1", 7, V, true, "DNS1.example"),
        server("10.0.0.1", "10.0.0.1", 7, V),   // DNS1 over plain UDP
        server("10.8.0.1", "10.8.0.1", 20, V),  // plainly slower
        server("10.7.0.1#dot.example", "10.7.0.1", 15, N, true, "dot.example"),
    };
    // The DoH server is tied and validates, yet stays out because it cannot be set: a tie orders
    // the candidates but does not admit one.
    const std::vector<std::string> tied = {"10.3.0.1", "10.4.0.1", "https://doh.example/dns-query"};
    std::vector<std::string> order;
    // The result holds indices into `answered`, turned back into entries here for a readable
    // comparison.
    for (const std::size_t i : nameserver::AlternativeOrder(answered, 0, 1, tied))
        order.push_back(answered[i].entry);
    EXPECT_EQ(order, (std::vector<std::string>{"10.4.0.1", "10.3.0.1", "10.7.0.1#dot.example",
                                               "10.8.0.1"}));
}

}  // namespace

namespace {

// A shared cache counts the TTL down by the time that passed; a TTL that
// did not fall, or fell by far more, tells nothing of a shared cache.
TEST(PairCheck, OnlyATtlCountedDownByTheTimeBetweenIsASharedCache) {
    struct Case {
        std::uint32_t first, later;
        double seconds;
        bool shared;
    };
    // TTLs are whole seconds, so after 1.5 s a fall of 1 or 2 both count, but 0, 10 or a rise do
    // not. The bound works from below too: after 6 s a fall of 5 counts, a fall of 1 does not.
    const std::vector<Case> cases = {
        {300, 299, 1.5, true},   {300, 298, 1.5, true},  {300, 300, 1.5, false},
        {3600, 300, 1.5, false}, {300, 290, 1.5, false}, {300, 301, 1.5, false},
        {300, 295, 6.0, true},   {300, 299, 6.0, false}, {86400, 86399, 1.5, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nameserver::CacheCountedDown(c.first, c.later, c.seconds), c.shared)
            << c.first << " then " << c.later << " after " << c.seconds << " s";
}

// The same rule through the pair check, with scripted resolvers: DNS1's
// fresh name, and 1.5 s later DNS2's.
TEST(PairCheck, ScriptedResolversShareACacheOnlyByACountedDownTtl) {
    using testing_support::EchoOutcome;
    struct Case {
        std::uint32_t dns1Ttl, dns2Ttl;
        bool shared;
    };
    const std::vector<Case> cases = {{300, 299, true}, {3600, 300, false}, {300, 300, false}};
    for (const Case& c : cases) {
        // Different /24s, no details and equal verdicts leave the cache as the one possible
        // reason, which the exact comparison of `reasons` below relies on.
        const std::vector<PairServer> answered = {{"10.0.0.1", "10.0.0.1", 5, {}},
                                                  {"10.1.0.2", "10.1.0.2", 9, {}}};
        // The factory is called at once to get its client. A new one is made per case because each
        // server's script holds a single reply.
        auto client = testing_support::ScriptedEchoFactory(
            {{"10.0.0.1", {EchoOutcome::Cached(5, c.dns1Ttl)}},
             {"10.1.0.2", {EchoOutcome::Cached(9, c.dns2Ttl)}}},
            std::make_shared<testing_support::EchoLog>())({});
        testing_support::RecordingView view;
        const auto pair = nameserver::CheckPair(answered, 0, 1, {}, "www.zone.test", *client, view);
        EXPECT_EQ(pair.shared, c.shared) << c.dns1Ttl << " then " << c.dns2Ttl;
        EXPECT_EQ(pair.reasons,
                  c.shared ? std::vector<std::string>{"shared-cache"} : std::vector<std::string>{})
            << c.dns1Ttl << " then " << c.dns2Ttl;
    }
}

// One of the two validates DNSSEC, the other not: the hint and the reason;
// and among the servers tied with DNS2 the independent alternative is the
// fastest that checks as DNS1 does, not merely the fastest.
TEST(PairCheck, ADnssecDifferenceIsAReasonAndTheAlternativeChecksAsDns1) {
    using nameserver::DnssecVerdict;
    using testing_support::EchoOutcome;
    const std::vector<PairServer> answered = {
        {"10.0.0.1", "10.0.0.1", 5, {}, DnssecVerdict::Validates},
        {"10.0.0.2", "10.0.0.2", 6, {}, DnssecVerdict::None},
        {"10.1.0.3", "10.1.0.3", 7, {}, DnssecVerdict::None},
        {"10.2.0.4", "10.2.0.4", 9, {}, DnssecVerdict::Validates}};
    std::map<std::string, std::deque<EchoOutcome>> script;
    // The same TTL of 300 for all servers is no countdown, so no shared-cache reason joins the two
    // expected ones.
    for (const auto& server : answered)
        script[server.entry] = {EchoOutcome::Cached(server.ms, 300)};
    auto client = testing_support::ScriptedEchoFactory(
        script, std::make_shared<testing_support::EchoLog>())({});
    testing_support::RecordingView view;
    const auto pair = nameserver::CheckPair(answered, 0, 1, {"10.1.0.3", "10.2.0.4"},
                                            "www.zone.test", *client, view);
    EXPECT_EQ(pair.reasons, (std::vector<std::string>{"same-prefix", "dnssec-differs"}));
    EXPECT_EQ(pair.alternative, "10.2.0.4");
    EXPECT_EQ(pair.dnssecNote,
              nameserver::DnssecPairNote(DnssecVerdict::Validates, DnssecVerdict::None));
}

}  // namespace
