/*
 * Carries DNS queries over one non-blocking TCP connection at a time, plain or through TLS, with
 * requests in two stores: waiting_ for those the channel has not taken, sent_ for those awaiting a
 * reply. submit opens a connection when there is none; service then walks it from Connecting
 * through Handshaking, which plain TCP skips, to Open, where read feeds the channel and hands
 * finished messages to deliver. Since submit is given no Events, trouble it meets is kept in
 * brokenSince_ or goneAway_ until the next service. failAll ends a connection and reports what it
 * still owed; retryOnNewConnection carries requests over to a fresh one.
 */
#include "DnsStream.h"

#include "DohChannel.h"
#include "DotChannel.h"
#include "base/RealClock.h"
#include "tls/PlainStream.h"

namespace net {
namespace {

// How often one request goes again on a new connection.
constexpr int kMaxRetries = 3;

std::chrono::microseconds MicrosecondsBetween(const timespec& from, const timespec& to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Between(from, to));
}

// The URL's host and port as the HTTP request names them.
std::string AuthorityOf(const DnsStream::Endpoint& endpoint) {
    // Only an IPv6 literal contains a colon, and it needs brackets to keep its colons apart from
    // the port's. So "::1" with port 8443 gives "[::1]:8443", while a host name on 443, the
    // default for https, stays as it is.
    const bool v6 = endpoint.tlsName.find(':') != std::string::npos;
    std::string authority = v6 ? "[" + endpoint.tlsName + "]" : endpoint.tlsName;
    if (endpoint.port != 443)
        authority += ":" + std::to_string(endpoint.port);
    return authority;
}

}  // namespace

DnsStream::DnsStream(Endpoint endpoint, const TlsCredentials& credentials)
    : endpoint_(std::move(endpoint)), credentials_(credentials) {}

// A default result means only that the stream has accepted the request; its outcome comes later
// through Events. If opening fails, the request is not queued and stays with the caller.
SendResult DnsStream::submit(std::uint16_t key, std::span<const std::uint8_t> query) {
    Waiting request{key, std::vector<std::uint8_t>(query.begin(), query.end())};
    if (state_ == State::Open && !settling_) {
        // The channel takes no new request, so this one waits, and goneAway_ makes ready() true so
        // that service moves it to a new connection.
        if (!channel_->submit(key, query)) {
            waiting_.push_back(std::move(request));
            goneAway_ = true;
            return {};
        }
        ++taken_;
        // The time is taken before the flush, so it is never later than the real send; a departure
        // stamp may replace it afterwards.
        Sent& sent = sent_[key] = {RealNow(), std::move(request), std::nullopt};
        // There is no Events here to report to, so the failure is noted for service, which fails
        // this request along with the others. An earlier reason is kept.
        if (!channel_->flush(*bytes_) && !brokenSince_)
            brokenSince_ = "Verbindung unterbrochen";
        sent.lastByte = lastByteSent();
        return {};
    }
    if (state_ == State::Closed) {
        settling_.reset();
        int error = 0;
        SendResult result;
        if (!open(error, result))
            return result;
    }
    // Connecting, handshaking or settling: sendWaiting picks the request up once timed queries may
    // go.
    waiting_.push_back(std::move(request));
    return {};
}

bool DnsStream::open(int& error, SendResult& result) {
    switch (socket_.connect(endpoint_.address, endpoint_.port, error)) {
        case TcpSocket::Start::NoDescriptor:
            result = {SendOutcome::TryLater, error};
            return false;
        case TcpSocket::Start::Failed:
            result = {SendOutcome::Refused, error};
            return false;
        case TcpSocket::Start::Connecting:
            break;
    }
    // Everything from here on counts for this connection alone. retryOnNewConnection judges the
    // connection by answers_ and taken_, so both must start at zero, and openingTold_ is cleared
    // so that the next result carries the new timings.
    connectStart_ = RealNow();
    state_ = State::Connecting;
    opening_ = Opening{};
    openingTold_ = false;
    answers_ = 0;
    taken_ = 0;
    ++connections_;
    return true;
}

