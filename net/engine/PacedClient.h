#pragma once

// The engine both request kinds share: many requests in flight, results
// handed out in the order they were queued, sends paced to the link
// (RequestPacer, with LinkProbe's probe pairs), every send's outcome given a
// home, and timeouts run from each request's own send. A request's round
// trip runs from just before its send to the kernel's receive stamp, so time
// spent painting the window never adds to it.
//
// A protocol supplies what differs: how a request is built and sent, how its
// sockets are read and a reply or error finds its request, and what the
// reply means. RequestQueue keeps the queued requests in order, InFlightTable
// the ones on their way.

#include <poll.h>

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "InFlightTable.h"
#include "LinkProbe.h"
#include "RequestClient.h"
#include "RequestPacer.h"
#include "RequestQueue.h"
#include "RequestTarget.h"
#include "base/DatagramSocket.h"

namespace net {

class PacedClient : public RequestClient {
public:
    PacedClient();

    void setReceiveTimeout(int milliseconds) override;
    ReplyStatus ask(const std::string& host) override;
    void queue(const std::string& host) override;
    void queueSpaced(const std::string& host, int count,
                     std::chrono::milliseconds spacing) override;
    void queueAt(const std::string& host, std::chrono::steady_clock::time_point notBefore,
                 std::optional<std::chrono::milliseconds> wait) override;
    void queueNetworkCheck(const std::string& host) override;
    std::optional<ReplyStatus> nextReply(std::chrono::milliseconds wait) override;
    bool timedRequestsWaiting() const override { return queue_.unsent() > untimed_.size(); }

protected:
    using Clock = std::chrono::steady_clock;

    // --- what a protocol supplies --------------------------------------------

    // Where a request for `host` (a list entry) goes; nothing for a text
    // this protocol cannot ask. This default takes a numeric address.
    virtual std::optional<RequestTarget> targetOf(const std::string& host);
    // Whether a request to `target` can be sent at all (its family's socket
    // is open), and why not.
    virtual bool reaches(const RequestTarget& target) const = 0;
    virtual std::string whyUnreachable(const RequestTarget& target) const = 0;
    // Gives `flight` its key in the in-flight table (unused by any request
    // in flight) and builds its request.
    virtual void prepare(InFlight& flight) = 0;
    // Sends the request `prepare` built.
    virtual SendResult sendPrepared(const InFlight& flight) = 0;
    // Reads every open socket, settling the requests that replies and errors
    // are about; only the socket of `target`'s family when one is given.
    virtual void readSockets(const IpAddress* target = nullptr) = 0;
    // Adds the descriptors to wait on to `fds`.
    virtual void pollDescriptors(std::vector<pollfd>& fds) const = 0;
    // A queued request's final status, after its flight; this default hands
    // it to the queue. A protocol that follows a reply up overrides it.
    virtual void complete(RequestQueue::Ticket ticket, const InFlight& flight, ReplyStatus status);
    // Sends the oldest waiting follow-up request, or gives it up; false when
    // it must wait because the system takes no send now.
    virtual bool sendFollowUp(Clock::time_point now);
    virtual bool followUpWaiting() const;
    // `flight` has left the in-flight table (answered, failed, timed out or
    // given up with its probe): a protocol frees what it held for it.
    virtual void flightEnded(const InFlight& flight);

    // --- what the engine gives a protocol ------------------------------------

    // A reply or error for `flight` arrived at `arrived` (kernel clock):
    // settles its probe and its queued request, whose round trip this sets.
    void settle(const InFlight& flight, ReplyStatus status, const timespec& arrived);
    // Prepares and sends `flight`: a send that fails on a stale error reads
    // the errors and is tried once more.
    SendResult transmit(InFlight& flight);
    // What an error-queue entry of a socket of `family` means for the
    // request it is about; nothing when it is no verdict (a Redirect and
    // the like, after which the reply may still come).
    static std::optional<ReplyKind> ErrorQueueVerdict(int family,
                                                      const DatagramSocket::Datagram& datagram);
    // Books a sent or failed follow-up request with the pacer.
    void followUpSent(const InFlight& flight, const SendResult& result, Clock::time_point now);

    // Reads `socket` until it is empty, handing each datagram to `handle`;
    // a flood of foreign packets cannot keep the engine from its deadlines.
    template <typename Socket, typename Handle>
    void drain(Socket& socket, const Handle& handle) {
        socket.beginDrain();
        for (int reads = 0; reads < kMaxReadsPerDrain; ++reads) {
            DatagramSocket::Datagram datagram;
            const auto result = socket.read(buffer_, datagram);
            if (result == DatagramSocket::ReadResult::Empty)
                break;
            if (result == DatagramSocket::ReadResult::Got)
                handle(std::span<const std::uint8_t>(buffer_.data(), datagram.size), datagram);
        }
        socket.endDrain();
    }

    // The descriptors of the last wait, with what poll found on each.
    // A protocol clears what it has handled.
    std::vector<pollfd>& polled() { return polled_; }
    std::chrono::milliseconds timeout() const { return std::chrono::milliseconds(timeoutMs_); }
    // How long `flight` waits for its answer: its queued request's own wait,
    // or the timeout.
    std::chrono::milliseconds timeoutFor(const InFlight& flight) const;
    RequestQueue& queued() { return queue_; }
    // The queued request `ticket` measures nothing: the pacer lets it go at
    // the link's own pace.
    void markUntimed(RequestQueue::Ticket ticket) { untimed_.insert(ticket); }
    // How many times longer than a timed request's the reply to the
    // untimed request `ticket` keeps a slow link busy.
    virtual double replyWeight(RequestQueue::Ticket) const { return 1.0; }
    InFlightTable& inFlight() { return inFlight_; }

private:
    static constexpr int kMaxReadsPerDrain = 1024;

    void sendDue();
    bool probeWanted(RequestQueue::Ticket next, Clock::time_point now);
    void sendProbe(RequestQueue::Ticket next, Clock::time_point now);
    void sendRequest(RequestQueue::Ticket ticket, Clock::time_point now);
    void settleSend(RequestQueue::Ticket ticket, const InFlight& flight, const SendResult& result,
                    Clock::time_point now);
    static std::chrono::nanoseconds RoundTrip(const InFlight& flight, const timespec& arrived);
    void probeFinished(const InFlight& flight, ReplyKind kind, const timespec& arrived,
                       std::chrono::nanoseconds roundTrip);
    void abandonProbe();
    void expire(Clock::time_point now);
    Clock::time_point nextWake();
    void waitForTraffic(Clock::time_point until);

    std::uint32_t serial_ = 0;
    std::uint32_t lastSerial_ = 0;
    int timeoutMs_ = 5000;

    RequestQueue queue_;
    InFlightTable inFlight_;
    RequestPacer pacer_;
    LinkProbe probe_;
    // Since when the system has not taken the next request (ENOBUFS and the like).
    std::optional<Clock::time_point> deferredSince_;
    std::optional<RequestTarget> fastest_;
    std::chrono::nanoseconds fastestTime_{};
    // Requests about the network, which must not stand in for a server.
    std::unordered_set<RequestQueue::Ticket> networkChecks_;
    // Queued requests not yet sent whose round trip measures nothing.
    std::unordered_set<RequestQueue::Ticket> untimed_;
    std::array<std::uint8_t, 65536> buffer_{};
    std::vector<pollfd> polled_;
};

}  // namespace net
