/*
 * Splits the input at its first newline into a content type and a body, then decodes the body with
 * the character set named there and again as UTF-8.
 */
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "http/Charset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    if (newline == std::string::npos)
        return 0;
    const std::string contentType = input.substr(0, newline);
    const std::string body = input.substr(newline + 1);
    const std::string charset = net::CharsetOf(contentType);
    const std::string decoded = net::DecodeToLatin1(body, charset);
    // With no character set named, the bytes must come through unchanged.
    if (charset.empty())
        FUZZ_CHECK(decoded == body);
    // No character set takes less than one byte per character.
    const std::string utf8 = net::DecodeToLatin1(body, "utf-8");
    FUZZ_CHECK(utf8.size() <= body.size());
    return 0;
}
