#include "ApplyPlan.h"

#include <optional>

#include "base/IpAddress.h"
#include "entry/ServerEntry.h"

namespace systemdns {
namespace {

constexpr int kDnsOverTlsOpportunistic = 1;
constexpr int kDnsOverTlsYes = 2;
// dns-priority when DNS1's family must come first: ahead of the other
// family and of ordinary connections (100), behind a VPN's servers (50).
constexpr int kFirstFamilyPriority = 60;
constexpr int kSecondFamilyPriority = 70;
// What NetworkManager takes for a dns-priority of 0 on an ordinary connection.
constexpr int kDefaultPriority = 100;

// A missing priority and a stored 0 both count as 100, so such a family ties with one set to 100
// outright. Other values pass unchanged, negative ones too.
int Effective(const FamilyDns& family) {
    const int priority = family.dnsPriority.value_or(0);
    return priority == 0 ? kDefaultPriority : priority;
}

struct Server {
    net::IpAddress address;
    bool overTls = false;
    std::string tlsName;
};

// What kind of address `address` is when no resolver can serve the system
// there: this machine, none, a group, or one valid on one link only.
const char* UnfitKind(const net::IpAddress& address) {
    const auto& b = address.bytes;
    if (address.isLoopback())
        return "eine Loopback-Adresse (dieser Rechner)";
    if (!address.isV6()) {
        // The whole 0.x.x.x block is turned down, not just 0.0.0.0.
        if (b[0] == 0)
            return "eine unspezifizierte Adresse";
        if (b[0] >= 224 && b[0] <= 239)
            return "eine Multicast-Adresse";
        if (b[0] == 169 && b[1] == 254)
            return "eine link-lokale Adresse";
        return nullptr;
    }
    bool zero = true;
    for (const auto byte : b)
        zero &= byte == 0;
    if (zero)
        return "eine unspezifizierte Adresse";
    if (b[0] == 0xff)
        return "eine Multicast-Adresse";
    // The mask keeps the top two bits of the second byte, so fe80 to febf match (0xbf & 0xc0 is
    // 0x80) and fec0 does not (0xc0).
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
        return "eine link-lokale Adresse";
    return nullptr;
}

Server Parsed(const std::string& entry) {
    Server server;
    std::optional<net::IpAddress> address;
    if (net::IsEncryptedEntryForm(entry)) {
        std::string error;
        const auto parsed = net::ParseServerEntry(entry, error);
        if (!parsed)
            throw ApplyRefused(entry + ": " + error);
        if (parsed->transport == net::Transport::DnsCrypt)
            throw ApplyRefused(entry +
                               ": DNSCrypt spricht der Resolver des Systems nicht; ein "
                               "DNSCrypt-Proxy m\xFC"
                               "sste ihn vermitteln");
        if (parsed->transport == net::Transport::Doh)
            throw ApplyRefused(entry +
                               ": DNS \xFC"
                               "ber HTTPS l\xE4sst sich nicht systemweit einstellen, nur im "
                               "Browser");
        if (parsed->port != 853)
            throw ApplyRefused(entry +
                               ": das System spricht DNS \xFC"
                               "ber TLS nur auf Port 853");
        address = net::IpAddress::Parse(parsed->address);
        server.overTls = true;
        server.tlsName = parsed->tlsName;
    } else {
        address = net::IpAddress::Parse(entry);
    }
    if (!address)
        throw ApplyRefused(entry + ": keine Adresse");
    server.address = address->unmapped();
    return server;
}

}  // namespace

std::string FirstAsked(const ConnectionDns& dns) {
    // IPv6 leads with a strictly lower priority or when IPv4 has no servers: 60 against 70 puts it
    // first, 100 against 100 leaves IPv4 in front.
    const bool v6First = Effective(dns.v6) < Effective(dns.v4) || dns.v4.servers.empty();
    const FamilyDns& first = v6First ? dns.v6 : dns.v4;
    const FamilyDns& second = v6First ? dns.v4 : dns.v6;
    // The leading family can be without servers, such as IPv6 at 60 with an empty list; the other
    // family's first server then counts.
    const std::string& server = !first.servers.empty()    ? first.servers.front()
                                : !second.servers.empty() ? second.servers.front()
                                                          : std::string();
    // Drops "#NAME". Without a '#', find gives npos and substr keeps the whole text.
    return server.substr(0, server.find('#'));
}

Plan Planned(const ConnectionDns& now, const std::vector<std::string>& entries,
             const PlanRules& rules) {
    std::vector<Server> servers;
    for (const std::string& entry : entries) {
        Server server = Parsed(entry);
        if (!rules.named) {
            if (const char* kind = UnfitKind(server.address))
                throw ApplyRefused(server.address.text() + " ist " + kind +
                                   " und taugt nicht als DNS-Server des Systems; wer sie "
                                   "dennoch will, nennt sie selbst: lumidra apply " +
                                   server.address.text());
        }
        // Only addresses are compared, so DNS1's address given again, once plain and once over
        // TLS, counts as one server and the first entry's form stays.
        const bool twice = !servers.empty() && servers.front().address == server.address;
        if (!twice)
            servers.push_back(server);
    }
    // Happens only with empty `entries`, as the first entry is either kept or refused. From here
    // on servers.front() is valid.
    if (servers.empty())
        throw ApplyRefused(
            "Kein Server zum \xDC"
            "bernehmen");

    int overTls = 0;
    std::string plainForm;  // the first server over TLS, as a plain address
    for (const Server& server : servers) {
        overTls += server.overTls;
        if (server.overTls && plainForm.empty())
            plainForm = server.address.text();
    }
    // An empty mode is refused too and shown as "unbekannt".
    if (overTls > 0 && rules.dnsMode != "systemd-resolved")
        throw ApplyRefused(
            "DNS \xFC"
            "ber TLS setzt NetworkManager nur mit systemd-resolved um; hier verwaltet es DNS "
            "im Modus \xBB" +
            (rules.dnsMode.empty() ? std::string("unbekannt") : rules.dnsMode) +
            "\xAB, und die Anfragen gingen unverschl\xFCsselt an Port 53 des Servers, der "
            "so nie gemessen wurde. Stattdessen nur die Adresse " +
            plainForm +
            " \xFC"
            "bernehmen (unverschl\xFCsselt) oder systemd-resolved einrichten.");

    Plan plan;
    plan.after = now;
    const bool one = servers.size() == 1;
    FamilyDns* touched[2] = {nullptr, nullptr};
    for (const Server& server : servers) {
        FamilyDns& family = server.address.isV6() ? plan.after.v6 : plan.after.v4;
        // isV6() is the index: 0 for IPv4, 1 for IPv6. The reference lets the assignment below
        // mark the family as touched.
        FamilyDns*& slot = touched[server.address.isV6()];
        // The old servers go when the family gets its first new one; a second new one is appended.
        // A family without new servers keeps its list and its ignoreAutoDns.
        if (!slot) {
            family.servers.clear();
            slot = &family;
        }
        std::string text = server.address.text();
        if (server.overTls && rules.takesServerNames && !server.tlsName.empty())
            text += "#" + server.tlsName;
        family.servers.push_back(text);
        family.ignoreAutoDns = !one;
    }
    if (one)
        plan.notes.push_back(
            "Nur ein Server: die Server, die das Netz selbst mitteilt, bleiben als "
            "R\xFC"
            "ckfall dahinter.");
    // NetworkManager writes a connection's IPv4 servers before its IPv6
    // ones at the same priority, and lower priorities first. DNS1's family
    // goes first: always when it is IPv6 (the network's own IPv4 servers may
    // come at any time), and for IPv4 whenever IPv6 would otherwise lead.
    const bool firstV6 = servers.front().address.isV6();
    // With DNS1 in IPv4, IPv6 untouched and both at the default, 100 < 100 is false and the
    // priorities stay as they were. With DNS1 in IPv6, IPv6 gets 60 and IPv4 gets 70.
    if (firstV6 || touched[1] || Effective(plan.after.v6) < Effective(plan.after.v4)) {
        plan.after.v6.dnsPriority = firstV6 ? kFirstFamilyPriority : kSecondFamilyPriority;
        plan.after.v4.dnsPriority = firstV6 ? kSecondFamilyPriority : kFirstFamilyPriority;
    }
    // Has to follow the ranking above, since FirstAsked reads the new priorities.
    plan.firstAsked = FirstAsked(plan.after);

    if (overTls == static_cast<int>(servers.size())) {
        plan.after.dnsOverTls = kDnsOverTlsYes;
        const bool named = rules.takesServerNames && !servers.front().tlsName.empty();
        plan.notes.push_back(
            named ? "systemd-resolved pr\xFC"
                    "ft das Zertifikat gegen den Namen des Servers."
                  : "NetworkManager speichert hier keinen Servernamen: systemd-resolved pr\xFC"
                    "ft das Zertifikat gegen die Adresse des Servers. Nennt das Zertifikat "
                    "die Adresse nicht, scheitert jede Namensaufl\xF6sung.");
    } else if (overTls > 0) {
        // A strict setting would demand DNS over TLS of the plain server too.
        plan.after.dnsOverTls = kDnsOverTlsOpportunistic;
        plan.notes.push_back(
            "Nur einer der Server spricht DNS \xFC"
            "ber TLS: verschl\xFCsselt wird, wo ein Server es kann, ohne Pr\xFC"
            "fung des Zertifikats (opportunistisch).");
    } else if (now.dnsOverTls == kDnsOverTlsYes) {
        // The value copied from `now` would go on demanding TLS of servers entered without it. The
        // values -1, 0 and 1 need no change and stay.
        plan.after.dnsOverTls = kDnsOverTlsOpportunistic;
        plan.notes.push_back(
            "Die Verbindung verlangte DNS \xFC"
            "ber TLS, das die neuen Server nicht sprechen: es gilt nur noch, wo ein "
            "Server es kann (opportunistisch).");
    }
    return plan;
}

}  // namespace systemdns
