// A DNS server's reply is untrusted input: reading any bytes as one gives a
// reply or nothing, never a crash, and a reply read is consistent with its
// bytes; one without a question is a refusal or a format error. The same bytes as a typed name: one
// taken as queryable builds a query whose question, read back as a reply's, is that name.

#include <cstdint>
#include <span>
#include <string>

#include "FuzzCheck.h"
#include "dns/DnsMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> message(data, size);
    const auto reply = net::dns::ParseReply(message);
    if (reply) {
        FUZZ_CHECK(size >= 12);
        FUZZ_CHECK(reply->id == (data[0] << 8 | data[1]));
        FUZZ_CHECK((data[2] & 0x80) != 0);  // only responses are replies
        FUZZ_CHECK(reply->rcode >= 0 && reply->rcode < 16);
        if (reply->hasQuestion) {
            FUZZ_CHECK(!reply->questionName.empty() && reply->questionName.back() == '.');
        } else {
            // Only a refusal or a format error may leave out the question.
            FUZZ_CHECK(reply->rcode == 5 || reply->rcode == 1);
            FUZZ_CHECK(reply->questionName.empty() && !reply->hasAddress);
        }
    }
    const auto quoted = net::dns::QuotedQueryId(message);
    FUZZ_CHECK(quoted.has_value() == (size >= 2));

    const std::string name(reinterpret_cast<const char*>(data), size);
    if (net::dns::IsQueryableName(name)) {
        auto query = net::dns::BuildQuery(name, 0x4C55);
        FUZZ_CHECK(query.size() > 12);
        query[2] |= 0x80;  // as the server's reply would carry it
        const auto echoed = net::dns::ParseReply(query);
        FUZZ_CHECK(echoed.has_value());
        FUZZ_CHECK(echoed->id == 0x4C55 && echoed->questionIsAddress && !echoed->hasAddress);
        FUZZ_CHECK(echoed->questionName == net::dns::CanonicalName(name));
        FUZZ_CHECK(net::dns::IsQueryableName(echoed->questionName));
    }
    return 0;
}