void DnsStream::pollDescriptor(std::vector<pollfd>& fds) const {
    if (state_ == State::Closed)
        return;
    short events = POLLIN;
    // A non-blocking connect signals its end by the socket turning writable. Later, POLLOUT is
    // asked for only while bytes are held back; otherwise poll would return at once, over and
    // over.
    if (state_ == State::Connecting || (bytes_ && bytes_->wantsWrite()) ||
        (channel_ && channel_->wantsWrite()))
        events |= POLLOUT;
    fds.push_back({socket_.fd(), events, 0});
}

// Bytes that TLS has already decrypted have left the socket, so poll would not wake for them; the
// client has to ask here as well.
bool DnsStream::ready() const {
    return brokenSince_.has_value() || goneAway_ || (state_ == State::Open && bytes_->pending());
}

void DnsStream::service(short revents, Events& events) {
    // Also empties the error queue, whose stamps would keep poll waking.
    takeDepartures();
    // A broken connection comes before all else, as its requests can only be failed. The reason is
    // copied and the flag cleared first, so that a request submitted from a failure callback does
    // not meet the old failure again.
    if (brokenSince_) {
        const std::string reason = *brokenSince_;
        brokenSince_.reset();
        failAll(events, ReplyKind::OtherError, reason);
        return;
    }
    if (goneAway_ && state_ == State::Open) {
        goneAway_ = false;
        retryOnNewConnection(events);
        return;
    }
    // Outside Open the flag has nothing to act on: waiting requests go out on the connection now
    // being opened.
    goneAway_ = false;
    switch (state_) {
        case State::Closed:
            return;
        case State::Connecting:
            // A failed connect may show up as an error or hang-up alone, so these count too;
            // connectResult tells success from failure.
            if (revents & (POLLOUT | POLLERR | POLLHUP))
                connected(events);
            return;
        case State::Handshaking:
            handshake(events);
            return;
        case State::Open:
            if ((revents & POLLOUT) && channel_->wantsWrite() && !channel_->flush(*bytes_)) {
                failAll(events, ReplyKind::OtherError, "Verbindung unterbrochen");
                return;
            }
            read(events);
            return;
    }
}

void DnsStream::connected(Events& events) {
    const timespec now = RealNow();
    if (const int error = socket_.connectResult(); error != 0) {
        failAll(events, ReplyKind::Unreachable, ConnectFailure(error));
        return;
    }
    // The kernel's own measure of the SYN's round trip, where it took one.
    opening_.connect =
        socket_.handshakeRoundTrip().value_or(MicrosecondsBetween(connectStart_, now));
    socket_.stampDepartures();
    for (const Waiting& request : waiting_)
        events.advanced(request.key, nullptr);
    if (endpoint_.transport == Transport::Tcp) {
        bytes_ = std::make_unique<PlainStream>(socket_);
        channel_ = std::make_unique<DotChannel>();
        state_ = State::Open;
        sendWaiting(events);
        return;
    }
    const bool doh = endpoint_.transport == Transport::Doh;
    auto tls = std::make_unique<TlsSession>(socket_, credentials_, endpoint_.tlsName,
                                            doh ? "h2" : "dot", resumption_);
    // The pointer has to be taken before the move. bytes_ owns the session, and tls_ only gives
    // access to its TLS side.
    tls_ = tls.get();
    bytes_ = std::move(tls);
    state_ = State::Handshaking;
    handshakeStart_ = RealNow();
    handshake(events);
    // handshake may already have failed and closed the stream, or finished. Only while it is still
    // under way is the last byte sent so far the end of the ClientHello.
    if (state_ == State::Handshaking)
        clientHelloEnd_ = lastByteSent();
}

