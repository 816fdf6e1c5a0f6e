#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "FuzzFiles.h"
#include "ServerList.h"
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
    }
    FUZZ_CHECK(bytes <= size);
    return 0;
}
