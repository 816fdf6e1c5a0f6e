#pragma once

// DNS over TLS (RFC 7858): each message prefixed by its two-byte length. A
// reply names its request by the query's identifier, which is its key.

#include <vector>

#include "MessageChannel.h"

namespace net {

class DotChannel final : public MessageChannel {
public:
    void submit(std::uint16_t key, std::span<const std::uint8_t> query) override;
    bool flush(TlsSession& tls) override;
    bool consume(std::span<const std::uint8_t> bytes, std::vector<Message>& done) override;
    bool wantsWrite() const override { return !out_.empty(); }

private:
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> in_;
};

// Writes `out` to `tls` as far as it takes it, keeping the rest; false when
// the session failed.
bool FlushInto(TlsSession& tls, std::vector<std::uint8_t>& out);

}  // namespace net
