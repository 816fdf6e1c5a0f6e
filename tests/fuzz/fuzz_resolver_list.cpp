// The resolver list comes from the network, signed or not: any bytes read
// as a list give sections with a name and at least one stamp each, or a
// reason. (The stamps themselves are read by fuzz_server_entry's target.)

#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "ResolverList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto resolvers = nameserver::ParseResolverList(text, error);
    FUZZ_CHECK(resolvers.has_value() == error.empty());
    if (resolvers) {
        FUZZ_CHECK(!resolvers->empty());
        for (const auto& resolver : *resolvers) {
            FUZZ_CHECK(!resolver.stamps.empty());
            for (const std::string& stamp : resolver.stamps) {
                FUZZ_CHECK(stamp.rfind("sdns://", 0) == 0);
                FUZZ_CHECK(stamp.find('\n') == std::string::npos);
            }
        }
    }
    return 0;
}
