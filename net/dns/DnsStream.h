#pragma once

// One encrypted DNS server of a run and its connection: TCP connect, TLS
// handshake, one untimed query that settles the connection, then the timed
// queries on the open connection, which later rounds reuse.
// A connection the server closed is opened again, resuming the TLS session.
// Plain DNS over TCP (for queries truncated over UDP) takes the same path
// without the handshake.
// Every call returns at once; the client steps the stream on whenever poll
// sees its socket ready. Times run from just before a send to the kernel's
// receive stamp, as for a datagram.

#include <poll.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "MessageChannel.h"
#include "ServerStream.h"
#include "base/DatagramSocket.h"
#include "base/IpAddress.h"
#include "base/Reply.h"
#include "entry/ServerEntry.h"
#include "tls/ByteStream.h"
#include "tls/TcpSocket.h"
#include "tls/TlsSession.h"

namespace net {

class DnsStream final : public ServerStream {
public:
    struct Endpoint {
        Transport transport = Transport::Dot;
        IpAddress address;
        std::uint16_t port = 853;
        std::string tlsName;
        std::string path;  // DNS over HTTPS
    };

    DnsStream(Endpoint endpoint, const TlsCredentials& credentials);

    // Sends `query` for `key` now on an open connection, or once the
    // connection that this opens is up. TryLater when no descriptor is left
    // for now; Refused with the errno when the system refuses at once.
    SendResult submit(std::uint16_t key, std::span<const std::uint8_t> query) override;
    void pollDescriptor(std::vector<pollfd>& fds) const override;
    int fd() const override { return socket_.fd(); }
    // Decrypted bytes wait, or a failure to report.
    bool ready() const override;
    int reopened() const override { return connections_ > 1 ? connections_ - 1 : 0; }
    void service(short revents, Events& events) override;
    // Ends the connection; requests still on it are forgotten.
    void close();

private:
    enum class State { Closed, Connecting, Handshaking, Open };
    struct Waiting {
        std::uint16_t key;
        std::vector<std::uint8_t> query;
        // How often it went again on a new connection: a server that closes
        // or turns away its connections after each answer or two still
        // answers it, one that never answers does not keep it forever.
        int retries = 0;
    };
    struct Sent {
        timespec at;
        Waiting request;
        // The offset of the send's last byte, until its departure stamp
        // has replaced `at`.
        std::optional<std::uint64_t> lastByte;
    };

    void connected(Events& events);
    void handshake(Events& events);
    // Sends the first waiting query once, untimed, under a key of its own.
    void settle();
    void sendWaiting(Events& events);
    // The offset of the last byte sent, when all that was to be sent has
    // gone to the kernel.
    std::optional<std::uint64_t> lastByteSent() const;
    // Moves the handshake's start and the sent queries' times to the
    // kernel's departure stamps that have come.
    void takeDepartures();
    void read(Events& events);
    // Ends the connection and every request on it; `reason` is a copy, as
    // it may come from the session that this ends.
    void failAll(Events& events, ReplyKind kind, std::string reason);
    // The server closed a connection that had answered, or takes no more
    // requests on it: requests sent on it since, and those waiting, go once
    // more on a new one, as a stub resolver does.
    void retryOnNewConnection(Events& events);
    // A request the connection did not take waits for the next one, or
    // fails once it has gone again as often as a request may.
    void retryLater(Events& events, Waiting request);
    bool open(int& error, SendResult& result);
    const Opening* takeOpening();
    void deliver(Events& events, const MessageChannel::Message& message);

    Endpoint endpoint_;
    const TlsCredentials& credentials_;
    State state_ = State::Closed;
    TcpSocket socket_;
    std::unique_ptr<ByteStream> bytes_;  // the connection's bytes, once connected
    TlsSession* tls_ = nullptr;          // the same, when they go through TLS
    std::unique_ptr<MessageChannel> channel_;
    std::vector<Waiting> waiting_;                  // before the connection is up
    std::unordered_map<std::uint16_t, Sent> sent_;  // on the connection, unanswered
    // The settling query's key while it is unanswered; the timed queries
    // wait until then.
    std::optional<std::uint16_t> settling_;
    int answers_ = 0;  // on this connection
    int taken_ = 0;    // timed requests this connection took
    timespec connectStart_{}, handshakeStart_{};
    std::optional<std::uint64_t> clientHelloEnd_;  // until its departure is stamped
    Opening opening_;
    bool openingTold_ = true;
    std::string resumption_;
    int connections_ = 0;
    // A failure found outside `service` (a send into a broken session),
    // reported at the next service.
    std::optional<std::string> brokenSince_;
    // The connection takes no more requests (the server's GOAWAY): the next
    // service opens a new one for the requests it owes.
    bool goneAway_ = false;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(16384);
};

}  // namespace net
