#include "NetworkManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

#include "DbusSettings.h"

namespace systemdns {
namespace {

// Also the interface name of the manager object, so it is passed as the interface when
// PrimaryConnection and ActiveConnections are read.
constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kDnsManagerPath = "/org/freedesktop/NetworkManager/DnsManager";
constexpr const char* kSettingsInterface = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kDnsManagerInterface = "org.freedesktop.NetworkManager.DnsManager";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kConnectionInterface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kDeviceInterface = "org.freedesktop.NetworkManager.Device";
// NM_DEVICE_TYPE_LOOPBACK.
constexpr unsigned kLoopbackDevice = 32;
// Update2's flags: write the profile to disk, or keep it in memory.
constexpr unsigned kToDisk = 0x1;
constexpr unsigned kInMemory = 0x2;
// The profile's flag for a profile that lives in memory only.
constexpr unsigned kUnsavedFlag = 0x1;
constexpr int kReadTimeoutMs = CallTimeouts{}.readMs;
// QtDBus can marshal these container types only once they are registered; without this, sending a
// Settings map would fail. The static initialiser runs once per process, however many
// NetworkManager objects are made.
void RegisterTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<Settings>();
        qDBusRegisterMetaType<QList<uint>>();
        qDBusRegisterMetaType<QList<QByteArray>>();
        qDBusRegisterMetaType<QList<QVariantMap>>();
        return true;
    }();
    (void)registered;
}

// The request may have reached the daemon although no answer came. change relies on this test to
// tell "unknown outcome" from "refused".
bool TimedOut(const QDBusError& error) {
    return error.name() == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
           error.name() == QStringLiteral("org.freedesktop.DBus.Error.Timeout");
}

