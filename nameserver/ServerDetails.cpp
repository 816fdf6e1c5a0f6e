#include "ServerDetails.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "Formats.h"
#include "base/IpAddress.h"
#include "stage.h"

namespace nameserver {
namespace {

// An address's key: its family and bytes; empty for no address.
std::string KeyOf(const std::string& address) {
    const auto parsed = net::IpAddress::Parse(stage::TrimSpaces(address));
    if (!parsed)
        return {};
    const net::IpAddress plain = parsed->unmapped();
    std::string key(1, plain.isV6() ? '6' : '4');
    key.append(plain.bytes.begin(), plain.bytes.begin() + (plain.isV6() ? 16 : 4));
    return key;
}

// Splits CSV text into records by RFC 4180: fields between commas, quoted
// ones with doubled quotes, records ending at a line end outside quotes. A
// record whose quote never closes ends the text.
class CsvRecords {
public:
    // Only a view is kept, so the text must outlive the reader.
    explicit CsvRecords(std::string_view text) : text_(text) {}

    bool next(std::vector<std::string>& fields) {
        fields.clear();
        if (at_ >= text_.size())
            return false;
        std::string field;
        bool quoted = false;
        bool wasQuoted = false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (quoted) {
                if (c != '"') {
                    field.push_back(c);
                } else if (at_ < text_.size() && text_[at_] == '"') {
                    // Two quotes within a quoted field stand for one, so "a""b" is read as a"b.
                    // The second is stepped over, or it would close the field.
                    field.push_back('"');
                    ++at_;
                } else {
                    quoted = false;
                }
            } else if (c == '"' && field.empty() && !wasQuoted) {
                quoted = wasQuoted = true;
            } else if (c == ',') {
                fields.push_back(std::move(field));
                field.clear();
                wasQuoted = false;
            } else if (c == '\r' || c == '\n') {
                // Without this the LF of a CR LF pair would come back as a record of its own with
                // one empty field.
                if (c == '\r' && at_ < text_.size() && text_[at_] == '\n')
                    ++at_;
                break;
            } else {
                field.push_back(c);
            }
        }
        // The open field has swallowed the rest of the text, so at_ stands at the end and later
        // calls return false as well.
        if (quoted) {
            fields.clear();
            return false;
        }
        // The last field has no comma after it and is added here, which also serves a final record
        // without a line end. A blank line gives one empty field.
        fields.push_back(std::move(field));
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<std::uint32_t> AsNumber(const std::string& text) {
    std::string digits = stage::TrimSpaces(text);
    // Some layouts write "AS13335".
    if (digits.size() > 2 && (digits[0] == 'A' || digits[0] == 'a') &&
        (digits[1] == 'S' || digits[1] == 's'))
        digits.erase(0, 2);
    // Ten digits are enough for 4294967295, the largest number accepted, and few enough that
    // std::stoull cannot go out of range.
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long long value = std::stoull(digits);
    if (value == 0 || value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<bool> Flag(const std::string& text) {
    const std::string word = stage::FoldCase(stage::TrimSpaces(text));
    if (word == "true" || word == "t" || word == "1" || word == "yes")
        return true;
    if (word == "false" || word == "f" || word == "0" || word == "no")
        return false;
    // An empty or unknown word stays undecided and is not taken for "no".
    return std::nullopt;
}

std::optional<double> Share(const std::string& text) {
    const std::string number = stage::TrimSpaces(text);
    // With digits and points only, strtod meets no sign, exponent, "nan" or "inf".
    if (number.empty() || number.size() > 24 ||
        number.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // The conversion must use up the whole text: "0.9.9" passes the character check but stops
    // before its second point, so it is refused.
    if (end != number.c_str() + number.size() || !std::isfinite(value) || value > 1.0)
        return std::nullopt;
    return value;
}

// The source writes UTF-8: printable UTF-8 of at most `limit` bytes.
std::string Text(const std::string& text, std::size_t limit) {
    return PrintableUtf8(stage::TrimSpaces(text), limit);
}

}  // namespace

void DetailsTable::add(const std::string& address, const ServerDetails& details) {
    // An address that does not parse is dropped. A repeated one takes the details added last,
    // while pointers handed out earlier keep the older object.
    if (const std::string key = KeyOf(address); !key.empty())
        byAddress_[key] = std::make_shared<const ServerDetails>(details);
}

void DetailsTable::addEntry(const std::string& entry, const ServerDetails& details) {
    if (const std::string key = stage::TrimSpaces(entry); !key.empty())
        byEntry_[key] = std::make_shared<const ServerDetails>(details);
}

void DetailsTable::addAll(const DetailsTable& other) {
    for (const auto& [key, details] : other.byAddress_)
        byAddress_[key] = details;
    for (const auto& [key, details] : other.byEntry_)
        byEntry_[key] = details;
}

SharedDetails DetailsTable::find(const std::string& entry, const std::string& address) const {
    if (!byEntry_.empty()) {
        if (const auto found = byEntry_.find(entry); found != byEntry_.end())
            return found->second;
    }
    return find(address);
}

SharedDetails DetailsTable::find(const std::string& address) const {
    const std::string key = KeyOf(address);
    if (key.empty())
        return nullptr;
    const auto found = byAddress_.find(key);
    return found == byAddress_.end() ? nullptr : found->second;
}

std::optional<DetailsTable> ParseDetailsCsv(std::string_view csv) {
    CsvRecords records(csv);
    std::vector<std::string> fields;
    if (!records.next(fields))
        return std::nullopt;
    // The first of each column's names that the header has.
    const auto column =
        [&](std::initializer_list<std::string_view> names) -> std::optional<std::size_t> {
        for (const std::string_view name : names) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (stage::FoldCase(stage::TrimSpaces(fields[i])) == name)
                    return i;
            }
        }
        return std::nullopt;
    };
    const auto address = column({"ip_address", "ip"});
    const auto entry = column({"entry"});
    if (!address && !entry)
        return std::nullopt;
    const auto key = address ? address : entry;
    const auto asNumber = column({"as_number"});
    // The web source's "name" is a host name; the resolver list's, its operator.
    const auto asOrg = address ? column({"as_org"}) : column({"name"});
    const auto noLogs = column({"no_logs"});
    const auto noFilter = column({"no_filter"});
    const auto country = column({"country_code", "country_id"});
    const auto dnssec = column({"dnssec"});
    const auto reliability = column({"reliability"});

    DetailsTable table;
    while (records.next(fields)) {
        if (*key >= fields.size())
            continue;
        const auto field = [&](const std::optional<std::size_t>& at) -> const std::string& {
            static const std::string kNone;
            return at && *at < fields.size() ? fields[*at] : kNone;
        };
        ServerDetails details;
        details.operatorName = Text(field(asOrg), 200);
        details.asNumber = AsNumber(field(asNumber));
        details.country = Text(field(country), 8);
        details.dnssec = Flag(field(dnssec));
        details.reliability = Share(field(reliability));
        details.noLogs = Flag(field(noLogs));
        details.noFilter = Flag(field(noFilter));
        if (address)
            table.add(fields[*address], details);
        else
            table.addEntry(fields[*entry], details);
    }
    return table;
}

DetailsTable LoadDetails(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return {};
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // A file without an address column ends as the same empty table as one that cannot be opened.
    return ParseDetailsCsv(text).value_or(DetailsTable{});
}

std::string DetailsUrlFor(std::string_view listUrl) {
    // The path ends before a query or fragment.
    const std::size_t pathEnd = std::min(listUrl.find('?'), listUrl.find('#'));
    // npos is the largest value, so the smaller position is the first mark present, or npos when
    // there is neither, and the path is then the whole text.
    const std::string_view path = listUrl.substr(0, pathEnd);
    if (path.size() < 4 || stage::FoldCase(path.substr(path.size() - 4)) != ".txt")
        return {};
    // "lists/all.txt?x=1" becomes "lists/all.csv?x=1". The position is capped at the size because
    // substr throws on npos.
    return std::string(path.substr(0, path.size() - 4)) + ".csv" +
           std::string(listUrl.substr(std::min(pathEnd, listUrl.size())));
}

}  // namespace nameserver
