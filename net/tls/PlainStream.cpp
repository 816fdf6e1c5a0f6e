/*
 * Hands bytes straight to a TcpSocket and translates its results: EAGAIN or an interruption
 * becomes 0, while the peer's end and other errors become -1.
 */
#include "PlainStream.h"

#include <cerrno>

namespace net {

long PlainStream::send(std::span<const std::uint8_t> bytes) {
    const long sent = socket_.send(bytes);
    if (sent >= 0)
        return sent;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

long PlainStream::receive(std::span<std::uint8_t> buffer) {
    const long got = socket_.receive(buffer, lastArrival_);
    if (got > 0)
        return got;
    if (got == 0)
        return -1;  // the server closed the connection
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

}  // namespace net
