#pragma once

// The program's shared helpers: where its files are, the settings file, and
// the small text helpers that the other modules share. Strings are byte
// strings; positions are 1-based.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stage {

// --- Program files ---------------------------------------------------------

// The full path of the running program file, asked for anew at every call.
std::string ProgramPath();
// Lets tests stand in a program path of their own; std::nullopt restores the real one.
void SetProgramPathForTesting(std::optional<std::string> path);

// The program's directory, keeping its trailing "/".
std::string ProgramDir();
std::string ProgramDirOf(const std::string& programPath);

// The settings file beside the program: the program file's extension replaced
// by "ini", or ".ini" appended when the file name has none.
std::string SettingsFileName();
std::string SettingsFileNameOf(const std::string& programPath);

// --- Text helpers ------------------------------------------------------------

// Position of the last occurrence of `sub` in `s`, or 0.
std::size_t LastPos(std::string_view sub, std::string_view s);

// Removes space characters (code 32 only) at both ends.
std::string TrimSpaces(std::string_view s);
// Removes every character with a code up to 32 at both ends.
std::string TrimControls(std::string_view s);

// Folds letters to lower case as a Western European (Windows-1252) locale does.
std::string FoldCase(std::string_view s);

struct ParsedInteger {
    std::int32_t value = 0;
    // 0 when the whole text is a valid integer, else a positive position.
    std::size_t errorPos = 0;

    bool ok() const { return errorPos == 0; }
};

// The program's one integer parser: leading blanks, an optional sign, decimal
// digits, or a hexadecimal number introduced by "$", "x" or "0x".
ParsedInteger ParseInteger(std::string_view text);

// --- Settings ----------------------------------------------------------------

// True for a settings line (already trimmed) that opens a section.
inline bool IsSectionHeader(std::string_view line) {
    return !line.empty() && line.front() == '[';
}
// The section a header line opens: the line without its first and last character.
inline std::string SectionOfHeader(std::string_view line) {
    return line.size() >= 2 ? std::string(line.substr(1, line.size() - 2)) : std::string();
}

// The value stored for `key` in `section`, or "" when the file or the entry is missing.
std::string ReadSetting(const std::string& fileName, std::string_view section,
                        std::string_view key);

// Stores `value` under `key` in `section` and puts the whole file into its
// normal form. False when the file cannot be opened or created at the start,
// and then nothing changed; an I/O error later raises IoError and leaves the
// old file whole.
bool WriteSetting(const std::string& fileName, std::string_view section, std::string_view key,
                  std::string_view value);

// --- Window positions ---------------------------------------------------------

// Stores a window's left and top edge in section "Window->" + its name.
void SaveFormPosition(const std::string& formName, int left, int top);
// The stored edge, or the current one when none is stored, it is no number, or it is 0.
int LoadFormLeft(const std::string& formName, int currentLeft);
int LoadFormTop(const std::string& formName, int currentTop);

std::int32_t SettingToInt(std::string_view text);
bool SettingToBool(std::string_view text);
std::string BoolToSetting(bool flag);

}  // namespace stage
