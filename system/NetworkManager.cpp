#include "NetworkManager.h"

#include <arpa/inet.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMap>
#include <QVariant>
#include <algorithm>
#include <cstring>

#include "base/IpAddress.h"

namespace systemdns {
namespace {

using Settings = QMap<QString, QVariantMap>;

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kConnectionInterface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
// NM_DEVICE_TYPE_LOOPBACK.
constexpr unsigned kLoopbackDevice = 32;
// Update2's flag: write the profile to disk.
constexpr unsigned kToDisk = 0x1;
// Settings groups that may hold secrets, which GetSettings leaves out and
// an update must carry, or the profile would lose them.
constexpr const char* kSecretGroups[] = {"802-11-wireless-security",
                                         "802-1x",
                                         "vpn",
                                         "pppoe",
                                         "gsm",
                                         "cdma",
                                         "wireguard",
                                         "adsl",
                                         "macsec"};

void RegisterTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<Settings>();
        qDBusRegisterMetaType<QList<uint>>();
        qDBusRegisterMetaType<QList<QByteArray>>();
        return true;
    }();
    (void)registered;
}

// NetworkManager's error in the program's words.
std::string Why(const QDBusError& error) {
    const QString name = error.name();
    if (name.endsWith(QStringLiteral(".PermissionDenied")) ||
        error.message().contains(QStringLiteral("Insufficient privileges")) ||
        name == QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"))
        return "NetworkManager hat die \xC4nderung nicht erlaubt (keine Berechtigung)";
    if (name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QStringLiteral("org.freedesktop.DBus.Error.NoReply"))
        return "NetworkManager antwortet nicht";
    if (name.endsWith(QStringLiteral(".VersionIdMismatch")))
        return "Die Verbindung wurde inzwischen ge\xE4ndert; bitte erneut lesen";
    return "NetworkManager: " + error.message().toStdString();
}

QString Text(const std::string& s) {
    return QString::fromStdString(s);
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
        if (bytes.size() != 16)
            continue;
        in6_addr raw{};
        std::memcpy(&raw, bytes.constData(), 16);
        servers.push_back(net::IpAddress::V6(raw).text());
    }
    return servers;
}

ConnectionDns DnsOf(const Settings& settings) {
    ConnectionDns dns;
    dns.uuid = settings.value("connection").value("uuid").toString().toStdString();
    dns.dnsOverTls = settings.value("connection").value("dns-over-tls", -1).toInt();
    const QVariantMap v4 = settings.value("ipv4");
    const QVariantMap v6 = settings.value("ipv6");
    dns.v4.servers = V4Servers(v4.value("dns"));
    dns.v4.ignoreAutoDns = v4.value("ignore-auto-dns").toBool();
    dns.v6.servers = V6Servers(v6.value("dns"));
    dns.v6.ignoreAutoDns = v6.value("ignore-auto-dns").toBool();
    return dns;
}

// `settings` with the DNS of `dns`; every other setting as it was.
Settings WithDns(Settings settings, const ConnectionDns& dns) {
    QList<uint> v4;
    for (const std::string& server : dns.v4.servers) {
        in_addr raw{};
        ::inet_pton(AF_INET, server.c_str(), &raw);
        v4 << raw.s_addr;
    }
    QList<QByteArray> v6;
    for (const std::string& server : dns.v6.servers) {
        in6_addr raw{};
        ::inet_pton(AF_INET6, server.c_str(), &raw);
        v6 << QByteArray(reinterpret_cast<const char*>(&raw), 16);
    }
    settings["ipv4"]["dns"] = QVariant::fromValue(v4);
    settings["ipv4"]["ignore-auto-dns"] = dns.v4.ignoreAutoDns;
    settings["ipv6"]["dns"] = QVariant::fromValue(v6);
    settings["ipv6"]["ignore-auto-dns"] = dns.v6.ignoreAutoDns;
    if (dns.dnsOverTls == -1)
        settings["connection"].remove("dns-over-tls");
    else
        settings["connection"]["dns-over-tls"] = dns.dnsOverTls;
    return settings;
}

}  // namespace

struct NetworkManager::Bus {
    explicit Bus(const std::string& address)
        : connection(address.empty() ? QDBusConnection::systemBus()
                                     : QDBusConnection::connectToBus(
                                           QString::fromStdString(address),
                                           QStringLiteral("lumidra-networkmanager"))) {}

    QDBusConnection connection;

