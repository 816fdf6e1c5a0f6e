#pragma once

// What a run knows of the runs before it: the network it ran on, and what
// the earlier runs there say of its proposal. Kept and read by the history;
// here so that the results can carry it.

#include <cstdint>
#include <string>
#include <vector>

namespace nameserver {

// The network a run ran on: a name to show and an identifier that stays
// (NetworkManager's connection UUID, the route's interface and gateway).
struct NetworkName {
    std::string name;
    std::string id;
    std::string ssid;  // a Wi-Fi network's, as its bytes; empty for others
};

// The earlier runs on the same network by the same method, within a while.
struct AcrossRuns {
    int runs = 0;          // how many there were
    int dns1Top2Runs = 0;  // in how many the run's DNS1 was among the two fastest
    struct Best {
        std::string entry;
        std::uint32_t ms = 0;  // the median of its per-run times
        int runs = 0;          // in how many it answered
    };
    std::vector<Best> best;  // the long-run pair, fastest first
    std::string line;        // the transcript's line (Windows-1252)
};

}  // namespace nameserver
