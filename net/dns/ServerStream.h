#pragma once

// The way to one encrypted server of a run, whatever its transport: the
// connection of DNS over TLS or HTTPS (DnsStream), or DNSCrypt's datagrams
// (DnsCryptStream). The client submits queries under keys and steps the
// stream on whenever poll sees its socket ready; results come as events.

#include <poll.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "MessageChannel.h"
#include "base/DatagramSocket.h"
#include "base/Reply.h"

namespace net {

class ServerStream {
public:
    // What opening the way took, told with the first result after it: the
    // TCP connect, and the handshake (TLS, or DNSCrypt's certificate fetch).
    struct Opening {
        std::optional<std::chrono::microseconds> connect;
        std::optional<std::chrono::microseconds> handshake;
    };

    // Where a stream's results go.
    class Events {
    public:
        virtual ~Events() = default;
        // The request `key` has begun its next step (the connection is up,
        // the query went out at `sentAt`): its timeout runs anew.
        virtual void advanced(std::uint16_t key, const timespec* sentAt) = 0;
        virtual void answered(const MessageChannel::Message& message, const timespec& sentAt,
                              const timespec& arrived, const Opening* opening) = 0;
        // The request `key` ends without a message: `kind` says how. A
        // Replied kind is a server's reply that is no answer (a DNSCrypt
        // certificate it cannot take), its reason the words.
        virtual void failed(std::uint16_t key, ReplyKind kind, const std::string& reason,
                            const timespec& at, const Opening* opening) = 0;
    };

    virtual ~ServerStream() = default;
    // Sends `query` for `key` now, or once the way this opens is up.
    // TryLater when no descriptor is left for now; Refused with the errno
    // when the system refuses at once.
    virtual SendResult submit(std::uint16_t key, std::span<const std::uint8_t> query) = 0;
    // Adds the socket to wait on, with what it waits for.
    virtual void pollDescriptor(std::vector<pollfd>& fds) const = 0;
    virtual int fd() const = 0;
    // Whether `fd` is one of the stream's sockets now (a stream may have more
    // than one).
    virtual bool owns(int fd) const { return fd == this->fd(); }
    // Whether the stream has something to do without waiting.
    virtual bool ready() const = 0;
    // How often the way was opened anew, the server having closed the one before.
    virtual int reopened() const = 0;
    // Steps on after poll found `revents` on the socket.
    virtual void service(short revents, Events& events) = 0;
};

}  // namespace net
