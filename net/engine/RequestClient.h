#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "base/Reply.h"

namespace net {

// Whether a request's round trip is a measurement. An untimed request (a
// question whose answer alone counts) may go at the link's own pace, faster
// than the gap that keeps measured times clean.
enum class Timing { Measured, Untimed };

// Sends requests to servers (an ICMP echo, a DNS query): one at a time with
// `ask`, or many overlapping ones with `queue` and `nextReply`, whose results
// come in queue order.
class RequestClient {
public:
    virtual ~RequestClient() = default;

    // How long one request waits for its answer, counted from its own send; 0
    // only takes an answer that is already there, a negative value counts as 0.
    virtual void setReceiveTimeout(int milliseconds) = 0;
    // Reads `host` as a numeric IPv4 or IPv6 address and asks it once;
    // raises RequestError when it is no address or there is no socket for it.
    virtual ReplyStatus ask(const std::string& host) = 0;

    // Adds one request to `host` to the queue. The client sends queued
    // requests at its own pace while `nextReply` waits. A text that is no
    // address, or a missing socket, gives that request an error result
    // instead of raising.
    virtual void queue(const std::string& host);
    // Adds `count` requests to `host`, each sent no sooner than `spacing` after
    // the one before it; their results come one after another. This default
    // queues them without a spacing.
    virtual void queueSpaced(const std::string& host, int count, std::chrono::milliseconds spacing);
    // Adds one request to `host` that goes out no sooner than `notBefore`
    // and, when `wait` is given, waits that long for its answer instead of
    // the timeout (never longer). This default queues an ordinary request.
    virtual void queueAt(const std::string& host, std::chrono::steady_clock::time_point notBefore,
                         std::optional<std::chrono::milliseconds> wait = std::nullopt);
    // Adds one request that asks about the network rather than a server (an
    // address where no server should answer): it never measures the link,
    // nor does its reply count as a server's. This default queues it as any.
    virtual void queueNetworkCheck(const std::string& host);
    // Adds one DNS query to `host` for `name` instead of the run's name,
    // with `flags`, whose reply comes as it is, unchecked (its TTL tells
    // whether it came from a cache, its AD bit whether the resolver
    // validated it). This default queues an ordinary request.
    virtual void queueQuestion(const std::string& host, const std::string& name,
                               QuestionFlags flags = {}, Timing timing = Timing::Measured);
    // The result of the oldest queued request not yet taken, waiting at most
    // `wait` for it; nothing when it is still open. Needs a queued request.
    // This default sends one request after another through `ask`, whose
    // errors it passes on.
    virtual std::optional<ReplyStatus> nextReply(std::chrono::milliseconds wait);
    // Whether a queued request that measures a time has still to go out.
    // This default sends each request when its reply is asked for: none
    // waits to go out on its own.
    virtual bool timedRequestsWaiting() const { return false; }

    // Why this program may send no request of `family` (AF_INET or AF_INET6)
    // at all, in the system's words; empty when it may. This default may
    // always send.
    virtual std::string cannotSend(int family) const;

    // An entry's server name, looked up before the run: requests to that
    // name go to `address`. This default asks no named servers.
    virtual void knowAddress(const std::string& name, const std::string& address);

private:
    std::deque<std::string> queued_;
};

}  // namespace net
