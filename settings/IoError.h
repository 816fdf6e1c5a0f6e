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

// A file loaded or saved whole that cannot be opened or created
// ("Cannot open file %s", "Cannot create file %s").
class FileError : public std::runtime_error {
public:
    explicit FileError(const std::string& message, std::string reason = {})
        : std::runtime_error(message), reason_(std::move(reason)) {}

    // Why, in the words of IoError ("File access denied"); "" when unknown.
    const std::string& reason() const { return reason_; }

    static FileError CannotOpen(const std::string& name, std::string reason = {});
    static FileError CannotCreate(const std::string& name, std::string reason = {});

private:
    std::string reason_;
};

}  // namespace stage
