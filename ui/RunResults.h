#pragma once

#include <string>
#include <vector>

#include "ResultsJson.h"
#include "TestRunView.h"

namespace ui {

// What one finished run found, kept for the results window.
struct RunResults {
    std::vector<nameserver::TestRunView::EntryResult> entries;  // in list order
    std::string dns1;                                           // empty when there is no proposal
    std::string dns2;
    int rounds = 1;
    // What the run warns of beside the entries: a network that intercepts
    // DNS, a DNS2 that shares DNS1's fate.
    std::vector<std::string> notices;
    // How sure the ranking of DNS1 over DNS2 is; empty after one round.
    std::string confidence;
    // The fastest server that shares nothing with DNS1, when DNS2 does.
    std::string alternative;
    // The run asked DNS questions (not echoes), and the network did not
    // answer them itself: only then may the proposal be set.
    bool askedDns = false;
    bool intercepted = false;
    // What the run reported beside the entries, for the saved JSON.
    nameserver::RunSummary summary;
};

}  // namespace ui
