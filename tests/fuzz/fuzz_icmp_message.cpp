#include <cstdint>
#include <span>

#include "FuzzCheck.h"
#include "IcmpPacket.h"

// Whatever a socket hands over: the first byte picks an IPv4 ping socket, an
// IPv4 raw socket (with the IP header) or an ICMPv6 socket; the rest is the
// datagram.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int socketKind = data[0] % 3;
    const std::span<const std::uint8_t> datagram(data + 1, size - 1);
    const auto message = socketKind == 2 ? net::icmp::ParseMessage6(datagram)
                                         : net::icmp::ParseMessage(datagram, socketKind == 1);
    if (!message)
        return 0;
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
