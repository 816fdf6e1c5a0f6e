#pragma once

// Which network this machine is on now, so that runs can be kept apart by
// network: NetworkManager's primary connection, else the default route.

#include <optional>
#include <string>
#include <string_view>

namespace systemdns {

struct NetworkIdentity {
    std::string name;  // to show: the connection's name, "enp1s0 über 192.168.1.1"
    std::string id;    // what stays: the connection's UUID, "route:enp1s0:192.168.1.1"
    std::string ssid;  // a Wi-Fi connection's network, as its bytes; empty for others
};

// NetworkManager's primary connection (on the bus at `busAddress`, the
// system bus when empty), else the default route in `routeFile`, else
// "unbekanntes Netz". Asked with a short timeout.
// Without an IPv4 default route, the IPv6 one in `route6File` names it.
NetworkIdentity CurrentNetwork(const std::string& busAddress = {},
                               const std::string& routeFile = "/proc/net/route",
                               const std::string& route6File = "/proc/net/ipv6_route");

// The IPv4 default route of lowest metric in the kernel's route table as
// /proc/net/route gives it; nothing without one.
std::optional<NetworkIdentity> DefaultRouteNetwork(std::string_view routeTable);
// The same of IPv6, from the table as /proc/net/ipv6_route gives it.
std::optional<NetworkIdentity> DefaultRoute6Network(std::string_view routeTable);

}  // namespace systemdns