// NetworkManager's error in the program's words.
std::string Why(const QDBusError& error, int timeoutMs = kReadTimeoutMs) {
    const QString name = error.name();
    if (name.endsWith(QStringLiteral(".PermissionDenied")) ||
        error.message().contains(QStringLiteral("Insufficient privileges")) ||
        name == QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"))
        return "NetworkManager hat die \xC4nderung nicht erlaubt (keine Berechtigung)";
    // Whole seconds by integer division: 1000 ms reads as "1 s", and anything below that as "0 s".
    if (TimedOut(error))
        return "NetworkManager antwortet nicht (keine Antwort nach " +
               std::to_string(timeoutMs / 1000) + " s)";
    if (name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QStringLiteral("org.freedesktop.DBus.Error.Disconnected"))
        return "NetworkManager l\xE4uft nicht";
    if (name.endsWith(QStringLiteral(".VersionIdMismatch")))
        return "Die Verbindung wurde inzwischen ge\xE4ndert; bitte erneut lesen";
    // The program's words are Windows-1252 bytes; NetworkManager's are
    // UTF-8 with typographic quotes.
    QString message = error.message();
    // Typographic quotes have no place in Latin-1, so toLatin1 would lose them; they become plain
    // quotes first.
    message.replace(QChar(0x201C), QLatin1Char('"')).replace(QChar(0x201D), QLatin1Char('"'));
    message.replace(QChar(0x2018), QLatin1Char('\'')).replace(QChar(0x2019), QLatin1Char('\''));
    return "NetworkManager: " + message.toLatin1().toStdString();
}

// An object that went away between listing it and reading it (an active
// connection that was just taken down).
class Vanished : public NetworkManagerError {
public:
    using NetworkManagerError::NetworkManagerError;
};

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// Plain method calls, each with its own timeout; no introspection, which
// would cost a call of its own and wait without one.
struct NetworkManager::Bus {
    Bus(const std::string& address, CallTimeouts timeouts)
        : connection(address.empty()
                         ? QDBusConnection::systemBus()
                         : QDBusConnection::connectToBus(QString::fromStdString(address),
                                                         QStringLiteral("lumidra-networkmanager"))),
          timeouts(timeouts) {}

    QDBusConnection connection;
    CallTimeouts timeouts;

    // Returns the reply as it came, errors included, for callers that tell error names apart
    // themselves; checked is the variant that throws.
    QDBusMessage call(const QString& path, const char* interface, const char* method,
                      const QVariantList& arguments = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(
            kService, path, QString::fromLatin1(interface), QString::fromLatin1(method));
        message.setArguments(arguments);
        return connection.call(message, QDBus::Block, timeouts.readMs);
    }
    QDBusMessage checked(const QString& path, const char* interface, const char* method,
                         const QVariantList& arguments = {}) const {
        return answered(call(path, interface, method, arguments), timeouts.readMs);
    }
    // A call that changes the profile or the device. polkit may ask the
    // user first, so it may wait for as long as a person types; a timeout
    // raises StateUnknown, for NetworkManager carries the change out when
    // its answer comes.
    void change(const QString& path, const char* interface, const char* method,
                const QVariantList& arguments) const {
        QDBusMessage message = QDBusMessage::createMethodCall(
            kService, path, QString::fromLatin1(interface), QString::fromLatin1(method));
        message.setArguments(arguments);
        // Lets polkit show its password dialog; without this flag a change that needs
        // authentication is refused at once.
        message.setInteractiveAuthorizationAllowed(true);
        const QDBusMessage reply = connection.call(message, QDBus::Block, timeouts.changeMs);
        // Timeouts must be picked out before answered sees the reply, since answered would report
        // them as a plain failure and write would then put the profile back while the change may
        // still be on its way.
        if (reply.type() != QDBusMessage::ReplyMessage && TimedOut(QDBusError(reply)))
            throw StateUnknown(Why(QDBusError(reply), timeouts.changeMs));
        answered(reply, timeouts.changeMs);
    }
    // Passes a good reply through and throws for anything else: Vanished when the object itself is
    // gone, so that activeConnections can skip it, and NetworkManagerError for the rest.
    QDBusMessage answered(QDBusMessage reply, int timeoutMs) const {
        if (reply.type() == QDBusMessage::ReplyMessage)
            return reply;
        const QDBusError error(reply);
        // GDBus answers for an object that is gone with UnknownMethod.
        if (error.name() == QStringLiteral("org.freedesktop.DBus.Error.UnknownObject") ||
            (error.name() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod") &&
             error.message().startsWith(QStringLiteral("Object does not exist"))))
            throw Vanished(Why(error, timeoutMs));
        throw NetworkManagerError(Why(error, timeoutMs));
    }
    QVariant property(const QString& path, const char* interface, const char* name) const {
        const QDBusMessage reply =
            checked(path, "org.freedesktop.DBus.Properties", "Get",
                    {QString::fromLatin1(interface), QString::fromLatin1(name)});
        if (reply.arguments().isEmpty())
            throw NetworkManagerError("NetworkManager: leere Antwort");
        // Properties.Get wraps its value in a D-Bus variant; this takes the value out of it.
        return qdbus_cast<QDBusVariant>(reply.arguments().front()).variant();
    }
    // The profile as GetSettings gives it, without secrets: merging
    // GetSecrets' answer in would replace whole values (a WireGuard peer by
    // its keys alone), and an update without secrets keeps the daemon's.
    Settings settingsOf(const std::string& path) const {
        const QDBusMessage reply = checked(Text(path), kConnectionInterface, "GetSettings");
        // value(0) gives an invalid variant when the reply has no arguments, so the result is then
        // an empty map instead of an access past the end.
        return qdbus_cast<Settings>(reply.arguments().value(0));
    }
    // Tells update where the profile lives now, so that a change does not move it: flags 0x1 gives
    // 0x2 (memory), flags 0x0 gives 0x1 (disk).
    unsigned storageOf(const std::string& path) const {
        const unsigned flags = property(Text(path), kConnectionInterface, "Flags").toUInt();
        return (flags & kUnsavedFlag) ? kInMemory : kToDisk;
    }
    // Update2 replaces the whole profile, so settings must be complete and not just the DNS part.
    void update(const std::string& path, const Settings& settings, unsigned storage) const {
        change(Text(path), kConnectionInterface, "Update2",
               {QVariant::fromValue(settings), storage, QVariantMap()});
    }
    // The settings the device runs with, which can differ from the saved profile, and their
    // version number. reapply must be given that same number.
    std::pair<Settings, std::uint64_t> applied(const std::string& devicePath) const {
        const QDBusMessage reply =
            checked(Text(devicePath), kDeviceInterface, "GetAppliedConnection", {0u});
        if (reply.arguments().size() != 2)
            throw NetworkManagerError("NetworkManager: unerwartete Antwort");
        return {qdbus_cast<Settings>(reply.arguments()[0]), reply.arguments()[1].toULongLong()};
    }
    // NetworkManager refuses with VersionIdMismatch if the device's settings have moved on from
    // version, so a change made in between is not overwritten; Why words that as a request to read
    // again.
    void reapply(const std::string& devicePath, const Settings& settings,
                 std::uint64_t version) const {
        // std::uint64_t may be unsigned long, which QtDBus does not marshal; qulonglong goes out
        // as the 64-bit type the method expects.
        change(Text(devicePath), kDeviceInterface, "Reapply",
               {QVariant::fromValue(settings), QVariant::fromValue<qulonglong>(version), 0u});
    }
};

NetworkManager::NetworkManager(const std::string& busAddress, CallTimeouts timeouts)
    : bus_(std::make_unique<Bus>(busAddress, timeouts)) {
    RegisterTypes();
}

NetworkManager::~NetworkManager() = default;

// Asks the bus itself who owns the name rather than calling NetworkManager, so a stopped service
// is answered quickly with false and is not started by the question.
bool NetworkManager::available() const {
    if (!bus_->connection.isConnected())
        return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask.setArguments({QString::fromLatin1(kService)});
    const QDBusMessage reply = bus_->connection.call(ask, QDBus::Block, bus_->timeouts.readMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().front().toBool();
}

// Gathers one active connection, a call per property, so it may go away halfway; property then
// throws Vanished, which activeConnections handles. Nothing is returned for a connection without a
// device or on loopback. Of several devices only the first is used.
std::optional<ActiveConnection> NetworkManager::activeConnection(const QString& active) const {
    const auto devices =
        qdbus_cast<QList<QDBusObjectPath>>(bus_->property(active, kActiveInterface, "Devices"));
    // The loopback device's connection (NetworkManager 1.42 shows one)
    // carries no DNS of the user's.
    if (devices.isEmpty() ||
        bus_->property(devices.front().path(), kDeviceInterface, "DeviceType").toUInt() ==
            kLoopbackDevice)
        return std::nullopt;
    ActiveConnection connection;
    connection.id = bus_->property(active, kActiveInterface, "Id").toString().toStdString();
    connection.uuid = bus_->property(active, kActiveInterface, "Uuid").toString().toStdString();
    connection.settingsPath = bus_->property(active, kActiveInterface, "Connection")
                                  .value<QDBusObjectPath>()
                                  .path()
                                  .toStdString();
    connection.devicePath = devices.front().path().toStdString();
    connection.interfaceName = bus_->property(devices.front().path(), kDeviceInterface, "Interface")
                                   .toString()
                                   .toStdString();
    return connection;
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
        // The try is inside the loop so that one connection going away costs only its own entry;
        // other errors end the whole listing.
        try {
            if (auto connection = activeConnection(active.path())) {
                connection->primary = active.path() == primary;
                connections.push_back(*connection);
            }
        } catch (const Vanished&) {
            // Taken down while it was read: no longer active.
        }
    }
    // Puts the primary connection in front, where primary() looks for it, and keeps the order of
    // the others.
    std::stable_partition(connections.begin(), connections.end(),
                          [](const ActiveConnection& c) { return c.primary; });
    return connections;
}

// UUIDs are compared across the whole list before names are, so a connection whose name happens to
// equal another's UUID cannot take its place.
ActiveConnection NetworkManager::find(const std::string& nameOrUuid) const {
    const auto connections = activeConnections();
    for (const ActiveConnection& connection : connections) {
        if (connection.uuid == nameOrUuid)
            return connection;
    }
    std::vector<ActiveConnection> named;
    for (const ActiveConnection& connection : connections) {
        if (connection.id == nameOrUuid)
            named.push_back(connection);
    }
    if (named.empty())
        throw NetworkManagerError("Keine aktive Verbindung namens " + nameOrUuid);
    // Names need not be unique. Rather than pick one, this lists the UUIDs for the user to choose
    // from.
    if (named.size() > 1) {
        std::string uuids;
        for (const ActiveConnection& connection : named)
            uuids += (uuids.empty() ? "" : ", ") + connection.uuid;
        // The literal is split after \xDF because the e that follows would be read as another
        // hexadecimal digit.
        throw NetworkManagerError(
            "Mehrere aktive Verbindungen hei\xDF"
            "en " +
            nameOrUuid + " (UUID " + uuids + "); bitte die UUID angeben");
    }
    return named.front();
}

ActiveConnection NetworkManager::primary() const {
    const auto connections = activeConnections();
    if (connections.empty())
        throw NetworkManagerError("Keine aktive Verbindung");
    // A single connection is taken even if NetworkManager does not call it primary; with several,
    // that would be a guess. Checking the front is enough because activeConnections sorts the
    // primary one there.
    if (!connections.front().primary && connections.size() > 1)
        throw NetworkManagerError(
            "Mehrere aktive Verbindungen und keine haupts\xE4"
            "chliche; bitte eine w\xE4hlen");
    return connections.front();
}

// Active connections are searched first because only those entries carry a device path, which read
// and write need to reach the running device. A profile that is merely saved comes back with
// active false and no device.
std::optional<ActiveConnection> NetworkManager::profile(const std::string& uuid) const {
    for (const ActiveConnection& connection : activeConnections()) {
        if (connection.uuid == uuid)
            return connection;
    }
    const QDBusMessage reply =
        bus_->call(kSettingsPath, kSettingsInterface, "GetConnectionByUuid", {Text(uuid)});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // InvalidConnection means no profile has this UUID, for instance because it was deleted;
        // that is an answer and not a failure. Other errors are thrown.
        if (QDBusError(reply).name().endsWith(QStringLiteral(".InvalidConnection")))
            return std::nullopt;
        throw NetworkManagerError(Why(QDBusError(reply)));
    }
    ActiveConnection saved;
    saved.settingsPath =
        qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path().toStdString();
    saved.uuid = uuid;
    // Makes read and write leave the device alone; devicePath stays unset for this entry.
    saved.active = false;
    saved.id = bus_->settingsOf(saved.settingsPath)
                   .value("connection")
                   .value("id")
                   .toString()
                   .toStdString();
    return saved;
}

