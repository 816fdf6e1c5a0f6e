// DNS queries over the paced engine: one query per request, over UDP to port
// 53 (from a socket of its own on a random port, UdpPortPool), or over the
// stream of an encrypted server (ServerStreams: TLS, HTTPS, DNSCrypt). A
// reply counts only when it comes from the request's server (and over UDP
// from port 53, to the query's socket) and carries the query's identifier
// and question; anything else is ignored. An answered query is followed by
// a second one, for a name that cannot exist, to the same server
// over the same transport: a resolver that gives an address for that too
// redirects failed look-ups. A reply truncated over UDP (TC) without an
// address is asked again over TCP, as a stub resolver does: the server's
// time stays the UDP reply's, the verdict is the TCP reply's.

#include "DnsQueryClient.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <deque>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "DnsCrypt.h"
#include "DnsMessage.h"
#include "DohChannel.h"
#include "QueryReplies.h"
#include "ReplySizes.h"
#include "ServerStreams.h"
#include "UdpPortPool.h"
#include "base/IcmpErrors.h"
#include "base/RealClock.h"
#include "base/SocketPair.h"
#include "engine/PacedClient.h"
#include "engine/RequestClient.h"
#include "entry/ServerEntry.h"
#include "tls/TlsSession.h"

namespace net {
namespace {

constexpr std::uint16_t kDnsPort = 53;
constexpr int kCheckLabelLetters = 16;

// Every encrypted server keeps its connection for the whole run, so a long
// list needs more descriptors than the usual 1024: take what the system allows.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

class DnsQueryClient final : public PacedClient {
public:
    DnsQueryClient(const std::string& queryName, const std::string& authorityFile)
        : queryName_(dns::CanonicalName(queryName)), credentials_(authorityFile) {
        // A socket per UDP query in flight, beside a connection per
        // encrypted server: more than the usual 1024 descriptors.
        RaiseDescriptorLimit();
    }

    void queueQuestion(const std::string& host, const std::string& name, QuestionFlags flags,
                       Timing timing) override {
        const auto target = targetOf(host);
        if (!target || !reaches(*target) || !dns::IsQueryableName(name)) {
            queued().pushFinished(ReplyStatus{ReplyKind::OtherError, 0});
            return;
        }
        const RequestQueue::Ticket ticket = queued().push(*target);
        questions_[ticket] = {dns::CanonicalName(name), flags};
        if (timing == Timing::Untimed)
            markUntimed(ticket);
    }

    double replyWeight(RequestQueue::Ticket ticket) const override {
        const auto asked = questions_.find(ticket);
        return asked != questions_.end() && asked->second.flags.dnssecOk
                   ? replySizes_.dnssecWeight()
                   : 1.0;
    }

    void knowAddress(const std::string& name, const std::string& address) override {
        if (const auto parsed = IpAddress::Parse(address))
            addresses_[name] = parsed->unmapped();
    }

private:
    // A queued request whose answer waits for a follow-up: the check of its
    // server, or the TCP retry of a truncated reply.
    struct FollowUp {
        RequestQueue::Ticket ticket;
        IpAddress target;
        std::int32_t server;
        std::string name;
        Clock::time_point since;
        QuestionFlags flags;
    };

    // What a server's stream reports, for the requests in flight to it.
    class StreamEvents final : public ServerStream::Events {
    public:
        StreamEvents(DnsQueryClient& client, std::int32_t server)
            : client_(client), server_(server) {}
        void advanced(std::uint16_t key, const timespec* sentAt) override {
            client_.advanced(key, sentAt);
        }
        void answered(const MessageChannel::Message& message, const timespec& sentAt,
                      const timespec& arrived, const ServerStream::Opening* opening) override {
            client_.answered(server_, message, sentAt, arrived, opening);
        }
        void failed(std::uint16_t key, ReplyKind kind, const std::string& reason,
                    const timespec& at, const ServerStream::Opening* opening) override {
            client_.streamFailed(server_, key, kind, reason, at, opening);
        }

    private:
        DnsQueryClient& client_;
        std::int32_t server_;
    };

