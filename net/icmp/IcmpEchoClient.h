#pragma once

#include <memory>

#include "engine/RequestClient.h"

namespace net {

// The echo client over the system's ICMP sockets: an unprivileged ping socket
// where the system allows one, else a raw socket.
std::unique_ptr<RequestClient> CreateIcmpEchoClient();

}  // namespace net
