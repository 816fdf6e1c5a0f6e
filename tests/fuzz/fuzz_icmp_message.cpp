#include <cstdint>
#include <span>

#include "FuzzCheck.h"
#include "base/IcmpErrors.h"
#include "icmp/IcmpPacket.h"

// Whatever a socket hands over: the first byte picks an IPv4 ping socket, an
// IPv4 raw socket (with the IP header), an ICMPv6 socket, or the error queue
// of either family; the rest is the datagram.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int socketKind = data[0] % 5;
    const std::span<const std::uint8_t> datagram(data + 1, size - 1);
    if (socketKind >= 3) {
        const int family = socketKind == 3 ? AF_INET : AF_INET6;
        if (const auto quoted = net::icmp::ParseQuotedRequest(datagram, family))
            FUZZ_CHECK(datagram.size() >= net::icmp::kHeaderSize);
        return 0;
    }
    const int family = socketKind == 2 ? AF_INET6 : AF_INET;
    const auto message = net::icmp::ParseMessage(datagram, family, socketKind == 1);
    if (!message)
        return 0;
    if (message->kind == net::icmp::Message::Kind::Error) {
        // Every error has a meaning; only the ones that are no verdict have none.
        const auto verdict = net::IcmpErrorVerdict(family, message->type);
        FUZZ_CHECK(verdict.has_value() || message->type == 2 || message->type == 4 ||
                   message->type == 5);
    }
    const net::icmp::Cookie cookie{};
    const net::icmp::EchoStamp stamp{message->identifier, message->sequence, 0};
    if (message->kind == net::icmp::Message::Kind::EchoReply) {
        FUZZ_CHECK(message->message.size() >= net::icmp::kHeaderSize);
        FUZZ_CHECK(message->message.data() >= datagram.data() &&
                   message->message.data() + message->message.size() <=
                       datagram.data() + datagram.size());
        // Only a message of the request's own size can answer it.
        if (net::icmp::IsReplyTo(*message, cookie, stamp))
            FUZZ_CHECK(message->message.size() == net::icmp::kPacketSize);
    } else {
        FUZZ_CHECK(!net::icmp::IsReplyTo(*message, cookie, stamp));
    }
    return 0;
}
