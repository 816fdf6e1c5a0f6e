/*
 * Turns replies to DNSSEC test questions into a verdict, and puts verdicts and Extended DNS Errors
 * into words. The setting's text becomes a list of name pairs; the three replies for one pair are
 * judged together, and the finding carries the error code and text of a SERVFAIL along with the
 * verdict. The functions keep no state between calls. Mind the two encodings: the transcript
 * suffix is Windows-1252, the EDE wording UTF-8.
 */
#include "Dnssec.h"

#include "Formats.h"
#include "dns/DnsMessage.h"

namespace nameserver {
namespace {

// A reply that arrived can still carry a refusal or a failure, so its kind alone does not make it
// an answer.
bool AnsweredWithAddress(const net::ReplyStatus& reply) {
    return reply.kind == net::ReplyKind::Replied && reply.dns == net::DnsVerdict::Answered;
}

}  // namespace

std::string_view DnssecVerdictName(DnssecVerdict verdict) {
    switch (verdict) {
        case DnssecVerdict::Validates:
            return "validates";
        case DnssecVerdict::Permissive:
            return "permissive";
        case DnssecVerdict::None:
            return "none";
        case DnssecVerdict::Unknown:
            return "unknown";
        case DnssecVerdict::NotProbed:
            break;
    }
    return {};
}

std::vector<DnssecPair> DefaultDnssecPairs() {
    return {{"sigok.verteiltesysteme.net", "sigfail.verteiltesysteme.net"},
            {"dnssec.works", "fail01.dnssec.works"}};
}

// The off word counts only as the whole text, blanks around it aside; as one item among others it
// has no slash and makes the text malformed. Text of nothing but separators yields no pair and so
// gives the defaults.
std::optional<std::vector<DnssecPair>> ParseDnssecPairs(std::string_view text) {
    std::vector<DnssecPair> pairs;
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    // Blank-only text leaves both positions at npos, so first is tested before it is used in
    // substr.
    if (first != std::string_view::npos && text.substr(first, last - first + 1) == kDnssecOff)
        return pairs;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(", \t", at);
        const std::string_view item =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // Advances before the item is examined, so the continue below cannot loop forever. In
        // "a/b, c/d" the comma at 3 ends the first item, the blank at 4 yields an empty item that
        // is skipped, and "c/d" starts at 5.
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (item.empty())
            continue;
        const std::size_t slash = item.find('/');
        // Exactly one slash is allowed: "a/b/c" rejects the whole text, not just this item.
        if (slash == std::string_view::npos || item.find('/', slash + 1) != std::string_view::npos)
            return std::nullopt;
        DnssecPair pair{std::string(item.substr(0, slash)), std::string(item.substr(slash + 1))};
        if (!net::dns::IsQueryableName(pair.signedName) ||
            !net::dns::IsQueryableName(pair.bogusName))
            return std::nullopt;
        pairs.push_back(std::move(pair));
    }
    if (pairs.empty())
        return DefaultDnssecPairs();
    return pairs;
}

// Once the signed name has an address, the bogus reply picks the branch: after a SERVFAIL the CD
// reply decides, after an address the signed reply's AD flag. Signed answered, bogus SERVFAIL and
// CD answered gives Validates; the same with the CD reply timed out gives Unknown.
std::optional<DnssecFinding> JudgeDnssecPair(const net::ReplyStatus& signedReply,
                                             const net::ReplyStatus& bogusReply,
                                             const net::ReplyStatus& bogusUncheckedReply) {
    if (!AnsweredWithAddress(signedReply))
        return std::nullopt;
    DnssecFinding finding;
    if (bogusReply.kind == net::ReplyKind::Replied &&
        bogusReply.rcode == net::dns::kRcodeServFail) {
        // Copied whatever the verdict turns out to be, so an Unknown finding can carry the
        // resolver's error too.
        finding.edeCode = bogusReply.edeCode;
        finding.edeText = bogusReply.edeText;
        // Only the data behind CD shows that validation, not the way to the
        // zone, failed.
        finding.verdict = AnsweredWithAddress(bogusUncheckedReply) ? DnssecVerdict::Validates
                                                                   : DnssecVerdict::Unknown;
    } else if (AnsweredWithAddress(bogusReply)) {
        finding.verdict =
            signedReply.authenticated ? DnssecVerdict::Permissive : DnssecVerdict::None;
    } else {
        // Neither a SERVFAIL nor an address, for example a timeout: this shows neither validation
        // nor its absence.
        finding.verdict = DnssecVerdict::Unknown;
    }
    return finding;
}

std::string DnssecLineSuffix(DnssecVerdict verdict) {
    switch (verdict) {
        case DnssecVerdict::Validates:
            // The literal is split because a hex escape swallows every hex digit after it:
            // unsplit, the f of "ft" would become part of the escape. The \xE4 escapes below need
            // no split, as s and l are no hex digits.
            return ", pr\xFC"
                   "ft DNSSEC";
        case DnssecVerdict::Permissive:
            return ", pr\xFC"
                   "ft DNSSEC, l\xE4sst Gef\xE4lschtes aber durch";
        case DnssecVerdict::None:
            return ", pr\xFC"
                   "ft DNSSEC nicht";
        case DnssecVerdict::Unknown:
            return ", DNSSEC nicht feststellbar";
        case DnssecVerdict::NotProbed:
            break;
    }
    return {};
}

std::string EdeMeaning(std::uint16_t code) {
    switch (code) {
        case 0:
            return "sonstiger Fehler";
        case 1:
            return "DNSKEY-Algorithmus nicht unterst\u00fctzt";
        case 2:
            return "DS-Pr\u00fcfsummenart nicht unterst\u00fctzt";
        case 3:
            return "veraltete Antwort";
        case 4:
            return "gef\u00e4lschte Antwort";
        case 5:
            return "DNSSEC unbestimmt";
        case 6:
            return "Signatur ung\u00fcltig erkannt";
        case 7:
            return "Signatur abgelaufen";
        case 8:
            return "Signatur noch nicht g\u00fcltig";
        case 9:
            return "DNSKEY fehlt";
        case 10:
            return "RRSIG fehlt";
        case 11:
            return "kein Zonenschl\u00fcssel";
        case 12:
            return "NSEC fehlt";
        case 15:
            return "gesperrt";
        case 16:
            return "zensiert";
        case 17:
            return "gefiltert";
        case 18:
            return "verboten";
        case 22:
            return "kein zust\u00e4ndiger Server erreichbar";
        case 23:
            return "Netzwerkfehler";
        default:
            return {};
    }
}

// Code 6 without text gives "EDE 6 (Signatur ungültig erkannt)"; code 13, which has no meaning
// here, with the text "x" gives "EDE 13: x". Text without a code is dropped, and the resolver's
// text is cut to 200 bytes of UTF-8.
std::string EdeDescription(std::optional<std::uint16_t> code, std::string_view text) {
    if (!code)
        return {};
    std::string line = "EDE " + std::to_string(*code);
    if (const std::string meaning = EdeMeaning(*code); !meaning.empty())
        line += " (" + meaning + ")";
    // The resolver's own words: bytes from the network, made printable.
    if (const std::string own = PrintableUtf8(text, 200); !own.empty())
        line += ": " + own;
    return line;
}

}  // namespace nameserver
