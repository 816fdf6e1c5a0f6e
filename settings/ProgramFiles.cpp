#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "stage.h"

namespace stage {
namespace {

constexpr const char* kFolderName = "lumidra";
constexpr const char* kSettingsFileName = "lumidra.ini";

std::optional<std::string>& ProgramPathOverride() {
    static std::optional<std::string> path;
    return path;
}

std::unique_ptr<FileLocations>& ResolvedLocations() {
    static std::unique_ptr<FileLocations> locations;
    return locations;
}

bool StartsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Folders where installed programs live, read-only for users and not to be
// written into even by root.
bool IsSystemFolder(const std::string& dir) {
    return StartsWith(dir, "/usr/") || StartsWith(dir, "/opt/");
}

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir.push_back('/');
    return dir;
}

// An XDG base folder: an absolute path as set, anything else means the default.
std::string XdgFolder(const std::string& set, const std::string& home, const char* fallback) {
    if (!set.empty() && set.front() == '/')
        return WithSlash(set);
    return WithSlash(home) + fallback;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::optional<std::string> ProgramPath() {
    if (ProgramPathOverride())
        return *ProgramPathOverride();
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0)
        return std::nullopt;
    path.resize(static_cast<std::size_t>(n));
    return path;
}

std::string ProgramDirOf(const std::string& programPath) {
    const auto slash = programPath.rfind('/');
    return slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1);
}

std::string SettingsFileNameOf(const std::string& programPath) {
    // Only the file name's own extension counts; a dot in a folder name or at
    // the start of a hidden file's name is no extension.
    const std::string dir = ProgramDirOf(programPath);
    const std::string_view name = std::string_view(programPath).substr(dir.size());
    const std::size_t dot = LastPos(".", name);
    if (dot > 1)
        return dir + std::string(name.substr(0, dot)) + "ini";
    return programPath + ".ini";
}

UserFolders UserFolders::OfThisProcess() {
    UserFolders folders{Variable("HOME"), Variable("XDG_CONFIG_HOME"), Variable("XDG_DATA_HOME")};
    if (folders.home.empty()) {
        if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir)
            folders.home = user->pw_dir;
    }
    return folders;
}

namespace {

// A folder only this user may write to, as ssh asks of its files: in a
// folder that others may write to, another user could plant a file or a
// link among ours.
bool IsOwnPrivateFolder(const std::string& dir) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           ::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

FileLocations ResolveFileLocations(const std::optional<std::string>& programPath,
                                   const UserFolders& folders) {
    if (programPath) {
        const std::string dir = ProgramDirOf(*programPath);
        if (!dir.empty() && !IsSystemFolder(dir) && IsOwnPrivateFolder(dir))
            return {SettingsFileNameOf(*programPath), dir, true};
    }
    const std::string config = XdgFolder(folders.xdgConfigHome, folders.home, ".config/");
    const std::string data = XdgFolder(folders.xdgDataHome, folders.home, ".local/share/");
    return {config + kFolderName + "/" + kSettingsFileName, data + kFolderName + "/", false};
}

const FileLocations& ProgramFiles() {
    auto& resolved = ResolvedLocations();
    if (!resolved) {
        resolved = std::make_unique<FileLocations>(
            ResolveFileLocations(ProgramPath(), UserFolders::OfThisProcess()));
    }
    return *resolved;
}

void SetProgramPathForTesting(std::optional<std::string> path) {
    ProgramPathOverride() = std::move(path);
    ResolvedLocations().reset();
}

std::string SettingsFileName() {
    return ProgramFiles().settingsFile;
}

std::string DataDir() {
    return ProgramFiles().dataDir;
}

int CreateFolderFor(const std::string& file) {
    const std::string dir = ProgramDirOf(file);
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

}  // namespace stage
