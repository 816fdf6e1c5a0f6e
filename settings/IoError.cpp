/*
 * Turns errno values into numbered errors with English texts, and builds the messages for files
 * that cannot be opened or created. The English reasons double as lookup keys: GermanReason
 * compares them whole, so a text changed in FromErrno must change in its table too. FileError
 * keeps action, path and reason apart from the finished message, and GermanFileMessage builds its
 * sentence from those parts.
 */
#include "IoError.h"

#include <sys/stat.h>
#include <cerrno>
#include <utility>

namespace stage {
namespace {

bool ParentDirectoryExists(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return true;  // the current directory
    // For "/x" the slash is at 0 and the part before it would be empty, so the root is named
    // outright.
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

IoError IoError::FromErrno(int err, const std::string& path) {
    switch (err) {
        case ENOENT:
            // ENOENT covers a missing file as well as a missing folder on the way; only a look at
            // the parent tells code 2 from code 3.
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

namespace {

std::string FileErrorMessage(FileError::Action action, const std::string& path,
                             const std::string& reason, bool reasonInMessage) {
    std::string message =
        (action == FileError::Action::Open ? "Cannot open file " : "Cannot create file ") + path;
    return reasonInMessage && !reason.empty() ? message + ": " + reason : message;
}

}  // namespace

// The base class is initialised first, so the message is built before path and reason are moved
// into the members.
FileError::FileError(Action action, std::string path, std::string reason, bool reasonInMessage)
    : std::runtime_error(FileErrorMessage(action, path, reason, reasonInMessage)),
      action_(action),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

// Leaves reasonInMessage false: what() omits the reason, while reason() still returns it.
FileError FileError::CannotOpen(const std::string& name, std::string reason) {
    return FileError(Action::Open, name, std::move(reason));
}

FileError FileError::CannotCreate(const std::string& name, std::string reason) {
    return FileError(Action::Create, name, std::move(reason));
}

std::string GermanReason(const std::string& reason) {
    static const std::pair<const char*, const char*> kReasons[] = {
        {"File not found", "nicht gefunden"},
        {"Invalid filename", "ung\xFCltiger Dateiname oder fehlender Ordner"},
        {"File access denied", "keine Berechtigung"},
        {"Too many open files", "zu viele offene Dateien"},
        {"Disk full", "kein Platz mehr"}};
    for (const auto& [english, german] : kReasons) {
        if (reason == english)
            return german;
    }
    // The prefix has ten characters, so "I/O error 5" becomes "Ein-/Ausgabefehler 5".
    if (reason.rfind("I/O error ", 0) == 0)
        return "Ein-/Ausgabefehler " + reason.substr(10);
    return reason;
}

std::string GermanFileMessage(const FileError& error) {
    // The literal is split after \xF6 because a hex escape takes in all hex digits that follow,
    // including the "ff" of "ffnen".
    const std::string german =
        "Datei " + error.path() +
        (error.action() == FileError::Action::Open ? " l\xE4sst sich nicht \xF6"
                                                     "ffnen"
                                                   : " l\xE4sst sich nicht anlegen");
    return error.reason().empty() ? german : german + ": " + GermanReason(error.reason());
}

}  // namespace stage
