#include "DnsApply.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "IoError.h"
#include "TextFile.h"
#include "base/IpAddress.h"
#include "entry/ServerEntry.h"
#include "stage.h"

namespace systemdns {
namespace {

constexpr int kDnsOverTlsYes = 2;

std::optional<std::vector<std::string>> ReadLines(const std::string& fileName) {
    std::ifstream file(fileName);
    if (!file)
        return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Shown(const FamilyDns& family) {
    return ServersText(family) + (family.ignoreAutoDns ? " (nur diese)" : " (dazu die des Netzes)");
}

void AddFamilyLines(std::vector<std::string>& lines, const std::string& name,
                    const FamilyDns& before, const FamilyDns& after) {
    if (before == after) {
        lines.push_back(name + " bleibt: " + Shown(before));
        return;
    }
    lines.push_back(name + " jetzt: " + Shown(before));
    lines.push_back(name + " danach: " + Shown(after));
}

// connection.dns-over-tls in words.
std::string OverTlsText(int value) {
    switch (value) {
        case 0:
            return "aus";
        case 1:
            return "wenn der Server es kann";
        case 2:
            return "ein";
        default:
            return "wie im System eingestellt";
    }
}

}  // namespace

std::vector<std::string> ChangeLines(const DnsApply::Preview& preview) {
    const ConnectionDns& before = preview.before.dns;
    const ConnectionDns& after = preview.after;
    std::vector<std::string> lines = {"Verbindung: " + preview.connection.id + " (" +
                                      preview.connection.interfaceName + ")"};
    AddFamilyLines(lines, "IPv4-DNS", before.v4, after.v4);
    AddFamilyLines(lines, "IPv6-DNS", before.v6, after.v6);
    if (before.dnsOverTls != after.dnsOverTls) {
        lines.push_back(
            "DNS \xFC"
            "ber TLS jetzt: " +
            OverTlsText(before.dnsOverTls));
        lines.push_back(
            "DNS \xFC"
            "ber TLS danach: " +
            OverTlsText(after.dnsOverTls));
    }
    if (!preview.note.empty())
        lines.push_back("Hinweis: " + preview.note);
    return lines;
}

std::string ManualDnsLines(const std::vector<std::string>& servers) {
    std::string resolved = "DNS=";
    std::string resolv;
    bool overTls = false;
    for (const std::string& server : servers) {
        std::string error;
        const bool encrypted = net::IsEncryptedEntryForm(server);
        const auto entry = encrypted ? net::ParseServerEntry(server, error) : std::nullopt;
        // DNS over HTTPS has no system-wide setting.
        if (encrypted && (!entry || entry->transport != net::Transport::Dot))
            continue;
        const std::string address = entry ? entry->address : server;
        overTls |= encrypted;
        resolved += (resolved.size() > 4 ? " " : "") + server;
        resolv += "nameserver " + address + "\n";
    }
    return "/etc/systemd/resolved.conf, Abschnitt [Resolve]:\n" + resolved + "\n" +
           (overTls ? "DNSOverTLS=yes\n" : "") + "\noder /etc/resolv.conf:\n" + resolv;
}

ConnectionDns Planned(const ConnectionDns& now, const std::vector<std::string>& entries,
                      std::string& note) {
    ConnectionDns after = now;
    std::vector<std::string> servers[2];
    bool overTls = false;
    for (const std::string& entry : entries) {
        std::optional<net::IpAddress> address;
        if (net::IsEncryptedEntryForm(entry)) {
            std::string error;
            const auto server = net::ParseServerEntry(entry, error);
            if (!server)
                throw ApplyRefused(entry + ": " + error);
            if (server->transport == net::Transport::Doh)
                throw ApplyRefused(entry +
                                   ": DNS \xFC"
                                   "ber HTTPS l\xE4sst sich nicht systemweit einstellen, nur im "
                                   "Browser");
            if (server->port != 853)
                throw ApplyRefused(entry +
                                   ": das System spricht DNS \xFC"
                                   "ber TLS nur auf Port 853");
            address = net::IpAddress::Parse(server->address);
            overTls = true;
        } else {
            address = net::IpAddress::Parse(entry);
        }
        if (!address)
            throw ApplyRefused(entry + ": keine Adresse");
        const net::IpAddress plain = address->unmapped();
        servers[plain.isV6()].push_back(plain.text());
    }
    for (const int v6 : {0, 1}) {
        if (servers[v6].empty())
            continue;
        FamilyDns& family = v6 ? after.v6 : after.v4;
        family.servers = servers[v6];
        family.ignoreAutoDns = true;
    }
    if (overTls) {
        after.dnsOverTls = kDnsOverTlsYes;
        note =
            "NetworkManager kann den Namen des Servers nicht speichern: das System pr\xFC"
            "ft das Zertifikat verschl\xFCsselt, aber nicht, ob es zum Namen passt.";
    }
    return after;
}

void WriteWhole(const std::string& fileName, const std::vector<std::string>& lines) {
    stage::CreateFolderFor(fileName);
    const std::string temporary = fileName + ".tmp";
    try {
        stage::TextFileWriter file(temporary, stage::TextFileWriter::Mode::Create);
        for (const std::string& line : lines)
            file.WriteLine(line);
        file.Sync();
        file.Close();
    } catch (const stage::IoError&) {
        ::unlink(temporary.c_str());
        throw;
    }
    if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw stage::IoError::FromErrno(error, fileName);
    }
}

DnsApply::DnsApply(NetworkManager& manager, std::string undoFile)
    : manager_(manager), undoFile_(std::move(undoFile)) {}

DnsApply::Preview DnsApply::preview(const std::optional<std::string>& connection,
                                    const std::vector<std::string>& entries) const {
    Preview preview;
    preview.connection = connection ? manager_.find(*connection) : manager_.primary();
    preview.before = manager_.read(preview.connection);
    preview.after = Planned(preview.before.dns, entries, preview.note);
    return preview;
}

void DnsApply::apply(const Preview& preview) {
    // What was there before the first change stays the one to go back to;
    // a second apply keeps it. Another connection's undo must go first.
    const auto kept = ReadLines(undoFile_);
    const auto earlier = kept ? DnsFromLines(*kept) : std::nullopt;
    if (earlier && earlier->uuid != preview.before.dns.uuid)
        throw ApplyRefused(
            "Eine fr\xFChere \xDC"
            "bernahme auf einer anderen Verbindung ist noch nicht r\xFC"
            "ckg\xE4ngig gemacht");
    const bool wroteUndo = !earlier;
    if (wroteUndo)
        WriteWhole(undoFile_, DnsLines(preview.before.dns));
    try {
        manager_.write(preview.connection, preview.before, preview.after);
    } catch (...) {
        if (wroteUndo)
            ::unlink(undoFile_.c_str());
        throw;
    }
}

std::optional<DnsApply::Preview> DnsApply::previewUndo() const {
    const auto lines = ReadLines(undoFile_);
    if (!lines)
        return std::nullopt;
    const auto stored = DnsFromLines(*lines);
    if (!stored)
        throw ApplyRefused("Die Datei " + undoFile_ +
                           " ist besch\xE4"
                           "digt");
    Preview preview;
    preview.connection = manager_.find(stored->uuid);
    preview.before = manager_.read(preview.connection);
    preview.after = *stored;
    return preview;
}

void DnsApply::undo(const Preview& preview) {
    manager_.write(preview.connection, preview.before, preview.after);
    ::unlink(undoFile_.c_str());
}

}  // namespace systemdns
