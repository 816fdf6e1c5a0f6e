/*
 * Turns list lines into entries and settles where each one's requests go. JudgeListLine sets an
 * entry's kind from its text alone; LookUpNames then fills in addresses still missing or makes the
 * entry faulty. FamilyOf and ServerKey work on the address, so they give their final answer only
 * after the look-up.
 */
#include "RunEntries.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "RunWait.h"
#include "ServerList.h"
#include "base/IpAddress.h"
#include "base/NameLookup.h"
#include "stage.h"

namespace nameserver {
namespace {

// How long one name of an encrypted entry may take to be looked up.
constexpr std::chrono::seconds kLookupLimit{5};

}  // namespace

ListEntry JudgeListLine(std::string_view line) {
    ListEntry entry{ListEntry::Kind::Echoed, stage::TrimControls(std::string(line)), nullptr};
    if (IsCommentOrEmpty(entry.text)) {
        entry.kind = ListEntry::Kind::Skipped;
    } else if (net::IsEncryptedEntryForm(entry.text)) {
        // Needed before parsing, as the parser writes its fault into it.
        entry.more = std::make_unique<ListEntry::More>();
        entry.more->server = net::ParseServerEntry(entry.text, entry.more->fault);
        if (!entry.more->server)
            entry.kind = ListEntry::Kind::Faulty;
        else
            entry.more->address = entry.more->server->address;
    } else if (!IsTestableAddress(entry.text)) {
        // `more` stays null here, so fault() gives an empty text for a plain entry.
        entry.kind = ListEntry::Kind::Faulty;
    }
    return entry;
}

void LookUpNames(std::vector<ListEntry>& entries, net::RequestClient& client, TestRunView& view) {
    // Each name once, with the entries that need it: a list of 65,535 names
    // is matched in one pass, not entry by entry.
    std::vector<std::string> names;
    std::unordered_map<std::string, std::vector<std::size_t>> entriesOf;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ListEntry& entry = entries[i];
        // A plain entry's address() is its own text, so an empty one belongs to an encrypted
        // entry, whose server() is set.
        if (entry.kind != ListEntry::Kind::Echoed || !entry.address().empty())
            continue;
        // Names a, b, a at places 0, 1, 2 give the look-ups a and b, with a leading to entries 0
        // and 2.
        auto [it, fresh] = entriesOf.try_emplace(entry.server()->tlsName);
        if (fresh)
            names.push_back(entry.server()->tlsName);
        it->second.push_back(i);
    }
    if (names.empty())
        return;
    net::NameLookup lookup(names, kLookupLimit);
    // Waits in slices, so that the view is served while look-ups are pending.
    while (!lookup.wait(kWaitSlice))
        view.keepResponsive();
    for (const net::NameLookup::Result& result : lookup.results()) {
        if (!result.address.empty())
            client.knowAddress(result.name, result.address);
        for (const std::size_t i : entriesOf[result.name]) {
            ListEntry& entry = entries[i];
            entry.more->address = result.address;
            // No longer Echoed, the entry drops out of the echo and interception checks, and
            // ServerKey falls back to its text.
            if (result.address.empty()) {
                entry.kind = ListEntry::Kind::Faulty;
                entry.more->fault = result.error;
            }
        }
        view.keepResponsive();
    }
}

int FamilyOf(const std::string& entry) {
    // A dotted entry has no colon; only IPv6 text needs parsing here.
    if (entry.find(':') == std::string::npos)
        return AF_INET;
    const auto address = net::IpAddress::Parse(entry);
    // Text with a colon that doesn't parse counts as IPv4.
    return address && address->unmapped().isV6() ? AF_INET6 : AF_INET;
}

// Returns a new string, while RaceEntry::key only views its text: a caller using it there must
// keep it alive through the race.
std::string ServerKey(const ListEntry& entry) {
    if (entry.kind != ListEntry::Kind::Echoed)
        return entry.text;
    const auto address = net::IpAddress::Parse(entry.address());
    return address ? address->unmapped().text() : entry.text;
}

}  // namespace nameserver