    std::optional<RequestTarget> targetOf(const std::string& host) override {
        if (!IsEncryptedEntryForm(host))
            return PacedClient::targetOf(host);
        if (const auto known = servers_.known(host))
            return RequestTarget{servers_.address(*known), *known};
        std::string error;
        const auto entry = ParseServerEntry(host, error);
        if (!entry || !credentials_.error().empty())
            return std::nullopt;
        std::optional<IpAddress> address;
        if (!entry->address.empty()) {
            address = IpAddress::Parse(entry->address);
        } else if (const auto looked = addresses_.find(entry->tlsName);
                   looked != addresses_.end()) {
            address = looked->second;
        }
        if (!address)
            return std::nullopt;
        const std::int32_t index = servers_.add(host, *entry, address->unmapped(), timeout());
        return RequestTarget{servers_.address(index), index};
    }

    bool reaches(const RequestTarget& target) const override {
        return target.server >= 0 || sockets_.of(target.address).isOpen();
    }
    std::string whyUnreachable(const RequestTarget& target) const override {
        return "UDP: " + sockets_.of(target.address).openError();
    }

    // A fresh random identifier for every query, none shared with a query in
    // flight: with the query's random source port, a sender off the path
    // has to guess both to slip in a forged reply.
    void prepare(InFlight& flight) override {
        std::uint16_t id;
        do
            id = static_cast<std::uint16_t>(random_());
        while (inFlight().holds(id));
        flight.stamp.sequence = id;
        if (flight.question.empty()) {
            const auto asked = flight.queued ? questions_.find(*flight.queued) : questions_.end();
            flight.question = asked != questions_.end() ? asked->second.name : queryName_;
            if (asked != questions_.end())
                flight.flags = asked->second.flags;
        }
        // Over HTTPS the stream names the reply, and identifier 0 lets
        // caches on the way share answers (RFC 8484).
        const bool https = flight.server >= 0 && isHttps(flight.server);
        query_ = dns::BuildQuery(flight.question, https ? 0 : id, flight.flags);
        if (flight.server < 0 && reaches({flight.target, -1}))
            leaseFor(flight);
    }

    SendResult sendPrepared(const InFlight& flight) override {
        if (flight.server >= 0)
            return servers_.stream(flight.server).submit(flight.stamp.sequence, query_);
        UdpPortPool& pool = sockets_.of(flight.target);
        const auto leased = leaseFor(flight);
        if (!leased.slot)
            return {SendOutcome::TryLater, leased.error};
        const SendResult result = pool.socket(*leased.slot).send(query_, flight.target, kDnsPort);
        if (result.outcome == SendOutcome::Sent)
            return result;
        // An error still pending on a socket is about an earlier query of
        // another server, and the socket's port is known to it.
        if (result.outcome == SendOutcome::StaleError)
            pool.taint(*leased.slot);
        pool.release(*leased.slot);
        leases_.erase(flight.stamp.sequence);
        return result;
    }

    // The socket a UDP query goes out on, lent to it when it was prepared
    // (so that opening one is never part of its time), or now when a
    // failed send gave that one back.
    struct Leased {
        std::optional<int> slot;
        int error = 0;
    };
    Leased leaseFor(const InFlight& flight) {
        UdpPortPool& pool = sockets_.of(flight.target);
        if (const auto known = leases_.find(flight.stamp.sequence); known != leases_.end()) {
            const auto holder = pool.holderOf(known->second);
            if (holder && holder->serial == flight.stamp.serial)
                return {known->second, 0};
            leases_.erase(known);
        }
        Leased leased;
        leased.slot = pool.lease({flight.stamp.sequence, flight.stamp.serial}, leased.error);
        if (leased.slot)
            leases_[flight.stamp.sequence] = *leased.slot;
        return leased;
    }

    void flightEnded(const InFlight& flight) override {
        if (flight.server >= 0)
            return;
        const auto lease = leases_.find(flight.stamp.sequence);
        if (lease == leases_.end())
            return;
        UdpPortPool& pool = sockets_.of(flight.target);
        const auto holder = pool.holderOf(lease->second);
        if (holder && holder->serial == flight.stamp.serial)
            pool.release(lease->second);
        leases_.erase(lease);
    }

    bool isHttps(std::int32_t server) const { return servers_.isHttps(server); }