void DnsStream::handshake(Events& events) {
    switch (tls_->handshake()) {
        case TlsSession::Step::Again:
            return;
        case TlsSession::Step::Failed:
            failAll(events, ReplyKind::TlsFailed, tls_->failure());
            return;
        case TlsSession::Step::Done:
            break;
    }
    // The arrival stamp leaves out the delay until this process woke. It is used only if it lies
    // after the start; otherwise the current time stands in. service has taken the departure
    // stamps before this, so the start may already be the kernel's.
    const timespec& arrived = tls_->lastArrival();
    opening_.handshake = MicrosecondsBetween(
        handshakeStart_, Between(handshakeStart_, arrived).count() > 0 ? arrived : RealNow());
    if (endpoint_.transport == Transport::Doh) {
        if (tls_->alpn() != "h2") {
            failAll(events, ReplyKind::TlsFailed, "Server spricht kein HTTP/2");
            return;
        }
        channel_ = std::make_unique<DohChannel>(AuthorityOf(endpoint_), endpoint_.path);
    } else {
        channel_ = std::make_unique<DotChannel>();
    }
    state_ = State::Open;
    settle();
    // settle leaves settling_ empty if nothing waits or the channel refused the query. In the
    // second case sendWaiting meets the refusal too and leaves the requests queued for the next
    // connection.
    if (!settling_) {
        sendWaiting(events);
        return;
    }
    // Settling is a step of its own, with a timeout of its own.
    for (const Waiting& request : waiting_)
        events.advanced(request.key, nullptr);
    if (!channel_->flush(*bytes_))
        failAll(events, ReplyKind::OtherError, "Verbindung unterbrochen");
}

// Right after its handshake a server still finishes the connection: it
// issues session tickets and, over HTTP/2, settles its settings, and the
// first query waits behind that work. A resolver or browser that keeps the
// connection meets it once; its later queries find the connection settled.
// So the first waiting query goes once untimed, and the timed queries
// follow its answer. Its question is the first timed query's, so that a
// server answers it as it will answer them.
void DnsStream::settle() {
    if (waiting_.empty())
        return;
    std::vector<std::uint8_t> query = waiting_.front().query;
    // The next key keeps this reply apart from the first timed one, and deliver recognises it by
    // settling_. The cast wraps 65535 to 0. The DNS ID, the first two bytes in network order, must
    // match: key 0x12FF gives 0x1300, written as 0x13, 0x00.
    const auto key = static_cast<std::uint16_t>(waiting_.front().key + 1);
    if (query.size() >= 2) {
        query[0] = static_cast<std::uint8_t>(key >> 8);
        query[1] = static_cast<std::uint8_t>(key & 0xFF);
    }
    if (channel_->submit(key, query))
        settling_ = key;
    else
        goneAway_ = true;
}

// Submits all waiting requests and then flushes once, so they share one send time and one
// last-byte offset. If the channel refuses one, it and those behind it stay in waiting_ in their
// order, while those before it still go out.
void DnsStream::sendWaiting(Events& events) {
    const timespec at = RealNow();
    std::vector<std::uint16_t> keys;
    std::size_t taken = 0;
    for (; taken < waiting_.size(); ++taken) {
        Waiting& request = waiting_[taken];
        if (!channel_->submit(request.key, request.query)) {
            goneAway_ = true;
            break;
        }
        ++taken_;
        events.advanced(request.key, &at);
        const std::uint16_t key = request.key;
        keys.push_back(key);
        sent_[key] = {at, std::move(request), std::nullopt};
    }
    // Only the taken front is removed, whose requests have been moved into sent_. This must
    // precede the flush, because failAll reports the keys of both stores and would otherwise name
    // these twice.
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (!channel_->flush(*bytes_)) {
        failAll(events, ReplyKind::OtherError, "Verbindung unterbrochen");
        return;
    }
    const auto lastByte = lastByteSent();
    for (const std::uint16_t key : keys)
        sent_[key].lastByte = lastByte;
}

