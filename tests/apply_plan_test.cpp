// What an apply plans for a connection's DNS, and the undo file that keeps
// what was there: the rules alone, without NetworkManager, on real files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "ApplyPlan.h"
#include "TempDir.h"
#include "UndoFile.h"
#include "base/IpAddress.h"

using namespace systemdns;

namespace {

// A connection with static IPv4 servers and what the network brings for IPv6.
ConnectionDns Now() {
    ConnectionDns now;
    now.uuid = "a1";
    now.v4 = {{"10.99.0.53"}, false, 0};
    now.v6 = {{}, false, 0};
    return now;
}

struct PlanCase {
    const char* name;
    std::vector<std::string> entries;
    PlanRules rules;
    // Expected: the servers per family, whether the network's own are
    // dropped, their priorities, DNS over TLS; or a refusal's words.
    std::vector<std::string> v4, v6;
    bool v4Only = false, v6Only = false;
    int v4Priority = 0, v6Priority = 0;
    int overTls = -1;
    const char* note = "";
    const char* refusal = nullptr;
};

const char* kResolved = "systemd-resolved";

class Plans : public testing::TestWithParam<PlanCase> {};

TEST_P(Plans, SetOnlyWhatKeepsLookUpsWorking) {
    const PlanCase& c = GetParam();
    try {
        const Plan plan = Planned(Now(), c.entries, c.rules);
        ASSERT_EQ(c.refusal, nullptr) << "not refused";
        EXPECT_EQ(plan.after.v4.servers, c.v4);
        EXPECT_EQ(plan.after.v6.servers, c.v6);
        EXPECT_EQ(plan.after.v4.ignoreAutoDns, c.v4Only);
        EXPECT_EQ(plan.after.v6.ignoreAutoDns, c.v6Only);
        EXPECT_EQ(plan.after.v4.dnsPriority, c.v4Priority);
        EXPECT_EQ(plan.after.v6.dnsPriority, c.v6Priority);
        EXPECT_EQ(plan.after.dnsOverTls, c.overTls);
        std::string notes;
        for (const std::string& note : plan.notes)
            notes += note + "\n";
        EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
        EXPECT_EQ(plan.after.uuid, "a1");
        // DNS1 is asked first: the head of its family's list.
        const auto address = net::IpAddress::Parse(c.entries.front());
        const auto& family = address && address->unmapped().isV6() ? c.v6 : c.v4;
        const std::string dns1 = family.empty() ? "" : family.front();
        EXPECT_EQ(plan.firstAsked, dns1.substr(0, dns1.find('#'))) << "the first asked";
    } catch (const ApplyRefused& refused) {
        ASSERT_NE(c.refusal, nullptr) << refused.what();
        EXPECT_NE(std::string(refused.what()).find(c.refusal), std::string::npos) << refused.what();
    }
}

PlanRules Named() {
    PlanRules rules;
    rules.named = true;
    return rules;
}
PlanRules Mode(const char* mode, bool names = false) {
    PlanRules rules;
    rules.dnsMode = mode;
    rules.takesServerNames = names;
    return rules;
}

INSTANTIATE_TEST_SUITE_P(
    ApplyPlan, Plans,
    testing::Values(
        PlanCase{"TwoOfOneFamily",
                 {"192.0.2.1", "192.0.2.2"},
                 {},
                 {"192.0.2.1", "192.0.2.2"},
                 {},
                 true,
                 false},
        // One server keeps the network's servers behind it as a fallback.
        PlanCase{"OneServer",
                 {"192.0.2.1"},
                 {},
                 {"192.0.2.1"},
                 {},
                 false,
                 false,
                 0,
                 0,
                 -1,
                 "Nur ein Server"},
        // DNS1's family is ranked ahead of DNS2's, whichever it is.
        PlanCase{"V6First",
                 {"2001:db8::1", "192.0.2.2"},
                 {},
                 {"192.0.2.2"},
                 {"2001:db8::1"},
                 true,
                 true,
                 70,
                 60},
        PlanCase{"V4First",
                 {"192.0.2.2", "2001:db8::1"},
                 {},
                 {"192.0.2.2"},
                 {"2001:db8::1"},
                 true,
                 true,
                 60,
                 70},
        // An IPv6 DNS1 comes before the connection's IPv4 servers, which
        // NetworkManager writes first at the same priority.
        PlanCase{"V6Pair",
                 {"2001:db8::1", "2001:db8::2"},
                 {},
                 {"10.99.0.53"},
                 {"2001:db8::1", "2001:db8::2"},
                 false,
                 true,
                 70,
                 60},
        PlanCase{"V6Alone",
                 {"2001:db8::1"},
                 {},
                 {"10.99.0.53"},
                 {"2001:db8::1"},
                 false,
                 false,
                 70,
                 60,
                 -1,
                 "Nur ein Server"},
        PlanCase{"MappedIsV4", {"::ffff:192.0.2.7"}, {}, {"192.0.2.7"}, {}},
        // A run's proposal is never an address no resolver of the system
        // can be at; the user may name one.
        PlanCase{
            "LoopbackProposal", {"127.0.0.1"}, {}, {}, {}, false, false, 0, 0, -1, "", "Loopback"},
        PlanCase{"LoopbackNamed", {"127.0.0.1"}, Named(), {"127.0.0.1"}, {}},
        PlanCase{"Unspecified", {"::"}, {}, {}, {}, false, false, 0, 0, -1, "", "unspezifiziert"},
        PlanCase{"Multicast",
                 {"192.0.2.1", "224.0.0.251"},
                 {},
                 {},
                 {},
                 false,
                 false,
                 0,
                 0,
                 -1,
                 "",
                 "Multicast"},
        PlanCase{"LinkLocalV6", {"fe80::1"}, {}, {}, {}, false, false, 0, 0, -1, "", "link-lokal"},
        PlanCase{
            "LinkLocalV4", {"169.254.1.1"}, {}, {}, {}, false, false, 0, 0, -1, "", "link-lokal"},
        PlanCase{"Https",
                 {"https://192.0.2.1/dns-query"},
                 {},
                 {},
                 {},
                 false,
                 false,
                 0,
                 0,
                 -1,
                 "",
                 "HTTPS"},
        PlanCase{
            "DnsCrypt",
            {"sdns://AQAAAAAAAAAABzkuOS45LjkgEREREREREREREREREREREREREREREREREREREREREREZMi5kbnNjc"
             "nlwdC1jZXJ0LnF1YWQ5Lm5ldA"},
            {},
            {},
            {},
            false,
            false,
            0,
            0,
            -1,
            "",
            "DNSCrypt spricht der Resolver des Systems nicht"},
        // DNS over TLS only where the system speaks it, strict only when
        // every server does, with a hint that says what resolved checks.
        PlanCase{"TlsWithoutResolved",
                 {"192.0.2.1#dns.test"},
                 Mode("default"),
                 {},
                 {},
                 false,
                 false,
                 0,
                 0,
                 -1,
                 "",
                 "nur die Adresse 192.0.2.1 \xFC"
                 "bernehmen (unverschl\xFCsselt)"},
        PlanCase{"TlsUnknownMode",
                 {"192.0.2.1#dns.test"},
                 {},
                 {},
                 {},
                 false,
                 false,
                 0,
                 0,
                 -1,
                 "",
                 "unbekannt"},
        PlanCase{"TlsWithResolved",
                 {"192.0.2.1#dns.test", "192.0.2.2#dns.test"},
                 Mode(kResolved),
                 {"192.0.2.1", "192.0.2.2"},
                 {},
                 true,
                 false,
                 0,
                 0,
                 2,
                 "gegen die Adresse"},
        PlanCase{"TlsWithNames",
                 {"192.0.2.1#dns.test", "192.0.2.2#dns.test"},
                 Mode(kResolved, true),
                 {"192.0.2.1#dns.test", "192.0.2.2#dns.test"},
                 {},
                 true,
                 false,
                 0,
                 0,
                 2,
                 "gegen den Namen"},
        PlanCase{"TlsAndPlain",
                 {"192.0.2.1#dns.test", "192.0.2.2"},
                 Mode(kResolved),
                 {"192.0.2.1", "192.0.2.2"},
                 {},
                 true,
                 false,
                 0,
                 0,
                 1,
                 "opportunistisch"},
        PlanCase{"TlsPort",
                 {"192.0.2.1:8853#dns.test"},
                 Mode(kResolved),
                 {},
                 {},
                 false,
                 false,
                 0,
                 0,
                 -1,
                 "",
                 "Port 853"}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// A plain proposal on a connection that demanded DNS over TLS does not go
// on demanding it of servers that do not speak it.
TEST(ApplyPlan, PlainServersLoosenAStrictDnsOverTls) {
    ConnectionDns now = Now();
    now.dnsOverTls = 2;
    const Plan plan = Planned(now, {"192.0.2.1", "192.0.2.2"}, {});
    EXPECT_EQ(plan.after.dnsOverTls, 1);
    EXPECT_EQ(plan.firstAsked, "192.0.2.1");
}

// The undo file's lines, with priorities and server names, read back as
// written; files written before priorities were kept still read.
TEST(UndoFileLines, RoundTripAndOlderFiles) {
    ConnectionDns dns = Now();
    dns.v4.servers = {"192.0.2.1#dns.test", "192.0.2.2"};
    dns.v6 = {{"2001:db8::1"}, true, 60};
    dns.dnsOverTls = 2;
    EXPECT_EQ(DnsFromLines(DnsLines(dns)), dns);

    std::vector<std::string> older = DnsLines(dns);
    older.resize(6);
    const auto read = DnsFromLines(older);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->v6.dnsPriority);
    EXPECT_EQ(read->v6.servers, dns.v6.servers);
    // A key twice does not stand in for one missing (found by fuzzing).
    std::vector<std::string> twice = older;
    twice[0] = twice[1];
    EXPECT_FALSE(DnsFromLines(twice));

    for (const char* damaged :
         {"ipv4.dns=192.0.2.1#", "ipv4.dns=192.0.2.300", "ipv6.dns-priority=x",
          "connection.dns-over-tls=3", "ipv4.dns=192.0.2.1"}) {
        std::vector<std::string> lines = DnsLines(dns);
        lines.push_back(damaged);
        EXPECT_FALSE(DnsFromLines(lines)) << damaged;
    }
}

// The file in each state an apply can meet: missing, damaged, no file at
// all but a folder, already there when it is to be made; and the lock.
TEST(UndoFileStates, NothingIsLostOrOverwritten) {
    testing_support::TempDir dir;
    const UndoFile file(dir.file("dns_vorher.txt"));
    EXPECT_FALSE(file.read());

    file.create(Now());
    EXPECT_EQ(file.read(), Now());
    ConnectionDns other = Now();
    other.uuid = "b2";
    EXPECT_THROW(file.create(other), ApplyRefused);
    EXPECT_EQ(file.read(), Now()) << "an undo file was overwritten";
    EXPECT_FALSE(dir.exists("dns_vorher.txt.tmp"));

    dir.write("dns_vorher.txt", "uuid=a1\nkaputt\n");
    try {
        (void)file.read();
        ADD_FAILURE() << "a damaged file was read";
    } catch (const ApplyRefused& refused) {
        EXPECT_NE(std::string(refused.what())
                      .find("besch\xE4"
                            "digt"),
                  std::string::npos);
    }

    file.remove();
    std::filesystem::create_directory(file.path());
    try {
        (void)file.read();
        ADD_FAILURE() << "a folder was read as the undo file";
    } catch (const ApplyRefused& refused) {
        EXPECT_NE(std::string(refused.what()).find(file.path()), std::string::npos);
    }
    std::filesystem::remove(file.path());

    // Two applies at once: the second is refused at once, not queued.
    {
        const UndoLock held(file);
        EXPECT_THROW(UndoLock second(file), ApplyRefused);
        // The undo done, the lock goes with the file, and the next apply
        // takes a lock of its own.
        file.create(Now());
        file.remove();
        EXPECT_FALSE(dir.exists("dns_vorher.txt.lock"));
        const UndoLock next(file);
        EXPECT_TRUE(dir.exists("dns_vorher.txt.lock"));
    }
}

}  // namespace