    void readSockets(const IpAddress* target) override {
        if (!target)
            serviceStreams();
        sockets_.eachOpen(target, [&](UdpPortPool& pool) {
            pool.eachReady([&](int slot, UdpSocket& socket) {
                drain(socket, [&](std::span<const std::uint8_t> bytes,
                                  const UdpSocket::Datagram& datagram) {
                    if (datagram.origin == UdpSocket::Datagram::Origin::Departure)
                        takeDeparture(pool, slot, bytes, datagram);
                    else if (datagram.isError)
                        takeError(pool, slot, bytes, datagram);
                    else
                        take(pool, slot, bytes, datagram);
                });
            });
        });
    }

    void pollDescriptors(std::vector<pollfd>& fds) const override {
        sockets_.pollDescriptors(fds);
        servers_.pollDescriptors(fds);
    }

    // Steps on every stream whose socket poll found ready, and any that has
    // work without waiting.
    void serviceStreams() {
        servers_.service(polled(),
                         [this](std::int32_t server, ServerStream& stream, short revents) {
                             StreamEvents events(*this, server);
                             stream.service(revents, events);
                         });
    }

    void advanced(std::uint16_t key, const timespec* sentAt) {
        InFlight* flight = inFlight().find(key);
        if (flight == nullptr)
            return;
        if (!flight->wentOut)
            flight->deadline = Clock::now() + timeoutFor(*flight);
        if (sentAt) {
            flight->wentOut = true;
            flight->sentAt = *sentAt;
            flight->sentSteady = Clock::now();
            flight->wallOffset = WallClockOffset();
        }
    }

    void answered(std::int32_t server, const MessageChannel::Message& message,
                  const timespec& sentAt, const timespec& arrived,
                  const ServerStream::Opening* opening) {
        const auto reply = dns::ParseReply(message.body);
        const bool https = isHttps(server);
        auto flight =
            inFlight().take(message.key, servers_.address(server), [&](const InFlight& f) {
                // Over TLS the identifier names the query, and the question must
                // be its own (a refusal may have none); over HTTPS the stream
                // does, and any body is its reply.
                return f.server == server &&
                       (https ||
                        (reply && (!reply->hasQuestion || f.question == reply->questionName)));
            });
        if (!flight)
            return;
        replySizes_.note(flight->flags.dnssecOk, message.body.size());
        ReplyStatus status = StatusOfStreamAnswer(message, reply, flight->question, https);
        addConnection(status, server, opening);
        flight->sentAt = sentAt;
        settle(*flight, status, arrived);
    }

    void streamFailed(std::int32_t server, std::uint16_t key, ReplyKind kind,
                      const std::string& reason, const timespec& at,
                      const ServerStream::Opening* opening) {
        const auto flight = inFlight().take(key, servers_.address(server),
                                            [&](const InFlight& f) { return f.server == server; });
        if (!flight)
            return;
        ReplyStatus status{kind, 0};
        status.reason = reason;
        // A reply that is no answer: DNSCrypt certificates that do not serve.
        if (kind == ReplyKind::Replied)
            status.dns = DnsVerdict::Failed;
        addConnection(status, server, opening);
        settle(*flight, status, at);
    }

    // What a result over `server`'s connection tells of it: how often it
    // was reopened, and with the first result after an opening, its times.
    void addConnection(ReplyStatus& status, std::int32_t server,
                       const ServerStream::Opening* opening) const {
        status.reopened = servers_.stream(server).reopened();
        if (!opening)
            return;
        status.connect = opening->connect;
        status.handshake = opening->handshake;
    }

    // A reply counts only on the socket of its query.
    void take(UdpPortPool& pool, int slot, std::span<const std::uint8_t> bytes,
              const UdpSocket::Datagram& datagram) {
        if (datagram.fromPort != kDnsPort)
            return;
        const auto holder = pool.holderOf(slot);
        const auto reply = dns::ParseReply(bytes);
        if (!holder || !reply || reply->id != holder->key ||
            (reply->hasQuestion && !reply->questionIsAddress))
            return;
        // A refusal without a question has only the identifier, the
        // address and the socket to name its query.
        const auto flight = inFlight().take(reply->id, datagram.from, [&](const InFlight& f) {
            return f.server < 0 && f.stamp.serial == holder->serial &&
                   (!reply->hasQuestion || f.question == reply->questionName);
        });
        if (!flight)
            return;
        replySizes_.note(flight->flags.dnssecOk, bytes.size());
        if (reply->truncated && reply->hasQuestion && !reply->hasAddress && flight->queued &&
            !flight->followUp)
            truncated_.insert(*flight->queued);
        settle(*flight, StatusOfReply(*reply), datagram.arrived);
    }

