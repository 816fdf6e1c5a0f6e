#pragma once

// The DNSSEC probe of a run's answering resolvers, after their timed
// queries (the questions and the verdicts: Dnssec.h).

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Dnssec.h"
#include "TestRunView.h"
#include "engine/RequestClient.h"

namespace nameserver {

// Asks the resolvers at `resolvers` (places in `findings`, reached at
// `targetOf`) through `client`, which has no request open, and sets each
// one's finding.
void ProbeDnssec(const std::vector<std::size_t>& resolvers, const std::vector<DnssecPair>& pairs,
                 const std::function<std::string(std::size_t)>& targetOf,
                 net::RequestClient& client, TestRunView& view,
                 std::vector<DnssecFinding>& findings);

}  // namespace nameserver
