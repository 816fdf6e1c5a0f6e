#pragma once

// A non-blocking TCP connection of the program's own, so that the engine
// keeps pacing it and reads the kernel's receive stamps: TLS and HTTP/2 run
// on top through callbacks that call `send` and `receive`.

#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/IpAddress.h"

namespace net {

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    enum class Start { Connecting, Failed, NoDescriptor };
    // Opens a socket and starts connecting to `address`:`port`. NoDescriptor
    // when the process has no descriptor left for now (a later try may
    // work); Failed with `error` (an errno) when the system refuses at once.
    Start connect(const IpAddress& address, std::uint16_t port, int& error);
    // After poll saw the socket writable: 0 once connected, else the errno
    // of the failed connect (ECONNREFUSED, ETIMEDOUT, …).
    int connectResult() const;
    // The round trip the kernel measured on the handshake's SYN and SYN-ACK,
    // if it did.
    std::optional<std::chrono::microseconds> handshakeRoundTrip() const;

    // Bytes sent, or -1 with errno (EAGAIN when the buffer is full).
    long send(std::span<const std::uint8_t> bytes);
    // Bytes sent since departures are stamped.
    std::uint64_t bytesSent() const { return sentBytes_; }

    // From now on the kernel stamps each send as its last byte leaves
    // through the device: the true moment a request went out, however long
    // the program was held up between reading the clock and sending. Call
    // once connected, before the first byte is sent.
    void stampDepartures();
    // A send's departure: its last byte's offset (from 0, the first byte
    // sent after stampDepartures) and when it left.
    struct Departure {
        std::uint64_t lastByte = 0;
        timespec at{};
    };
    // The departures stamped since the last call; never waits.
    std::vector<Departure> takeDepartures();
    // Bytes read, 0 at the peer's end, -1 with errno; `arrived` gets the
    // kernel's receive stamp of the data when it gives one.
    long receive(std::span<std::uint8_t> buffer, timespec& arrived);

    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool stamped_ = false;
    std::uint64_t sentBytes_ = 0;
};

// Why a connection failed, in the program's German words.
std::string ConnectFailure(int error);

}  // namespace net
