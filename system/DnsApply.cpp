/*
 * Puts a DNS proposal on a connection and takes it back, with the undo file as the memory between
 * the two. preview or previewUndo gathers the settings before and after without writing them,
 * ChangeLines puts them into words, and apply or undo takes the same Preview and writes it through
 * the NetworkManager object while holding the undo lock. apply stores the old settings before it
 * writes; undo removes them after its own write. ManualDnsLines stands apart and only formats
 * text.
 */
#include "DnsApply.h"

#include <algorithm>

#include "entry/ServerEntry.h"

namespace systemdns {
namespace {

std::string Shown(const FamilyDns& family) {
    std::string text =
        ServersText(family) + (family.ignoreAutoDns ? " (nur diese" : " (dazu die des Netzes");
    if (family.dnsPriority && *family.dnsPriority != 0)
        text += ", Priorit\xE4t " + std::to_string(*family.dnsPriority);
    return text + ")";
}

// An undo file without priorities leaves them as they are.
bool Same(const FamilyDns& before, const FamilyDns& after) {
    // The order of the servers counts as well: the same two swapped are a change.
    return before.servers == after.servers && before.ignoreAutoDns == after.ignoreAutoDns &&
           (!after.dnsPriority || before.dnsPriority == after.dnsPriority);
}

void AddFamilyLines(std::vector<std::string>& lines, const std::string& name,
                    const FamilyDns& before, const FamilyDns& after) {
    if (Same(before, after)) {
        // `before` is the one to show, since `after` may lack the priority when it comes from an
        // undo file.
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

std::string DoneLine(const DnsApply::Preview& preview, bool undone) {
    if (preview.gone)
        return "R\xFC"
               "ckg\xE4ngig-Datei entfernt; die Verbindung gibt es nicht mehr.";
    std::vector<std::string> servers;
    for (const FamilyDns* family : {&preview.after.v4, &preview.after.v6}) {
        // Names are cut off because firstAsked is a bare address and is searched for in this list.
        for (const std::string& server : family->servers)
            servers.push_back(server.substr(0, server.find('#')));
    }
    const auto first = std::find(servers.begin(), servers.end(), preview.firstAsked);
    // Moves the server asked first to the front and shifts those before it back by one: A, B, C
    // with C asked first becomes C, A, B. After an undo firstAsked is empty, nothing is found and
    // IPv4 stays in front.
    if (first != servers.end())
        std::rotate(servers.begin(), first, first + 1);
    std::string list;
    for (const std::string& server : servers)
        list += (list.empty() ? "" : ", ") + server;
    const ActiveConnection& connection = preview.connection;
    return "DNS von " + connection.id +
           (connection.interfaceName.empty() ? "" : " (" + connection.interfaceName + ")") +
           (undone ? " wiederhergestellt: " : " gesetzt: ") +
           (list.empty() ? "die des Netzes" : list);
}

std::vector<std::string> ChangeLines(const DnsApply::Preview& preview) {
    // For a vanished connection the preview holds no id and no earlier settings, so the stored
    // uuid is all there is to name it by.
    if (preview.gone)
        return {"Die Verbindung mit der UUID " + preview.after.uuid +
                    " gibt es nicht mehr: nichts zur\xFC"
                    "ckzusetzen.",
                "Die R\xFC"
                "ckg\xE4ngig-Datei wird entfernt."};
    const ConnectionDns& before = preview.before.dns;
    const ConnectionDns& after = preview.after;
    const ActiveConnection& connection = preview.connection;
    std::vector<std::string> lines = {"Verbindung: " + connection.id +
                                      (connection.active
                                           ? " (" + connection.interfaceName + ")"
                                           : " (nicht aktiv: nur das gespeicherte Profil)")};
    AddFamilyLines(lines, "IPv4-DNS", before.v4, after.v4);
    AddFamilyLines(lines, "IPv6-DNS", before.v6, after.v6);
    // Empty for an undo, whose preview does not work out who is asked first.
    if (!preview.firstAsked.empty())
        lines.push_back("Zuerst gefragt: " + preview.firstAsked);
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
    for (const std::string& note : preview.notes)
        lines.push_back("Hinweis: " + note);
    return lines;
}

// Builds both texts in one pass: resolved.conf gets each entry as it was given, resolv.conf just
// its address. Plain entries are taken over unparsed.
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
        // "DNS=" has four characters, so a longer text already holds a server and needs a space.
        resolved += (resolved.size() > 4 ? " " : "") + server;
        resolv += "nameserver " + address + "\n";
    }
    return "/etc/systemd/resolved.conf, Abschnitt [Resolve]:\n" + resolved + "\n" +
           (overTls ? "DNSOverTLS=yes\n" : "") + "\noder /etc/resolv.conf:\n" + resolv;
}

DnsApply::DnsApply(NetworkManager& manager, std::string undoFile)
    : manager_(manager), undoFile_(std::move(undoFile)) {}

DnsApply::Preview DnsApply::preview(const std::optional<std::string>& connection,
                                    const std::vector<std::string>& entries, bool named) const {
    Preview preview;
    // Without a named connection the primary one is meant.
    preview.connection = connection ? manager_.find(*connection) : manager_.primary();
    preview.before = manager_.read(preview.connection);
    PlanRules rules;
    rules.named = named;
    rules.takesServerNames = preview.before.takesServerNames;
    // The DNS mode matters to DNS over TLS alone: asked only then.
    if (std::any_of(entries.begin(), entries.end(),
                    [](const std::string& entry) { return net::IsEncryptedEntryForm(entry); }))
        rules.dnsMode = manager_.dnsMode();
    // After an earlier apply, the plan starts from what was there before
    // it, so that the earlier servers and priorities do not linger in the
    // family this one leaves alone.
    ConnectionDns base = preview.before.dns;
    // Only the base of the plan changes. preview.before keeps the present settings, which
    // ChangeLines shows and apply hands to write(). An undo file of another connection is passed
    // over here and makes apply() refuse.
    if (const auto earlier = undoFile_.read(); earlier && earlier->uuid == base.uuid) {
        const ConnectionDns now = base;
        base = *earlier;
        // An undo file from before priorities were kept leaves them as they are.
        if (!base.v4.dnsPriority)
            base.v4.dnsPriority = now.v4.dnsPriority;
        if (!base.v6.dnsPriority)
            base.v6.dnsPriority = now.v6.dnsPriority;
    }
    Plan plan = Planned(base, entries, rules);
    preview.after = std::move(plan.after);
    preview.firstAsked = std::move(plan.firstAsked);
    preview.notes = std::move(plan.notes);
    return preview;
}

std::vector<std::string> DnsApply::apply(const Preview& preview) {
    // Held until the function returns, so reading the undo file, creating it and writing the
    // profile form one step for others that take the lock.
    const UndoLock lock(undoFile_);
    // What was there before the first change stays the one to go back to;
    // a second apply keeps it. Another connection's undo must go first.
    const auto earlier = undoFile_.read();
    if (earlier && earlier->uuid != preview.before.dns.uuid)
        throw ApplyRefused(
            "Eine fr\xFChere \xDC"
            "bernahme auf einer anderen Verbindung ist noch nicht r\xFC"
            "ckg\xE4ngig gemacht; bitte zuerst r\xFC"
            "ckg\xE4ngig machen");
    // Stored before the write, so that an interruption between the two still leaves something to
    // go back to.
    if (!earlier)
        undoFile_.create(preview.before.dns);
    try {
        manager_.write(preview.connection, preview.before, preview.after);
    } catch (const PartlyChanged&) {
        throw;  // the profile may be changed: its undo stays
    } catch (...) {
        // Other failures are taken to mean that the profile is unchanged, so the file made by this
        // call goes again. One from an earlier apply still belongs to that change and stays.
        if (!earlier)
            undoFile_.remove();
        throw;
    }
    // Outside the try on purpose of order: the profile is written by now, and a failure from here
    // on must not remove the undo file.
    return firstAskedWarnings(preview);
}

std::vector<std::string> DnsApply::firstAskedWarnings(const Preview& preview) const {
    // An inactive profile has only been saved, so its servers cannot be expected among those in
    // use.
    if (!preview.connection.active || preview.firstAsked.empty())
        return {};
    // What the system asks first is NetworkManager's to say: another
    // connection (a VPN) may come before this one.
    const std::string first = manager_.firstNameserver(preview.firstAsked);
    if (first == preview.firstAsked)
        return {};
    if (first.empty())
        return {"NetworkManager f\xFChrt " + preview.firstAsked +
                " noch nicht in seiner DNS-Konfiguration; ob er zuerst gefragt wird, ist offen."};
    return {"Zuerst gefragt wird " + first + ", nicht " + preview.firstAsked +
            ": die DNS-Server einer anderen Verbindung haben Vorrang."};
}

std::optional<DnsApply::Preview> DnsApply::previewUndo() const {
    const auto stored = undoFile_.read();
    // No undo file means there is nothing to take back; that differs from `gone`, where a file
    // exists but its connection does not.
    if (!stored)
        return std::nullopt;
    Preview preview;
    preview.after = *stored;
    const auto connection = manager_.profile(stored->uuid);
    if (!connection) {
        preview.gone = true;
        return preview;
    }
    preview.connection = *connection;
    preview.before = manager_.read(preview.connection);
    return preview;
}

void DnsApply::undo(const Preview& preview) {
    // Taken before the file is read, so the check and the removal see the same file. A file that
    // has vanished counts as changed too, because an empty optional never equals preview.after.
    const UndoLock lock(undoFile_);
    // The file must still be the one the preview showed.
    if (undoFile_.read() != preview.after)
        throw ApplyRefused("Die Datei " + undoFile_.path() +
                           " hat sich inzwischen ge\xE4ndert; bitte erneut lesen");
    if (!preview.gone)
        manager_.write(preview.connection, preview.before, preview.after);
    // Reached only once the write has returned: if it throws, the file stays and the undo can be
    // tried again. For a vanished connection this removal is the whole undo.
    undoFile_.remove();
}

}  // namespace systemdns
