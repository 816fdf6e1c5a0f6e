#pragma once

// One socket per address family, for an engine that reaches servers of both.

#include <poll.h>
#include <sys/socket.h>

#include <vector>

#include "IpAddress.h"

namespace net {

template <typename Socket>
class SocketPair {
public:
    Socket& of(const IpAddress& address) { return address.isV6() ? v6_ : v4_; }
    const Socket& of(const IpAddress& address) const { return address.isV6() ? v6_ : v4_; }
    const Socket& ofFamily(int family) const { return family == AF_INET6 ? v6_ : v4_; }

    // Calls `visit` with each open socket; with a `target`, only its family's.
    template <typename Visit>
    void eachOpen(const IpAddress* target, const Visit& visit) {
        for (Socket* socket : {&v4_, &v6_}) {
            if (socket->isOpen() && (!target || socket == &of(*target)))
                visit(*socket);
        }
    }

    // Adds the open sockets' descriptors to `fds`, for poll.
    void pollDescriptors(std::vector<pollfd>& fds) const {
        for (const Socket* socket : {&v4_, &v6_}) {
            if (socket->isOpen())
                fds.push_back({socket->fd(), POLLIN, 0});
        }
    }

private:
    Socket v4_{AF_INET};
    Socket v6_{AF_INET6};
};

}  // namespace net