std::string NetworkManager::wifiSsid(const ActiveConnection& connection) const {
    const Settings settings = bus_->settingsOf(connection.settingsPath);
    if (settings.value("connection").value("type").toString() != QStringLiteral("802-11-wireless"))
        return {};
    return settings.value("802-11-wireless").value("ssid").toByteArray().toStdString();
}

// Answers false whenever the mode cannot be learned, be it for a missing bus, a stopped daemon or
// an error. The calls get one second each, so a hanging daemon does not hold the caller up for
// long.
bool TakesDnsOverTls(const std::string& busAddress) {
    try {
        const NetworkManager manager(busAddress, CallTimeouts{1000, 1000});
        return manager.available() && manager.dnsMode() == "systemd-resolved";
    } catch (const std::exception&) {
        return false;
    }
}

std::string NetworkManager::dnsMode() const {
    try {
        return bus_->property(kDnsManagerPath, kDnsManagerInterface, "Mode")
            .toString()
            .toStdString();
    } catch (const NetworkManagerError&) {
        return {};  // an older daemon: no mode to go by
    }
}

// Takes the snapshot that write later checks against: the profile's DNS part and, for an active
// connection, the version of the device's settings. The result belongs to this connection and
// should be handed to write unchanged.
ReadDns NetworkManager::read(const ActiveConnection& connection) const {
    ReadDns read;
    const Settings settings = bus_->settingsOf(connection.settingsPath);
    read.dns = DnsOf(settings);
    read.takesServerNames = TakesServerNames(settings);
    if (connection.active)
        read.appliedVersion = bus_->applied(connection.devicePath).second;
    return read;
}

