/*
 * Turns the bytes of a web answer into ISO-8859-1 text and reads the header values needed for
 * that. HeaderValue cuts the value out of a raw header line, CharsetOf finds the charset name in
 * such a value, and DecodeToLatin1 converts a body by that name through iconv. The functions share
 * no state and raise no errors of their own: a missing value comes back empty, and undecodable
 * input as "?" or as the unchanged bytes.
 */
#include "Charset.h"

#include <iconv.h>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace net {
namespace {

char ToLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string Lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = ToLower(c);
    return out;
}

// Blanks around a header value or parameter, and a header line's own end.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Expects a name already in lower case. The bytes then count as decoded, so under "us-ascii" a
// byte above 0x7F stays as it is.
bool IsIdentity(const std::string& charset) {
    return charset == "iso-8859-1" || charset == "iso_8859-1" || charset == "latin1" ||
           charset == "l1" || charset == "iso8859-1" || charset == "us-ascii" || charset == "ascii";
}

}  // namespace

std::string HeaderValue(std::string_view headerLine) {
    const auto colon = headerLine.find(':');
    return std::string(colon == std::string_view::npos ? std::string_view()
                                                       : Trimmed(headerLine.substr(colon + 1)));
}

std::string CharsetOf(std::string_view contentType) {
    std::string_view rest = Trimmed(contentType);
    // Each round drops all up to the next semicolon, so the media type is never taken for a
    // parameter: text/html; charset="UTF-8" gives UTF-8.
    while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        if (semicolon == std::string_view::npos)
            break;
        rest.remove_prefix(semicolon + 1);
        std::string_view parameter = Trimmed(rest.substr(0, rest.find(';')));
        const auto eq = parameter.find('=');
        if (eq == std::string_view::npos ||
            Lowered(Trimmed(parameter.substr(0, eq))) != "charset") {
            continue;
        }
        std::string_view value = Trimmed(parameter.substr(eq + 1));
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return {};
}

std::string DecodeToLatin1(std::string_view body, std::string_view charsetName) {
    const std::string charset = Lowered(Trimmed(charsetName));
    if (charset.empty() || IsIdentity(charset))
        return std::string(body);

    // glibc's iconv knows the character sets; decoding to UTF-32 never meets a
    // character it cannot hold, so only invalid input needs handling here.
    iconv_t cd = ::iconv_open("UTF-32LE", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(body);

    std::string out;
    out.reserve(body.size());
    char* in = const_cast<char*>(body.data());
    std::size_t inLeft = body.size();
    char buffer[4096];
    const auto emit = [&out](const char* units, std::size_t bytes) {
        for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
            std::uint32_t cp;
            std::memcpy(&cp, units + i, 4);
            // A byte-order mark before the text is no character of it.
            if (cp == 0xFEFF && out.empty())
                continue;
            // U+00E9 becomes the byte E9, while U+20AC lies above 0xFF and becomes "?".
            out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
        }
    };
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        emit(buffer, sizeof buffer - outLeft);
        // E2BIG only means that the buffer is full, at 1024 characters; iconv has advanced `in`,
        // so the next round takes up the rest. For UTF-8 the bytes 41 FF 42 give "A?B".
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // An invalid or cut-off sequence: one "?" for its first byte, then go on.
        out.push_back('?');
        ++in;
        --inLeft;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // A call without input makes iconv write out a character it may still hold back in a stateful
    // charset.
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    emit(buffer, sizeof buffer - outLeft);
    ::iconv_close(cd);
    return out;
}

}  // namespace net
