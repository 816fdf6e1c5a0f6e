#include "ListUpdate.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "IoError.h"
#include "ServerDetails.h"
#include "ServerList.h"
#include "TextFile.h"
#include "entry/ServerEntry.h"
#include "http/HttpFetcher.h"
#include "stage.h"

namespace nameserver {
namespace {

using stage::TextFileReader;
using stage::TextFileWriter;

// Fetches `url` into the staging file; true when a body was stored.
bool FetchInto(const std::string& url, const std::string& stagingFile, UpdateDialog& dialog,
               net::HttpFetcher& fetcher) {
    TextFileWriter staging(stagingFile, TextFileWriter::Mode::Create);
    bool obtained = false;
    if (!url.empty()) {
        fetcher.setBasicAuthentication(true);
        fetcher.setAgent(kUserAgent);
        try {
            std::string body = fetcher.fetch(url);
            DropByteOrderMark(body);
            staging.Write(body);
            staging.Write("\r\n");
            staging.Close();
            dialog.showStatus(" URL wurde eingelesen");
            obtained = true;
        } catch (const std::exception&) {
            dialog.showStatus(" Fehler beim Lesen von der URL.");
        }
        // fetch() closes its connection when it ends: nothing stays open.
    }
    staging.Close();
    return obtained;
}

// Copies a chosen file line by line into the staging file; true when it held a line.
bool CopyInto(const std::string& chosenFile, const std::string& stagingFile) {
    TextFileReader source(chosenFile);
    TextFileWriter staging(stagingFile, TextFileWriter::Mode::Create);
    bool obtained = false;
    std::string line;
    while (source.ReadLine(line)) {
        if (!obtained)
            DropByteOrderMark(line);
        staging.WriteLine(line);
        obtained = true;
    }
    staging.Close();
    return obtained;
}

// Whether the file's last line lacks a line end, so that an appended line would join it.
bool EndsInsideALine(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char last = '\n';
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const bool joined =
        size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n' && last != '\r';
    ::close(fd);
    return joined;
}

// Why a file could not be replaced, in the status line's words.
std::string WhyNot(int error) {
    switch (error) {
        case EISDIR:
            return "ist ein Ordner";
        case EACCES:
        case EPERM:
            return "keine Berechtigung";
        case EROFS:
            return "Dateisystem nur lesbar";
        case ENOSPC:
            return "kein Platz mehr";
        case EBUSY:
            return "wird benutzt";
        default:
            return std::strerror(error);
    }
}

// A line that names a server the run can ask.
bool IsServerEntry(const std::string& entry) {
    if (net::IsEncryptedEntryForm(entry)) {
        std::string error;
        return net::ParseServerEntry(entry, error).has_value();
    }
    return IsTestableAddress(entry);
}

// The staging file's entries and faulty lines.
UpdateDialog::Totals Counted(const std::string& stagingFile) {
    UpdateDialog::Totals totals;
    TextFileReader staging(stagingFile);
    std::string line;
    while (staging.ReadLine(line)) {
        const std::string entry = stage::TrimControls(line);
        if (IsCommentOrEmpty(entry))
            continue;
        ++(IsServerEntry(entry) ? totals.added : totals.faulty);
    }
    return totals;
}

void Merge(const std::string& listFile, const std::string& stagingFile, UpdateDialog& dialog,
           UpdateDialog::Totals& totals) {
    std::unordered_set<std::string> listed;
    for (const auto& line : LoadLines(listFile))
        listed.insert(stage::FoldCase(line));
    bool endLastLine = EndsInsideALine(listFile);

    {
        TextFileReader staging(stagingFile);
        std::string line;
        while (staging.ReadLine(line)) {
            const std::string entry = stage::TrimControls(line);
            if (listed.count(stage::FoldCase(entry)) != 0) {
                dialog.showStatus(" DNS doppelt: " + entry);
                if (!IsCommentOrEmpty(entry) && IsServerEntry(entry)) {
                    --totals.added;
                    ++totals.listed;
                }
                continue;
            }
            TextFileWriter list(listFile, TextFileWriter::Mode::Append);
            if (endLastLine)
                list.Write("\r\n");
            endLastLine = false;
            list.WriteLine(entry);
            list.Close();
            dialog.showStatus(" Neuer DNS: " + entry);
        }
    }
    dialog.showStatus(" Liste aktualisiert.");
    ::unlink(stagingFile.c_str());
}

// Fetches the details of the web list at `listUrl` and puts them in place of
// the old ones with one rename. Whatever fails keeps the old details and
// leaves the list's update as it is.
void UpdateDetails(const std::string& listUrl, const std::string& dir, UpdateDialog& dialog,
                   net::HttpFetcher& fetcher) {
    const std::string url = DetailsUrlFor(listUrl);
    if (url.empty())
        return;
    const std::string detailsFile = dir + kDetailsFile;
    const std::string stagingFile = detailsFile + ".new";
    try {
        const std::string body = fetcher.fetch(url);
        const auto table = ParseDetailsCsv(body);
        if (!table || table->size() == 0) {
            dialog.showStatus(" Serverdetails unlesbar; die bisherigen bleiben.");
            return;
        }
        TextFileWriter staging(stagingFile, TextFileWriter::Mode::Create);
        staging.Write(body);
        staging.Close();
        if (std::rename(stagingFile.c_str(), detailsFile.c_str()) != 0) {
            const int error = errno;
            ::unlink(stagingFile.c_str());
            dialog.showStatus(" Serverdetails nicht ersetzt (" + WhyNot(error) + ").");
            return;
        }
        dialog.showStatus(" Serverdetails eingelesen (" + std::to_string(table->size()) +
                          " Server).");
    } catch (const stage::IoError&) {
        ::unlink(stagingFile.c_str());
        dialog.showStatus(" Serverdetails nicht gespeichert; die bisherigen bleiben.");
    } catch (const std::exception&) {
        dialog.showStatus(" Keine Serverdetails erhalten; die bisherigen bleiben.");
    }
}

}  // namespace

bool PutInPlace(UpdateDialog& dialog, const std::string& stagingFile, const std::string& listFile,
                bool overwrite, UpdateDialog::Totals& totals) {
    if (!overwrite && FileExists(listFile)) {
        Merge(listFile, stagingFile, dialog, totals);
        return true;
    }
    if (std::rename(stagingFile.c_str(), listFile.c_str()) != 0) {
        // One rename replaces the list, so there is never a moment without
        // one. When it fails, the download stays in the staging file, not lost.
        dialog.showStatus(" Liste nicht ersetzt: " + listFile + " (" + WhyNot(errno) +
                          "). Die neue Liste liegt in " + stagingFile + ".");
        return false;
    }
    return true;
}

std::string TotalsLine(const UpdateDialog::Totals& totals) {
    std::string line = "Zusammen: " + std::to_string(totals.added) + " neu, " +
                       std::to_string(totals.listed) + " schon in der Liste, " +
                       std::to_string(totals.faulty) + " fehlerhaft";
    if (const auto& kinds = totals.kinds) {
        line += "; davon " + std::to_string(kinds->dnsCrypt) + " DNSCrypt, " +
                std::to_string(kinds->doh) + " DoH";
        if (kinds->dot > 0)
            line += ", " + std::to_string(kinds->dot) + " DoT";
        line += ", " + std::to_string(kinds->skipped) + " \xFC" + "bersprungen";
    }
    return line;
}

UpdateDialog::Totals CountedEntries(const std::string& stagingFile) {
    return Counted(stagingFile);
}

bool UpdateServerList(UpdateDialog& dialog, net::HttpFetcher& fetcher,
                      const std::string& webListUrl) {
    const std::string dir = stage::DataDir();
    const std::string stagingFile = dir + kStagingFile;
    stage::CreateFolderFor(stagingFile);
    const std::string listFile = dir + kServerListFile;
    dialog.setProposedFileName(dir + kCheckedListFile);

    bool obtained = false;
    const ListSource source = dialog.selectedSource();
    switch (source) {
        case ListSource::WebList:
            obtained = FetchInto(webListUrl, stagingFile, dialog, fetcher);
            break;
        case ListSource::Url: {
            const std::string url = dialog.askForUrl();
            obtained = FetchInto(url, stagingFile, dialog, fetcher);
            break;
        }
        case ListSource::File:
            if (const auto chosen = dialog.askForFileToRead())
                obtained = CopyInto(*chosen, stagingFile);
            break;
    }
    // A body without a single server entry (an HTML error page) is no list.
    UpdateDialog::Totals totals;
    if (obtained) {
        totals = Counted(stagingFile);
        if (totals.added == 0) {
            // As a failed fetch leaves it: empty.
            TextFileWriter(stagingFile, TextFileWriter::Mode::Create).Close();
            obtained = false;
        }
    }
    if (!obtained) {
        dialog.showStatus(" Keine IP-Liste erhalten");
        return false;
    }
    dialog.showStatus(" Liste eingelesen.");

    const bool updated =
        PutInPlace(dialog, stagingFile, listFile, dialog.overwriteChosen(), totals);
    if (updated)
        dialog.updateTotals(totals);
    if (source == ListSource::WebList)
        UpdateDetails(webListUrl, dir, dialog, fetcher);
    return updated;
}

}  // namespace nameserver
