#pragma once

// DNS messages on the wire, built and read with ldns: the query a run sends
// to a server, and what its reply says. Replies are untrusted input; reading
// one never fails in any other way than by giving nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Reply.h"

namespace net::dns {

// Whether `name` can be asked for: a domain name whose labels and whole
// length fit the protocol's limits.
bool IsQueryableName(const std::string& name);

using QueryFlags = QuestionFlags;

// A query for `name`: type A, class IN, recursion desired, with `id`.
// Needs a queryable name.
std::vector<std::uint8_t> BuildQuery(const std::string& name, std::uint16_t id,
                                     QueryFlags flags = {});

// A query for `name` of type TXT, class IN, recursion desired, with `id`:
// DNSCrypt's certificate query. Needs a name ldns can read.
std::vector<std::uint8_t> BuildTxtQuery(const std::string& name, std::uint16_t id);

struct Reply {
    std::uint16_t id = 0;
    // A reply may leave the question out only to refuse a query it could
    // not take (unbound does so for a query without EDNS).
    bool hasQuestion = true;
    std::string questionName;        // lower case, with its final dot
    bool questionIsAddress = false;  // type A, class IN
    int rcode = 0;
    // TC: the server cut the reply to fit a datagram; a stub resolver asks
    // again over TCP.
    bool truncated = false;
    // At least one A record for the question's name, also at the end of a
    // chain of CNAME records in the same answer.
    bool hasAddress = false;
    // How long a cache may still keep the reply, as the server gives it
    // now: the least TTL of its answer's records, else that of the SOA
    // record of a negative reply; a cache counts it down as it holds it.
    std::optional<std::uint32_t> ttl;
    // AD: the resolver validated the answer itself.
    bool authenticated = false;
    // The first Extended DNS Error (RFC 8914), when the reply has one: its
    // code and its text as the server wrote it (UTF-8, unchecked).
    std::optional<std::uint16_t> edeCode;
    std::string edeText;
};

// The reply in `message`, or nothing when it is no well-formed DNS response
// with exactly one question, or without a question REFUSED or FORMERR.
std::optional<Reply> ParseReply(std::span<const std::uint8_t> message);

// The identifier of a query of ours, as an ICMP error quotes it back; nothing
// when too little of it is there.
std::optional<std::uint16_t> QuotedQueryId(std::span<const std::uint8_t> quoted);

// `name` as ParseReply gives a question's name: lower case, with a final dot.
std::string CanonicalName(const std::string& name);

// An RCODE by its name ("SERVFAIL", "NXDOMAIN"), or its number.
std::string RcodeName(int rcode);

inline constexpr int kRcodeNoError = 0;
inline constexpr int kRcodeFormErr = 1;
inline constexpr int kRcodeServFail = 2;
inline constexpr int kRcodeRefused = 5;

}  // namespace net::dns
