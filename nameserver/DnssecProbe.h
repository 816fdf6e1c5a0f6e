#pragma once

// The DNSSEC probe of a run's answering resolvers, beside their timed
// queries (the questions and the verdicts: Dnssec.h).

#include <cstddef>
#include <string>
#include <vector>

#include "Dnssec.h"
#include "TestRunView.h"
#include "engine/RequestClient.h"

namespace nameserver {

// Asks each resolver the pairs' names: a pair's signed name, its bogus
// name, and the bogus name with CD at once, the same pair once more when a
// question got no answer, and the next pair only to those whose signed name
// did not come back. Those left are unknown. Only the answers count, not
// their times, so the questions go at the link's own pace, weighed by the
// size of their replies; the third question saves a round of waiting for
// the second's answer.
//
// A resolver is taken as soon as its timed queries are answered; its
// questions are queued once the last timed request of the run has gone
// out, and go while the run still waits for slower servers. Their answers
// come after every request queued before them, so a caller takes its own
// results first and then lets the probe finish.
class DnssecProbe {
public:
    // `findings` has a place for each resolver taken, and outlives the probe.
    DnssecProbe(const std::vector<DnssecPair>& pairs, net::RequestClient& client, TestRunView& view,
                std::vector<DnssecFinding>& findings);

    // Queues the first pair's questions to the resolver at `place`, reached at `target`.
    void take(std::size_t place, std::string target);
    // Takes every answer, asks what the verdicts still need, and sets each
    // resolver's finding.
    void finish();

private:
    struct Resolver {
        std::size_t place;
        std::string target;
    };

    void ask(const Resolver& resolver, const DnssecPair& pair);
    // Queues the first pair's questions to every resolver taken so far.
    void askWaiting();

    const std::vector<DnssecPair>& pairs_;
    net::RequestClient& client_;
    TestRunView& view_;
    std::vector<DnssecFinding>& findings_;
    std::vector<Resolver> waiting_;  // taken while timed requests were still to go out
    std::vector<Resolver> asked_;    // asked the first pair, in the order asked
};

}  // namespace nameserver
