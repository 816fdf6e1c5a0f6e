/*
 * Parses arbitrary bytes as an integer and checks the reported error position, then compares short
 * plain decimal numbers with what std::stol makes of them.
 */
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "stage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = stage::ParseInteger(text);
    const std::size_t length = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
    // Positions count from 1, so for "12" the highest allowed is 3, just past the end.
    FUZZ_CHECK(parsed.errorPos <= length + 1);
    FUZZ_CHECK(length > 0 || parsed.errorPos == 1);
    if (parsed.ok() && length > 0) {
        // A valid plain decimal number reads back as itself.
        std::size_t start = 0;
        while (text[start] == ' ')
            ++start;
        const std::string rest = text.substr(start, length - start);
        const bool plain =
            rest.find_first_not_of("0123456789") == std::string::npos && rest.size() < 10;
        if (plain)
            FUZZ_CHECK(parsed.value == std::stol(rest));
    }
    return 0;
}
