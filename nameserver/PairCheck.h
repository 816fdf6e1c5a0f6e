#pragma once

// Whether DNS2 would fail together with DNS1. glibc asks DNS2 only once DNS1
// has failed, so two servers of one operator, one network or one cache are
// no fallback for each other. The list's details and the addresses tell
// some of it; a shared cache is found with queries to the servers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Measurement.h"
#include "ServerDetails.h"
#include "TestRunView.h"

namespace nameserver {

// A server that answered, as the pair check sees it.
struct PairServer {
    std::string entry;
    std::string address;  // where its queries went
    std::uint32_t ms = 0;
    SharedDetails details;
    DnssecVerdict dnssec = DnssecVerdict::NotProbed;
    // Whether apply can set it on this system: a plain server always, one
    // over TLS only where the system speaks DNS over TLS, one over HTTPS never.
    bool settable = true;
    // An encrypted server's name (DoT's NAME, DoH's host): one name is one
    // server, whatever address or transport it is reached by.
    std::string serverName;
};

// The hint when one of DNS1 and DNS2 validates DNSSEC and the other does
// not; "" when they agree or either is not known.
std::string DnssecPairNote(DnssecVerdict dns1, DnssecVerdict dns2);

// Why two servers share their fate.
enum class SharedFate {
    Network,   // the same network number (AS)
    Operator,  // the same operator, by name
    Prefix,    // the same /24 (IPv4) or /48 (IPv6)
    Cache,     // one answers from the other's cache
};

// The fates `a` and `b` share by their details and addresses.
std::vector<SharedFate> SharedFates(const PairServer& a, const PairServer& b);

// The reason's name in the command line's JSON: "same-network",
// "same-operator", "same-prefix", "shared-cache".
const char* SharedFateName(SharedFate fate);

// The proposal's hint: what DNS1 and DNS2 share and the independent
// alternative, if there is one ("Hinweis: DNS1 und DNS2 gehören zu AS13335
// (Cloudflare); unabhängiger DNS2: 9.9.9.9 (14 ms).").
std::string PairNote(const PairServer& dns1, const std::vector<SharedFate>& fates,
                     const PairServer* alternative);

// Checks DNS1 and DNS2 (places in `answered`, the servers that answered, by
// their entries) for a shared fate, a shared cache among them, through
// `client`, and looks among the fastest others that apply can set for one
// that shares nothing with DNS1. Among the entries `tiedWithDns2` (which
// the times cannot tell from DNS2) it takes first those with DNS1's DNSSEC
// verdict. Takes some 1.5 s: a cache must count a TTL down.
TestRunView::PairCheck CheckPair(const std::vector<PairServer>& answered, std::size_t dns1,
                                 std::size_t dns2, const std::vector<std::string>& tiedWithDns2,
                                 const std::string& queryName, net::RequestClient& client,
                                 TestRunView& view);

// The order in which the pair check tries alternatives to DNS2: places in
// `answered`, those tied with DNS2 first (DNS1's DNSSEC verdict before
// another, then by time), then the rest by time; only servers apply can
// set, and none that is DNS1, DNS2 or DNS1's own server by address, name
// or details.
std::vector<std::size_t> AlternativeOrder(const std::vector<PairServer>& answered, std::size_t dns1,
                                          std::size_t dns2,
                                          const std::vector<std::string>& tiedWithDns2);

// Whether an address's TTL that fell from `firstTtl` (DNS1's, for a fresh
// name) to `laterTtl` (another server's, `secondsBetween` later) shows one
// cache counting it down: it fell by about the time that passed, within
// two seconds, and by at least one. A TTL that did not fall was fetched
// anew; one that fell by far more is another resolver's own (a minimum TTL,
// a cap): neither tells of a shared cache.
bool CacheCountedDown(std::uint32_t firstTtl, std::uint32_t laterTtl, double secondsBetween);

// A name that no cache can hold yet: a random label in front of `name`.
std::string FreshName(const std::string& name);

}  // namespace nameserver
