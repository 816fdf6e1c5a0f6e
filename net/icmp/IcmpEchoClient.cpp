// ICMP echoes over the paced engine: many echoes in flight over one socket
// per family. Each request carries its own sequence number and serial, and a
// payload cookie, so a reply finds its echo whatever the order of arrival.

#include "IcmpEchoClient.h"

#include <sys/socket.h>

#include <random>

#include "IcmpPacket.h"
#include "IcmpSocket.h"
#include "base/IcmpErrors.h"
#include "base/RealClock.h"
#include "base/SocketPair.h"
#include "engine/PacedClient.h"
#include "engine/RequestClient.h"

namespace net {
namespace {

class IcmpEchoClient final : public PacedClient {
public:
    IcmpEchoClient() {
        std::random_device random;
        identifier_ = static_cast<std::uint16_t>(random());
        sequence_ = static_cast<std::uint16_t>(random());
        for (auto& byte : cookie_)
            byte = static_cast<std::uint8_t>(random());
    }

    std::string cannotSend(int family) const override {
        const IcmpSocket& socket = sockets_.ofFamily(family);
        return socket.lacksRights() ? socket.openError() : std::string();
    }

private:
    bool reaches(const RequestTarget& target) const override {
        return sockets_.of(target.address).isOpen();
    }
    std::string whyUnreachable(const RequestTarget& target) const override {
        return "ICMP: " + sockets_.of(target.address).openError();
    }

    void prepare(InFlight& flight) override {
        flight.stamp.identifier = identifier_;
        flight.stamp.sequence = ++sequence_;
        icmp::BuildRequest(request_, cookie_, flight.stamp, flight.target.isV6());
    }

    SendResult sendPrepared(const InFlight& flight) override {
        return sockets_.of(flight.target).send(request_, flight.target);
    }

    // Every open socket on every pass, whatever is in flight: a pending
    // error left unread would fail the next send to any server.
    void readSockets(const IpAddress* target) override {
        sockets_.eachOpen(target, [&](IcmpSocket& socket) {
            drain(socket,
                  [&](std::span<const std::uint8_t> bytes, const IcmpSocket::Datagram& datagram) {
                      if (datagram.origin == IcmpSocket::Datagram::Origin::Departure)
                          takeDeparture(socket, bytes, datagram);
                      else if (datagram.isError)
                          takeError(socket, bytes, datagram);
                      else
                          take(socket, bytes, datagram);
                  });
        });
    }

    void pollDescriptors(std::vector<pollfd>& fds) const override { sockets_.pollDescriptors(fds); }

    void take(const IcmpSocket& socket, std::span<const std::uint8_t> bytes,
              const IcmpSocket::Datagram& datagram) {
        const int family = socket.family();
        const bool raw = socket.isRaw();
        const auto message = icmp::ParseMessage(bytes, family, raw && family == AF_INET);
        if (!message)
            return;
        if (message->kind == icmp::Message::Kind::EchoReply) {
            // A ping socket's kernel sets the identifier; a raw socket sees
            // every reply of the host and checks its own.
            const auto flight =
                inFlight().take(message->sequence, datagram.from, [&](const InFlight& f) {
                    return (!raw || message->identifier == f.stamp.identifier) &&
                           icmp::IsReplyTo(*message, cookie_, f.stamp);
                });
            if (flight)
                settle(*flight, ReplyStatus{ReplyKind::Replied, 0}, datagram.arrived);
            return;
        }
        const auto verdict = IcmpErrorVerdict(family, message->type);
        if (!verdict)
            return;  // a Redirect and the like: the reply may still come
        const auto flight = inFlight().take(
            message->sequence, message->quotedDestination,
            [&](const InFlight& f) { return message->identifier == f.stamp.identifier; });
        if (flight)
            settle(*flight, ReplyStatus{*verdict, 0}, datagram.arrived);
    }

    // A request as it left: the packet ends with the whole echo request.
    void takeDeparture(const IcmpSocket& socket, std::span<const std::uint8_t> packet,
                       const IcmpSocket::Datagram& datagram) {
        if (packet.size() < icmp::kPacketSize)
            return;
        icmp::Message request;
        request.message = packet.last(icmp::kPacketSize);
        request.sequence = static_cast<std::uint16_t>(request.message[6] << 8 | request.message[7]);
        InFlight* flight = inFlight().find(request.sequence);
        if (flight == nullptr || !icmp::IsReplyTo(request, cookie_, flight->stamp))
            return;
        const std::uint16_t identifier =
            static_cast<std::uint16_t>(request.message[4] << 8 | request.message[5]);
        if (!socket.isRaw() || identifier == flight->stamp.identifier)
            TakeDeparture(flight->sentAt, datagram.arrived);
    }

    // An error-queue entry: the start of our request and its destination.
    void takeError(const IcmpSocket& socket, std::span<const std::uint8_t> bytes,
                   const IcmpSocket::Datagram& datagram) {
        const int family = socket.family();
        const auto quoted = icmp::ParseQuotedRequest(bytes, family);
        if (!quoted)
            return;
        const auto verdict = ErrorQueueVerdict(family, datagram);
        if (!verdict)
            return;
        const bool raw = socket.isRaw();
        const auto flight = inFlight().take(
            quoted->sequence, datagram.from,
            [&](const InFlight& f) { return !raw || quoted->identifier == f.stamp.identifier; });
        if (flight)
            settle(*flight, ReplyStatus{*verdict, 0}, datagram.arrived);
    }

    SocketPair<IcmpSocket> sockets_;
    icmp::Cookie cookie_{};
    icmp::Request request_{};
    std::uint16_t identifier_ = 0;
    std::uint16_t sequence_ = 0;
};

}  // namespace

std::unique_ptr<RequestClient> CreateIcmpEchoClient() {
    return std::make_unique<IcmpEchoClient>();
}

}  // namespace net