    // A query as it left, from its socket: the packet ends with the UDP
    // header and the query (what comes before differs by device), and the
    // header's length says where it begins.
    void takeDeparture(UdpPortPool& pool, int slot, std::span<const std::uint8_t> packet,
                       const UdpSocket::Datagram& datagram) {
        const auto holder = pool.holderOf(slot);
        if (!holder)
            return;
        constexpr std::size_t kUdpHeader = 8;
        for (std::size_t at = 0; at + kUdpHeader + 2 <= packet.size(); ++at) {
            const std::size_t length = packet[at + 4] << 8 | packet[at + 5];
            const std::uint16_t port =
                static_cast<std::uint16_t>(packet[at + 2] << 8 | packet[at + 3]);
            if (port != kDnsPort || length != packet.size() - at)
                continue;
            const auto id = static_cast<std::uint16_t>(packet[at + kUdpHeader] << 8 |
                                                       packet[at + kUdpHeader + 1]);
            InFlight* flight = inFlight().find(id);
            if (id == holder->key && flight != nullptr && flight->server < 0 &&
                flight->stamp.serial == holder->serial)
                TakeDeparture(flight->sentAt, datagram.arrived);
            return;
        }
    }

    // An ICMP error about a query: a closed port, no route. Its socket
    // names the query, even when (as IPv4's port unreachable may) it quotes
    // too little of the query to carry the identifier. An error that names
    // no query of its socket is dropped, and the timeout decides: it is stale,
    // or forged by someone who learnt the socket's port.
    void takeError(UdpPortPool& pool, int slot, std::span<const std::uint8_t> quoted,
                   const UdpSocket::Datagram& datagram) {
        const auto verdict = ErrorQueueVerdict(pool.family(), datagram);
        if (!verdict)
            return;
        const auto holder = pool.holderOf(slot);
        const auto id = dns::QuotedQueryId(quoted);
        std::optional<InFlight> flight;
        if (holder && datagram.fromPort == kDnsPort && (!id || *id == holder->key)) {
            flight = inFlight().take(holder->key, datagram.from, [&](const InFlight& f) {
                return f.server < 0 && f.stamp.serial == holder->serial;
            });
        }
        if (flight) {
            ReplyStatus status{*verdict, 0};
            // The host said at once that nothing listens on port 53.
            if (datagram.origin == UdpSocket::Datagram::Origin::Icmp &&
                IsPortUnreachable(pool.family(), datagram.errorType, datagram.errorCode))
                status.reason = "Port 53 geschlossen";
            settle(*flight, status, datagram.arrived);
        } else {
            pool.taint(slot);
        }
    }

    // An answered query waits for its server's check; the check's reply
    // decides only whether the server redirects, never the time.
    void complete(RequestQueue::Ticket ticket, const InFlight& flight,
                  ReplyStatus status) override {
        if (flight.followUp) {
            followUpEnded(ticket, flight, status);
            return;
        }
        if (truncated_.erase(ticket) > 0 && status.kind == ReplyKind::Replied) {
            awaitingTcp_[ticket] = status;
            followUps_.push_back({ticket, flight.target, servers_.tcpFor(flight.target),
                                  flight.question, Clock::now(), flight.flags});
            return;
        }
        answerArrived(ticket, flight, status);
    }

    // What a follow-up came to: the TCP retry of a truncated reply, or the
    // check of an answered query.
    void followUpEnded(RequestQueue::Ticket ticket, const InFlight& flight,
                       const ReplyStatus& status) {
        if (const auto truncated = awaitingTcp_.find(ticket); truncated != awaitingTcp_.end()) {
            const ReplyStatus overUdp = truncated->second;
            awaitingTcp_.erase(truncated);
            answerArrived(ticket, flight, OverTcp(overUdp, status));
            return;
        }
        finishChecked(ticket, status);
    }

