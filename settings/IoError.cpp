#include "IoError.h"

#include <sys/stat.h>
#include <cerrno>

namespace stage {
namespace {

bool ParentDirectoryExists(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return true;  // the current directory
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

IoError IoError::FromErrno(int err, const std::string& path) {
    switch (err) {
        case ENOENT:
            if (!ParentDirectoryExists(path))
                return IoError(3, "Invalid filename");
            return IoError(2, "File not found");
        case ENOTDIR:
            return IoError(3, "Invalid filename");
        case EMFILE:
        case ENFILE:
            return IoError(4, "Too many open files");
        case EACCES:
        case EPERM:
        case ELOOP:  // a symbolic link where a file is to be created
            return IoError(5, "File access denied");
        case ENOSPC:
            return IoError(101, "Disk full");
        default:
            return IoError(err, "I/O error " + std::to_string(err));
    }
}

FileError FileError::CannotOpen(const std::string& name, std::string reason) {
    return FileError("Cannot open file " + name, std::move(reason));
}

FileError FileError::CannotCreate(const std::string& name, std::string reason) {
    return FileError("Cannot create file " + name, std::move(reason));
}

}  // namespace stage
