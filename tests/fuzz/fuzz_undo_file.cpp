// The undo file lies in the user's data folder, where anything may edit or
// damage it, and apply takes servers from the command line: reading either
// gives settings or a refusal, never a crash, and settings read are written
// back to the same lines.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ApplyPlan.h"
#include "ConnectionDns.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);

    if (const auto dns = systemdns::DnsFromLines(lines)) {
        const auto again = systemdns::DnsFromLines(systemdns::DnsLines(*dns));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *dns);
    }

    // The first two lines as DNS1 and DNS2, under rules from the last byte.
    const std::vector<std::string> entries(lines.begin(),
                                           lines.begin() + std::min<std::size_t>(lines.size(), 2));
    systemdns::PlanRules rules;
    const std::uint8_t flags = size ? data[size - 1] : 0;
    rules.named = flags & 1;
    rules.takesServerNames = flags & 2;
    rules.dnsMode = (flags & 4) ? "systemd-resolved" : "default";
    systemdns::ConnectionDns now;
    now.uuid = "u";
    try {
        const systemdns::Plan plan = systemdns::Planned(now, entries, rules);
        FUZZ_CHECK(!plan.firstAsked.empty());
        FUZZ_CHECK(plan.after.v4.servers.size() + plan.after.v6.servers.size() <= 2);
        // What the plan sets is what the undo file can keep.
        FUZZ_CHECK(systemdns::DnsFromLines(systemdns::DnsLines(plan.after)) == plan.after);
    } catch (const systemdns::ApplyRefused&) {
    }
    return 0;
}