    // A query's answer: an address waits for the check of its server,
    // unless the query asked a name of the caller's.
    void answerArrived(RequestQueue::Ticket ticket, const InFlight& flight, ReplyStatus status) {
        if (questions_.erase(ticket) > 0) {
            queued().finish(ticket, status);
            return;
        }
        if (status.dns == DnsVerdict::Answered) {
            const std::string name = checkName();
            if (dns::IsQueryableName(name)) {
                awaiting_[ticket] = status;
                // The check asks as a plain query does.
                followUps_.push_back({ticket, flight.target, flight.server,
                                      dns::CanonicalName(name), Clock::now(), QuestionFlags{}});
                return;
            }
        }
        queued().finish(ticket, status);
    }

    bool followUpWaiting() const override { return !followUps_.empty(); }

    // Sends the oldest waiting follow-up. One the system refuses, or will
    // not take for a whole timeout, ends without a reply: a check then
    // proves nothing (its server counts as answered), a TCP retry leaves
    // the truncated reply.
    bool sendFollowUp(Clock::time_point now) override {
        const FollowUp next = followUps_.front();
        InFlight flight;
        flight.target = next.target;
        flight.server = next.server;
        flight.queued = next.ticket;
        flight.followUp = true;
        flight.question = next.name;
        flight.flags = next.flags;
        const SendResult result = transmit(flight);
        followUpSent(flight, result, now);
        if (result.outcome == SendOutcome::Sent) {
            followUps_.pop_front();
            return true;
        }
        if (result.outcome == SendOutcome::Refused || now - next.since >= timeout()) {
            followUps_.pop_front();
            ReplyStatus unsent{ReplyKind::OtherError, 0};
            if (result.outcome == SendOutcome::Refused)
                unsent.reason = ConnectFailure(result.error);
            followUpEnded(next.ticket, flight, unsent);
            return true;
        }
        return false;
    }

    // Hands out the answer that waited for its check.
    void finishChecked(RequestQueue::Ticket ticket, const ReplyStatus& check) {
        const auto answered = awaiting_.find(ticket);
        if (answered == awaiting_.end())
            return;
        ReplyStatus result = CheckedAnswer(std::move(answered->second), check);
        awaiting_.erase(answered);
        queued().finish(ticket, std::move(result));
    }

    // A random label of lower-case letters under the queried name's top-level
    // domain: a wildcard under the user's name (*.wild.test for
    // www.wild.test) cannot answer it, nor can a name of any length keep the
    // label from fitting. A single-label name takes the label in front.
    std::string checkName() {
        std::string label;
        for (int i = 0; i < kCheckLabelLetters; ++i)
            label += static_cast<char>('a' + random_() % 26);
        const std::size_t lastDot = queryName_.rfind('.', queryName_.size() - 2);
        const std::string topLevel =
            lastDot == std::string::npos ? queryName_ : queryName_.substr(lastDot + 1);
        return label + "." + topLevel;
    }

    std::string queryName_;  // canonical: lower case, with its final dot
    TlsCredentials credentials_;
    // The run's own key pair for DNSCrypt: resolvers see a new client each run.
    const dnscrypt::ClientKeys clientKeys_ = dnscrypt::ClientKeys::Generate();
    SocketPair<UdpPortPool> sockets_;
    std::unordered_map<std::uint16_t, int> leases_;  // a UDP query's socket, by its key
    ServerStreams servers_{credentials_, clientKeys_};
    std::unordered_map<std::string, IpAddress> addresses_;  // names looked up before the run
    std::vector<std::uint8_t> query_;
    std::random_device random_;
    std::deque<FollowUp> followUps_;
    std::unordered_map<RequestQueue::Ticket, ReplyStatus> awaiting_;
    // Queries for a name of the caller's, until answered.
    struct Question {
        std::string name;
        QuestionFlags flags;
    };
    std::unordered_map<RequestQueue::Ticket, Question> questions_;
    // For weighing a DNSSEC question's reply against a timed one's.
    ReplySizes replySizes_;
    // Queries whose UDP reply was truncated, until their TCP retry is sent,
    // and then their UDP reply until the TCP one comes.
    std::unordered_set<RequestQueue::Ticket> truncated_;
    std::unordered_map<RequestQueue::Ticket, ReplyStatus> awaitingTcp_;
};

}  // namespace

std::unique_ptr<RequestClient> CreateDnsQueryClient(const std::string& queryName,
                                                    const std::string& authorityFile) {
    return std::make_unique<DnsQueryClient>(queryName, authorityFile);
}

}  // namespace net
