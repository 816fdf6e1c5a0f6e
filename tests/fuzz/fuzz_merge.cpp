// Merging a staged list into the server list keeps the old contents in front
// and leaves every staged entry listed; a staged list without a single
// server entry leaves the list as it was.

#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "FuzzFiles.h"
#include "ListUpdate.h"
#include "ServerList.h"
#include "TextFile.h"
#include "http/HttpFetcher.h"
#include "stage.h"

namespace {

class FileSource : public nameserver::UpdateDialog {
public:
    explicit FileSource(std::string file) : file_(std::move(file)) {}
    nameserver::ListSource selectedSource() override { return nameserver::ListSource::File; }
    bool overwriteChosen() override { return false; }
    std::string askForUrl() override { return {}; }
    void setProposedFileName(const std::string&) override {}
    std::optional<std::string> askForFileToRead() override { return file_; }
    void showStatus(const std::string&) override {}

private:
    std::string file_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view parts[2];
    FuzzSplit({reinterpret_cast<const char*>(data), size}, parts, 2);
    if (parts[0].empty() || parts[0].find('\0') != std::string_view::npos)
        return 0;  // a list to merge into
    stage::SetProgramPathForTesting(FuzzScratchDir() + "/lumidra");
    const std::string list = FuzzWriteFile("nameserver.txt", parts[0]);
    const std::string staged = FuzzWriteFile("staged.txt", parts[1]);
    FileSource dialog(staged);
    net::HttpFetcher unused;
    const bool updated = nameserver::UpdateServerList(dialog, unused);

    const std::string merged = FuzzReadFile(list);
    if (!updated) {
        FUZZ_CHECK(merged == parts[0]);
        return 0;
    }
    FUZZ_CHECK(merged.compare(0, parts[0].size(), parts[0]) == 0);
    if (merged.size() > parts[0].size()) {
        // The list was appended to, so its old last line got a line end.
        FUZZ_CHECK(parts[0].back() == '\n' || parts[0].back() == '\r' ||
                   merged.compare(parts[0].size(), 2, "\r\n") == 0);
    }
    std::vector<std::string> folded;
    for (const auto& line : nameserver::LoadLines(list))
        folded.push_back(stage::FoldCase(line));
    stage::TextFileReader reader(staged);
    std::string line;
    for (bool first = true; reader.ReadLine(line); first = false) {
        // A byte-order mark is no part of the first entry.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        const std::string entry = stage::FoldCase(stage::TrimControls(line));
        if (entry.find('\0') != std::string::npos)
            break;  // a NUL ends the loaded list there
        FUZZ_CHECK(std::find(folded.begin(), folded.end(), entry) != folded.end());
    }
    return 0;
}
