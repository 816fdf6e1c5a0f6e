#include "EntryVerdict.h"

#include <algorithm>

#include "RunWait.h"
#include "dns/DnsMessage.h"

namespace nameserver {

bool Answered(const net::ReplyStatus& reply) {
    return Replied(reply) &&
           (reply.dns == net::DnsVerdict::None || reply.dns == net::DnsVerdict::Answered);
}

EntryVerdict Judge(const std::vector<net::ReplyStatus>& replies) {
    using Status = TestRunView::EntryStatus;
    std::vector<std::optional<std::uint32_t>> answered, replied, uncached;
    EntryVerdict verdict;
    bool redirects = false, refused = false, failed = false, tlsFailed = false;
    for (const net::ReplyStatus& reply : replies) {
        answered.push_back(Answered(reply) ? std::optional(reply.msRoundTrip) : std::nullopt);
        replied.push_back(Replied(reply) ? std::optional(reply.msRoundTrip) : std::nullopt);
        // DNSCrypt's opening has a handshake (its certificate fetch) and no connect.
        if ((reply.connect || reply.handshake) && !verdict.connect && !verdict.handshake) {
            verdict.connect = reply.connect;
            verdict.handshake = reply.handshake;
        }
        verdict.reopened = std::max(verdict.reopened, reply.reopened);
        if (verdict.reason.empty())
            verdict.reason = reply.reason;
        if (reply.kind == net::ReplyKind::TlsFailed && !tlsFailed) {
            tlsFailed = true;
            verdict.reason = reply.reason;
        }
        if (!Replied(reply))
            continue;
        if (reply.msUncached)
            uncached.push_back(reply.msUncached);
        redirects |= reply.dns == net::DnsVerdict::Redirects;
        refused |= reply.dns == net::DnsVerdict::Refused;
        if (reply.dns == net::DnsVerdict::Failed && !failed) {
            failed = true;
            verdict.rcode = reply.rcode;
        }
    }
    verdict.summary = Summarize(answered);
    if (!uncached.empty())
        verdict.uncachedMs = Summarize(uncached).medianMs;
    if (redirects) {
        verdict.status = Status::Redirects;
        verdict.summary = Summarize(replied);
    } else if (verdict.summary.verdict == RoundsSummary::Verdict::Ranked) {
        verdict.status = Status::Answered;
    } else if (verdict.summary.verdict == RoundsSummary::Verdict::Unreliable) {
        verdict.status = Status::Unreliable;
    } else if (refused || failed) {
        verdict.status = refused ? Status::Refused : Status::Failed;
        verdict.summary = Summarize(replied);
    } else if (tlsFailed) {
        verdict.status = Status::TlsFailed;
    }
    // Lost means the same for every status: a round without an answer, an
    // address for the name (a redirecting server's count too).
    verdict.summary.lost = static_cast<int>(
        std::count_if(replies.begin(), replies.end(), [](const net::ReplyStatus& reply) {
            return !Answered(reply) && !(Replied(reply) && reply.dns == net::DnsVerdict::Redirects);
        }));
    return verdict;
}

std::string FailureText(int rcode) {
    return rcode == net::dns::kRcodeNoError ? "keine Adresse" : net::dns::RcodeName(rcode);
}

namespace {

// The transcript line of a ranked or unreliable entry: its time, after
// several requests with their spread and losses, then the time for a name
// it had to look up, where the checks measured one.
std::string TimesLine(const std::string& entry, const EntryVerdict& verdict) {
    const RoundsSummary& summary = verdict.summary;
    const std::string uncached =
        verdict.uncachedMs ? ", ungecacht " + std::to_string(*verdict.uncachedMs) + "ms" : "";
    const std::string median = entry + ": " + std::to_string(summary.medianMs) + "ms";
    const std::string lost =
        std::to_string(summary.lost) + " von " + std::to_string(summary.rounds) + " ohne Antwort";
    if (summary.verdict == RoundsSummary::Verdict::Unreliable)
        return median + uncached + ", aber " + lost + ".";
    if (summary.rounds == 1)
        return median + uncached;
    // "\x96" is the en dash in the program's Windows-1252 texts.
    return median + " (" + std::to_string(summary.minMs) + "\x96" + std::to_string(summary.maxMs) +
           "ms, " + lost + ")" + uncached;
}

// The line of a tested entry before any addition.
std::string EntryLineAlone(const std::string& entry, const EntryVerdict& verdict,
                           const std::string& noAnswerSuffix, bool overConnection) {
    using Status = TestRunView::EntryStatus;
    const std::string time = entry + ": " + std::to_string(verdict.summary.medianMs) + "ms";
    switch (verdict.status) {
        case Status::Answered:
        case Status::Unreliable:
            return TimesLine(entry, verdict);
        case Status::Refused:
            return entry + ": verweigert die Aufl\xF6sung.";
        case Status::Failed:
            return entry + ": Fehler bei der Aufl\xF6sung (" +
                   (verdict.reason.empty() ? FailureText(verdict.rcode) : verdict.reason) + ").";
        case Status::TlsFailed:
            return entry + ": " + verdict.reason + ".";
        case Status::Redirects:
            return time + ", leitet nicht existierende Namen um.";
        case Status::NoAnswer:
            if (overConnection && !verdict.reason.empty())
                return entry + ": Host antwortet nicht (" + verdict.reason + ").";
            break;
        case Status::Faulty:
            break;
    }
    return entry + noAnswerSuffix;
}

}  // namespace

// The transcript line of a tested entry. A reason changes the no-answer
// line only over a connection (refused, no TLS); a plain server's closed
// port keeps the no-answer line and tells its reason in the results.
std::string EntryLine(const std::string& entry, const EntryVerdict& verdict,
                      const std::string& noAnswerSuffix, bool overConnection,
                      const std::string& addition) {
    std::string line = EntryLineAlone(entry, verdict, noAnswerSuffix, overConnection);
    // The addition belongs to the sentence, before its full stop.
    if (!line.empty() && line.back() == '.')
        line.insert(line.size() - 1, addition);
    else
        line += addition;
    return line;
}

}  // namespace nameserver
