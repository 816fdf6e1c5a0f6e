#pragma once

// NetworkManager's connections over its D-Bus API: which are active, their
// DNS settings, and a change of them that is saved to the profile and
// applied on the device at once, without reconnecting. A change touches the
// DNS keys only, and either happens whole or not at all. Every call waits a
// few seconds at most: a hung daemon is an error, never a hang.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConnectionDns.h"

class QString;

namespace systemdns {

// Why NetworkManager could not be asked or changed, in the program's German
// words; nothing was changed.
class NetworkManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A change failed halfway and putting the profile back failed too: the
// profile may be changed, so the undo file must stay.
class PartlyChanged : public NetworkManagerError {
public:
    using NetworkManagerError::NetworkManagerError;
};

struct ActiveConnection {
    std::string id;  // the profile's name
    std::string uuid;
    std::string settingsPath;  // D-Bus object paths
    std::string devicePath;
    std::string interfaceName;
    bool primary = false;  // the one NetworkManager routes by default
    bool active = true;    // a saved profile without a device has no devicePath
};

// What a connection has now, with what a later change must find unchanged.
struct ReadDns {
    ConnectionDns dns;
    std::uint64_t appliedVersion = 0;  // the device's applied settings' version id
    // The profile takes server names with its addresses (ipv4/ipv6.dns-data).
    bool takesServerNames = false;
};

class NetworkManager {
public:
    // On the system bus, or on the bus at `busAddress` (a D-Bus address).
    explicit NetworkManager(const std::string& busAddress = {});
    ~NetworkManager();

    // Whether NetworkManager answers on the bus.
    bool available() const;
    // The active connections with a device, the primary one first.
    std::vector<ActiveConnection> activeConnections() const;
    // The active connection named by its profile's name or UUID; raises
    // NetworkManagerError when none is, or when two active profiles share
    // the name (naming their UUIDs).
    ActiveConnection find(const std::string& nameOrUuid) const;
    // The primary connection, or the only active one; raises when there is none.
    ActiveConnection primary() const;
    // The profile with `uuid`, active or not; nothing when there is none.
    std::optional<ActiveConnection> profile(const std::string& uuid) const;
    // How NetworkManager hands DNS to the system: "systemd-resolved",
    // "dnsmasq", "default", "none", …
    std::string dnsMode() const;

    ReadDns read(const ActiveConnection& connection) const;
    // Sets `wanted` on the connection: saved to its profile, where it is
    // kept (on disk or in memory), and reapplied on its device when it is
    // active. Refused, with nothing changed, when the settings are no longer
    // those `before` read, when NetworkManager refuses (polkit), or when the
    // saved profile differs afterwards in anything but DNS. Raises
    // PartlyChanged when a failed change could not be taken back.
    void write(const ActiveConnection& connection, const ReadDns& before,
               const ConnectionDns& wanted);

private:
    // The active connection at D-Bus path `active`; nothing for one without
    // a device of the user's.
    std::optional<ActiveConnection> activeConnection(const QString& active) const;

    struct Bus;
    std::unique_ptr<Bus> bus_;
};

}  // namespace systemdns