    std::unique_ptr<QDBusInterface> at(const QString& path, const char* interface) const {
        return std::make_unique<QDBusInterface>(kService, path, interface, connection);
    }
    QVariant property(const QString& path, const char* interface, const char* name) const {
        QDBusInterface properties(kService, path, "org.freedesktop.DBus.Properties", connection);
        const QDBusReply<QDBusVariant> reply =
            properties.call("Get", QString::fromLatin1(interface), QString::fromLatin1(name));
        if (!reply.isValid())
            throw NetworkManagerError(Why(reply.error()));
        return reply.value().variant();
    }
    Settings settingsOf(const std::string& path) const {
        const auto connection = at(Text(path), kConnectionInterface);
        const QDBusReply<Settings> reply = connection->call("GetSettings");
        if (!reply.isValid())
            throw NetworkManagerError(Why(reply.error()));
        Settings settings = reply.value();
        for (const char* group : kSecretGroups) {
            if (!settings.contains(group))
                continue;
            const QDBusReply<Settings> secrets =
                connection->call("GetSecrets", QString::fromLatin1(group));
            if (!secrets.isValid())
                continue;
            for (auto g = secrets.value().cbegin(); g != secrets.value().cend(); ++g) {
                for (auto v = g.value().cbegin(); v != g.value().cend(); ++v)
                    settings[g.key()][v.key()] = v.value();
            }
        }
        return settings;
    }
    void update(const std::string& path, const Settings& settings) const {
        const auto connection = at(Text(path), kConnectionInterface);
        const QDBusMessage reply =
            connection->call("Update2", QVariant::fromValue(settings), kToDisk, QVariantMap());
        if (reply.type() == QDBusMessage::ErrorMessage)
            throw NetworkManagerError(Why(QDBusError(reply)));
    }
    std::pair<Settings, std::uint64_t> applied(const std::string& devicePath) const {
        const auto device = at(Text(devicePath), kDeviceInterface);
        const QDBusMessage reply = device->call("GetAppliedConnection", 0u);
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().size() != 2)
            throw NetworkManagerError(Why(QDBusError(reply)));
        return {qdbus_cast<Settings>(reply.arguments()[0]), reply.arguments()[1].toULongLong()};
    }
    void reapply(const std::string& devicePath, const Settings& settings,
                 std::uint64_t version) const {
        const auto device = at(Text(devicePath), kDeviceInterface);
        const QDBusMessage reply = device->call("Reapply", QVariant::fromValue(settings),
                                                QVariant::fromValue<qulonglong>(version), 0u);
        if (reply.type() == QDBusMessage::ErrorMessage)
            throw NetworkManagerError(Why(QDBusError(reply)));
    }
};

NetworkManager::NetworkManager(const std::string& busAddress)
    : bus_(std::make_unique<Bus>(busAddress)) {
    RegisterTypes();
}

NetworkManager::~NetworkManager() = default;

bool NetworkManager::available() const {
    const auto* bus = bus_->connection.interface();
    return bus_->connection.isConnected() && bus && bus->isServiceRegistered(kService).value();
}

std::vector<ActiveConnection> NetworkManager::activeConnections() const {
    if (!available())
        throw NetworkManagerError("NetworkManager l\xE4uft nicht");
    const QString primary =
        bus_->property(kManagerPath, kService, "PrimaryConnection").value<QDBusObjectPath>().path();
    std::vector<ActiveConnection> connections;
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(
        bus_->property(kManagerPath, kService, "ActiveConnections"));
    for (const QDBusObjectPath& active : paths) {
        const auto devices = qdbus_cast<QList<QDBusObjectPath>>(
            bus_->property(active.path(), kActiveInterface, "Devices"));
        // The loopback device's connection (NetworkManager 1.42 shows one)
        // carries no DNS of the user's.
        if (devices.isEmpty() ||
            bus_->property(devices.front().path(), kDeviceInterface, "DeviceType").toUInt() ==
                kLoopbackDevice)
            continue;
        ActiveConnection connection;
        connection.id =
            bus_->property(active.path(), kActiveInterface, "Id").toString().toStdString();
        connection.uuid =
            bus_->property(active.path(), kActiveInterface, "Uuid").toString().toStdString();
        connection.settingsPath = bus_->property(active.path(), kActiveInterface, "Connection")
                                      .value<QDBusObjectPath>()
                                      .path()
                                      .toStdString();
        connection.devicePath = devices.front().path().toStdString();
        connection.interfaceName =
            bus_->property(devices.front().path(), kDeviceInterface, "Interface")
                .toString()
                .toStdString();
        connection.primary = active.path() == primary;
        connections.push_back(connection);
    }
    std::stable_partition(connections.begin(), connections.end(),
                          [](const ActiveConnection& c) { return c.primary; });
    return connections;
}

ActiveConnection NetworkManager::find(const std::string& nameOrUuid) const {
    for (const ActiveConnection& connection : activeConnections()) {
        if (connection.uuid == nameOrUuid || connection.id == nameOrUuid)
            return connection;
    }
    throw NetworkManagerError("Keine aktive Verbindung namens " + nameOrUuid);
}

ActiveConnection NetworkManager::primary() const {
    const auto connections = activeConnections();
    if (connections.empty())
        throw NetworkManagerError("Keine aktive Verbindung");
    if (!connections.front().primary && connections.size() > 1)
        throw NetworkManagerError(
            "Mehrere aktive Verbindungen und keine haupts\xE4"
            "chliche; bitte eine w\xE4hlen");
    return connections.front();
}

ReadDns NetworkManager::read(const ActiveConnection& connection) const {
    ReadDns read;
    read.dns = DnsOf(bus_->settingsOf(connection.settingsPath));
    read.appliedVersion = bus_->applied(connection.devicePath).second;
    return read;
}

void NetworkManager::write(const ActiveConnection& connection, const ReadDns& before,
                           const ConnectionDns& wanted) {
    // Everything is read before anything changes, and checked against what
    // the caller read: someone else's change in between refuses this one.
    const Settings saved = bus_->settingsOf(connection.settingsPath);
    const auto [applied, version] = bus_->applied(connection.devicePath);
    if (version != before.appliedVersion || DnsOf(saved) != before.dns)
        throw NetworkManagerError(
            "Die Verbindung wurde inzwischen ge\xE4ndert; bitte erneut lesen");
    bus_->update(connection.settingsPath, WithDns(saved, wanted));
    try {
        bus_->reapply(connection.devicePath, WithDns(applied, wanted), version);
    } catch (const NetworkManagerError&) {
        // The profile goes back to what it was, so that nothing changed.
        bus_->update(connection.settingsPath, saved);
        throw;
    }
}

}  // namespace systemdns
