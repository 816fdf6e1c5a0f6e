// A list line is untrusted input, and a downloaded list may hold any bytes:
// reading one as an encrypted entry gives an entry or a reason, never a
// crash, and an entry read is one the transports can use. Decoded stamps
// encode back to a stamp that decodes to the same fields.

#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "entry/DnsStamp.h"
#include "entry/ServerEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& line :
         {text, "sdns://" + text, "sdns://" + net::EncodeBase64Url(text)}) {
        std::string error;
        const auto entry = net::ParseServerEntry(line, error);
        FUZZ_CHECK(entry.has_value() == error.empty());
        if (entry) {
            FUZZ_CHECK(entry->transport != net::Transport::Udp);
            FUZZ_CHECK(entry->port != 0);
            FUZZ_CHECK(!entry->tlsName.empty());
            if (entry->transport == net::Transport::Doh)
                FUZZ_CHECK(!entry->path.empty() && entry->path.front() == '/');
            else
                FUZZ_CHECK(entry->path.empty());
            FUZZ_CHECK(!entry->address.empty() || entry->transport == net::Transport::Doh ||
                       line.rfind("sdns://", 0) == 0);
            // A DNSCrypt resolver is asked at its address, its certificates
            // checked with a whole Ed25519 key.
            if (entry->transport == net::Transport::DnsCrypt)
                FUZZ_CHECK(!entry->address.empty() && entry->providerKey.size() == 32);
        }
        const auto stamp = net::DecodeDnsStamp(line, error);
        if (stamp) {
            const auto again = net::DecodeDnsStamp(net::EncodeDnsStamp(*stamp), error);
            FUZZ_CHECK(again.has_value());
            FUZZ_CHECK(again->protocol == stamp->protocol && again->address == stamp->address &&
                       again->hostName == stamp->hostName && again->path == stamp->path &&
                       again->bootstrap == stamp->bootstrap &&
                       again->publicKey == stamp->publicKey &&
                       again->properties == stamp->properties);
        }
    }
    return 0;
}
