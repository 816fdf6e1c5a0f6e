#pragma once

// The bytes of an open connection, as DNS framing writes and reads them:
// through a TLS session, or as they are over plain TCP.

#include <time.h>

#include <cstdint>
#include <span>

namespace net {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Bytes taken, 0 when nothing can be sent now, -1 when the connection failed.
    virtual long send(std::span<const std::uint8_t> bytes) = 0;
    // Bytes read, 0 when nothing is there now, -1 at the end of the
    // connection or a failure.
    virtual long receive(std::span<std::uint8_t> buffer) = 0;
    // Whether the stream waits to write rather than to read.
    virtual bool wantsWrite() const = 0;
    // Whether bytes are waiting that no poll shows (decrypted, not yet read).
    virtual bool pending() const = 0;
    // The kernel's stamp of the last bytes read from the socket.
    virtual const timespec& lastArrival() const = 0;
};

}  // namespace net
