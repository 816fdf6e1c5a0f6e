#include "NetworkIdentity.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "NetworkManager.h"

namespace systemdns {
namespace {

// The whole text must be hexadecimal: empty text, trailing characters or a value beyond 32 bits
// give nothing, and the caller then skips the row.
std::optional<std::uint32_t> Hex(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A network known by its default route: the device and the next hop, named
// in UTF-8 as NetworkManager's connections are.
NetworkIdentity RouteNetwork(const std::string& device, const char* via) {
    return {device + " \u00fcber " + via, "route:" + device + ":" + via, {}};
}

}  // namespace

std::optional<NetworkIdentity> DefaultRouteNetwork(std::string_view routeTable) {
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::getline(lines, line);  // the header
    std::optional<NetworkIdentity> best;
    long bestMetric = std::numeric_limits<long>::max();
    constexpr std::uint32_t kUp = 0x1, kGateway = 0x2;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, destination, gateway, flags, refs, use, metric, mask;
        if (!(fields >> device >> destination >> gateway >> flags >> refs >> use >> metric >> mask))
            continue;
        const auto to = Hex(destination), via = Hex(gateway), flagBits = Hex(flags),
                   netmask = Hex(mask);
        if (!to || !via || !flagBits || !netmask || *to != 0 || *netmask != 0 ||
            (*flagBits & (kUp | kGateway)) != (kUp | kGateway))
            continue;
        long cost = 0;
        std::from_chars(metric.data(), metric.data() + metric.size(), cost);
        if (cost >= bestMetric)
            continue;
        // The table holds the address in the kernel's byte order.
        in_addr address{};
        address.s_addr = *via;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        best = RouteNetwork(device, text);
        bestMetric = cost;
    }
    return best;
}

std::optional<NetworkIdentity> DefaultRoute6Network(std::string_view routeTable) {
    std::istringstream lines{std::string(routeTable)};
    std::string line;
    std::optional<NetworkIdentity> best;
    std::uint32_t bestMetric = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint32_t kUp = 0x1, kGateway = 0x2;
    while (std::getline(lines, line)) {
        // Destination, its prefix length, source, its prefix length, next
        // hop, metric, use, references, flags, device; numbers in hex.
        std::istringstream fields(line);
        std::string destination, length, source, sourceLength, via, metric, refs, use, flags,
            device;
        if (!(fields >> destination >> length >> source >> sourceLength >> via >> metric >> refs >>
              use >> flags >> device))
            continue;
        const auto cost = Hex(metric), flagBits = Hex(flags);
        if (destination != std::string(32, '0') || length != "00" || via.size() != 32 || !cost ||
            !flagBits || (*flagBits & (kUp | kGateway)) != (kUp | kGateway) || *cost >= bestMetric)
            continue;
        in6_addr address{};
        bool hex = true;
        for (std::size_t i = 0; i < 16 && hex; ++i) {
            const auto byte = Hex(via.substr(2 * i, 2));
            hex = byte.has_value();
            address.s6_addr[i] = static_cast<std::uint8_t>(byte.value_or(0));
        }
        if (!hex)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &address, text, sizeof text);
        best = RouteNetwork(device, text);
        bestMetric = *cost;
    }
    return best;
}

NetworkIdentity CurrentNetwork(const std::string& busAddress, const std::string& routeFile,
                               const std::string& route6File) {
    try {
        const NetworkManager manager(busAddress, CallTimeouts{1000, 1000});
        if (manager.available()) {
            const ActiveConnection connection = manager.primary();
            std::string ssid;
            try {
                ssid = manager.wifiSsid(connection);
            } catch (const std::exception&) {
                // The network is known by its connection all the same.
            }
            return {connection.id, connection.uuid, ssid};
        }
    } catch (const std::exception&) {
        // No NetworkManager, or no connection it calls primary: the route tells.
    }
    std::ifstream file(routeFile);
    const std::string table((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (auto route = DefaultRouteNetwork(table))
        return *route;
    std::ifstream file6(route6File);
    const std::string table6((std::istreambuf_iterator<char>(file6)),
                             std::istreambuf_iterator<char>());
    if (auto route = DefaultRoute6Network(table6))
        return *route;
    return {"unbekanntes Netz", "unbekannt", {}};
}

}  // namespace systemdns