// Offsets count from zero: after 517 bytes the last one is 516. While the stream or the channel
// still holds bytes back, the socket's count does not cover the whole send, so there is no offset
// to give.
std::optional<std::uint64_t> DnsStream::lastByteSent() const {
    const bool allSent = bytes_ && !bytes_->wantsWrite() && channel_ && !channel_->wantsWrite();
    if (!allSent || socket_.bytesSent() == 0)
        return std::nullopt;
    return socket_.bytesSent() - 1;
}

void DnsStream::takeDepartures() {
    if (state_ == State::Closed || state_ == State::Connecting)
        return;
    for (const TcpSocket::Departure& departure : socket_.takeDepartures()) {
        // A stamp for a later byte also covers the earlier ones, hence the comparison by order: a
        // stamp for byte 700 settles a send that ended at 516. Resetting the offset makes the
        // first such stamp the one that counts.
        if (clientHelloEnd_ && departure.lastByte >= *clientHelloEnd_) {
            TakeDeparture(handshakeStart_, departure.at);
            clientHelloEnd_.reset();
        }
        for (auto& [key, sent] : sent_) {
            if (sent.lastByte && departure.lastByte >= *sent.lastByte) {
                TakeDeparture(sent.at, departure.at);
                sent.lastByte.reset();
            }
        }
    }
}

void DnsStream::read(Events& events) {
    std::vector<MessageChannel::Message> done;
    // The bound keeps a busy server from holding the client in this loop: at 16384 bytes a read,
    // one call takes at most 1 MiB. The rest waits for the next service.
    for (int reads = 0; reads < 64; ++reads) {
        const long got = bytes_->receive(buffer_);
        if (got == 0)
            break;
        if (got < 0) {
            // The server closed the connection; the next request opens a
            // new one.
            for (MessageChannel::Message& message : done)
                deliver(events, message);
            retryOnNewConnection(events);
            return;
        }
        if (!channel_->consume(std::span(buffer_).first(static_cast<std::size_t>(got)), done)) {
            failAll(events, ReplyKind::OtherError, "Antwort verletzt das HTTP/2-Protokoll");
            return;
        }
    }
    // TLS 1.3 tickets come after the handshake, so the session is saved once a reply has been
    // read. It must happen before deliver, which can end the connection and clear tls_.
    if (tls_ && resumption_.empty() && !done.empty())
        resumption_ = tls_->resumption();
    for (const MessageChannel::Message& message : done)
        deliver(events, message);
    if (goneAway_) {
        goneAway_ = false;
        retryOnNewConnection(events);
        return;
    }
    // Acknowledgements and window updates that the replies called for (the
    // connection may have ended meanwhile, in a send that a reply allowed).
    if (channel_ && channel_->wantsWrite() && !channel_->flush(*bytes_))
        failAll(events, ReplyKind::OtherError, "Verbindung unterbrochen");
}

void DnsStream::deliver(Events& events, const MessageChannel::Message& message) {
    if (settling_ && message.key == *settling_) {
        settling_.reset();
        if (message.notTaken) {
            // A refused settling stream is no answer: the connection took
            // no request.
            goneAway_ = true;
            return;
        }
        // The settling answer counts, so a server that closes right after it still passes as one
        // that answers, and the requests sent since are tried again.
        ++answers_;
        sendWaiting(events);
        return;
    }
    // Replies to unknown keys, such as a second reply to one request, are dropped. This also
    // covers messages left over after a send in this loop failed, since close has emptied sent_.
    const auto sent = sent_.find(message.key);
    if (sent == sent_.end())
        return;
    if (message.notTaken) {
        Waiting request = std::move(sent->second.request);
        sent_.erase(sent);
        retryLater(events, std::move(request));
        goneAway_ = true;
        return;
    }
    const timespec sentAt = sent->second.at;
    // The entry goes before the callback runs, so a handler may submit the same key again without
    // losing its new entry.
    sent_.erase(sent);
    ++answers_;
    events.answered(message, sentAt, bytes_->lastArrival(), takeOpening());
}

