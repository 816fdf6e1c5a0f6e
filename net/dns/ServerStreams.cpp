#include "ServerStreams.h"

#include <algorithm>

#include "DnsCryptStream.h"
#include "DnsStream.h"

namespace net {

std::optional<std::int32_t> ServerStreams::known(const std::string& text) const {
    const auto found = byEntry_.find(text);
    return found == byEntry_.end() ? std::nullopt : std::optional(found->second);
}

std::int32_t ServerStreams::keep(const IpAddress& address, std::unique_ptr<ServerStream> stream) {
    servers_.push_back({address, std::move(stream)});
    return static_cast<std::int32_t>(servers_.size() - 1);
}

std::int32_t ServerStreams::add(const std::string& text, const ServerEntry& entry,
                                const IpAddress& address, std::chrono::milliseconds timeout) {
    std::int32_t index = 0;
    if (entry.transport == Transport::DnsCrypt) {
        DnsCryptStream::Endpoint endpoint;
        endpoint.address = address;
        endpoint.port = entry.port;
        std::copy(entry.providerKey.begin(), entry.providerKey.end(), endpoint.providerKey.begin());
        endpoint.providerName = entry.tlsName;
        endpoint.certificateWait = timeout;
        index = keep(address, std::make_unique<DnsCryptStream>(endpoint, clientKeys_));
    } else {
        DnsStream::Endpoint endpoint;
        endpoint.transport = entry.transport;
        endpoint.address = address;
        endpoint.port = entry.port;
        endpoint.tlsName = entry.tlsName;
        endpoint.path = entry.path;
        index = keep(address, std::make_unique<DnsStream>(endpoint, credentials_));
        if (entry.transport == Transport::Doh)
            httpsServers_.insert(index);
    }
    byEntry_[text] = index;
    return index;
}

std::int32_t ServerStreams::tcpFor(const IpAddress& address) {
    const std::string key(address.bytes.begin(), address.bytes.end());
    if (const auto known = tcpServers_.find(key); known != tcpServers_.end())
        return known->second;
    constexpr std::uint16_t kDnsPort = 53;
    DnsStream::Endpoint endpoint;
    endpoint.transport = Transport::Tcp;
    endpoint.address = address;
    endpoint.port = kDnsPort;
    const std::int32_t index = keep(address, std::make_unique<DnsStream>(endpoint, credentials_));
    tcpServers_[key] = index;
    return index;
}

void ServerStreams::pollDescriptors(std::vector<pollfd>& fds) const {
    for (std::size_t i = 0; i < servers_.size(); ++i) {
        const std::size_t before = fds.size();
        servers_[i].stream->pollDescriptor(fds);
        for (std::size_t added = before; added < fds.size(); ++added)
            streamOf_[fds[added].fd] = static_cast<std::int32_t>(i);
    }
}

}  // namespace net
