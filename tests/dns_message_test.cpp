// DNS messages on the wire: the query the run sends, and what replies of
// every kind a server may send say, built by ldns as a server would.

#include <gtest/gtest.h>

#include "DnsWire.h"
#include "dns/DnsMessage.h"
#include "dns/DohChannel.h"

using namespace testing_support;
using net::dns::ParseReply;

namespace {

const std::string kName = "example.org";

TEST(DnsMessage, QueryAsksForTheAddressWithRecursion) {
    const auto query = net::dns::BuildQuery(kName, 0xBEEF);
    ASSERT_GE(query.size(), 12u + kName.size() + 2 + 4);
    EXPECT_EQ(query[0], 0xBE);
    EXPECT_EQ(query[1], 0xEF);
    EXPECT_EQ(query[2] & 0x80, 0);     // a query
    EXPECT_EQ(query[2] & 0x01, 0x01);  // recursion desired
    EXPECT_EQ(query[5], 1);            // one question
    EXPECT_EQ(QueriedName(query), "example.org.");
    // Type A, class IN at the question's end.
    const std::vector<std::uint8_t> tail(query.end() - 4, query.end());
    EXPECT_EQ(tail, (std::vector<std::uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(net::dns::QuotedQueryId(query), 0xBEEF);
}

TEST(DnsMessage, NamesThatCanAndCannotBeAsked) {
    for (const char* name :
         {"example.org", "example.org.", "a.b.c.d.e", "xn--mnchen-3ya.de", "_dns.Resolver.arpa"})
        EXPECT_TRUE(net::dns::IsQueryableName(name)) << name;
    // The longest name, 253 characters, also with its final dot.
    const std::string label(63, 'a');
    const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'b');
    EXPECT_TRUE(net::dns::IsQueryableName(longest));
    EXPECT_TRUE(net::dns::IsQueryableName(longest + "."));
    EXPECT_FALSE(net::dns::IsQueryableName(longest + "b"));
    const std::string longLabel(64, 'a');
    std::string longName;
    for (int i = 0; i < 64; ++i)
        longName += "abc.";
    for (const std::string& name :
         {std::string(), std::string("."), longLabel + ".org", longName, std::string("a..b"),
          std::string("with space.org"), std::string("back\\slash.org"), std::string(";.org"),
          std::string("m\xC3\xBCnchen.de"), std::string("m\xFCnchen.de"), std::string("a(b).org")})
        EXPECT_FALSE(net::dns::IsQueryableName(name)) << name;
}

TEST(DnsMessage, RepliesOfEveryKind) {
    const auto query = net::dns::BuildQuery("Example.ORG", 7);
    struct Case {
        const char* what;
        DnsAnswer answer;
        int rcode;
        bool hasAddress;
    };
    const std::vector<Case> cases = {
        {"an address", DnsAnswer::With(0, {"example.org. 60 IN A 192.0.2.1"}), 0, true},
        {"after a CNAME chain",
         DnsAnswer::With(
             0, {"example.org. 60 IN CNAME b.example.net.",
                 "b.example.net. 60 IN CNAME c.example.com.", "c.example.com. 60 IN A 192.0.2.7"}),
         0, true},
        {"a CNAME whose target has no address",
         DnsAnswer::With(
             0, {"example.org. 60 IN CNAME b.example.net.", "c.example.com. 60 IN A 192.0.2.7"}),
         0, false},
        {"a CNAME loop", DnsAnswer::With(0, {"example.org. 60 IN CNAME example.org."}), 0, false},
        {"an address for another name", DnsAnswer::With(0, {"other.org. 60 IN A 192.0.2.1"}), 0,
         false},
        {"only an IPv6 address", DnsAnswer::With(0, {"example.org. 60 IN AAAA 2001:db8::1"}), 0,
         false},
        {"no answer", DnsAnswer::With(0, {}), 0, false},
        {"refused, though it says recursion is available", DnsAnswer::With(5), 5, false},
        {"a failure", DnsAnswer::With(2, {}), 2, false},
        {"no such name", DnsAnswer::With(3, {}), 3, false},
    };
    for (const Case& c : cases) {
        const auto reply = ParseReply(DnsReply(query, c.answer));
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->id, 7) << c.what;
        EXPECT_EQ(reply->questionName, "example.org.") << c.what;
        EXPECT_TRUE(reply->questionIsAddress) << c.what;
        EXPECT_EQ(reply->rcode, c.rcode) << c.what;
        EXPECT_EQ(reply->hasAddress, c.hasAddress) << c.what;
    }
    DnsAnswer decoy = DnsAnswer::With(0, {"other.org. 60 IN A 192.0.2.1"});
    decoy.questionName = "other.org.";
    decoy.id = 8;
    const auto reply = ParseReply(DnsReply(query, decoy));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 8);
    EXPECT_EQ(reply->questionName, "other.org.");
    EXPECT_EQ(net::dns::CanonicalName("Example.ORG"), "example.org.");
}

