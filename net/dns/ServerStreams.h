#pragma once

// The run's encrypted servers, each with its stream (TLS, HTTPS or
// DNSCrypt), and the plain TCP connections that take the retries of
// truncated UDP replies: each made when first asked for, kept for the whole
// run, and known by an index that requests carry as their server.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DnsCrypt.h"
#include "ServerStream.h"
#include "base/IpAddress.h"
#include "entry/ServerEntry.h"
#include "tls/TlsSession.h"

namespace net {

class ServerStreams {
public:
    ServerStreams(const TlsCredentials& credentials, const dnscrypt::ClientKeys& clientKeys)
        : credentials_(credentials), clientKeys_(clientKeys) {}

    // The server of the list line `text`, once made.
    std::optional<std::int32_t> known(const std::string& text) const;
    // Makes the server of the list line `text`, read as `entry`, at
    // `address`; a DNSCrypt resolver's certificate query counts as lost
    // after `timeout`.
    std::int32_t add(const std::string& text, const ServerEntry& entry, const IpAddress& address,
                     std::chrono::milliseconds timeout);
    // The connection for TCP retries to `address`, port 53.
    std::int32_t tcpFor(const IpAddress& address);

    const IpAddress& address(std::int32_t server) const { return servers_[server].address; }
    ServerStream& stream(std::int32_t server) { return *servers_[server].stream; }
    const ServerStream& stream(std::int32_t server) const { return *servers_[server].stream; }
    bool isHttps(std::int32_t server) const { return httpsServers_.contains(server); }

    // Adds every stream's sockets to wait on.
    void pollDescriptors(std::vector<pollfd>& fds) const;
    // Steps on every stream whose socket `polled` found ready, and any that
    // has work without waiting, by `step(server, stream, revents)`; each
    // event is taken once.
    template <typename Step>
    void service(std::vector<pollfd>& polled, const Step& step) {
        for (pollfd& fd : polled) {
            if (fd.revents == 0)
                continue;
            const short revents = fd.revents;
            fd.revents = 0;
            const auto server = streamOf_.find(fd.fd);
            if (server != streamOf_.end() && servers_[server->second].stream->owns(fd.fd))
                step(server->second, *servers_[server->second].stream, revents);
        }
        for (std::size_t i = 0; i < servers_.size(); ++i) {
            if (servers_[i].stream->ready())
                step(static_cast<std::int32_t>(i), *servers_[i].stream, short{0});
        }
    }

private:
    struct Server {
        IpAddress address;
        std::unique_ptr<ServerStream> stream;
    };
    std::int32_t keep(const IpAddress& address, std::unique_ptr<ServerStream> stream);

    const TlsCredentials& credentials_;
    const dnscrypt::ClientKeys& clientKeys_;
    std::vector<Server> servers_;
    std::unordered_map<std::string, std::int32_t> byEntry_;     // by the list line's text
    std::unordered_map<std::string, std::int32_t> tcpServers_;  // by the address's bytes
    std::unordered_set<std::int32_t> httpsServers_;
    mutable std::unordered_map<int, std::int32_t> streamOf_;  // by socket descriptor
};

}  // namespace net
