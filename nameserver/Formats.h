#pragma once

// Turning results into what a shell user reads or a program parses.

#include <cstdint>
#include <string>
#include <string_view>

namespace nameserver {

// The program's texts are Windows-1252 bytes; terminals and JSON want UTF-8.
std::string Utf8FromWindows1252(std::string_view bytes);

// Windows-1252 text for a terminal, in UTF-8, with every control character
// written out visibly ("\x1B"): text from a list or a download can then
// neither move the cursor, erase lines nor reach the clipboard (OSC 52).
std::string TerminalText(std::string_view bytes);

// Text from a UTF-8 file (the servers' details) as valid, printable UTF-8
// of at most `limit` bytes: every invalid sequence becomes U+FFFD, control
// characters (C0, DEL, C1) are left out, and no character is cut in two.
std::string PrintableUtf8(std::string_view bytes, std::size_t limit);

// UTF-8 text in the program's Windows-1252 bytes, for its transcript; a
// character the code page lacks becomes "?".
std::string Windows1252FromUtf8(std::string_view utf8);

// One CSV field, quoted by RFC 4180 when it holds a comma, a quote or a line end.
std::string CsvField(std::string_view text);

// Text a spreadsheet must not take for a formula: a field that begins with
// "=", "+", "-", "@", a tab or a carriage return gets a leading "'", as
// OWASP advises for CSV that a list from the web has filled.
std::string NoFormula(std::string_view text);

}  // namespace nameserver
