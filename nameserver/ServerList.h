#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nameserver {

inline constexpr const char* kServerListFile = "nameserver.txt";
inline constexpr const char* kCheckedListFile = "nameserver_checked.txt";
inline constexpr const char* kStagingFile = "nameserver.new";

// The mark an editor saving "UTF-8 mit BOM" puts before the text.
inline constexpr const char* kUtf8ByteOrderMark = "\xEF\xBB\xBF";
// Drops the mark from the start of `text`, where a list's first line has it.
void DropByteOrderMark(std::string& text);

// Loads a whole text file as lines: a line ends at CR LF, a lone LF or a lone
// CR, and a NUL character ends the text; a UTF-8 byte-order mark is no part
// of the first line. Raises "Cannot open file %s" with `shownName`, or the
// path when none is given.
std::vector<std::string> LoadLines(const std::string& fileName, const std::string& shownName = {});

// Replaces `fileName` with `lines`, each ended by CR LF. The new contents go to
// a temporary file first, so the old file stays whole when writing fails.
// Raises "Cannot create file %s" with `shownName`, or the path when none is given.
void SaveLines(const std::string& fileName, const std::vector<std::string>& lines,
               const std::string& shownName = {});

// True for an empty line and for a comment line starting with ";" or "#"
// (the line already trimmed).
bool IsCommentOrEmpty(std::string_view entry);

// Three dot-separated integers and a fourth after the last dot, each read by
// ParseInteger; no range is checked.
bool IsDottedAddress(std::string_view entry);

// A textual IPv6 address: every form inet_pton takes, the compressed "::"
// forms and an embedded dotted IPv4 tail among them; no brackets, no zone
// index, no prefix length.
bool IsIPv6Address(std::string_view entry);

// An entry that gets an echo: an IPv6 address, else one by the dotted rule.
inline bool IsTestableAddress(std::string_view entry) {
    return IsIPv6Address(entry) || IsDottedAddress(entry);
}

bool FileExists(const std::string& fileName);

}  // namespace nameserver
