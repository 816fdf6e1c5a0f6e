#pragma once

// Setting a proposal on a connection, and putting back what was there.
// Before the first change, the connection's DNS settings go to an undo file
// in the program's data folder, written whole or not at all; undo restores
// them and removes the file. /etc/resolv.conf is never touched: the
// connection's DNS belongs to NetworkManager.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConnectionDns.h"
#include "NetworkManager.h"

namespace systemdns {

inline constexpr const char* kUndoFile = "dns_vorher.txt";

// Why a proposal cannot be set at all (a DoH entry, no address), in the
// program's words; nothing was changed.
class ApplyRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the connection has after setting `entries` (DNS1 first): each
// family's proposed servers in their order, with the servers the network
// brings ignored for that family; a family without a proposal as it was. A
// DNS over TLS entry is set as its address with DNS over TLS asked for, and
// `note` says that the system will not check the certificate's name.
ConnectionDns Planned(const ConnectionDns& now, const std::vector<std::string>& entries,
                      std::string& note);

class DnsApply {
public:
    DnsApply(NetworkManager& manager, std::string undoFile);

    struct Preview {
        ActiveConnection connection;
        ReadDns before;
        ConnectionDns after;
        std::string note;
    };
    // What setting `entries` on the connection named `connection` (else the
    // primary one) would change.
    Preview preview(const std::optional<std::string>& connection,
                    const std::vector<std::string>& entries) const;
    void apply(const Preview& preview);

    // What undo would put back; nothing without an undo file.
    std::optional<Preview> previewUndo() const;
    void undo(const Preview& preview);

private:
    NetworkManager& manager_;
    std::string undoFile_;
};

// What `preview` changes, as lines in the program's words: the connection,
// each family's servers now and after (or that they stay), DNS over TLS
// when it changes, and the preview's note.
std::vector<std::string> ChangeLines(const DnsApply::Preview& preview);

// For a system without NetworkManager: the lines to write into
// resolved.conf or resolv.conf for `servers`, DNS1 first.
std::string ManualDnsLines(const std::vector<std::string>& servers);

// A whole file of `lines`, or none: written beside it first, then renamed.
void WriteWhole(const std::string& fileName, const std::vector<std::string>& lines);

}  // namespace systemdns
