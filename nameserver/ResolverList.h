#pragma once

// The public list of encrypted resolvers as the DNSCrypt project publishes
// it (public-resolvers.md, version 3): a Markdown file of sections, each a
// "## name" line, lines of description and one or more "sdns://" stamps.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nameserver {

// Where the project publishes the list; its signature lies beside it with
// ".minisig" appended, and the key it is signed with is this one.
inline constexpr const char* kResolverListUrl =
    "https://download.dnscrypt.info/resolvers-list/v3/public-resolvers.md";
inline constexpr const char* kResolverListKey =
    "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";

struct ListedResolver {
    std::string name;         // the section's name (UTF-8)
    std::string description;  // its lines joined by spaces (UTF-8)
    std::vector<std::string> stamps;
};

// The sections that give at least one stamp, in the list's order; nothing,
// with `error` set in the program's words, for a text that holds none.
std::optional<std::vector<ListedResolver>> ParseResolverList(std::string_view text,
                                                             std::string& error);

}  // namespace nameserver
