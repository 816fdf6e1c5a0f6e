#pragma once

// DNS over TLS (RFC 7858) and over TCP (RFC 1035): each message prefixed by
// its two-byte length. A reply names its request by the query's identifier,
// which is its key.

#include <vector>

#include "MessageChannel.h"

namespace net {

class DotChannel final : public MessageChannel {
public:
    bool submit(std::uint16_t key, std::span<const std::uint8_t> query) override;
    bool flush(ByteStream& stream) override;
    bool consume(std::span<const std::uint8_t> bytes, std::vector<Message>& done) override;
    bool wantsWrite() const override { return !out_.empty(); }

private:
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> in_;
};

// Writes `out` to `stream` as far as it takes it, keeping the rest; false
// when the stream failed.
bool FlushInto(ByteStream& stream, std::vector<std::uint8_t>& out);

}  // namespace net
