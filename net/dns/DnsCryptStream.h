#pragma once

// One DNSCrypt resolver of a run: its certificates fetched by a plain TXT
// query (the handshake, timed as one), checked with the stamp's key, and
// then each query sealed to it in a datagram of its own from one socket.
// A reply counts only from the resolver's address and port, with its magic,
// a nonce that begins with a query's and a valid tag; anything else is
// dropped. Times run from just before a send to the kernel's receive stamp.
// A reply truncated over UDP (TC) is asked again over TCP, on one
// connection kept for the run: the time stays the UDP reply's, the answer
// is the TCP reply's.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DnsCrypt.h"
#include "DotChannel.h"
#include "ServerStream.h"
#include "UdpSocket.h"
#include "base/IpAddress.h"
#include "tls/PlainStream.h"
#include "tls/TcpSocket.h"

namespace net {

class DnsCryptStream final : public ServerStream {
public:
    struct Endpoint {
        IpAddress address;
        std::uint16_t port = 443;
        dnscrypt::Key providerKey{};
        std::string providerName;
        // How long an unanswered certificate query counts as lost: the
        // run's timeout.
        std::chrono::milliseconds certificateWait{1000};
    };

    DnsCryptStream(Endpoint endpoint, const dnscrypt::ClientKeys& client);

    SendResult submit(std::uint16_t key, std::span<const std::uint8_t> query) override;
    void pollDescriptor(std::vector<pollfd>& fds) const override;
    int fd() const override { return socket_.fd(); }
    bool owns(int fd) const override { return fd >= 0 && (fd == socket_.fd() || fd == tcp_.fd()); }
    bool ready() const override { return false; }
    int reopened() const override { return 0; }
    void service(short revents, Events& events) override;

private:
    struct Waiting {
        std::uint16_t key;
        std::vector<std::uint8_t> query;
    };
    struct Sent {
        std::uint16_t key;
        timespec at;
        std::vector<std::uint8_t> query;  // for a retry over TCP
    };
    // A query whose UDP reply was truncated, asked again over TCP.
    struct Retried {
        std::uint16_t key;
        timespec sentAt, arrived;            // the UDP exchange's
        std::vector<std::uint8_t> udpReply;  // what counts should TCP fail
    };

    SendResult fetchCertificate();
    void takeCertificate(std::span<const std::uint8_t> bytes, const timespec& arrived,
                         Events& events);
    void takeReply(std::span<const std::uint8_t> bytes, const timespec& arrived, Events& events);
    SendResult sendSealed(std::uint16_t key, std::span<const std::uint8_t> query, Events* events);
    void failAll(Events& events, ReplyKind kind, const std::string& reason, const timespec& at);
    void retryOverTcp(const Sent& sent, const timespec& arrived, std::vector<std::uint8_t> udpReply,
                      Events& events);
    void serviceTcp(Events& events);
    // TCP failed or ended: each retry gets its UDP reply.
    void endTcp(Events& events);
    void deliver(Events& events, std::uint16_t key, std::vector<std::uint8_t> body,
                 const timespec& sentAt, const timespec& arrived);
    const Opening* takeOpening();

    Endpoint endpoint_;
    const dnscrypt::ClientKeys& client_;
    UdpSocket socket_;
    enum class State { Closed, Fetching, Ready } state_ = State::Closed;
    std::uint16_t certificateId_ = 0;
    timespec certificateSent_{};  // the handshake's start, beside the kernel's stamps
    std::chrono::steady_clock::time_point certificateSentSteady_;  // for the wait, never stepped
    std::unique_ptr<dnscrypt::Session> session_;
    std::vector<Waiting> waiting_;      // until the certificate is taken
    std::map<std::string, Sent> sent_;  // by the client half of each query's nonce
    TcpSocket tcp_;
    PlainStream tcpStream_;
    DotChannel tcpChannel_;
    enum class TcpState { Closed, Connecting, Open } tcpState_ = TcpState::Closed;
    std::map<std::string, Retried> retried_;  // by the TCP query's nonce
    Opening opening_;
    bool openingTold_ = true;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536);
};

}  // namespace net
