/*
 * Parses integers from settings text and converts flags to and from their stored form.
 * ParseInteger skips blanks, reads an optional sign, then takes either the hexadecimal or the
 * decimal path. Both report a bad character by its 1-based position and a missing digit or an
 * overflow by the position just past the text. Trailing blanks count as bad characters.
 */
#include "stage.h"

namespace stage {
namespace {

int HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsDecimalDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

ParsedInteger ParseInteger(std::string_view text) {
    // A NUL character ends the text as if it ended there.
    text = text.substr(0, text.find('\0'));
    const std::size_t pastEnd = text.size() + 1;
    ParsedInteger result;
    if (text.empty()) {
        result.errorPos = 1;
        return result;
    }

    std::size_t i = 0;  // 0-based index of the next character
    // Yields 0 past the end, so the prefix tests may look ahead without a length check; the text
    // itself holds no NUL by now.
    const auto at = [&](std::size_t k) -> unsigned char {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
    };
    while (at(i) == ' ')
        ++i;

    bool negative = false;
    bool signed_ = false;
    if (at(i) == '+' || at(i) == '-') {
        negative = at(i) == '-';
        signed_ = true;
        ++i;
    }

    // A sign rules out hexadecimal: "-$10" stops at the "$" with errorPos 2.
    const bool hex = !signed_ && (at(i) == '$' || at(i) == 'x' || at(i) == 'X' ||
                                  (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')));
    if (hex) {
        i += at(i) == '0' ? 2 : 1;
        std::uint32_t value = 0;
        std::size_t digits = 0;
        for (; i < text.size(); ++i, ++digits) {
            const int d = HexDigit(at(i));
            if (d < 0) {
                result.value = static_cast<std::int32_t>(value);
                result.errorPos = i + 1;
                return result;
            }
            if (value > 0x0FFFFFFFu) {  // a further digit would not fit into 32 bits
                result.value = static_cast<std::int32_t>(value);
                result.errorPos = pastEnd;
                return result;
            }
            value = value * 16 + static_cast<std::uint32_t>(d);
        }
        // All 32 bits may be used, so "$FFFFFFFF" is valid and gives -1.
        result.value = static_cast<std::int32_t>(value);
        result.errorPos = digits == 0 ? pastEnd : 0;
        return result;
    }

    std::int64_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        if (!IsDecimalDigit(at(i))) {
            result.value = static_cast<std::int32_t>(value);
            result.errorPos = i + 1;
            return result;
        }
        // Stops before an eleventh significant digit and keeps value far inside 64 bits.
        // "2147483648" passes here, since 214748364 is not above the limit, and is caught by the
        // range check at the end.
        if (digits > 0 && value > 214748364) {
            result.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
            result.errorPos = pastEnd;
            return result;
        }
        value = value * 10 + (at(i) - '0');
    }
    if (digits == 0) {
        result.errorPos = pastEnd;
        return result;
    }
    // The sign is applied before the range check, so "-2147483648" is accepted although its
    // positive counterpart is not.
    const std::int64_t final = negative ? -value : value;
    result.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(final));
    if (final < INT32_MIN || final > INT32_MAX)
        result.errorPos = pastEnd;
    return result;
}

std::int32_t SettingToInt(std::string_view text) {
    // The error position is dropped: "12a" gives 12 and "" gives 0.
    return ParseInteger(text).value;
}

bool SettingToBool(std::string_view text) {
    return text == "1" || text == "y" || text == "Y";
}

std::string BoolToSetting(bool flag) {
    return flag ? "1" : "0";
}

}  // namespace stage
