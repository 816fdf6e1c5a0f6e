#pragma once

// A run's list lines, each trimmed and judged once before any request: what
// is skipped, what is faulty and why, where an entry's requests go, and who
// its server is.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TestRunView.h"
#include "engine/RequestClient.h"
#include "entry/ServerEntry.h"

namespace nameserver {

// Most of a long list are plain addresses, which need nothing beyond their
// text; an encrypted entry's server and a fault live apart, so that a line
// costs little.
struct ListEntry {
    enum class Kind : std::uint8_t { Skipped, Faulty, Echoed } kind;
    std::string text;
    struct More {
        std::string fault;                       // why a faulty entry is
        std::optional<net::ServerEntry> server;  // an encrypted entry's server
        std::string address;                     // where its requests go
    };
    std::unique_ptr<More> more;

    const net::ServerEntry* server() const {
        return more && more->server ? &*more->server : nullptr;
    }
    // Where an echo goes: a plain entry's text.
    const std::string& address() const { return more ? more->address : text; }
    const std::string& fault() const {
        static const std::string kNone;
        return more ? more->fault : kNone;
    }
};

// A list line: a comment or empty line is skipped, an entry that cannot be
// asked is faulty.
ListEntry JudgeListLine(std::string_view line);

// Looks up the server names of encrypted entries that give no address, all
// at once and before any request, so that no look-up is timed. An entry
// whose name cannot be looked up is faulty, with the reason.
void LookUpNames(std::vector<ListEntry>& entries, net::RequestClient& client, TestRunView& view);

// The address family an entry's echo needs: IPv6 for an IPv6 entry, except an
// IPv4-mapped one, which goes out over IPv4 like the dotted entries.
int FamilyOf(const std::string& entry);

// Who a server is, so that one listed twice is not DNS1 and DNS2: its
// address (9.9.9.9, ::ffff:9.9.9.9 and 9.9.9.9#dns.quad9.net are one), or
// the entry's text while its address is not known.
std::string ServerKey(const ListEntry& entry);

}  // namespace nameserver
