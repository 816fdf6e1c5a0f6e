#pragma once

// NetworkManager's connections over its D-Bus API: which are active, their
// DNS settings, and a change of them that is saved to the profile and
// applied on the device at once, without reconnecting. A change either
// happens whole or not at all.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConnectionDns.h"

namespace systemdns {

// Why NetworkManager could not be asked or changed, in the program's German
// words; nothing was changed.
class NetworkManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ActiveConnection {
    std::string id;  // the profile's name
    std::string uuid;
    std::string settingsPath;  // D-Bus object paths
    std::string devicePath;
    std::string interfaceName;
    bool primary = false;  // the one NetworkManager routes by default
};

// What a connection has now, with what a later change must find unchanged.
struct ReadDns {
    ConnectionDns dns;
    std::uint64_t appliedVersion = 0;  // the device's applied settings' version id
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
    // NetworkManagerError when none is.
    ActiveConnection find(const std::string& nameOrUuid) const;
    // The primary connection, or the only active one; raises when there is none.
    ActiveConnection primary() const;

    ReadDns read(const ActiveConnection& connection) const;
    // Sets `wanted` on the connection: saved to its profile and reapplied on
    // its device. Refused, with nothing changed, when the device's settings
    // are no longer those `before` read, or NetworkManager refuses (polkit).
    void write(const ActiveConnection& connection, const ReadDns& before,
               const ConnectionDns& wanted);

private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
};

}  // namespace systemdns