TEST(DnsMessage, WhatIsNoReplyGivesNothing) {
    const auto query = net::dns::BuildQuery(kName, 7);
    const auto reply = DnsReply(query, DnsAnswer::With(0, {"example.org. 60 IN A 192.0.2.1"}));
    EXPECT_FALSE(ParseReply(query)) << "a query is no reply";
    EXPECT_FALSE(ParseReply({}));
    for (std::size_t cut = 0; cut < reply.size(); ++cut)
        EXPECT_FALSE(ParseReply(std::span(reply.data(), cut))) << cut;
    EXPECT_EQ(net::dns::RcodeName(2), "SERVFAIL");
    EXPECT_EQ(net::dns::RcodeName(9), "RCODE 9");
}

// One OPT and one TSIG record may close a reply; a reply with two of either
// is malformed and no reply. ldns, reading one that also ends early, loses
// the memory of the first TSIG (a stored fuzz input replays that).
TEST(DnsMessage, ARepeatedOptOrTsigRecordMakesNoReply) {
    const auto query = net::dns::BuildQuery(kName, 7);
    const auto answered = DnsReply(query, DnsAnswer::With(0, {"example.org. 60 IN A 192.0.2.1"}));
    // A record of `type` owned by the root, empty but for its class.
    const auto record = [](std::uint8_t type) {
        return std::vector<std::uint8_t>{0, 0, type, 0, 1, 0, 0, 0, 0, 0, 0};
    };
    const auto opt = record(41);
    const auto tsig = record(250);
    const struct {
        const char* name;
        std::vector<std::vector<std::uint8_t>> additional;
        int missing;  // records the header counts beyond those there
        bool reply;
    } cases[] = {
        {"one OPT", {opt}, 0, true},
        {"OPT and TSIG", {opt, tsig}, 0, true},
        {"two OPT", {opt, opt}, 0, false},
        {"two TSIG", {tsig, tsig}, 0, false},
        {"two TSIG apart", {tsig, opt, tsig}, 0, false},
        {"two TSIG, ending early", {tsig, tsig}, 3, false},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> message = answered;
        for (const auto& extra : c.additional)
            message.insert(message.end(), extra.begin(), extra.end());
        message[11] = static_cast<std::uint8_t>(c.additional.size() + c.missing);  // ARCOUNT
        const auto reply = ParseReply(message);
        EXPECT_EQ(reply.has_value(), c.reply) << c.name;
        EXPECT_TRUE(!reply || reply->hasAddress) << c.name;
    }
}

// A reply cut to fit a datagram says so, also when the cut ends inside a
// record: its header and question still name the query, which goes again
// over TCP. Without the TC bit, a cut reply is no reply (above).
TEST(DnsMessage, ATruncatedReplyIsReadUpToItsQuestion) {
    const auto query = net::dns::BuildQuery(kName, 7);
    DnsAnswer answer = DnsAnswer::With(0, {"example.org. 60 IN A 192.0.2.1"});
    answer.truncated = true;
    const auto whole = DnsReply(query, answer);
    const std::size_t question = query.size();
    for (const std::size_t size : {question, question + 5, whole.size()}) {
        const auto reply = ParseReply(std::span(whole.data(), size));
        ASSERT_TRUE(reply) << size;
        EXPECT_TRUE(reply->truncated);
        EXPECT_EQ(reply->id, 7);
        EXPECT_EQ(reply->questionName, "example.org.");
        EXPECT_EQ(reply->hasAddress, size == whole.size()) << size;
    }
    EXPECT_FALSE(ParseReply(std::span(whole.data(), question - 1)));
}

}  // namespace

// RFC 8484: only "application/dns-message" is a DoH answer.
TEST(DnsMessage, OnlyTheDnsMessageTypeIsADohAnswer) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"application/dns-message", true},
        {"Application/DNS-Message", true},
        {"application/dns-message; charset=binary", true},
        {" application/dns-message ;x=1", true},
        {"text/html", false},
        {"application/dns-message+json", false},
        {"application/dns-json", false},
        {"", false},
        {"application/dns", false},
    };
    for (const auto& [type, answer] : cases)
        EXPECT_EQ(net::IsDnsMessageType(type), answer) << type;
}