void DnsStream::retryLater(Events& events, Waiting request) {
    // With a limit of 3, a request counted 0, 1 or 2 waits again and one counted 3 fails, which
    // makes four tries in all.
    if (request.retries >= kMaxRetries) {
        events.failed(request.key, ReplyKind::OtherError, "Server nimmt keine Anfrage an",
                      RealNow(), takeOpening());
        return;
    }
    ++request.retries;
    waiting_.push_back(std::move(request));
}

void DnsStream::retryOnNewConnection(Events& events) {
    std::vector<Waiting> again;
    // A connection without a single answer is not worth repeating for requests already sent on it.
    // One request at its limit likewise ends the retry for all of them.
    bool retriedBefore = answers_ == 0;
    for (auto& [key, sent] : sent_) {
        retriedBefore |= sent.request.retries >= kMaxRetries;
        ++sent.request.retries;
        again.push_back(std::move(sent.request));
    }
    sent_.clear();
    if ((again.empty() && waiting_.empty()) || (!again.empty() && retriedBefore)) {
        // Nothing owed, or a connection that never answered: no new try.
        for (Waiting& request : again)
            sent_[request.key] = {RealNow(), std::move(request), std::nullopt};
        failAll(events, ReplyKind::OtherError, "Verbindung vom Server beendet");
        return;
    }
    if (taken_ == 0) {
        // A connection that took no request at all (a GOAWAY at once or
        // right after the settling answer, the settling stream refused) is
        // a failed try for every request that waited on it; a server that
        // never takes one is not asked forever.
        std::vector<Waiting> waited = std::move(waiting_);
        waiting_.clear();
        for (Waiting& request : waited)
            retryLater(events, std::move(request));
        if (waiting_.empty()) {
            close();
            return;
        }
    }
    // Requests the old connection never took go along.
    for (Waiting& request : waiting_)
        again.push_back(std::move(request));
    // close empties waiting_ and sent_, so the requests have to be held in the local list until
    // the new connection has started.
    close();
    int error = 0;
    SendResult result;
    if (!open(error, result)) {
        for (Waiting& request : again)
            waiting_.push_back(std::move(request));
        failAll(events, ReplyKind::Unreachable, ConnectFailure(error));
        return;
    }
    waiting_ = std::move(again);
}

// Hands out the timings once per connection, then null, so that they are not counted again with
// each result. The pointer is to a member that the next open overwrites.
const DnsStream::Opening* DnsStream::takeOpening() {
    if (openingTold_)
        return nullptr;
    openingTold_ = true;
    return &opening_;
}

void DnsStream::failAll(Events& events, ReplyKind kind, std::string reason) {
    const timespec now = RealNow();
    std::vector<std::uint16_t> keys;
    for (const Waiting& request : waiting_)
        keys.push_back(request.key);
    for (const auto& [key, sent] : sent_)
        keys.push_back(key);
    // Keys are collected first because close forgets the requests, and close comes before the
    // callbacks so that a handler submitting from failed() starts a new connection whose request
    // is not wiped.
    close();
    for (const std::uint16_t key : keys)
        events.failed(key, kind, reason, now, takeOpening());
}

void DnsStream::close() {
    channel_.reset();
    // tls_ points into what bytes_ owns, so it is cleared with it, and the stream goes before the
    // socket it was built on. resumption_ and opening_ stay: the next connection resumes from the
    // one, and failAll still reports the other.
    tls_ = nullptr;
    bytes_.reset();
    socket_.close();
    waiting_.clear();
    sent_.clear();
    settling_.reset();
    clientHelloEnd_.reset();
    state_ = State::Closed;
}

}  // namespace net
