#pragma once

// One UDP socket for DNS queries of one address family, unconnected, on a
// port the kernel picks at random at its first send; replies are told apart
// by their source address and port and the query's identifier and question.
// An ICMP error about a query (a closed port, no route) comes from the error
// queue with the query's start.

#include <string>

#include "base/DatagramSocket.h"

namespace net {

class UdpSocket {
public:
    explicit UdpSocket(int family = AF_INET);

    bool isOpen() const { return socket_.isOpen(); }
    // Why no socket could be opened (a host without IPv6).
    const std::string& openError() const { return openError_; }
    int openErrno() const { return openErrno_; }
    int fd() const { return socket_.fd(); }
    int family() const { return family_; }

    SendResult send(std::span<const std::uint8_t> message, const IpAddress& to,
                    std::uint16_t port) {
        return socket_.send(message, to, port);
    }

    using Datagram = DatagramSocket::Datagram;
    using ReadResult = DatagramSocket::ReadResult;
    // Reads one datagram without waiting: errors first, then data.
    ReadResult read(std::span<std::uint8_t> buffer, Datagram& out) {
        return socket_.read(buffer, out);
    }
    void beginDrain() { socket_.beginDrain(); }
    void endDrain() { socket_.endDrain(); }

private:
    static int Open(int family, std::string& openError, int& openErrno);

    int family_;
    std::string openError_;
    int openErrno_ = 0;
    DatagramSocket socket_;
};

}  // namespace net
