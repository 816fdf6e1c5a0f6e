#pragma once

#include <memory>
#include <string>

#include "engine/RequestClient.h"

namespace net {

// The client that sends DNS queries for `queryName` (a queryable name) over
// UDP to port 53, one socket per family. Its replies carry the DNS verdict;
// an answered query is followed by a second one for a name that cannot
// exist, which tells a resolver that redirects such names.
std::unique_ptr<RequestClient> CreateDnsQueryClient(const std::string& queryName);

}  // namespace net
