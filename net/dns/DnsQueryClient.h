#pragma once

#include <memory>
#include <string>

#include "engine/RequestClient.h"

namespace net {

// The client that sends DNS queries for `queryName` (a queryable name): to a
// plain address over UDP to port 53, one socket per family; to an encrypted
// entry (DNS over TLS or HTTPS) over a connection of its own, whose
// certificate is checked against the system's authorities and those in the
// PEM file `authorityFile`, if given. Its replies carry the DNS verdict; an
// answered query is followed by a second one for a name that cannot exist,
// which tells a resolver that redirects such names.
std::unique_ptr<RequestClient> CreateDnsQueryClient(const std::string& queryName,
                                                    const std::string& authorityFile = {});

}  // namespace net
