#pragma once

#include <optional>
#include <string>

namespace net {
class HttpFetcher;
}

namespace nameserver {

// The public nameserver list fetched by default, and its site's name.
inline constexpr const char* kDefaultListUrl = "https://public-dns.info/nameserver/de.txt";
inline constexpr const char* kDefaultListSite = "public-dns.info";
// The "User-Agent" of every fetch: the maker's web host and the product.
inline constexpr const char* kUserAgent = "www.kavrosil.example Lumidra 0.98";

enum class ListSource { WebList, File, Url };

// What the update dialog offers the list update.
class UpdateDialog {
public:
    virtual ~UpdateDialog() = default;

    virtual ListSource selectedSource() = 0;
    virtual bool overwriteChosen() = 0;
    // The URL the user typed; "" when the prompt was cancelled.
    virtual std::string askForUrl() = 0;
    virtual void setProposedFileName(const std::string& fileName) = 0;
    // The file the user chose; nothing when the file dialog was cancelled.
    virtual std::optional<std::string> askForFileToRead() = 0;
    virtual void showStatus(const std::string& text) = 0;

    // How many entries an update added, found listed already, and found
    // faulty (lines that are no server entry); comments and empty lines
    // count nowhere.
    struct Totals {
        int added = 0;
        int listed = 0;
        int faulty = 0;
        // A list of encrypted resolvers: its stamps by kind, and those it
        // skipped (relays, other protocols, stamps no run could use).
        struct Kinds {
            int dnsCrypt = 0;
            int doh = 0;
            int dot = 0;
            int skipped = 0;
        };
        std::optional<Kinds> kinds;
    };
    // At the end of an update that took a list.
    virtual void updateTotals(const Totals& totals) { (void)totals; }
};

// Copies the chosen source into the staging file "nameserver.new" in the
// program directory, then merges its new entries into "nameserver.txt" there or
// replaces that list with it. A source without a single server entry (an
// error page, an empty file) takes the path of a failed fetch, and the list
// stays as it was. File errors end the update with an exception;
// fetch errors, and a list that could not be replaced, are shown in the
// status line. True when the list was updated.
bool UpdateServerList(UpdateDialog& dialog, net::HttpFetcher& fetcher,
                      const std::string& webListUrl = kDefaultListUrl);

// Puts the entries of the staging file into the list at `listFile`: the new
// ones appended, or the list replaced by one rename. Adjusts `totals` for
// entries listed already. True when the list was updated; a list that
// could not be replaced is told in the status line, the staging file kept.
bool PutInPlace(UpdateDialog& dialog, const std::string& stagingFile, const std::string& listFile,
                bool overwrite, UpdateDialog::Totals& totals);

// "Zusammen: 2 neu, 1 schon in der Liste, 1 fehlerhaft", and for a list of
// encrypted resolvers "; davon 402 DNSCrypt, 431 DoH, 86 übersprungen"
// (Windows-1252).
std::string TotalsLine(const UpdateDialog::Totals& totals);

// Counts the staging file's entries (every one as added) and faulty lines.
UpdateDialog::Totals CountedEntries(const std::string& stagingFile);

}  // namespace nameserver
