#pragma once

#include <cstdint>

namespace net {

// What tells one request from every other. `sequence` is the request's key in
// the in-flight table (an echo's sequence number, a DNS query's identifier);
// `identifier` is the echo header's identifier; `serial` is the engine's own
// count, so that a late reply to an earlier use of the same key never counts.
struct RequestStamp {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::uint32_t serial = 0;
};

}  // namespace net
