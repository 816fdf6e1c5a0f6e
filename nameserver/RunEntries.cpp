#include "RunEntries.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "RunWait.h"
#include "ServerList.h"
#include "base/IpAddress.h"
#include "base/NameLookup.h"
#include "stage.h"

namespace nameserver {
namespace {

// How long the names of encrypted entries may take to be looked up, all together.
constexpr std::chrono::seconds kLookupLimit{10};

}  // namespace

ListEntry JudgeListLine(std::string_view line) {
    ListEntry entry{ListEntry::Kind::Echoed, stage::TrimControls(std::string(line)), nullptr};
    if (IsCommentOrEmpty(entry.text)) {
        entry.kind = ListEntry::Kind::Skipped;
    } else if (net::IsEncryptedEntryForm(entry.text)) {
        entry.more = std::make_unique<ListEntry::More>();
        entry.more->server = net::ParseServerEntry(entry.text, entry.more->fault);
        if (!entry.more->server)
            entry.kind = ListEntry::Kind::Faulty;
        else
            entry.more->address = entry.more->server->address;
    } else if (!IsTestableAddress(entry.text)) {
        entry.kind = ListEntry::Kind::Faulty;
    }
    return entry;
}

void LookUpNames(std::vector<ListEntry>& entries, net::RequestClient& client, TestRunView& view) {
    std::vector<std::string> names;
    for (const ListEntry& entry : entries) {
        if (entry.kind == ListEntry::Kind::Echoed && entry.address().empty() &&
            std::find(names.begin(), names.end(), entry.server()->tlsName) == names.end())
            names.push_back(entry.server()->tlsName);
    }
    if (names.empty())
        return;
    net::NameLookup lookup(names);
    const auto until = std::chrono::steady_clock::now() + kLookupLimit;
    while (!lookup.wait(kWaitSlice)) {
        view.keepResponsive();
        if (std::chrono::steady_clock::now() >= until) {
            lookup.cancel();
            break;
        }
    }
    for (const net::NameLookup::Result& result : lookup.results()) {
        if (!result.address.empty())
            client.knowAddress(result.name, result.address);
        for (ListEntry& entry : entries) {
            if (entry.kind != ListEntry::Kind::Echoed || !entry.address().empty() ||
                entry.server()->tlsName != result.name)
                continue;
            entry.more->address = result.address;
            if (result.address.empty()) {
                entry.kind = ListEntry::Kind::Faulty;
                entry.more->fault = result.error;
            }
        }
    }
}

int FamilyOf(const std::string& entry) {
    // A dotted entry has no colon; only IPv6 text needs parsing here.
    if (entry.find(':') == std::string::npos)
        return AF_INET;
    const auto address = net::IpAddress::Parse(entry);
    return address && address->unmapped().isV6() ? AF_INET6 : AF_INET;
}

std::string ServerKey(const ListEntry& entry) {
    if (entry.kind != ListEntry::Kind::Echoed)
        return entry.text;
    const auto address = net::IpAddress::Parse(entry.address());
    return address ? address->unmapped().text() : entry.text;
}

}  // namespace nameserver
