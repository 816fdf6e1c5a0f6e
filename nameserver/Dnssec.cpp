#include "Dnssec.h"

#include "dns/DnsMessage.h"

namespace nameserver {
namespace {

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

std::optional<std::vector<DnssecPair>> ParseDnssecPairs(std::string_view text) {
    std::vector<DnssecPair> pairs;
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    if (first != std::string_view::npos && text.substr(first, last - first + 1) == kDnssecOff)
        return pairs;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(", \t", at);
        const std::string_view item =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (item.empty())
            continue;
        const std::size_t slash = item.find('/');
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

std::optional<DnssecFinding> JudgeDnssecPair(const net::ReplyStatus& signedReply,
                                             const net::ReplyStatus& bogusReply,
                                             const net::ReplyStatus& bogusUncheckedReply) {
    if (!AnsweredWithAddress(signedReply))
        return std::nullopt;
    DnssecFinding finding;
    if (bogusReply.kind == net::ReplyKind::Replied &&
        bogusReply.rcode == net::dns::kRcodeServFail) {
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
        finding.verdict = DnssecVerdict::Unknown;
    }
    return finding;
}

std::string DnssecLineSuffix(DnssecVerdict verdict) {
    switch (verdict) {
        case DnssecVerdict::Validates:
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

}  // namespace nameserver
