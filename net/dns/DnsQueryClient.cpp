// DNS queries over the paced engine: one query per request over UDP to port
// 53, one unconnected socket per family. A reply counts only when it comes
// from the request's server and port 53 and carries the query's identifier
// and question; anything else on the socket is ignored. An answered query is
// followed by a second one, for a name that cannot exist, to the same server:
// a resolver that gives an address for that too redirects failed look-ups.

#include "DnsQueryClient.h"

#include <sys/socket.h>

#include <deque>
#include <random>
#include <unordered_map>

#include "DnsMessage.h"
#include "UdpSocket.h"
#include "base/SocketPair.h"
#include "engine/PacedClient.h"
#include "engine/RequestClient.h"

namespace net {
namespace {

constexpr std::uint16_t kDnsPort = 53;
constexpr int kCheckLabelLetters = 16;

ReplyStatus StatusOf(const dns::Reply& reply) {
    ReplyStatus status{ReplyKind::Replied, 0};
    status.rcode = reply.rcode;
    if (reply.rcode == dns::kRcodeNoError && reply.hasAddress)
        status.dns = DnsVerdict::Answered;
    else if (reply.rcode == dns::kRcodeRefused)
        status.dns = DnsVerdict::Refused;
    else
        status.dns = DnsVerdict::Failed;
    return status;
}

class DnsQueryClient final : public PacedClient {
public:
    explicit DnsQueryClient(const std::string& queryName)
        : queryName_(dns::CanonicalName(queryName)) {}

private:
    // A queued request whose answer waits for the check of its server.
    struct Check {
        RequestQueue::Ticket ticket;
        IpAddress target;
        std::string name;
        Clock::time_point since;
    };

    bool reaches(const IpAddress& target) const override { return sockets_.of(target).isOpen(); }
    std::string whyUnreachable(const IpAddress& target) const override {
        return "UDP: " + sockets_.of(target).openError();
    }

    // A fresh random identifier for every query, none shared with a query in
    // flight: with the kernel's random source port, a sender off the path
    // has to guess both to slip in a forged reply.
    void prepare(InFlight& flight) override {
        std::uint16_t id;
        do
            id = static_cast<std::uint16_t>(random_());
        while (inFlight().holds(id));
        flight.stamp.sequence = id;
        if (flight.question.empty())
            flight.question = queryName_;
        query_ = dns::BuildQuery(flight.question, id);
    }

    SendResult sendPrepared(const InFlight& flight) override {
        return sockets_.of(flight.target).send(query_, flight.target, kDnsPort);
    }

    void readSockets(const IpAddress* target) override {
        sockets_.eachOpen(target, [&](UdpSocket& socket) {
            drain(socket,
                  [&](std::span<const std::uint8_t> bytes, const UdpSocket::Datagram& datagram) {
                      if (datagram.isError)
                          takeError(socket.family(), bytes, datagram);
                      else
                          take(bytes, datagram);
                  });
        });
    }

    int pollDescriptors(std::array<pollfd, 2>& fds) const override {
        return sockets_.pollDescriptors(fds);
    }

    void take(std::span<const std::uint8_t> bytes, const UdpSocket::Datagram& datagram) {
        if (datagram.fromPort != kDnsPort)
            return;
        const auto reply = dns::ParseReply(bytes);
        if (!reply || !reply->questionIsAddress)
            return;
        const auto flight = inFlight().take(reply->id, datagram.from, [&](const InFlight& f) {
            return f.question == reply->questionName;
        });
        if (flight)
            settle(*flight, StatusOf(*reply), datagram.arrived);
    }

    // An ICMP error about a query: a closed port, no route. IPv4's port
    // unreachable may quote too little of the query to name it; then it
    // ends every query to that server, whose port is closed to them all.
    void takeError(int family, std::span<const std::uint8_t> quoted,
                   const UdpSocket::Datagram& datagram) {
        if (datagram.fromPort != kDnsPort)
            return;
        const auto verdict = ErrorQueueVerdict(family, datagram);
        if (!verdict)
            return;
        if (const auto id = dns::QuotedQueryId(quoted)) {
            const auto flight =
                inFlight().take(*id, datagram.from, [](const InFlight&) { return true; });
            if (flight)
                settle(*flight, ReplyStatus{*verdict, 0}, datagram.arrived);
            return;
        }
        for (const InFlight& flight : inFlight().takeAllTo(datagram.from))
            settle(flight, ReplyStatus{*verdict, 0}, datagram.arrived);
    }

    // An answered query waits for its server's check; the check's reply
    // decides only whether the server redirects, never the time.
    void complete(RequestQueue::Ticket ticket, const InFlight& flight,
                  ReplyStatus status) override {
        if (flight.followUp) {
            finishChecked(ticket,
                          status.kind == ReplyKind::Replied && status.dns == DnsVerdict::Answered);
            return;
        }
        if (status.dns == DnsVerdict::Answered) {
            const std::string name = checkName();
            if (dns::IsQueryableName(name)) {
                awaiting_[ticket] = status;
                checks_.push_back({ticket, flight.target, dns::CanonicalName(name), Clock::now()});
                return;
            }
        }
        queued().finish(ticket, status);
    }

    bool followUpWaiting() const override { return !checks_.empty(); }

    // Sends the oldest waiting check. One the system refuses, or will not
    // take for a whole timeout, proves nothing: its server counts as
    // answered.
    bool sendFollowUp(Clock::time_point now) override {
        const Check check = checks_.front();
        InFlight flight;
        flight.target = check.target;
        flight.queued = check.ticket;
        flight.followUp = true;
        flight.question = check.name;
        const SendResult result = transmit(flight);
        followUpSent(flight, result, now);
        if (result.outcome == SendOutcome::Sent) {
            checks_.pop_front();
            return true;
        }
        if (result.outcome == SendOutcome::Refused || now - check.since >= timeout()) {
            checks_.pop_front();
            finishChecked(check.ticket, false);
            return true;
        }
        return false;
    }

    // Hands out the answer that waited for its check.
    void finishChecked(RequestQueue::Ticket ticket, bool redirects) {
        const auto answered = awaiting_.find(ticket);
        if (answered == awaiting_.end())
            return;
        ReplyStatus result = answered->second;
        awaiting_.erase(answered);
        if (redirects)
            result.dns = DnsVerdict::Redirects;
        queued().finish(ticket, result);
    }

    // A random label of lower-case letters in front of the queried name.
    std::string checkName() {
        std::string label;
        for (int i = 0; i < kCheckLabelLetters; ++i)
            label += static_cast<char>('a' + random_() % 26);
        return label + "." + queryName_;
    }

    std::string queryName_;  // canonical: lower case, with its final dot
    SocketPair<UdpSocket> sockets_;
    std::vector<std::uint8_t> query_;
    std::random_device random_;
    std::deque<Check> checks_;
    std::unordered_map<RequestQueue::Ticket, ReplyStatus> awaiting_;
};

}  // namespace

std::unique_ptr<RequestClient> CreateDnsQueryClient(const std::string& queryName) {
    return std::make_unique<DnsQueryClient>(queryName);
}

}  // namespace net
