#pragma once

// Whether a resolver validates DNSSEC, measured rather than taken from a
// list's claim. Three questions per pair of test names, all with DO:
//   the signed name            a validator answers it and sets AD;
//   the bogus name             a validator refuses it with SERVFAIL;
//   the bogus name with CD     the data comes back, which proves that the
//                              SERVFAIL came from validation, not from a
//                              zone the resolver cannot reach.
// A pair whose signed name fails proves nothing; the next pair is asked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Reply.h"

namespace nameserver {

enum class DnssecVerdict : std::uint8_t {
    NotProbed,   // not a DNS run, or no answer to probe
    Validates,   // refuses bogus data
    Permissive,  // sets AD, yet passes bogus data on
    None,        // passes bogus data, sets no AD
    Unknown,     // no pair's signed name came back, or the bogus one proved nothing
};

// "validates", "permissive", "none", "unknown"; "" for NotProbed.
std::string_view DnssecVerdictName(DnssecVerdict verdict);

struct DnssecPair {
    std::string signedName;
    std::string bogusName;

    bool operator==(const DnssecPair&) const = default;
};

// Public pairs that have stayed up for years.
std::vector<DnssecPair> DefaultDnssecPairs();

// The setting's value that leaves the probe out.
inline constexpr std::string_view kDnssecOff = "aus";

// "signed/bogus" pairs, separated by commas or blanks; nothing when a pair
// is malformed or names no queryable name. An empty text gives the
// defaults, kDnssecOff no pairs: no probe.
std::optional<std::vector<DnssecPair>> ParseDnssecPairs(std::string_view text);

struct DnssecFinding {
    DnssecVerdict verdict = DnssecVerdict::NotProbed;
    // The bogus name's Extended DNS Error, when the resolver sent one.
    std::optional<std::uint16_t> edeCode;
    std::string edeText;
};

// One pair's three replies judged; nothing when the signed name did not
// come back with an address (ask the next pair).
std::optional<DnssecFinding> JudgeDnssecPair(const net::ReplyStatus& signedReply,
                                             const net::ReplyStatus& bogusReply,
                                             const net::ReplyStatus& bogusUncheckedReply);

// What the entry's line adds after its times: ", prüft DNSSEC" and the like,
// in the transcript's Windows-1252; "" when not probed.
std::string DnssecLineSuffix(DnssecVerdict verdict);

// An Extended DNS Error code (RFC 8914) in plain German UTF-8 words
// ("Signatur ungültig erkannt"); "" for a code without a name here.
std::string EdeMeaning(std::uint16_t code);

// The resolver's Extended DNS Error as one line of UTF-8 for a tooltip or
// a report: "EDE 6 (Signatur ungültig erkannt): its own text"; "" without one.
std::string EdeDescription(std::optional<std::uint16_t> code, std::string_view text);

}  // namespace nameserver
