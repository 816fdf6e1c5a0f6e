#pragma once

// DNS replies as servers write them, for the tests' own responder and the
// wire-format tests, built with ldns from records in zone-file form.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

struct DnsAnswer {
    int rcode = 0;
    // Zone-file lines: "example.org. 60 IN A 192.0.2.1".
    std::vector<std::string> records;
    bool recursionAvailable = true;
    // TC: cut to fit a datagram, to be asked again over TCP.
    bool truncated = false;
    // AD: validated by the resolver.
    bool authenticated = false;
    // Decoys: another identifier or another question than the query's.
    std::optional<std::uint16_t> id;
    std::optional<std::string> questionName;
    // No question section at all, as unbound refuses a query without EDNS.
    bool withoutQuestion = false;

    static DnsAnswer With(int rcode, std::vector<std::string> records = {}) {
        DnsAnswer answer;
        answer.rcode = rcode;
        answer.records = std::move(records);
        return answer;
    }
};

// The reply to `query` (a DNS query on the wire) that `answer` describes;
// empty when the query cannot be read.
std::vector<std::uint8_t> DnsReply(std::span<const std::uint8_t> query, const DnsAnswer& answer);

// The name a query asks for, lower case with its final dot, or nothing.
std::optional<std::string> QueriedName(std::span<const std::uint8_t> query);

}  // namespace testing_support
