#pragma once

// A TCP connection's bytes as they are, for DNS over TCP (a query that a
// server truncated over UDP goes again over TCP).

#include "ByteStream.h"
#include "TcpSocket.h"

namespace net {

class PlainStream final : public ByteStream {
public:
    explicit PlainStream(TcpSocket& socket) : socket_(socket) {}

    long send(std::span<const std::uint8_t> bytes) override;
    long receive(std::span<std::uint8_t> buffer) override;
    bool wantsWrite() const override { return false; }
    bool pending() const override { return false; }
    const timespec& lastArrival() const override { return lastArrival_; }

private:
    TcpSocket& socket_;
    timespec lastArrival_{};
};

}  // namespace net
