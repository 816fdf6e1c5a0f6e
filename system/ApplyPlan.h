#pragma once

// What setting a proposal on a connection will make of its DNS settings,
// and which proposals are refused because the system could no longer look
// names up with them. Pure rules: NetworkManager is not asked here.

#include <stdexcept>
#include <string>
#include <vector>

#include "ConnectionDns.h"

namespace systemdns {

// Why a proposal cannot be set (a DoH entry, a loopback address, …), in the
// program's words; nothing was changed.
class ApplyRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A run's proposal is set only when the run asked real DNS questions of a
// network that does not answer them itself.
inline constexpr const char* kEchoRunRefusal =
    "Der Vorschlag stammt aus einem Ping-Lauf: ob die Server DNS-Anfragen "
    "beantworten, wurde nicht gepr\xFC"
    "ft. Bitte mit dem Verfahren DNS-Anfrage messen.";
inline constexpr const char* kInterceptedRefusal =
    "Das Netz f\xE4ngt DNS-Anfragen ab: die gemessenen Zeiten sagen nichts \xFC"
    "ber die Server, der Vorschlag wird nicht \xFC"
    "bernommen.";

struct PlanRules {
    // The user named the servers (lumidra apply), so addresses that never
    // come from a sound proposal (this machine, multicast, …) are theirs to choose.
    bool named = false;
    // NetworkManager's DNS mode: only "systemd-resolved" speaks DNS over TLS.
    std::string dnsMode;
    // The profile keeps a server's name beside its address (dns-data).
    bool takesServerNames = false;
};

struct Plan {
    ConnectionDns after;
    std::string firstAsked;          // the address the system asks first
    std::vector<std::string> notes;  // what the user should know, in words
};

// The server the system asks first of a connection's own: the first of the
// family with the lower priority, IPv4 on a tie; "" without any.
std::string FirstAsked(const ConnectionDns& dns);

// What the connection has after setting `entries` (DNS1 first): each
// family's proposed servers in their order. Two servers replace the
// network's own ones; one keeps them behind it as a fallback. DNS1's family
// is ranked first whenever the other one could lead. Raises ApplyRefused
// for what would break look-ups.
Plan Planned(const ConnectionDns& now, const std::vector<std::string>& entries,
             const PlanRules& rules);

}  // namespace systemdns
