#include "ResolverUpdate.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>

#include "Formats.h"
#include "IoError.h"
#include "Minisign.h"
#include "ResolverList.h"
#include "ServerDetails.h"
#include "ServerList.h"
#include "TextFile.h"
#include "entry/DnsStamp.h"
#include "entry/ServerEntry.h"
#include "http/HttpFetcher.h"
#include "stage.h"

namespace nameserver {
namespace {

using stage::TextFileWriter;

constexpr const char* kSection = "Liste";
constexpr const char* kKeySetting = "Signaturschluessel";
constexpr std::string_view kRefused = " Signatur der Resolverliste ung\xFCltig: ";

// A file's bytes as they are; nothing when it cannot be read.
std::optional<std::string> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return std::nullopt;
    return bytes;
}

const char* Flag(bool on) {
    return on ? "true" : "false";
}

std::string DayOf(std::int64_t timestamp) {
    const std::time_t at = static_cast<std::time_t>(timestamp);
    std::tm local{};
    localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M", &local);
    return text;
}

// A stamp's line for the server list, or nothing for one that is skipped:
// relays, other protocols, and stamps no run could use.
struct Taken {
    std::optional<std::string> line;
    std::uint64_t properties = 0;
};
Taken Take(const std::string& stamp, UpdateDialog::Totals::Kinds& kinds) {
    Taken taken;
    std::string error;
    const auto decoded = net::DecodeDnsStamp(stamp, error);
    if (!decoded || !net::ParseServerEntry(stamp, error)) {
        ++kinds.skipped;
        return taken;
    }
    switch (decoded->protocol) {
        case net::DnsStamp::Protocol::DnsCrypt:
            ++kinds.dnsCrypt;
            break;
        case net::DnsStamp::Protocol::Doh:
            ++kinds.doh;
            break;
        case net::DnsStamp::Protocol::Dot:
            ++kinds.dot;
            break;
    }
    taken.line = stamp;
    taken.properties = decoded->properties;
    return taken;
}

// Writes the resolvers' details beside the list by one rename: merged with
// those kept, or alone when the list was replaced.
void PutDetails(const std::string& file, const std::map<std::string, ServerDetails>& taken,
                bool overwrite) {
    std::map<std::string, std::string> lines;
    const auto line = [](const std::string& entry, const ServerDetails& details) {
        return CsvField(entry) + ',' + CsvField(details.operatorName) + ',' +
               Flag(details.dnssec.value_or(false)) + ',' + Flag(details.noLogs.value_or(false)) +
               ',' + Flag(details.noFilter.value_or(false)) + "\r\n";
    };
    if (!overwrite) {
        if (const auto kept = ReadBytes(file)) {
            // The resolvers' records kept before, each by its entry: the
            // new list's details replace those of the same entry.
            std::string_view rest = *kept;
            const std::size_t header = rest.find('\n');
            rest.remove_prefix(header == std::string_view::npos ? rest.size() : header + 1);
            while (!rest.empty()) {
                const std::size_t end = rest.find('\n');
                const std::string record(rest.substr(0, end));
                rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
                const std::size_t comma = record.find(',');
                if (comma != std::string::npos && record.rfind("sdns://", 0) == 0)
                    lines[record.substr(0, comma)] = record + "\n";
            }
        }
    }
    for (const auto& [entry, details] : taken)
        lines[entry] = line(entry, details);
    const std::string staging = file + ".new";
    TextFileWriter out(staging, TextFileWriter::Mode::Create);
    out.Write("entry,name,dnssec,no_logs,no_filter\r\n");
    for (const auto& [entry, text] : lines)
        out.Write(text);
    out.Close();
    if (std::rename(staging.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(staging.c_str());
        throw stage::FileError(stage::FileError::Action::Create, file, std::strerror(error), true);
    }
}

}  // namespace

bool IsWebAddress(std::string_view where) {
    return where.starts_with("https://") || where.starts_with("http://");
}

std::string TimestampSettingFor(const std::string& source) {
    // Settings keys take no URL's characters: the source by its hash.
    if (sodium_init() < 0)
        return "Signaturzeit";
    unsigned char hash[8];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(source.data()),
                       source.size(), nullptr, 0);
    char hex[2 * sizeof hash + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return std::string("Signaturzeit_") + hex;
}

bool UpdateResolverList(UpdateDialog& dialog, net::HttpFetcher& fetcher, const std::string& where,
                        const std::string& settingsFile) {
    const std::string source = where.empty() ? std::string(kResolverListUrl) : where;
    const std::string dir = stage::DataDir();
    const std::string stagingFile = dir + kStagingFile;
    const std::string listFile = dir + kServerListFile;
    stage::CreateFolderFor(stagingFile);
    // Whatever ends the update before the list is taken leaves the staging
    // file empty, as a failed fetch does.
    const auto refuse = [&](const std::string& why) {
        TextFileWriter(stagingFile, TextFileWriter::Mode::Create).Close();
        dialog.showStatus(why);
        return false;
    };

    // The key is the user's own setup: a faulty one is named before anything is fetched.
    std::string keyText =
        stage::TrimSpaces(stage::ReadSetting(settingsFile, kSection, kKeySetting));
    if (keyText.empty())
        keyText = kResolverListKey;
    std::string keyError;
    const auto key = ParseMinisignKey(keyText, keyError);
    if (!key)
        return refuse(" Signaturschl\xFCssel der Einstellungen ung\xFCltig (" + keyError + "; [" +
                      kSection + "] " + kKeySetting + " in " + settingsFile + ")");

    std::string list, signature;
    if (IsWebAddress(source)) {
        fetcher.setAgent(kUserAgent);
        try {
            list = fetcher.fetch(source, net::HttpFetcher::Body::AsSent);
        } catch (const std::exception&) {
            return refuse(" Fehler beim Lesen von der URL.");
        }
        try {
            signature = fetcher.fetch(source + ".minisig", net::HttpFetcher::Body::AsSent);
        } catch (const std::exception&) {
            return refuse(std::string(kRefused) + "keine Signatur erhalten (" + source +
                          ".minisig)");
        }
    } else {
        const auto read = ReadBytes(source);
        if (!read)
            return refuse(" Datei " + source + " nicht lesbar.");
        list = *read;
        const auto signed_ = ReadBytes(source + ".minisig");
        if (!signed_)
            return refuse(std::string(kRefused) + "keine Signaturdatei " + source + ".minisig");
        signature = *signed_;
    }

    const MinisignCheck check = CheckMinisign(list, signature, *key);
    if (!check.valid)
        return refuse(std::string(kRefused) + check.why);
    if (!check.timestamp)
        return refuse(std::string(kRefused) + "ohne Zeitstempel");
    const std::string timestampKey = TimestampSettingFor(source);
    const std::string lastText =
        stage::TrimSpaces(stage::ReadSetting(settingsFile, kSection, timestampKey));
    std::int64_t last = 0;
    const auto [end, error] =
        std::from_chars(lastText.data(), lastText.data() + lastText.size(), last);
    if (!lastText.empty() && error == std::errc() && end == lastText.data() + lastText.size() &&
        *check.timestamp < last)
        return refuse(std::string(kRefused) + "\xE4lter als die zuletzt genommene (vom " +
                      DayOf(*check.timestamp) + " statt " + DayOf(last) + ")");

    std::string listError;
    const auto resolvers = ParseResolverList(list, listError);
    if (!resolvers)
        return refuse(" Keine Resolverliste erhalten (" + listError + ")");

    UpdateDialog::Totals::Kinds kinds;
    std::map<std::string, ServerDetails> details;
    {
        TextFileWriter staging(stagingFile, TextFileWriter::Mode::Create);
        for (const ListedResolver& resolver : *resolvers) {
            for (const std::string& stamp : resolver.stamps) {
                const Taken taken = Take(stamp, kinds);
                if (!taken.line)
                    continue;
                staging.WriteLine(*taken.line);
                ServerDetails claims;
                claims.operatorName = PrintableUtf8(resolver.name, 200);
                claims.dnssec = (taken.properties & net::DnsStamp::kDnssec) != 0;
                claims.noLogs = (taken.properties & net::DnsStamp::kNoLogs) != 0;
                claims.noFilter = (taken.properties & net::DnsStamp::kNoFilter) != 0;
                details.emplace(stamp, claims);
            }
        }
        staging.Close();
    }
    UpdateDialog::Totals totals = CountedEntries(stagingFile);
    if (totals.added == 0)
        return refuse(" Keine messbaren Resolver in der Liste");
    dialog.showStatus(" Resolverliste eingelesen, Signatur g\xFCltig.");
    const bool overwrite = dialog.overwriteChosen();
    if (!PutInPlace(dialog, stagingFile, listFile, overwrite, totals))
        return false;
    PutDetails(dir + kResolverDetailsFile, details, overwrite);
    std::string whyNot;
    if (!stage::WriteSetting(settingsFile, kSection, timestampKey, std::to_string(*check.timestamp),
                             &whyNot))
        dialog.showStatus(" Zeitstempel der Liste nicht gespeichert (" + whyNot + ").");
    totals.kinds = kinds;
    dialog.updateTotals(totals);
    return true;
}

}  // namespace nameserver
