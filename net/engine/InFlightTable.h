#pragma once

// The requests on their way, found by their key (an echo's sequence number,
// a DNS query's identifier): a reply or an error quotes it, and no two
// requests in flight share one.

#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "RequestQueue.h"
#include "RequestStamp.h"
#include "base/IpAddress.h"

namespace net {

struct InFlight {
    using Clock = std::chrono::steady_clock;

    RequestStamp stamp;
    IpAddress target;
    std::int32_t server = -1;      // the protocol's server, as RequestTarget names it
    timespec sentAt{};             // the kernel stamps' clock, just before the send
    Clock::time_point sentSteady;  // the same moment on the steady clock
    std::int64_t wallOffset = 0;   // WallClockOffset() then
    Clock::time_point deadline;
    std::optional<RequestQueue::Ticket> queued;  // the queued request it answers, if any
    // A request of a link probe: which probe, and which of its two requests.
    std::optional<std::uint32_t> probe;
    int probePart = 0;
    // A protocol's follow-up to a reply for the same queued request.
    bool followUp = false;
    // A stream's query went out once: its deadline stays where that send
    // put it, whatever new connection it waits for after.
    bool wentOut = false;
    std::string question;  // a DNS query's name, in canonical form
    QuestionFlags flags;   // and what it asks beyond an address
};

class InFlightTable {
public:
    using Clock = InFlight::Clock;

    void add(const InFlight& flight) { flights_[flight.stamp.sequence] = flight; }
    std::size_t size() const { return flights_.size(); }
    bool holds(std::uint16_t key) const { return flights_.contains(key); }
    // The request in flight under `key`, to move its deadline or send time.
    InFlight* find(std::uint16_t key) {
        const auto it = flights_.find(key);
        return it == flights_.end() ? nullptr : &it->second;
    }

    // Takes out the request sent to `target` with `sequence` when `matches`
    // agrees (checks of the payload and identifier).
    template <typename Matches>
    std::optional<InFlight> take(std::uint16_t sequence, const IpAddress& target,
                                 const Matches& matches) {
        const auto it = flights_.find(sequence);
        if (it == flights_.end() || it->second.target != target || !matches(it->second))
            return std::nullopt;
        InFlight flight = it->second;
        flights_.erase(it);
        return flight;
    }
    // Takes out every request whose deadline has come.
    std::vector<InFlight> expire(Clock::time_point now);
    // Forgets probe `probe`: its requests that answer no queued request are
    // dropped (and returned), one that carries a queued request stays as
    // that one's alone.
    std::vector<InFlight> abandonProbe(std::uint32_t probe);
    std::optional<Clock::time_point> nextDeadline() const;

private:
    std::unordered_map<std::uint16_t, InFlight> flights_;
};

}  // namespace net
