#pragma once

// The file that keeps a connection's DNS settings from before the first
// apply, so that undo can put them back. It is made once, whole, and never
// overwritten: a second apply keeps the first one's settings. A lock beside
// it keeps two applies (the window and the command line) apart.

#include <optional>
#include <string>

#include "ConnectionDns.h"

namespace systemdns {

class UndoFile {
public:
    explicit UndoFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // What the file keeps; nothing when there is no file. Raises
    // ApplyRefused, naming the file, when it cannot be read or is damaged.
    std::optional<ConnectionDns> read() const;
    // Makes the file from `dns`, synced before it appears; raises when one
    // is there already or it cannot be written.
    void create(const ConnectionDns& dns) const;
    // Removes the file and its lock; call it holding the lock.
    void remove() const;

private:
    std::string path_;
};

// Held while an apply or undo reads, changes and writes; raises
// ApplyRefused at once when another one holds it. The lock file goes with
// the undo file: a lock is taken only on the file that is at its path.
class UndoLock {
public:
    explicit UndoLock(const UndoFile& file);
    ~UndoLock();
    UndoLock(const UndoLock&) = delete;
    UndoLock& operator=(const UndoLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace systemdns
