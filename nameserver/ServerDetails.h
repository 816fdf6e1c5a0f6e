#pragma once

// What the list's web source knows about each server: who runs it, its
// network, its country, DNSSEC and how reliably it answered over time. The
// site publishes it as CSV beside each plain list; the list update keeps it
// beside the server list, and runs show it per server.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nameserver {

inline constexpr const char* kDetailsFile = "nameserver_details.csv";
// What the list of encrypted resolvers says of its servers, by entry.
inline constexpr const char* kResolverDetailsFile = "nameserver_resolvers.csv";

struct ServerDetails {
    // Text as the source's CSV has it, in printable UTF-8 (not the
    // program's Windows-1252): the network's owner (as_org).
    std::string operatorName;
    std::optional<std::uint32_t> asNumber;
    std::string country;  // a two-letter code, as given (UTF-8)
    std::optional<bool> dnssec;
    std::optional<double> reliability;  // 0 to 1
    // What a list of encrypted resolvers claims of each: it keeps no logs,
    // it filters nothing.
    std::optional<bool> noLogs;
    std::optional<bool> noFilter;

    bool operator==(const ServerDetails&) const = default;
};

// One server's details, shared by every result that shows them: a long
// list's results carry a pointer each, not a copy.
using SharedDetails = std::shared_ptr<const ServerDetails>;

// Details by server address: the address's 16 bytes (IPv4 in the first 4)
// and its family, so that every text of one address finds them.
// A list of encrypted resolvers knows its servers by their entries (the
// stamps) instead: those are found by the entry's text first.
class DetailsTable {
public:
    void add(const std::string& address, const ServerDetails& details);
    void addEntry(const std::string& entry, const ServerDetails& details);
    // Another table's details beside these; its own win where both know a server.
    void addAll(const DetailsTable& other);
    // Nothing when the source does not know the address.
    SharedDetails find(const std::string& address) const;
    // The details of the entry `entry`, else those of its address.
    SharedDetails find(const std::string& entry, const std::string& address) const;
    std::size_t size() const { return byAddress_.size() + byEntry_.size(); }

private:
    std::unordered_map<std::string, SharedDetails> byAddress_;
    std::unordered_map<std::string, SharedDetails> byEntry_;
};

// Reads the source's CSV by its header's names, of any of its layouts
// (ip_address or ip; as_number; as_org; country_code or country_id; dnssec;
// reliability), or the resolver list's as the update writes it (entry;
// name; dnssec; no_logs; no_filter). A line that is no record of a server,
// or whose address is none, is skipped. Nothing when the header names
// neither an address nor an entry column.
std::optional<DetailsTable> ParseDetailsCsv(std::string_view csv);

// The details kept in `fileName`; empty when there are none or they cannot
// be read: details never stop a run.
DetailsTable LoadDetails(const std::string& fileName);

// Where the web source keeps the details of the list at `listUrl`: the same
// path with ".csv" for ".txt"; empty when the list's address has no ".txt".
std::string DetailsUrlFor(std::string_view listUrl);

}  // namespace nameserver
