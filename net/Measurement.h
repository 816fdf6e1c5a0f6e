#pragma once

// How a run measures the servers, and the client that does it: the one place
// that knows every transport.

#include <functional>
#include <memory>
#include <string>

#include "engine/RequestClient.h"

namespace net {

// How a run asks the servers: with an ICMP echo, or with a DNS query for
// `queryName` (type A).
enum class Method { Icmp, Dns };
struct Measurement {
    Method method = Method::Icmp;
    std::string queryName;
    // A PEM file of certificate authorities trusted besides the system's,
    // for DNS over TLS and HTTPS; empty for none.
    std::string authorityFile;
};

using RequestClientFactory = std::function<std::unique_ptr<RequestClient>(const Measurement&)>;

// The client for `measurement`.
std::unique_ptr<RequestClient> CreateRequestClient(const Measurement& measurement);
}  // namespace net
