/*
 * Converts text between UTF-8 and Windows-1252 and prepares strings for display, terminals and
 * CSV. UTF-8 is decoded through NextCharacter, which turns malformed input into U+FFFD and moves
 * on by at least one byte, so the loops over it end. kHighControls serves both directions of the
 * code page, searched by value one way and indexed by byte the other. NoFormula and CsvField are
 * separate steps, neither of which applies the other.
 */
#include "Formats.h"

#include <algorithm>
#include <iterator>

namespace nameserver {
namespace {

// Windows-1252's characters at 0x80..0x9F; 0 where the code page has none.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Only for characters up to U+FFFF; AppendUtf8Any takes the larger ones. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The next character of `bytes` from `at`, which it moves past it; U+FFFD
// for a sequence that is no valid UTF-8 (overlong, a surrogate, beyond
// U+10FFFF, cut short), which then covers one byte.
char32_t NextCharacter(std::string_view bytes, std::size_t& at) {
    // The position must lie inside the bytes. The cast matters because char may be signed, and
    // bytes from 0x80 up would then compare as negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    // Length 0 marks a stray continuation byte, 0x80..0xBF, which cannot start a character.
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    char32_t c = length == 4 ? lead & 0x07 : length == 3 ? lead & 0x0F : lead & 0x1F;
    // Checking the length against the end first keeps the loop below from reading past it.
    bool valid = length > 0 && lead < 0xF5 && at + length <= bytes.size();
    for (int i = 1; valid && i < length; ++i) {
        valid = (byte(at + i) & 0xC0) == 0x80;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // The smallest character each length may encode, indexed by length. C0 AF decodes to 0x2F,
    // which is below 0x80 and so overlong.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && c >= kLeast[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    if (!valid) {
        // Skips one byte only, so that a good character after a broken lead survives: E2 41 gives
        // U+FFFD, then "A".
        ++at;
        return 0xFFFD;
    }
    at += static_cast<std::size_t>(length);
    return c;
}

// The four-byte form: U+1F600 becomes F0 9F 98 80.
void AppendUtf8Any(std::string& out, char32_t c) {
    if (c < 0x10000) {
        AppendUtf8(out, c);
        return;
    }
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

}  // namespace

// Control characters are dropped, line breaks and tabs included. The limit counts output bytes and
// never splits a character: with a limit of 4, two euro signs of three bytes each come out as one.
std::string PrintableUtf8(std::string_view bytes, std::size_t limit) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        const char32_t c = NextCharacter(bytes, at);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            continue;
        std::string encoded;
        AppendUtf8Any(encoded, c);
        if (out.size() + encoded.size() > limit)
            break;
        out += encoded;
    }
    return out;
}

std::string Windows1252FromUtf8(std::string_view utf8) {
    std::string out;
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t c = NextCharacter(utf8, at);
        // In these ranges the Windows-1252 byte equals the character's number.
        if (c < 0x80 || (c >= 0xA0 && c < 0x100)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // The position in the table gives the byte: U+2013 stands at index 22, so it becomes 0x96.
        // Characters the code page lacks become a question mark, and so does U+FFFD from malformed
        // input.
        const auto* found = std::find(std::begin(kHighControls), std::end(kHighControls), c);
        out.push_back(c != 0 && found != std::end(kHighControls)
                          ? static_cast<char>(0x80 + (found - std::begin(kHighControls)))
                          : '?');
    }
    return out;
}

std::string Utf8FromWindows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (b >= 0x80 && b < 0xA0) {
            // A byte the code page leaves empty becomes the replacement character.
            const char16_t mapped = kHighControls[b - 0x80];
            AppendUtf8(out, mapped != 0 ? mapped : 0xFFFD);
        } else {
            // These bytes equal their character numbers: 0xFC becomes C3 BC.
            AppendUtf8(out, b);
        }
    }
    return out;
}

std::string TerminalText(std::string_view bytes) {
    // C0 controls and DEL. Windows-1252 maps 0x80..0x9F to printable
    // characters or, where it has none, to U+FFFD, so no C1 control can come
    // out of the conversion.
    std::string out;
    out.reserve(bytes.size());
    // Start of the run not yet converted. For "ab", a line feed and "cd", the feed at 2 flushes
    // "ab", "\x0A" is appended, the run restarts at 3, and the flush after the loop adds "cd".
    std::size_t plainFrom = 0;
    const auto flushPlain = [&](std::size_t until) {
        out += Utf8FromWindows1252(bytes.substr(plainFrom, until - plainFrom));
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b != 0x7F)
            continue;
        flushPlain(i);
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
        plainFrom = i + 1;
    }
    flushPlain(bytes.size());
    return out;
}

// Spreadsheets may read a cell that starts with one of these characters as a formula; the
// apostrophe marks it as text, so "-5" becomes "'-5".
std::string NoFormula(std::string_view text) {
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        return "'" + std::string(text);
    return std::string(text);
}

// A field with a comma, quote or line break is quoted and its quotes doubled: a"b becomes "a""b".
// Where both are wanted, NoFormula must run first, since afterwards it would see only the opening
// quote.
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

}  // namespace nameserver
