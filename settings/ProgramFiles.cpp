#include <unistd.h>
#include <climits>

#include "stage.h"

namespace stage {
namespace {

std::optional<std::string>& ProgramPathOverride() {
    static std::optional<std::string> path;
    return path;
}

}  // namespace

std::string ProgramPath() {
    if (ProgramPathOverride())
        return *ProgramPathOverride();
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0)
        return "/lumidra";
    path.resize(static_cast<std::size_t>(n));
    return path;
}

void SetProgramPathForTesting(std::optional<std::string> path) {
    ProgramPathOverride() = std::move(path);
}

std::string ProgramDirOf(const std::string& programPath) {
    const auto slash = programPath.rfind('/');
    return slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1);
}

std::string ProgramDir() {
    return ProgramDirOf(ProgramPath());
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

std::string SettingsFileName() {
    return SettingsFileNameOf(ProgramPath());
}

}  // namespace stage
