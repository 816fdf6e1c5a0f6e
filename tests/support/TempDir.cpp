/*
 * Keeps a test's changes to the file system and the process within a scope: constructors make the
 * change and destructors undo it. The current directory and the environment belong to the whole
 * process, so nested objects have to end in reverse order.
 */
#include "TempDir.h"

#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so the string has to be writable and then holds the
    // folder's real name.
    std::string pattern = "/tmp/lumidra-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors go into this code, because an exception leaving a destructor would end the process.
    std::error_code ignored;
    // Give back any rights a test took away, so that everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // A subfolder gets its rights back before the iterator steps on and tries to open it.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
    WriteFile(file(name), bytes);
}

std::string TempDir::read(std::string_view name) const {
    return ReadFile(file(name));
}

bool TempDir::exists(std::string_view name) const {
    return std::filesystem::exists(file(name));
}

CurrentDirectory::CurrentDirectory(const std::string& path) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        throw std::runtime_error("getcwd failed");
    previous_ = buffer;
    // If this throws, the destructor does not run, and the directory has not changed.
    if (::chdir(path.c_str()) != 0)
        throw std::runtime_error("chdir failed");
}

CurrentDirectory::~CurrentDirectory() {
    (void)::chdir(previous_.c_str());
}

void WriteFile(const std::string& path, std::string_view bytes) {
    // Binary mode keeps line ends such as CRLF exactly as given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open too, since writing to an unopened stream fails.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    // An empty file sets the fail bit on `content`, but str() still gives the empty string.
    content << in.rdbuf();
    return content.str();
}

ScopedVariable::ScopedVariable(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
    // Copied before the change below, which may invalidate the pointer from getenv. A variable
    // that was unset stays apart from one that was set but empty.
    if (const char* old = std::getenv(name_.c_str()))
        previous_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedVariable::~ScopedVariable() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace testing_support
