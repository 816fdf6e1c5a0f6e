/*
 * Each function here walks the whole table, as it is ordered by neither deadline nor probe;
 * requests taken out are returned as copies for the caller to settle.
 */
#include "InFlightTable.h"

#include <algorithm>

namespace net {

std::vector<InFlight> InFlightTable::expire(Clock::time_point now) {
    std::vector<InFlight> expired;
    for (auto it = flights_.begin(); it != flights_.end();) {
        // A deadline equal to `now` has come.
        if (it->second.deadline > now) {
            ++it;
            continue;
        }
        expired.push_back(it->second);
        it = flights_.erase(it);
    }
    return expired;
}

std::vector<InFlight> InFlightTable::abandonProbe(std::uint32_t probe) {
    std::vector<InFlight> dropped;
    for (auto it = flights_.begin(); it != flights_.end();) {
        InFlight& flight = it->second;
        if (flight.probe != probe) {
            ++it;
        } else if (flight.queued) {
            // Without its probe number the request lives on until its reply or deadline.
            flight.probe.reset();
            ++it;
        } else {
            dropped.push_back(flight);
            it = flights_.erase(it);
        }
    }
    return dropped;
}

std::optional<InFlightTable::Clock::time_point> InFlightTable::nextDeadline() const {
    std::optional<Clock::time_point> next;
    // An empty table gives no deadline.
    for (const auto& [sequence, flight] : flights_)
        next = next ? std::min(*next, flight.deadline) : flight.deadline;
    return next;
}

}  // namespace net
