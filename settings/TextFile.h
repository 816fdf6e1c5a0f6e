#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace stage {

// Reads a text file line by line: a line ends at a line feed, a carriage return
// is never part of a line, and a Ctrl-Z at the start of a line ends the file.
// Every failure raises IoError.
class TextFileReader {
public:
    explicit TextFileReader(const std::string& path);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // Stores the next line in `line`; false once the file has ended.
    bool ReadLine(std::string& line);

private:
    bool Fill();

    std::string path_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
};

// Writes a text file whose lines end with carriage return and line feed.
// Every failure, including one on closing, raises IoError.
class TextFileWriter {
public:
    enum class Mode { Create, Append };

    TextFileWriter(const std::string& path, Mode mode);
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    void Write(std::string_view text);
    // Writes `line` and its line end. A line starting with Ctrl-Z gets one
    // blank in front, so that it does not end the file for a reader.
    void WriteLine(std::string_view line);
    // Pushes everything written so far onto the disk itself.
    void Sync();
    void Close();

private:
    void Flush();

    std::string path_;
    int fd_ = -1;
    std::string pending_;
};

}  // namespace stage
