#pragma once

// What a DNS query's replies come to as a result: a reply read off the
// wire, an answer over an encrypted server's stream, a truncated reply with
// its TCP retry, an answer with the check of its server. The rules alone,
// apart from the client that sends the queries and matches their replies.

#include <optional>
#include <string>

#include "DnsMessage.h"
#include "MessageChannel.h"
#include "base/Reply.h"

namespace net {

// A reply for the query's question: answered with an address, refused, or
// failed (any other RCODE, or NOERROR without an address).
ReplyStatus StatusOfReply(const dns::Reply& reply);

// An answer over a server's stream to a query for `question`: over HTTPS
// only a 200 with application/dns-message, and every answer a DNS message
// for the question asked.
ReplyStatus StatusOfStreamAnswer(const MessageChannel::Message& message,
                                 const std::optional<dns::Reply>& reply,
                                 const std::string& question, bool https);

// A query truncated over UDP after its TCP retry: the TCP reply's verdict
// at the UDP reply's time, or, when TCP brought no reply, the truncated
// reply with the reason.
ReplyStatus OverTcp(const ReplyStatus& overUdp, const ReplyStatus& overTcp);

// An answer after the check of its server: an address for the check's name
// means the server redirects; any other reply gives the server's time for a
// name it had to look up.
ReplyStatus CheckedAnswer(ReplyStatus answer, const ReplyStatus& check);

}  // namespace net
