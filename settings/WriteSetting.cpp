#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "IoError.h"
#include "TextFile.h"
#include "stage.h"

namespace stage {
namespace {

// Flushes the folder's entry of a renamed file, so the rename survives a crash.
void SyncFolderOf(const std::string& fileName) {
    const std::string dir = ProgramDirOf(fileName);
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Copies the settings file into `out`, replacing or adding the entry and
// putting the lines into their normal form.
void Rewrite(TextFileReader& in, TextFileWriter& out, const std::string& section,
             const std::string& entry, const std::string& key) {
    std::string current;
    bool written = false;
    bool headerSeen = false;
    std::string raw;
    while (in.ReadLine(raw)) {
        const std::string line = TrimSpaces(raw);
        if (line.empty())
            continue;
        if (IsSectionHeader(line)) {
            if (current == section && !written) {
                // The entry goes to the end of its section.
                out.WriteLine(entry);
                written = true;
            }
            current = SectionOfHeader(line);
            if (headerSeen)
                out.WriteLine("");
            headerSeen = true;
            out.WriteLine(line);
            continue;
        }
        const auto eq = line.find('=');
        if (eq != std::string::npos && eq > 0 && current == section &&
            line.compare(0, eq, key) == 0) {
            out.WriteLine(entry);
            written = true;
        } else {
            out.WriteLine(line);
        }
    }
    if (!written) {
        if (current != section)
            out.WriteLine("[" + section + "]");
        out.WriteLine(entry);
    }
}

}  // namespace

bool WriteSetting(const std::string& fileName, std::string_view sectionText,
                  std::string_view keyText, std::string_view valueText, std::string* whyNot) {
    const std::string section = TrimSpaces(sectionText);
    const std::string key = TrimSpaces(keyText);
    const std::string entry = key + "=" + TrimSpaces(valueText);
    const std::string temporary = fileName + "-";

    struct stat st {};
    const bool exists = ::stat(fileName.c_str(), &st) == 0;
    const int folderError = exists ? 0 : CreateFolderFor(fileName);
    std::unique_ptr<TextFileReader> in;
    std::unique_ptr<TextFileWriter> out;
    try {
        if (exists)
            in = std::make_unique<TextFileReader>(fileName);
        out = std::make_unique<TextFileWriter>(temporary, TextFileWriter::Mode::Create);
    } catch (const IoError& error) {
        // A folder that could not be made says more than the missing file.
        if (whyNot)
            *whyNot =
                folderError != 0 ? IoError::FromErrno(folderError, fileName).what() : error.what();
        return false;
    }
    if (exists)
        ::chmod(temporary.c_str(), st.st_mode & 07777);  // keep the file's rights

    // The new contents go to the temporary file first and replace the old
    // file in one rename, so the settings file is always whole.
    try {
        if (in) {
            Rewrite(*in, *out, section, entry, key);
        } else {
            out->WriteLine("[" + section + "]");
            out->WriteLine(entry);
        }
        out->Sync();
        out->Close();
        if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
            throw IoError::FromErrno(errno, fileName);
        }
    } catch (...) {
        out.reset();
        ::unlink(temporary.c_str());
        throw;
    }
    SyncFolderOf(fileName);
    return true;
}

}  // namespace stage
