#pragma once

#include <string>
#include <string_view>

namespace net {

// Decodes `body` from the character set `charset` into ISO-8859-1 bytes;
// characters that ISO-8859-1 lacks become "?", and so do byte sequences that
// are invalid in the source character set. An empty or unknown charset keeps
// the bytes as they are.
std::string DecodeToLatin1(std::string_view body, std::string_view charset);

// The charset parameter of a Content-Type value: the name found without
// regard to case, the value without surrounding blanks and quotes; "" when
// there is none.
std::string CharsetOf(std::string_view contentType);

// The value of a raw header line ("Name: value\r\n") without surrounding
// blanks and the line's end.
std::string HeaderValue(std::string_view headerLine);

}  // namespace net
