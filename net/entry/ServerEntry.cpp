#include "ServerEntry.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "DnsStamp.h"

namespace net {
namespace {

constexpr std::uint16_t kDotPort = 853;
constexpr std::uint16_t kDohPort = 443;
constexpr std::uint16_t kDnsCryptPort = 443;
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kStamp = "sdns://";

// The prefix must be in lower case, because only the given text is lowered. The size test comes
// first so that std::equal does not read past the end of a shorter text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char wanted, char given) {
               return std::tolower(static_cast<unsigned char>(given)) == wanted;
           });
}

bool IsV4Literal(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsV6Literal(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Letters, digits and hyphens in dot-separated labels of 1 to 63, at most
// 253 in all; a final dot is allowed.
bool IsHostName(std::string_view name) {
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        const bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        // label counts the characters since the last dot, so a 64th one fails here, and a dot at
        // count 0 means an empty label, as in "a..b".
        if (!allowed || ++label > 63)
            return false;
    }
    return label > 0;
}

std::optional<std::uint16_t> PortOf(std::string_view text, std::string& error) {
    int port = 0;
    // Five characters at most keep the port at or below 99999, so the sum cannot overflow before
    // the range test. "00853" passes as 853; an empty text, as after "host:", fails.
    const bool digits =
        !text.empty() && text.size() <= 5 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        for (const char c : text)
            port = port * 10 + (c - '0');
    }
    if (!digits || port < 1 || port > 65535) {
        error = "Port \"" + std::string(text) + "\" liegt nicht zwischen 1 und 65535";
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

// "HOST", "HOST:PORT", "[IPv6]" or "[IPv6]:PORT"; a bare IPv6 address (more
// than one colon) has no port. `port` keeps its value when none is given.
bool SplitHostPort(std::string_view text, std::string& host, std::uint16_t& port,
                   std::string& error) {
    std::string_view portText;
    bool hasPort = false;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            error = "\"]\" fehlt";
            return false;
        }
        // For "[::1]:853" close is 4, so the host is the 3 characters "::1" and rest is ":853".
        host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                error = "nach \"]\" darf nur \":PORT\" folgen";
                return false;
            }
            portText = rest.substr(1);
            hasPort = true;
        }
        if (!IsV6Literal(host)) {
            error = "\"" + host + "\" ist keine IPv6-Adresse";
            return false;
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const std::size_t colon = text.find(':');
        host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        hasPort = true;
    } else {
        // No colon or several: the text goes through unchecked, even when empty, and the callers
        // test what it is.
        host = std::string(text);
    }
    if (hasPort) {
        const auto parsed = PortOf(portText, error);
        if (!parsed)
            return false;
        port = *parsed;
    }
    return true;
}

std::optional<ServerEntry> ParseDot(std::string_view text, std::string& error) {
    // ParseServerEntry calls this only when there is a "#", so hash is a valid position. The last
    // one splits the text; an earlier one stays in the server part, which is then refused as no IP
    // address.
    const std::size_t hash = text.rfind('#');
    ServerEntry entry;
    entry.transport = Transport::Dot;
    entry.port = kDotPort;
    entry.tlsName = std::string(text.substr(hash + 1));
    const std::string_view server = text.substr(0, hash);
    if (server.find('%') != std::string_view::npos) {
        error = "eine Schnittstelle (%\x85) wird nicht unterst\xFCtzt";
        return std::nullopt;
    }
    if (!SplitHostPort(server, entry.address, entry.port, error))
        return std::nullopt;
    if (!IsV4Literal(entry.address) && !IsV6Literal(entry.address)) {
        error = "\"" + entry.address + "\" ist keine IP-Adresse";
        return std::nullopt;
    }
    if (!IsHostName(entry.tlsName)) {
        error = entry.tlsName.empty() ? "der Name nach \"#\" fehlt"
                                      : "\"" + entry.tlsName + "\" ist kein Servername";
        return std::nullopt;
    }
    return entry;
}

// One rule for a DoH path, whichever form the entry had: it goes out as the
// request's :path, and a front end that turns HTTP/2 into HTTP/1.1 would
// read a line end or a blank in it as the end of the request line.
bool PathAcceptable(const std::string& path, std::string& error) {
    // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they are
    // above 0x7E). An empty path would pass, so the callers make sure that it begins with "/".
    const bool printable =
        std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && c < 0x7F; });
    if (!printable || path.find('#') != std::string::npos) {
        error = "der Pfad enth\xE4lt Leer-, Steuer- oder \"#\"-Zeichen";
        return false;
    }
    return true;
}

