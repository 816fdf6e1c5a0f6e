#pragma once

#include <stdexcept>
#include <string>

namespace stage {

// An error of a file read or written line by line. `code` follows the classic
// text-file error numbers (2 file not found, 3 invalid file name, 5 access
// denied, ...); any other failure carries the operating system's errno.
class IoError : public std::runtime_error {
public:
    IoError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

    int code() const { return code_; }

    // Maps a failed system call on `path` onto the program's own error codes and messages.
    static IoError FromErrno(int err, const std::string& path);

private:
    int code_;
};

// A file loaded or saved whole that cannot be opened or created. Its
// message is the window's ("Cannot open file %s", "Cannot create file %s",
// with the reason after a colon where the window shows one); the command
// line's German words come from the same parts (GermanFileMessage).
class FileError : public std::runtime_error {
public:
    enum class Action { Open, Create };

    FileError(Action action, std::string path, std::string reason = {},
              bool reasonInMessage = false);

    Action action() const { return action_; }
    const std::string& path() const { return path_; }
    // Why, in the words of IoError ("File access denied"); "" when unknown.
    const std::string& reason() const { return reason_; }

    static FileError CannotOpen(const std::string& name, std::string reason = {});
    static FileError CannotCreate(const std::string& name, std::string reason = {});

private:
    Action action_;
    std::string path_;
    std::string reason_;
};

// IoError's and FileError's reasons ("File not found") in German, in the
// program's Windows-1252 words; another text stays as it is.
std::string GermanReason(const std::string& reason);
// The error as a German sentence in the program's words: "Datei x lässt
// sich nicht öffnen: keine Berechtigung".
std::string GermanFileMessage(const FileError& error);

}  // namespace stage
