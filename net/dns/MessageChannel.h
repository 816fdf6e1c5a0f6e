#pragma once

// DNS messages over an open connection, framed as the transport frames
// them: DNS over TLS (and over TCP) prefixes each with its length, DNS over
// HTTPS sends each as an HTTP/2 request. A channel only frames; the stream around it owns the
// connection and the timing.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tls/ByteStream.h"

namespace net {

class MessageChannel {
public:
    // A message that arrived for the request `key`, as its transport says.
    struct Message {
        std::uint16_t key = 0;
        int httpStatus = 200;  // DNS over HTTPS: the response's status
        std::string contentType;
        // The server took the request on no stream of its own (it refused
        // the stream, or its GOAWAY came first): it goes again on a new
        // connection.
        bool notTaken = false;
        std::vector<std::uint8_t> body;
    };

    virtual ~MessageChannel() = default;
    // Takes `query` for the request `key`; it goes out with the next flush.
    // False when the connection takes no more requests (the server said
    // GOAWAY): the request must go on a new one.
    virtual bool submit(std::uint16_t key, std::span<const std::uint8_t> query) = 0;
    // Writes what waits as far as the stream takes it; false when it failed.
    virtual bool flush(ByteStream& stream) = 0;
    // Takes bytes read from the stream and appends every message they
    // complete to `done`; false when they break the transport's framing.
    virtual bool consume(std::span<const std::uint8_t> bytes, std::vector<Message>& done) = 0;
    // Whether bytes wait to be written.
    virtual bool wantsWrite() const = 0;
};

}  // namespace net
