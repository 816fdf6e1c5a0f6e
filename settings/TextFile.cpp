#include "TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "IoError.h"

namespace stage {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr char kCtrlZ = 26;

}  // namespace

TextFileReader::TextFileReader(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw IoError::FromErrno(errno, path);
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw IoError::FromErrno(EACCES, path);
    }
    buffer_.resize(kBufferSize);
}

TextFileReader::~TextFileReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool TextFileReader::Fill() {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0)
            return false;
        if (errno != EINTR)
            throw IoError::FromErrno(errno, path_);
    }
}

bool TextFileReader::ReadLine(std::string& line) {
    line.clear();
    if (ended_)
        return false;
    bool any = false;
    for (;;) {
        if (pos_ == end_ && !Fill()) {
            ended_ = true;
            return any;
        }
        if (!any && buffer_[pos_] == kCtrlZ) {
            ended_ = true;
            return false;
        }
        any = true;
        // Copy up to the next line feed, leaving out carriage returns.
        while (pos_ < end_) {
            const char c = buffer_[pos_++];
            if (c == '\n')
                return true;
            if (c != '\r')
                line.push_back(c);
        }
    }
}

TextFileWriter::TextFileWriter(const std::string& path, Mode mode) : path_(path) {
    // A file created or emptied is never reached through a symbolic link,
    // which someone else could have planted to send our writes elsewhere.
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : O_TRUNC | O_NOFOLLOW);
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0)
        throw IoError::FromErrno(errno, path);
}

TextFileWriter::~TextFileWriter() {
    if (fd_ >= 0)
        ::close(fd_);
}

void TextFileWriter::Write(std::string_view text) {
    pending_.append(text);
    if (pending_.size() >= kBufferSize)
        Flush();
}

void TextFileWriter::WriteLine(std::string_view line) {
    // A Ctrl-Z at the start of a line would end the file for every reader
    // and lose the lines after it: such a line keeps one leading blank, which
    // trimming on reading takes away again.
    if (!line.empty() && line.front() == kCtrlZ)
        Write(" ");
    Write(line);
    Write("\r\n");
}

void TextFileWriter::Flush() {
    std::size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            pending_.clear();
            throw IoError::FromErrno(err, path_);
        }
        done += static_cast<std::size_t>(n);
    }
    pending_.clear();
}

void TextFileWriter::Sync() {
    Flush();
    if (::fsync(fd_) != 0)
        throw IoError::FromErrno(errno, path_);
}

void TextFileWriter::Close() {
    if (fd_ < 0)
        return;
    Flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw IoError::FromErrno(errno, path_);
}

}  // namespace stage
