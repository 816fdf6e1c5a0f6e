/*
 * Finds reasons not to trust a run's results. CheckAuthorities and CheckEchoRights return quietly
 * when the setup will do and throw a text for the user when it won't. The interception check has
 * two halves: InterceptionChecksFor picks the addresses to ask, and TakeInterceptionChecks later
 * takes one result from the client for each of them. The same list must go to both, with its
 * requests queued before all others, because results are matched to addresses by order alone.
 */
#include "RunChecks.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "EntryVerdict.h"
#include "Formats.h"
#include "RunWait.h"
#include "TestRun.h"
#include "base/IpAddress.h"
#include "stage.h"
#include "tls/TlsSession.h"

namespace nameserver {
namespace {

// Addresses where no DNS server can be, one per family (documentation
// addresses, RFC 5737 and RFC 3849): an answer from one comes from a network
// that answers DNS itself, whatever server was asked.
struct NetworkCheck {
    int family;
    const char* address;
};
constexpr NetworkCheck kInterceptionChecks[] = {{AF_INET, "192.0.2.1"}, {AF_INET6, "2001:db8::1"}};

// Text that doesn't parse as an address counts as not loopback, so such an entry still calls for
// an interception check.
bool IsLoopback(const std::string& text) {
    const auto address = net::IpAddress::Parse(text);
    return address && address->isLoopback();
}

}  // namespace

void CheckAuthorities(const std::string& path, const std::string& setIn) {
    int error = 0;
    const net::AuthorityFile kind = net::CheckAuthorityFile(path, &error);
    if (kind == net::AuthorityFile::Usable)
        return;
    // The path's bytes as they are, the words in UTF-8, as SetupFault's are.
    std::string text =
        "Zertifikatsdatei " + path + " " + TerminalText(net::AuthorityFileFault(kind));
    if (kind == net::AuthorityFile::Unreadable)
        text += std::string(" (") +
                (error == EACCES || error == EPERM ? "keine Berechtigung" : std::strerror(error)) +
                ")";
    if (!setIn.empty())
        text += "; eingestellt in " + setIn;
    throw SetupFault(text);
}

void CheckEchoRights(const net::RequestClient& client, const std::vector<ListEntry>& entries,
                     bool echoes) {
    // Slot 0 stands for IPv4 and slot 1 for IPv6: the comparison with AF_INET6 gives the index.
    bool needs[2] = {false, false};
    for (const ListEntry& entry : entries) {
        // A plain entry has no server() and needs echoes whatever `echoes` says. FamilyOf takes an
        // empty address for IPv4, so names must be looked up before this for their real family to
        // count.
        if (entry.kind == ListEntry::Kind::Echoed && (!entry.server() || echoes))
            needs[FamilyOf(entry.address()) == AF_INET6] = true;
        if (needs[0] && needs[1])
            break;
    }
    for (const int family : {AF_INET, AF_INET6}) {
        if (!needs[family == AF_INET6])
            continue;
        // An empty text means that echoes can be sent. IPv4 goes first, so when both families lack
        // the rights, only its reason is named.
        const std::string why = client.cannotSend(family);
        if (why.empty())
            continue;
        const std::string program = stage::ProgramPath().value_or("lumidra");
        throw EchoRightsMissing(
            "Keine Rechte für ICMP-Echos (" + why +
            "). Abhilfe: die Gruppe des Benutzers in net.ipv4.ping_group_range aufnehmen "
            "(sysctl -w net.ipv4.ping_group_range=\"0 2147483647\") oder dem Programm das "
            "Recht geben (setcap cap_net_raw+p " +
            program + ")");
    }
}

std::vector<std::string> InterceptionChecksFor(const std::vector<ListEntry>& entries) {
    bool needs[2] = {false, false};
    for (const ListEntry& entry : entries) {
        if (entry.kind == ListEntry::Kind::Echoed && !entry.server() &&
            !IsLoopback(entry.address()))
            needs[FamilyOf(entry.address()) == AF_INET6] = true;
    }
    std::vector<std::string> checks;
    for (const NetworkCheck& check : kInterceptionChecks) {
        if (needs[check.family == AF_INET6])
            checks.emplace_back(check.address);
    }
    return checks;
}

TestRunView::Interception TakeInterceptionChecks(const std::vector<std::string>& checks,
                                                 net::RequestClient& client, TestRunView& view) {
    TestRunView::Interception found;
    for (const std::string& address : checks) {
        const net::ReplyStatus reply = NextResult(client, view);
        if (!Replied(reply) || found.intercepted)
            continue;
        found.intercepted = true;
        // A reply with an error code counts as interception as well, since nothing should reply
        // from there at all; only the wording differs.
        const std::string said =
            reply.dns == net::DnsVerdict::Answered ? "mit einer Adresse" : FailureText(reply.rcode);
        found.warning = "Warnung: Dieses Netz f\xE4ngt DNS-Anfragen ab: " + address +
                        " antwortete nach " + std::to_string(reply.msRoundTrip) + "ms (" + said +
                        "), obwohl dort kein DNS-Server sein kann.";
    }
    return found;
}

}  // namespace nameserver
