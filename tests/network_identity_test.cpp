// Which network a run ran on, where NetworkManager does not say: the
// kernel's IPv4 default route of lowest metric, as /proc/net/route gives it.

#include <gtest/gtest.h>

#include "NetworkIdentity.h"
#include "TempDir.h"

namespace {

// Both tests hand over route tables as text, one straight to the parser, the other through a file,
// and compare the name and id that come back. The id joins interface and gateway. Without a usable
// default route the parser returns nothing, and the lookup around it falls back to a fixed name.
constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(NetworkIdentity, TheDefaultRouteOfLowestMetricNamesTheNetwork) {
    struct Case {
        const char* what;
        std::string table;
        const char* name;  // nullptr: none
        const char* id;
    };
    const std::vector<Case> cases = {
        {"one default route",
         std::string(kHeader) + "enp1s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                "enp1s0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         "enp1s0 \u00fcber 192.168.1.1", "route:enp1s0:192.168.1.1"},
        {"Wi-Fi and a VPN: the lower metric",
         std::string(kHeader) + "wlp2s0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                "tun0\t00000000\t0100080A\t0003\t0\t0\t50\t00000000\t0\t0\t0\n",
         "tun0 \u00fcber 10.8.0.1", "route:tun0:10.8.0.1"},
        {"a route that is down",
         std::string(kHeader) + "enp1s0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n",
         nullptr, nullptr},
        {"no gateway",
         std::string(kHeader) + "enp1s0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
         nullptr, nullptr},
        {"garbage", "kaputt\n\x01\x02\n", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto found = systemdns::DefaultRouteNetwork(c.table);
        if (!c.name) {
            EXPECT_FALSE(found) << c.what;
            continue;
        }
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->name, c.name) << c.what;
        EXPECT_EQ(found->id, c.id) << c.what;
    }
}

// An IPv6-only network: the default route of lowest metric, by its
// gateway's address as written.
TEST(NetworkIdentity, TheIPv6DefaultRouteNamesANetworkWithoutIPv4) {
    const std::string zero(32, '0');
    const auto route = [&](const std::string& destination, const char* length,
                           const std::string& via, const char* metric, const char* flags,
                           const char* device) {
        return destination + " " + length + " " + zero + " 00 " + via + " " + metric +
               " 00000001 00000000 " + flags + " " + device + "\n";
    };
    const std::string router = "fe800000000000000000000000000001";
    struct Case {
        const char* what;
        std::string table;
        const char* id;  // nullptr: none
    };
    const std::vector<Case> cases = {
        {"one default route",
         route("20010db8000000000000000000000000", "40", zero, "00000100", "00000001", "wlp2s0") +
             route(zero, "00", router, "00000400", "00000003", "wlp2s0"),
         "route:wlp2s0:fe80::1"},
        {"the lower metric",
         route(zero, "00", router, "00000400", "00000003", "wlp2s0") +
             route(zero, "00", "20010db8000000000000000000000001", "00000064", "00000003", "tun0"),
         "route:tun0:2001:db8::1"},
        {"no gateway", route(zero, "00", zero, "00000400", "00000001", "eth0"), nullptr},
        {"down", route(zero, "00", router, "00000400", "00000002", "eth0"), nullptr},
        {"garbage", "kaputt\n" + zero + " 00 zz\n", nullptr},
    };
    for (const Case& c : cases) {
        const auto found = systemdns::DefaultRoute6Network(c.table);
        if (!c.id) {
            EXPECT_FALSE(found) << c.what;
            continue;
        }
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->id, c.id) << c.what;
    }
    const auto named = systemdns::DefaultRoute6Network(cases[0].table);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, "wlp2s0 \u00fcber fe80::1");

    // Asked only when IPv4 has no default route.
    testing_support::TempDir dir;
    dir.write("route", kHeader);
    dir.write("route6", cases[0].table);
    EXPECT_EQ(systemdns::CurrentNetwork("unix:path=/nonexistent/lumidra-test-bus",
                                        dir.file("route"), dir.file("route6"))
                  .id,
              "route:wlp2s0:fe80::1");
}

TEST(NetworkIdentity, WithoutNetworkManagerOrRouteTheNetworkIsUnknown) {
    testing_support::TempDir dir;
    dir.write("route", kHeader);
    const auto unknown = systemdns::CurrentNetwork("unix:path=/nonexistent/lumidra-test-bus",
                                                   dir.file("route"), dir.file("none"));
    EXPECT_EQ(unknown.name, "unbekanntes Netz");
    dir.write("route", std::string(kHeader) +
                           "eth0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    EXPECT_EQ(
        systemdns::CurrentNetwork("unix:path=/nonexistent/lumidra-test-bus", dir.file("route")).id,
        "route:eth0:10.0.0.1");
}

}  // namespace
