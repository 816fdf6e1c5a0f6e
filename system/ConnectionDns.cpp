/*
 * Writes a connection's DNS settings as "key=value" lines and reads them back, strictly enough
 * that a damaged set gives nothing instead of half a setting. DnsLines and DnsFromLines have to
 * agree on the key names and on how many keys are always written; Joined and Addresses are the
 * matching pair for the server lists. ServersText is for display and has no reader.
 */
#include "ConnectionDns.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <set>

namespace systemdns {
namespace {

std::string Joined(const std::vector<std::string>& servers) {
    std::string text;
    for (const std::string& server : servers)
        text += (text.empty() ? "" : ",") + server;
    return text;
}

// Numeric addresses of `family`, comma-separated, each with a server name
// after "#" or none; nothing when one is no such address.
std::optional<std::vector<std::string>> Addresses(const std::string& text, int family) {
    std::vector<std::string> servers;
    std::size_t start = 0;
    // Empty text skips the loop and gives an empty list, not a failure, so a family without
    // servers survives the round trip.
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string server = text.substr(start, end - start);
        // "ADDRESS#NAME" where the profile keeps a DNS over TLS server's name.
        const std::size_t hash = server.find('#');
        unsigned char bytes[16];
        if (::inet_pton(family, server.substr(0, hash).c_str(), bytes) != 1 ||
            (hash != std::string::npos && hash + 1 == server.size()))
            return std::nullopt;
        servers.push_back(server);
        start = end + 1;
    }
    return servers;
}

}  // namespace

std::vector<std::string> DnsLines(const ConnectionDns& dns) {
    std::vector<std::string> lines = {
        "uuid=" + dns.uuid,
        "ipv4.dns=" + Joined(dns.v4.servers),
        std::string("ipv4.ignore-auto-dns=") + (dns.v4.ignoreAutoDns ? "yes" : "no"),
        "ipv6.dns=" + Joined(dns.v6.servers),
        std::string("ipv6.ignore-auto-dns=") + (dns.v6.ignoreAutoDns ? "yes" : "no"),
        "connection.dns-over-tls=" + std::to_string(dns.dnsOverTls)};
    // A priority without a value gets no line, so it reads back as absent and not as 0.
    for (const auto& [key, family] : {std::pair{"ipv4", &dns.v4}, std::pair{"ipv6", &dns.v6}}) {
        if (family->dnsPriority)
            lines.push_back(std::string(key) +
                            ".dns-priority=" + std::to_string(*family->dnsPriority));
    }
    return lines;
}

std::optional<ConnectionDns> DnsFromLines(const std::vector<std::string>& lines) {
    ConnectionDns dns;
    // Each key once: a file with one key twice and another missing is
    // damaged, not complete.
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        const std::size_t equals = line.find('=');
        // Lines without '=' and unknown keys are passed over and not counted in `seen`.
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        const auto number = [&](int& into, int low, int high) {
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), into);
            // The number must fill the whole value: "1x" stops before the end and fails, and so
            // does "3" where the range is -1 to 2.
            return error == std::errc() && end == value.data() + value.size() && into >= low &&
                   into <= high;
        };
        const auto flag = [&](bool& into) {
            if (value != "yes" && value != "no")
                return false;
            into = value == "yes";
            return true;
        };
        bool ok = true;
        if (key == "uuid") {
            dns.uuid = value;
            ok = !value.empty();
        } else if (key == "ipv4.dns" || key == "ipv6.dns") {
            // The fourth character tells "ipv4" from "ipv6".
            const bool v6 = key[3] == '6';
            const auto servers = Addresses(value, v6 ? AF_INET6 : AF_INET);
            ok = servers.has_value();
            if (ok)
                (v6 ? dns.v6 : dns.v4).servers = *servers;
        } else if (key == "ipv4.ignore-auto-dns") {
            ok = flag(dns.v4.ignoreAutoDns);
        } else if (key == "ipv6.ignore-auto-dns") {
            ok = flag(dns.v6.ignoreAutoDns);
        } else if (key == "connection.dns-over-tls") {
            ok = number(dns.dnsOverTls, -1, 2);
        } else if (key == "ipv4.dns-priority" || key == "ipv6.dns-priority") {
            int priority = 0;
            ok = number(priority, INT32_MIN, INT32_MAX);
            (key[3] == '6' ? dns.v6 : dns.v4).dnsPriority = priority;
        } else {
            continue;
        }
        if (!ok || !seen.insert(key).second)
            return std::nullopt;
    }
    // Six keys are required: the uuid, two per family and dns-over-tls. Each priority that was
    // read raises the count, so a file with only the IPv4 one needs seven. `seen` holds known keys
    // without repeats, so an equal size means that none is missing.
    const std::size_t keys = 6 + (dns.v4.dnsPriority ? 1 : 0) + (dns.v6.dnsPriority ? 1 : 0);
    if (seen.size() != keys)
        return std::nullopt;
    return dns;
}

std::string ServersText(const FamilyDns& family) {
    if (family.servers.empty())
        return "keine";
    std::string text;
    for (const std::string& server : family.servers)
        text += (text.empty() ? "" : ", ") + server;
    return text;
}

}  // namespace systemdns
