#pragma once

// Setting a proposal on a connection, and putting back what was there.
// Before the first change, the connection's DNS settings go to an undo file
// in the program's data folder; undo restores them, on the profile whether
// it is active or not, and removes the file. /etc/resolv.conf is never
// touched: the connection's DNS belongs to NetworkManager.

#include <optional>
#include <string>
#include <vector>

#include "ApplyPlan.h"
#include "ConnectionDns.h"
#include "NetworkManager.h"
#include "UndoFile.h"

namespace systemdns {

inline constexpr const char* kUndoFile = "dns_vorher.txt";

class DnsApply {
public:
    DnsApply(NetworkManager& manager, std::string undoFile);

    struct Preview {
        ActiveConnection connection;
        ReadDns before;
        ConnectionDns after;
        std::string firstAsked;  // apply: the server the system will ask first
        std::vector<std::string> notes;
        bool gone = false;  // undo: the profile is deleted; only the file goes
    };
    // What setting `entries` (DNS1 first) on the connection named
    // `connection` (else the primary one) would change. `named`: the user
    // named the servers, rather than taking a run's proposal.
    Preview preview(const std::optional<std::string>& connection,
                    const std::vector<std::string>& entries, bool named) const;
    // Refused, with nothing changed, when the undo file cannot be read or
    // belongs to another connection. Returns warnings, in words, when the
    // system does not ask the preview's first server first after all.
    std::vector<std::string> apply(const Preview& preview);

    // What undo would put back; nothing without an undo file.
    std::optional<Preview> previewUndo() const;
    void undo(const Preview& preview);

private:
    std::vector<std::string> firstAskedWarnings(const Preview& preview) const;

    NetworkManager& manager_;
    UndoFile undoFile_;
};

// What `preview` changes, as lines in the program's words: the connection,
// each family's servers now and after (or that they stay), which server is
// asked first, DNS over TLS when it changes, and the preview's notes.
std::vector<std::string> ChangeLines(const DnsApply::Preview& preview);

// The line that confirms a change done, in the program's words: "DNS von
// lan (veth0) gesetzt: 192.0.2.53, 2001:db8::53" (the first asked first),
// or after an undo "DNS von lan (veth0) wiederhergestellt: …".
std::string DoneLine(const DnsApply::Preview& preview, bool undone);

// For a system without NetworkManager: the lines to write into
// resolved.conf or resolv.conf for `servers`, DNS1 first.
std::string ManualDnsLines(const std::vector<std::string>& servers);

}  // namespace systemdns
