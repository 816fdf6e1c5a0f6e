#pragma once

#include <cstdint>

#include "base/IpAddress.h"

namespace net {

// Where a request goes: an address and, for a protocol that keeps servers of
// its own (a TLS server with its name and port), which of them.
struct RequestTarget {
    IpAddress address;
    std::int32_t server = -1;  // the protocol's index; -1 for a bare address

    bool operator==(const RequestTarget&) const = default;
};

}  // namespace net
