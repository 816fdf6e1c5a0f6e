// What a DNS-over-TLS server sends is untrusted: any bytes, cut anywhere by
// the network, are framed into the messages their length prefixes give,
// the same whatever the cuts, and never more than arrived.

#include <cstdint>
#include <span>
#include <vector>

#include "FuzzCheck.h"
#include "dns/DotChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte sets where the stream is cut; the rest is the stream.
    const std::size_t step = data[0] % 17 + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    net::DotChannel whole;
    std::vector<net::MessageChannel::Message> atOnce;
    FUZZ_CHECK(whole.consume(stream, atOnce));

    net::DotChannel cut;
    std::vector<net::MessageChannel::Message> inPieces;
    for (std::size_t at = 0; at < stream.size(); at += step)
        FUZZ_CHECK(cut.consume(stream.subspan(at, std::min(step, stream.size() - at)), inPieces));

    FUZZ_CHECK(atOnce.size() == inPieces.size());
    std::size_t framed = 0;
    for (std::size_t i = 0; i < atOnce.size(); ++i) {
        FUZZ_CHECK(atOnce[i].body == inPieces[i].body);
        const auto& body = atOnce[i].body;
        FUZZ_CHECK(atOnce[i].key ==
                   (body.size() >= 2 ? static_cast<std::uint16_t>(body[0] << 8 | body[1]) : 0));
        framed += 2 + body.size();
    }
    FUZZ_CHECK(framed <= stream.size());
    // What is left is less than one whole message.
    if (stream.size() - framed >= 2) {
        const std::size_t length =
            static_cast<std::size_t>(stream[framed] << 8 | stream[framed + 1]);
        FUZZ_CHECK(stream.size() - framed - 2 < length);
    }
    return 0;
}
