/*
 * Turns parsed replies and transport results into one ReplyStatus. StatusOfReply sets the verdict
 * from the RCODE and address; StatusOfStreamAnswer first rules out answers that fail on HTTP or on
 * the question, then hands over to it. OverTcp and CheckedAnswer merge two finished statuses, and
 * both look at the second one's kind to see whether it brought a reply at all.
 */
#include "QueryReplies.h"

#include <algorithm>
#include <string_view>

#include "DohChannel.h"

namespace net {
namespace {

// A content-type as the server sent it, for a reason: printable ASCII only,
// at most 60 characters.
std::string ShownType(std::string_view type) {
    std::string shown;
    // A byte from 0x80 up becomes '?' whether char is signed or not: it fails the first test as a
    // negative number, or the second as a large one.
    for (const char c : type.substr(0, 60))
        shown.push_back(c >= ' ' && c < 0x7F ? c : '?');
    return shown;
}

ReplyStatus Failed(std::string reason) {
    // The kind stays Replied, since something did come back; only the DNS verdict says it was no
    // use.
    ReplyStatus status{ReplyKind::Replied, 0};
    status.dns = DnsVerdict::Failed;
    status.reason = std::move(reason);
    return status;
}

}  // namespace

ReplyStatus StatusOfReply(const dns::Reply& reply) {
    ReplyStatus status{ReplyKind::Replied, 0};
    status.rcode = reply.rcode;
    status.ttl = reply.ttl;
    status.authenticated = reply.authenticated;
    status.edeCode = reply.edeCode;
    status.edeText = reply.edeText;
    // Tested first, so that NOERROR with an address but no question cannot count as answered.
    if (!reply.hasQuestion) {
        // Only a refusal or a format error comes without a question.
        status.dns = reply.rcode == dns::kRcodeRefused ? DnsVerdict::Refused : DnsVerdict::Failed;
        status.reason = dns::RcodeName(reply.rcode) + ", Antwort ohne Frage";
    } else if (reply.rcode == dns::kRcodeNoError && reply.hasAddress)
        status.dns = DnsVerdict::Answered;
    else if (reply.rcode == dns::kRcodeRefused)
        status.dns = DnsVerdict::Refused;
    else
        status.dns = DnsVerdict::Failed;
    return status;
}

ReplyStatus StatusOfStreamAnswer(const MessageChannel::Message& message,
                                 const std::optional<dns::Reply>& reply,
                                 const std::string& question, bool https) {
    if (https && message.httpStatus != 200)
        return Failed(message.httpStatus == 0
                          ? "HTTP/2-Strom ohne Antwort"
                          : "HTTP-Status " + std::to_string(message.httpStatus));
    // RFC 8484: only this type is a DNS answer, whatever the body.
    if (https && !IsDnsMessageType(message.contentType))
        return Failed(message.contentType.empty() ? "Antwort ohne Inhaltstyp"
                                                  : "Inhaltstyp " + ShownType(message.contentType) +
                                                        " statt application/dns-message");
    // With no question there is no name to compare, so this goes ahead of the name check and keeps
    // the RCODE in the result.
    if (reply && !reply->hasQuestion)
        return StatusOfReply(*reply);
    if (!reply || !reply->questionIsAddress || reply->questionName != question)
        return Failed("Antwort ist keine DNS-Nachricht zur Frage");
    return StatusOfReply(*reply);
}

ReplyStatus OverTcp(const ReplyStatus& overUdp, const ReplyStatus& overTcp) {
    if (overTcp.kind == ReplyKind::Replied) {
        ReplyStatus status = overTcp;
        // With UDP at 20 ms and TCP at 95 ms the result shows 20 ms; the connection's own figures
        // are dropped with the TCP time.
        status.msRoundTrip = overUdp.msRoundTrip;
        status.connect.reset();
        status.handshake.reset();
        status.reopened = 0;
        return status;
    }
    ReplyStatus status = overUdp;
    // The literal is split after \xFC because a hex escape takes in every hex digit that follows,
    // and 'b' and 'e' are such digits.
    status.reason =
        "Antwort abgeschnitten, \xFC"
        "ber TCP: " +
        (overTcp.reason.empty() ? std::string("keine Antwort") : overTcp.reason);
    return status;
}

ReplyStatus CheckedAnswer(ReplyStatus answer, const ReplyStatus& check) {
    // A server may close its connection after the answer: the check, on a
    // connection opened anew, knows of that reopening too.
    answer.reopened = std::max(answer.reopened, check.reopened);
    // A check without a reply proves nothing, so the answer keeps its verdict and gets no uncached
    // time.
    if (check.kind == ReplyKind::Replied) {
        if (check.dns == DnsVerdict::Answered)
            answer.dns = DnsVerdict::Redirects;
        else
            answer.msUncached = check.msRoundTrip;
    }
    return answer;
}

}  // namespace net
