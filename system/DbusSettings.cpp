/*
 * Translates between a NetworkManager profile, held as nested maps of D-Bus values, and the
 * program's ConnectionDns. DnsOf reads the DNS part, WithDns puts a new one into a copy of the
 * profile, Sendable strips superseded keys from a copy, and ChangedBeyondDns compares two profiles
 * for differences outside DNS. Servers are kept either as text in dns-data or as binary addresses
 * in dns, and the form found in the profile decides which one is written.
 */
#include "DbusSettings.h"

#include <arpa/inet.h>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>
#include <cstring>

#include "base/IpAddress.h"

namespace systemdns {
namespace {

// The keys an apply may change, per group; "connection.timestamp" changes
// with every save.
bool IsDnsKey(const QString& group, const QString& key) {
    // Both forms of the server list are named, since an apply with names writes dns-data and
    // removes dns.
    if (group == QLatin1String("ipv4") || group == QLatin1String("ipv6"))
        return key == QLatin1String("dns") || key == QLatin1String("dns-data") ||
               key == QLatin1String("ignore-auto-dns") || key == QLatin1String("dns-priority");
    if (group == QLatin1String("connection"))
        return key == QLatin1String("dns-over-tls") || key == QLatin1String("timestamp");
    return false;
}

// The address part of "ADDRESS#NAME".
std::string AddressOf(const std::string& server) {
    return server.substr(0, server.find('#'));
}

// ipv4.dns travels as addresses in network byte order, ipv6.dns as 16-byte arrays.
std::vector<std::string> V4Servers(const QVariant& value) {
    std::vector<std::string> servers;
    for (const uint address : qdbus_cast<QList<uint>>(value)) {
        in_addr raw{};
        raw.s_addr = address;
        servers.push_back(net::IpAddress::V4(raw).text());
    }
    return servers;
}

std::vector<std::string> V6Servers(const QVariant& value) {
    std::vector<std::string> servers;
    for (const QByteArray& bytes : qdbus_cast<QList<QByteArray>>(value)) {
        // The copy below reads exactly 16 bytes, so an entry of another length is left out.
        if (bytes.size() != 16)
            continue;
        in6_addr raw{};
        std::memcpy(&raw, bytes.constData(), 16);
        servers.push_back(net::IpAddress::V6(raw).text());
    }
    return servers;
}

FamilyDns FamilyOf(const QVariantMap& group, bool v6) {
    FamilyDns family;
    // When both forms are present dns-data is taken, since only the text can carry server names.
    if (group.contains(QStringLiteral("dns-data"))) {
        for (const QString& server : qdbus_cast<QStringList>(group.value("dns-data")))
            family.servers.push_back(server.toStdString());
    } else {
        // A missing key gives an invalid QVariant, which casts to an empty list.
        family.servers = v6 ? V6Servers(group.value("dns")) : V4Servers(group.value("dns"));
    }
    family.ignoreAutoDns = group.value("ignore-auto-dns").toBool();
    family.dnsPriority = group.value("dns-priority", 0).toInt();
    return family;
}

// Writes the servers in one form only, chosen by `withNames`. Without names, whatever follows '#'
// is cut off, because the binary form has room for the address alone.
void SetFamily(QVariantMap& group, const FamilyDns& family, bool v6, bool withNames) {
    if (withNames) {
        QStringList servers;
        for (const std::string& server : family.servers)
            servers << QString::fromStdString(server);
        group["dns-data"] = servers;
        // Left in place, the binary list would still name the old servers beside the new dns-data.
        group.remove("dns");
    } else if (v6) {
        QList<QByteArray> servers;
        for (const std::string& server : family.servers) {
            in6_addr raw{};
            ::inet_pton(AF_INET6, AddressOf(server).c_str(), &raw);
            // The length is given outright because the address may contain zero bytes, at which a
            // plain C string would end.
            servers << QByteArray(reinterpret_cast<const char*>(&raw), 16);
        }
        group["dns"] = QVariant::fromValue(servers);
    } else {
        QList<uint> servers;
        for (const std::string& server : family.servers) {
            in_addr raw{};
            ::inet_pton(AF_INET, AddressOf(server).c_str(), &raw);
            servers << raw.s_addr;
        }
        group["dns"] = QVariant::fromValue(servers);
    }
    group["ignore-auto-dns"] = family.ignoreAutoDns;
    // Without a value the group's own dns-priority stays untouched.
    if (family.dnsPriority)
        group["dns-priority"] = *family.dnsPriority;
}

// Declared ahead because the two overloads call each other: a variant may wrap an argument, and an
// argument contains variants.
QString Canonical(const QVariant& value);

// A D-Bus value as text in which equal values read the same. The argument
// is a copy (read through its const face, which detaches): reading it
// leaves the settings' own value where it was.
QString Canonical(const QDBusArgument& argument) {
    QString text;
    switch (argument.currentType()) {
        case QDBusArgument::BasicType:
            return Canonical(argument.asVariant());
        case QDBusArgument::VariantType: {
            QDBusVariant inner;
            argument >> inner;
            // The "v(" marker keeps a wrapped value from reading like the same value unwrapped.
            return QStringLiteral("v(") + Canonical(inner.variant()) + QLatin1Char(')');
        }
        case QDBusArgument::ArrayType:
            argument.beginArray();
            text = QStringLiteral("[");
            // asVariant() takes one element and moves on, which is what brings atEnd() about.
            while (!argument.atEnd())
                text += Canonical(argument.asVariant()) + QLatin1Char(',');
            argument.endArray();
            return text + QLatin1Char(']');
        case QDBusArgument::StructureType:
            argument.beginStructure();
            text = QStringLiteral("(");
            while (!argument.atEnd())
                text += Canonical(argument.asVariant()) + QLatin1Char(',');
            argument.endStructure();
            return text + QLatin1Char(')');
        case QDBusArgument::MapType:
            argument.beginMap();
            text = QStringLiteral("{");
            while (!argument.atEnd()) {
                // The key must be read before the value, both between beginMapEntry and
                // endMapEntry. An entry comes out as "key:value,".
                argument.beginMapEntry();
                text += Canonical(argument.asVariant()) + QLatin1Char(':');
                text += Canonical(argument.asVariant()) + QLatin1Char(',');
                argument.endMapEntry();
            }
            argument.endMap();
            return text + QLatin1Char('}');
        default:
            return QStringLiteral("?");
    }
}

QString Canonical(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return Canonical(value.value<QDBusArgument>());
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return QStringLiteral("v(") + Canonical(value.value<QDBusVariant>().variant()) +
               QLatin1Char(')');
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return QStringLiteral("o:") + value.value<QDBusObjectPath>().path();
    // Hex keeps bytes distinct that are not valid text: 00 ff becomes "ay:00ff".
    if (value.metaType() == QMetaType::fromType<QByteArray>())
        return QStringLiteral("ay:") + QString::fromLatin1(value.toByteArray().toHex());
    // The separator keeps the list "a", "b" from reading like the single string "ab".
    if (value.metaType() == QMetaType::fromType<QStringList>())
        return QStringLiteral("as:") + value.toStringList().join(QLatin1Char('\x1f'));
    // The type name in front tells the number 1 ("int:1") from the text "1" ("QString:1").
    return QString::fromLatin1(value.metaType().name()) + QLatin1Char(':') + value.toString();
}

}  // namespace

// value() gives an empty map for a missing group, so a profile without ipv6 reads as no servers,
// automatic DNS not ignored and priority 0.
ConnectionDns DnsOf(const Settings& settings) {
    ConnectionDns dns;
    dns.uuid = settings.value("connection").value("uuid").toString().toStdString();
    dns.dnsOverTls = settings.value("connection").value("dns-over-tls", -1).toInt();
    dns.v4 = FamilyOf(settings.value("ipv4"), false);
    dns.v6 = FamilyOf(settings.value("ipv6"), true);
    return dns;
}

bool TakesServerNames(const Settings& settings) {
    // One family with the key is enough; WithDns then writes both families in that form.
    return settings.value("ipv4").contains(QStringLiteral("dns-data")) ||
           settings.value("ipv6").contains(QStringLiteral("dns-data"));
}

Settings WithDns(Settings settings, const ConnectionDns& dns) {
    // Decided once, before SetFamily adds or removes keys, so that both families get the same
    // form.
    const bool withNames = TakesServerNames(settings);
    SetFamily(settings["ipv4"], dns.v4, false, withNames);
    SetFamily(settings["ipv6"], dns.v6, true, withNames);
    // -1 is what DnsOf reports for a missing key, so writing back settings that were read does not
    // add one.
    if (dns.dnsOverTls == -1)
        settings["connection"].remove("dns-over-tls");
    else
        settings["connection"]["dns-over-tls"] = dns.dnsOverTls;
    return settings;
}

Settings Sendable(Settings settings) {
    // Each deprecated key with the key that replaces it.
    static const struct {
        const char* group;
        const char* old;
        const char* successor;
    } kDeprecated[] = {
        {"ipv4", "addresses", "address-data"},
        {"ipv6", "addresses", "address-data"},
        {"ipv4", "routes", "route-data"},
        {"ipv6", "routes", "route-data"},
        {"ipv4", "dns", "dns-data"},
        {"ipv6", "dns", "dns-data"},
        {"802-3-ethernet", "cloned-mac-address", "assigned-mac-address"},
        {"802-11-wireless", "cloned-mac-address", "assigned-mac-address"},
    };
    for (const auto& key : kDeprecated) {
        // operator[] below would insert an empty group into a profile that has none.
        if (!settings.contains(key.group))
            continue;
        QVariantMap& group = settings[key.group];
        // The old key goes only where its successor is present; otherwise it is the sole copy of
        // the setting and must stay.
        if (group.contains(key.successor))
            group.remove(key.old);
    }
    // Only very old daemons read it; the security group speaks for itself.
    if (settings.contains("802-11-wireless"))
        settings["802-11-wireless"].remove("security");
    return settings;
}

std::string ChangedBeyondDns(const Settings& before, const Settings& after) {
    // Names from both sides are joined, here and for the keys below, so a group or key that was
    // added or dropped is noticed too.
    QStringList groups = before.keys() + after.keys();
    groups.removeDuplicates();
    for (const QString& group : groups) {
        const QVariantMap was = before.value(group);
        const QVariantMap now = after.value(group);
        QStringList keys = was.keys() + now.keys();
        keys.removeDuplicates();
        for (const QString& key : keys) {
            if (IsDnsKey(group, key))
                continue;
            // Presence is compared on its own, so that a missing key is not taken for one whose
            // value happens to read the same.
            if (was.contains(key) != now.contains(key) ||
                Canonical(was.value(key)) != Canonical(now.value(key)))
                return (group + QLatin1Char('.') + key).toStdString();
        }
    }
    return {};
}

}  // namespace systemdns
