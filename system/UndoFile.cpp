/*
 * Keeps one connection's DNS settings on disk as text lines and keeps concurrent applies apart.
 * Writing fills a temporary neighbour and then hard-links it to the final name, so a reader finds
 * either no file or a whole one. Reading returns nothing for a missing file and throws for an
 * unusable one. None of these calls takes the lock, so the caller must hold an UndoLock across the
 * whole sequence.
 */
#include "UndoFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "ApplyPlan.h"
#include "IoError.h"
#include "TextFile.h"
#include "stage.h"

namespace systemdns {
namespace {

// `lines` in a temporary file beside `fileName`, synced; its name.
std::string WrittenBeside(const std::string& fileName, const std::vector<std::string>& lines) {
    stage::CreateFolderFor(fileName);
    const std::string temporary = fileName + ".tmp";
    try {
        stage::TextFileWriter file(temporary, stage::TextFileWriter::Mode::Create);
        for (const std::string& line : lines)
            file.WriteLine(line);
        // The data must reach the disk before create() links the name, or a crash could leave an
        // incomplete undo file.
        file.Sync();
        file.Close();
    } catch (const stage::IoError&) {
        ::unlink(temporary.c_str());
        throw;
    }
    return temporary;
}

}  // namespace

std::optional<ConnectionDns> UndoFile::read() const {
    struct stat status {};
    // Opening a folder can succeed and fail only on reading, so it is ruled out here. A failed
    // stat() leaves the verdict to the open below.
    if (::stat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw ApplyRefused("Die Datei " + path_ + " l\xE4sst sich nicht lesen (keine Datei)");
    std::ifstream file(path_);
    if (!file) {
        const int error = errno;
        if (error == ENOENT)
            return std::nullopt;
        throw ApplyRefused("Die Datei " + path_ + " l\xE4sst sich nicht lesen (" +
                           std::strerror(error) + ")");
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // A read error ends the loop like the end of the file does, and the lines read so far might
    // still parse.
    const auto stored = file.bad() ? std::nullopt : DnsFromLines(lines);
    if (!stored)
        throw ApplyRefused("Die Datei " + path_ +
                           " ist besch\xE4"
                           "digt");
    return stored;
}

void UndoFile::create(const ConnectionDns& dns) const {
    const std::string temporary = WrittenBeside(path_, DnsLines(dns));
    // link() never replaces a file that is there.
    if (::link(temporary.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        if (error == EEXIST)
            throw ApplyRefused("Die Datei " + path_ +
                               " ist inzwischen entstanden; bitte erneut lesen");
        throw stage::IoError::FromErrno(error, path_);
    }
    ::unlink(temporary.c_str());
}

// The lock file goes last: once its path is free, another process can lock a new file there.
void UndoFile::remove() const {
    ::unlink(path_.c_str());
    ::unlink((path_ + ".lock").c_str());
}

UndoLock::UndoLock(const UndoFile& file) {
    const std::string path = file.path() + ".lock";
    stage::CreateFolderFor(path);
    // A holder that removes the lock file lets go of a file no longer at
    // the path; whoever locked that one opens the path again.
    for (;;) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            throw stage::IoError::FromErrno(errno, path);
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            throw ApplyRefused(
                "Gerade l\xE4uft schon eine \xDC"
                "bernahme (im Fenster oder auf der Befehlszeile); bitte warten");
        }
        struct stat locked {};
        struct stat atPath {};
        // Example: B opens inode 7, then A removes it and closes. B's flock() succeeds, but the
        // path is empty or leads to inode 8, so B tries again.
        if (::fstat(fd_, &locked) == 0 && ::stat(path.c_str(), &atPath) == 0 &&
            locked.st_dev == atPath.st_dev && locked.st_ino == atPath.st_ino)
            return;
        ::close(fd_);
    }
}

UndoLock::~UndoLock() {
    ::close(fd_);
}

}  // namespace systemdns
