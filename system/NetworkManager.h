#pragma once

// NetworkManager's connections over its D-Bus API: which are active, their
// DNS settings, and a change of them that is saved to the profile and
// applied on the device at once, without reconnecting. A change touches the
// DNS keys only, and either happens whole or not at all. A reading call
// waits a few seconds at most: a hung daemon is an error, never a hang. A
// changing call may wait minutes, for polkit may ask the user for a password
// first; one that still gets no answer leaves the state unknown.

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

// The answer to a changing call did not come in time. NetworkManager may
// still carry the change out: the message says what the profile held when
// it was read again, and an undo file must stay.
class StateUnknown : public PartlyChanged {
public:
    using PartlyChanged::PartlyChanged;
};

// How long a call may wait for NetworkManager's answer.
struct CallTimeouts {
    // Reading: a working daemon answers at once.
    int readMs = 4000;
    // Update2 and Reapply: long enough for a person to type a password
    // into polkit's prompt.
    int changeMs = 180000;
};

// Whether the system takes DNS over TLS servers: NetworkManager answers
// on the bus at `busAddress` (the system bus when empty) and hands DNS to
// systemd-resolved. Asked with a short timeout; false when it cannot tell.
bool TakesDnsOverTls(const std::string& busAddress = {});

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
    explicit NetworkManager(const std::string& busAddress = {}, CallTimeouts timeouts = {});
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
    // A Wi-Fi profile's SSID, as its bytes; empty for any other kind.
    std::string wifiSsid(const ActiveConnection& connection) const;

    ReadDns read(const ActiveConnection& connection) const;
    // The name server the system asks first, by NetworkManager's DNS
    // configuration of all its connections, once that names `expected`
    // (waiting for it a few seconds); "" when it never does.
    std::string firstNameserver(const std::string& expected) const;
    // Sets `wanted` on the connection: saved to its profile, where it is
    // kept (on disk or in memory), and reapplied on its device when it is
    // active. Refused, with nothing changed, when the settings are no longer
    // those `before` read, when NetworkManager refuses (polkit), or when the
    // saved profile differs afterwards in anything but DNS. Raises
    // PartlyChanged when a failed change could not be taken back, and
    // StateUnknown when a change got no answer in time. Secrets are never
    // read or sent: NetworkManager keeps its own when an update carries none.
    void write(const ActiveConnection& connection, const ReadDns& before,
               const ConnectionDns& wanted);

private:
    // The active connection at D-Bus path `active`; nothing for one without
    // a device of the user's.
    std::optional<ActiveConnection> activeConnection(const QString& active) const;
    // After a change without an answer: what the profile holds now, as the
    // end of the message.
    std::string inPlace(const ActiveConnection& connection) const;

    struct Bus;
    std::unique_ptr<Bus> bus_;
};

}  // namespace systemdns
