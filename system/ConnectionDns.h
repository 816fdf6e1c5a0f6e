#pragma once

// A connection's DNS settings as NetworkManager keeps them, in the program's
// terms: for each family the servers and whether the servers that DHCP or
// router advertisements bring are ignored, and whether DNS over TLS is asked
// for. What an apply changes and an undo puts back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace systemdns {

struct FamilyDns {
    // Numeric addresses in order, "ADDRESS#NAME" where a DNS over TLS
    // server's name is kept with it.
    std::vector<std::string> servers;
    bool ignoreAutoDns = false;
    // ipv4/ipv6.dns-priority: lower is asked first, 0 the default. Read
    // always gives one; an undo file written before it was kept gives none,
    // which leaves the setting as it is.
    std::optional<int> dnsPriority;

    bool operator==(const FamilyDns&) const = default;
};

struct ConnectionDns {
    std::string uuid;
    FamilyDns v4, v6;
    // connection.dns-over-tls: -1 default, 0 no, 1 opportunistic, 2 yes.
    int dnsOverTls = -1;

    bool operator==(const ConnectionDns&) const = default;
};

// The settings as lines of "key=value", for the undo file; and back,
// nothing for lines that are no such settings. The priorities may be
// missing; every other key must be there.
std::vector<std::string> DnsLines(const ConnectionDns& dns);
std::optional<ConnectionDns> DnsFromLines(const std::vector<std::string>& lines);

// A family's servers as one line of text ("192.0.2.1, 192.0.2.2"); "keine" for none.
std::string ServersText(const FamilyDns& family);

}  // namespace systemdns
