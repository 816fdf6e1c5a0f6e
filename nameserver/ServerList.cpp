/*
 * Reads and replaces text files line by line, and judges entries by their spelling alone, without
 * asking the network. LoadLines and SaveLines turn a failed file operation into a stage::FileError
 * with the shown name and the reason, after closing the descriptor or removing the temporary file.
 * The address checks accept or refuse a text but do not change it.
 */
#include "ServerList.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "IoError.h"
#include "TextFile.h"
#include "stage.h"

namespace nameserver {

std::vector<std::string> LoadLines(const std::string& fileName, const std::string& shownName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    const std::string name = shownName.empty() ? fileName : shownName;
    // A directory can be opened for reading, so it is turned away here; as open set no errno for
    // it, EISDIR is given as the reason.
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = fd < 0 ? errno : EISDIR;
        if (fd >= 0)
            ::close(fd);
        throw stage::FileError::CannotOpen(name, stage::IoError::FromErrno(err, fileName).what());
    }

    std::vector<std::string> lines;
    std::string current;
    bool lineOpen = false;  // something since the last line end
    bool afterCr = false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Taken before close, which may change errno.
            const int err = errno;
            ::close(fd);
            throw stage::FileError::CannotOpen(name,
                                               stage::IoError::FromErrno(err, fileName).what());
        }
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\0') {
                ::close(fd);
                if (lineOpen)
                    lines.push_back(std::move(current));
                if (!lines.empty())
                    DropByteOrderMark(lines.front());
                return lines;
            }
            // afterCr lives outside the read loop, so a pair split between two reads still ends
            // just one line. The flag is cleared here, so a further LF ends an empty line.
            if (c == '\n' && afterCr) {  // the LF of a CR LF pair
                afterCr = false;
                continue;
            }
            afterCr = c == '\r';
            if (c == '\r' || c == '\n') {
                lines.push_back(std::move(current));
                // A moved-from string has no specified content, so it is cleared before the next
                // line is gathered.
                current.clear();
                lineOpen = false;
            } else {
                current.push_back(c);
                lineOpen = true;
            }
        }
    }
    ::close(fd);
    // Text after the last line end still counts as a line: "a\nb" gives two lines, "a\n" only one.
    if (lineOpen)
        lines.push_back(std::move(current));
    if (!lines.empty())
        DropByteOrderMark(lines.front());
    return lines;
}

void DropByteOrderMark(std::string& text) {
    // Searching backwards from position 0 can match only at the very start, so a mark further in
    // stays.
    if (text.rfind(kUtf8ByteOrderMark, 0) == 0)
        text.erase(0, std::char_traits<char>::length(kUtf8ByteOrderMark));
}

void SaveLines(const std::string& fileName, const std::vector<std::string>& lines,
               const std::string& shownName) {
    // It lies in the same folder as the target, so that the rename normally stays within one file
    // system, where it replaces the old file in one step.
    const std::string temporary = fileName + ".tmp";
    try {
        stage::TextFileWriter file(temporary, stage::TextFileWriter::Mode::Create);
        for (const auto& line : lines)
            file.WriteLine(line);
        // Both calls stand inside the try and before the rename, so an IoError that shows only now
        // still leaves the old file in place.
        file.Sync();
        file.Close();
    } catch (const stage::IoError& error) {
        ::unlink(temporary.c_str());
        throw stage::FileError::CannotCreate(shownName.empty() ? fileName : shownName,
                                             error.what());
    }
    if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        // The reason is built before unlink, which may change errno.
        const std::string reason = stage::IoError::FromErrno(errno, fileName).what();
        ::unlink(temporary.c_str());
        throw stage::FileError::CannotCreate(shownName.empty() ? fileName : shownName, reason);
    }
}

bool IsIPv6Address(std::string_view entry) {
    // inet_pton reads up to the first NUL, so "::1" followed by a NUL and other text would
    // otherwise pass.
    if (entry.find('\0') != std::string_view::npos)
        return false;
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(entry).c_str(), &address) == 1;
}

bool IsCommentOrEmpty(std::string_view entry) {
    return entry.empty() || entry.front() == ';' || entry.front() == '#';
}

namespace {

// A number written with a leading zero ("010", "0x7f"): the resolver reads
// it as octal or hex, so the address echoed would not be the one the user
// reads and copies. "0" alone is no such number.
bool HasLeadingZero(std::string_view number) {
    // Leading spaces and one sign are stepped over before the zero is looked for: " -010" is cut
    // to "010" and gives true.
    const auto start = number.find_first_not_of(" ");
    if (start == std::string_view::npos)
        return false;
    number.remove_prefix(start);
    if (!number.empty() && (number.front() == '+' || number.front() == '-'))
        number.remove_prefix(1);
    return number.size() > 1 && number.front() == '0';
}

bool IsDottedPart(std::string_view part) {
    return stage::ParseInteger(part).ok() && !HasLeadingZero(part);
}

}  // namespace

bool IsDottedAddress(std::string_view entry) {
    std::string_view rest = entry;
    for (int part = 0; part < 3; ++part) {
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos)
            return false;
        if (!IsDottedPart(rest.substr(0, dot)))
            return false;
        rest.remove_prefix(dot + 1);
    }
    const std::string last = stage::TrimControls(rest);
    return !last.empty() && IsDottedPart(last);
}

bool FileExists(const std::string& fileName) {
    struct stat st {};
    // Any failure of stat counts as absent, a folder that may not be searched included. True does
    // not promise that the file can be opened.
    return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace nameserver