std::optional<ServerEntry> ParseDoh(std::string_view text, std::string& error) {
    const std::string_view rest = text.substr(kHttps.size());
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    // Without a slash the authority is the whole rest. A "?" or "#" before the first slash means
    // that the path was left out, as in "host?a/b".
    if (authority.find_first_of("?#") != std::string_view::npos || slash == std::string::npos) {
        error = "der Pfad fehlt (etwa /dns-query)";
        return std::nullopt;
    }
    if (authority.find('@') != std::string_view::npos) {
        error = "Benutzerangaben (\"@\") sind nicht erlaubt";
        return std::nullopt;
    }
    ServerEntry entry;
    entry.transport = Transport::Doh;
    entry.port = kDohPort;
    std::string host;
    if (!SplitHostPort(authority, host, entry.port, error))
        return std::nullopt;
    // Literals are tested first because a dotted IPv4 address also passes IsHostName and would
    // then leave the address empty.
    if (IsV4Literal(host) || IsV6Literal(host)) {
        entry.address = host;
    } else if (!IsHostName(host)) {
        error = host.empty() ? "der Server fehlt" : "\"" + host + "\" ist kein Servername";
        return std::nullopt;
    }
    entry.tlsName = host;
    entry.path = std::string(rest.substr(slash));
    if (!PathAcceptable(entry.path, error))
        return std::nullopt;
    return entry;
}

// A DNSCrypt stamp: a numeric address (port 443 unless given), the
// provider's key and its name.
std::optional<ServerEntry> FromDnsCryptStamp(const DnsStamp& stamp, std::string& error) {
    ServerEntry entry;
    entry.transport = Transport::DnsCrypt;
    entry.port = kDnsCryptPort;
    std::string address;
    if (!SplitHostPort(stamp.address, address, entry.port, error))
        return std::nullopt;
    if (!IsV4Literal(address) && !IsV6Literal(address)) {
        error = address.empty() ? "der DNSCrypt-Stempel nennt keine Adresse"
                                : "\"" + address + "\" ist keine IP-Adresse";
        return std::nullopt;
    }
    entry.address = address;
    if (stamp.publicKey.size() != 32) {
        error = "der DNSCrypt-Stempel nennt keinen Schl\xFCssel von 32 Bytes";
        return std::nullopt;
    }
    entry.providerKey = stamp.publicKey;
    std::string name = stamp.hostName;
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (!IsHostName(name)) {
        error = name.empty() ? "der DNSCrypt-Stempel nennt keinen Anbieternamen"
                             : "\"" + name + "\" ist kein Anbietername";
        return std::nullopt;
    }
    entry.tlsName = name;
    return entry;
}

std::optional<ServerEntry> FromStamp(std::string_view text, std::string& error) {
    const auto stamp = DecodeDnsStamp(text, error);
    if (!stamp)
        return std::nullopt;
    if (stamp->protocol == DnsStamp::Protocol::DnsCrypt)
        return FromDnsCryptStamp(*stamp, error);
    const bool doh = stamp->protocol == DnsStamp::Protocol::Doh;
    ServerEntry entry;
    entry.transport = doh ? Transport::Doh : Transport::Dot;
    entry.port = doh ? kDohPort : kDotPort;
    if (!SplitHostPort(stamp->hostName, entry.tlsName, entry.port, error))
        return std::nullopt;
    if (!IsHostName(entry.tlsName) && !IsV4Literal(entry.tlsName) && !IsV6Literal(entry.tlsName)) {
        error = entry.tlsName.empty() ? "der DNS-Stempel nennt keinen Servernamen"
                                      : "\"" + entry.tlsName + "\" ist kein Servername";
        return std::nullopt;
    }
    if (!stamp->address.empty()) {
        std::string address;
        if (!SplitHostPort(stamp->address, address, entry.port, error))
            return std::nullopt;
        if (!IsV4Literal(address) && !IsV6Literal(address)) {
            error = "\"" + address + "\" ist keine IP-Adresse";
            return std::nullopt;
        }
        entry.address = address;
    } else if (IsV4Literal(entry.tlsName) || IsV6Literal(entry.tlsName)) {
        entry.address = entry.tlsName;
    }
    if (doh) {
        entry.path = stamp->path;
        if (entry.path.empty() || entry.path.front() != '/') {
            error = "der DNS-Stempel nennt keinen Pfad";
            return std::nullopt;
        }
        if (!PathAcceptable(entry.path, error))
            return std::nullopt;
    }
    return entry;
}

}  // namespace

const char* TransportName(Transport transport) {
    switch (transport) {
        case Transport::Dot:
            return "dot";
        case Transport::Doh:
            return "doh";
        case Transport::Tcp:
            return "tcp";
        case Transport::DnsCrypt:
            return "dnscrypt";
        case Transport::Udp:
            break;
    }
    return "udp";
}

// These are the same three tests that ParseServerEntry makes, so the two have to change together.
bool IsEncryptedEntryForm(std::string_view text) {
    return StartsWithNoCase(text, kHttps) || StartsWithNoCase(text, kStamp) ||
           text.find('#') != std::string_view::npos;
}

std::optional<ServerEntry> ParseServerEntry(std::string_view text, std::string& error) {
    if (StartsWithNoCase(text, kStamp))
        return FromStamp(std::string(kStamp) + std::string(text.substr(kStamp.size())), error);
    if (StartsWithNoCase(text, kHttps))
        return ParseDoh(text, error);
    // Comes after the URL test, so that a URL containing "#" gets ParseDoh's message.
    if (text.find('#') != std::string_view::npos)
        return ParseDot(text, error);
    error = "keine verschl\xFCsselte Serverangabe";
    return std::nullopt;
}

}  // namespace net
