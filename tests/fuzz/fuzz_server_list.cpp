#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "FuzzFiles.h"
#include "ServerList.h"
#include "base/IpAddress.h"
#include "stage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file =
        FuzzWriteFile("nameserver.txt", {reinterpret_cast<const char*>(data), size});
    std::size_t bytes = 0;
    for (const auto& line : nameserver::LoadLines(file)) {
        FUZZ_CHECK(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
        bytes += line.size();
        const std::string entry = stage::TrimControls(line);
        if (nameserver::IsCommentOrEmpty(entry))
            continue;
        if (nameserver::IsDottedAddress(entry)) {
            FUZZ_CHECK(std::count(entry.begin(), entry.end(), '.') >= 3);
        }
        if (nameserver::IsIPv6Address(entry)) {
            // Only hex digits, colons and an IPv4 tail's dots; never brackets,
            // a zone or a prefix length.
            FUZZ_CHECK(entry.find(':') != std::string::npos);
            FUZZ_CHECK(entry.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos);
            // The echo client reads every such entry as an address.
            FUZZ_CHECK(net::IpAddress::Parse(entry).has_value());
        }
    }
    FUZZ_CHECK(bytes <= size);
    return 0;
}