void NetworkManager::write(const ActiveConnection& connection, const ReadDns& before,
                           const ConnectionDns& wanted) {
    // Everything is read before anything changes, and checked against what
    // the caller read: someone else's change in between refuses this one.
    const Settings saved = bus_->settingsOf(connection.settingsPath);
    Settings applied;
    std::uint64_t version = 0;
    if (connection.active)
        std::tie(applied, version) = bus_->applied(connection.devicePath);
    // The version reveals a change on the device, the DNS comparison one in the profile; an
    // inactive profile has version 0 here. Profile edits outside DNS do not refuse the write: they
    // are part of saved, which was just read, and so are kept.
    if (version != before.appliedVersion || DnsOf(saved) != before.dns)
        throw NetworkManagerError(
            "Die Verbindung wurde inzwischen ge\xE4ndert; bitte erneut lesen");
    // Read once, before the change, so that the update and a possible putting back use the same
    // storage.
    const unsigned storage = bus_->storageOf(connection.settingsPath);
    const Settings original = Sendable(saved);
    try {
        // Any other error leaves from here as it is: the update was refused, so there is nothing
        // to put back.
        bus_->update(connection.settingsPath, Sendable(WithDns(saved, wanted)), storage);
    } catch (const StateUnknown& unknown) {
        throw StateUnknown(unknown.what() + inPlace(connection));
    }
    try {
        // Reads the profile back and compares it with the earlier one. If NetworkManager altered
        // more than DNS in saving it, the exception goes to the handler below, which restores the
        // original, and the device is never touched.
        const std::string changed =
            ChangedBeyondDns(saved, bus_->settingsOf(connection.settingsPath));
        if (!changed.empty())
            throw NetworkManagerError(
                "NetworkManager h\xE4tte au\xDF"
                "er DNS auch " +
                changed + " ge\xE4ndert");
        // Built from the settings applied to the device and not from the saved profile; otherwise
        // other saved edits that were not active yet would take effect along with the DNS change.
        if (connection.active)
            bus_->reapply(connection.devicePath, Sendable(WithDns(applied, wanted)), version);
    } catch (const StateUnknown& unknown) {
        // The profile is saved; the device may take it yet. Putting it back
        // now could cross the late answer.
        throw StateUnknown(unknown.what() + inPlace(connection));
    } catch (const NetworkManagerError& error) {
        // The profile goes back to what it was, so that nothing changed.
        try {
            bus_->update(connection.settingsPath, original, storage);
        } catch (const NetworkManagerError& restore) {
            // Both texts are kept: why the change failed, and why the new settings may still stand
            // in the profile.
            throw PartlyChanged(std::string(error.what()) +
                                "; das Zur\xFC"
                                "cksetzen scheiterte ebenfalls (" +
                                restore.what() + ")");
        }
        // Passes on the first error once the profile is restored, so the caller learns the cause
        // and can take it that the old settings stand.
        throw;
    }
}

