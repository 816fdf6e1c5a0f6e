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

// The full path of the running program file, asked for anew at every call;
// nothing when the system does not tell it (/proc/self/exe unreadable).
std::optional<std::string> ProgramPath();
// The folder part of a path, keeping its trailing "/".
std::string ProgramDirOf(const std::string& programPath);

// The settings file beside the program: the program file's extension replaced
// by "ini", or ".ini" appended when the file name has none.
std::string SettingsFileNameOf(const std::string& programPath);

// Where the program keeps its settings file and its lists.
struct FileLocations {
    std::string settingsFile;
    // Holds the server list, its staging file and the checked list; ends in "/".
    std::string dataDir;
    // True when both live beside the program file.
    bool portable = false;
};

// What the choice depends on besides the program path.
struct UserFolders {
    std::string home;           // $HOME, else the user's entry in the password file
    std::string xdgConfigHome;  // $XDG_CONFIG_HOME as set, else ""
    std::string xdgDataHome;    // $XDG_DATA_HOME as set, else ""

    static UserFolders OfThisProcess();
};

// Beside the program file when its folder is writable by the user and lies
// outside /usr and /opt (a portable copy, as in a build folder); otherwise,
// as for an installed program, "lumidra.ini" in $XDG_CONFIG_HOME/lumidra/
// (default ~/.config/lumidra/) and the lists in $XDG_DATA_HOME/lumidra/
// (default ~/.local/share/lumidra/). A relative XDG folder counts as unset.
FileLocations ResolveFileLocations(const std::optional<std::string>& programPath,
                                   const UserFolders& folders);

// The locations of the running program, resolved once.
const FileLocations& ProgramFiles();
// Lets tests stand in a program path of their own; std::nullopt restores the
// real one. Either way the locations are resolved anew.
void SetProgramPathForTesting(std::optional<std::string> path);

std::string SettingsFileName();
std::string DataDir();

// Creates the missing folders on the way to `file`, each with mode 0700;
// 0, or the errno of the folder that could not be made.
int CreateFolderFor(const std::string& file);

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
// normal form, creating its folder when missing. False when the file cannot
// be opened or created at the start, and then nothing changed and `whyNot`
// (when given) tells why; an I/O error later raises IoError and leaves the
// old file whole.
bool WriteSetting(const std::string& fileName, std::string_view section, std::string_view key,
                  std::string_view value, std::string* whyNot = nullptr);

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
