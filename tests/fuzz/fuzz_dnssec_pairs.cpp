// The DNSSEC probe's pairs come from the settings file and the command
// line: any text gives pairs of queryable names, no probe ("aus"), or
// nothing, never a crash; and pairs written back read the same.

#include <cstdint>
#include <string>

#include "Dnssec.h"
#include "FuzzCheck.h"
#include "dns/DnsMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto pairs = nameserver::ParseDnssecPairs(text);
    if (!pairs)
        return 0;
    std::string written;
    for (const auto& pair : *pairs) {
        FUZZ_CHECK(net::dns::IsQueryableName(pair.signedName));
        FUZZ_CHECK(net::dns::IsQueryableName(pair.bogusName));
        written += pair.signedName + "/" + pair.bogusName + ",";
    }
    if (!pairs->empty())
        FUZZ_CHECK(nameserver::ParseDnssecPairs(written) == pairs);
    return 0;
}