// Polls the DNS configuration every 100 ms until expected turns up among the servers or five
// seconds have passed, then returns the server with the best rank. That may be a different one
// from expected, which is what a caller wants to find out. Empty when expected never appeared or
// the configuration cannot be read.
std::string NetworkManager::firstNameserver(const std::string& expected) const {
    struct Configured {
        int priority;
        bool v6;
        std::vector<std::string> servers;
    };
    std::vector<Configured> configured;
    bool seen = false;
    // NetworkManager takes a reapplied configuration a moment later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // Each round starts afresh, or entries from before the change would remain and could win
        // the ranking.
        configured.clear();
        try {
            const auto entries = qdbus_cast<QList<QVariantMap>>(
                bus_->property(kDnsManagerPath, kDnsManagerInterface, "Configuration"));
            for (const QVariantMap& entry : entries) {
                Configured one{entry.value(QStringLiteral("priority")).toInt(), false, {}};
                for (const QString& server :
                     qdbus_cast<QStringList>(entry.value(QStringLiteral("nameservers")))) {
                    one.servers.push_back(server.toStdString());
                    // One address with a colon marks the whole entry as IPv6.
                    one.v6 |= server.contains(QLatin1Char(':'));
                    seen |= one.servers.back() == expected;
                }
                // Entries without servers are dropped, so the front() at the end always has an
                // element.
                if (!one.servers.empty())
                    configured.push_back(std::move(one));
            }
        } catch (const NetworkManagerError&) {
            return {};  // an older daemon: nothing to go by
        }
        if (seen || std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Past this point configured is not empty, since seen is set only by an entry that was kept in
    // the same round; min_element can be dereferenced.
    if (!seen)
        return {};
    // Lower priorities first; at the same one IPv4 before IPv6.
    const auto first = std::min_element(
        configured.begin(), configured.end(), [](const Configured& a, const Configured& b) {
            // For example, priority 50 with IPv6 beats 100 with IPv4, while at 100 each the IPv4
            // entry wins because false sorts before true.
            return std::tie(a.priority, a.v6) < std::tie(b.priority, b.v6);
        });
    return first->servers.front();
}

// Text to append to a timeout message: what the profile holds at this moment, which need not be
// what the device uses. A failed read becomes part of the text instead of an exception, so that
// write still gets to throw its StateUnknown.
std::string NetworkManager::inPlace(const ActiveConnection& connection) const {
    std::string text = "; ob die \xC4nderung gilt, ist offen. ";
    try {
        const ConnectionDns now = DnsOf(bus_->settingsOf(connection.settingsPath));
        return text + "Jetzt eingetragen: IPv4-DNS " + ServersText(now.v4) + ", IPv6-DNS " +
               ServersText(now.v6);
    } catch (const NetworkManagerError& error) {
        return text + "Was eingetragen ist, lie\xDF sich nicht lesen (" + error.what() + ")";
    }
}

}  // namespace systemdns
