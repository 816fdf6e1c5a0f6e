#include "DnsCryptStream.h"

#include <sodium.h>

#include <ctime>

#include "base/RealClock.h"

namespace net {
namespace {

std::chrono::microseconds MicrosecondsBetween(const timespec& from, const timespec& to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Between(from, to));
}

std::string NonceKey(const dnscrypt::ClientNonce& nonce) {
    return std::string(reinterpret_cast<const char*>(nonce.data()), nonce.size());
}

}  // namespace

DnsCryptStream::DnsCryptStream(Endpoint endpoint, const dnscrypt::ClientKeys& client)
    : endpoint_(std::move(endpoint)),
      client_(client),
      socket_(endpoint_.address.isV6() ? AF_INET6 : AF_INET),
      tcpStream_(tcp_) {}

SendResult DnsCryptStream::fetchCertificate() {
    randombytes_buf(&certificateId_, sizeof certificateId_);
    const auto query = dnscrypt::CertificateQuery(endpoint_.providerName, certificateId_);
    certificateSent_ = RealNow();
    certificateSentSteady_ = std::chrono::steady_clock::now();
    const SendResult sent = socket_.send(query, endpoint_.address, endpoint_.port);
    if (sent.outcome == SendOutcome::Sent)
        state_ = State::Fetching;
    return sent;
}

SendResult DnsCryptStream::submit(std::uint16_t key, std::span<const std::uint8_t> query) {
    if (!socket_.isOpen())
        return {SendOutcome::Refused, socket_.openErrno()};
    if (state_ == State::Ready)
        return sendSealed(key, query, nullptr);
    // The first query of a run, or the first after certificates that did
    // not serve, fetches them anew; it goes out once they are taken. A
    // certificate query lost on the way is asked again by a later query,
    // as a lost SYN is sent again: no query waits for it for ever.
    if (state_ == State::Fetching &&
        std::chrono::steady_clock::now() - certificateSentSteady_ >= endpoint_.certificateWait)
        state_ = State::Closed;
    if (state_ == State::Closed) {
        const SendResult fetched = fetchCertificate();
        if (fetched.outcome != SendOutcome::Sent)
            return fetched;
    }
    waiting_.push_back({key, std::vector<std::uint8_t>(query.begin(), query.end())});
    return {};
}

SendResult DnsCryptStream::sendSealed(std::uint16_t key, std::span<const std::uint8_t> query,
                                      Events* events) {
    dnscrypt::ClientNonce nonce{};
    const auto packet = session_->seal(query, true, nonce);
    const timespec at = RealNow();
    const SendResult sent = socket_.send(packet, endpoint_.address, endpoint_.port);
    if (sent.outcome != SendOutcome::Sent)
        return sent;
    sent_[NonceKey(nonce)] = {key, at, std::vector<std::uint8_t>(query.begin(), query.end())};
    if (events)
        events->advanced(key, &at);
    return sent;
}

void DnsCryptStream::pollDescriptor(std::vector<pollfd>& fds) const {
    if (socket_.isOpen() && (state_ != State::Closed || !sent_.empty()))
        fds.push_back({socket_.fd(), POLLIN, 0});
    if (tcpState_ == TcpState::Connecting)
        fds.push_back({tcp_.fd(), POLLOUT, 0});
    else if (tcpState_ == TcpState::Open)
        fds.push_back(
            {tcp_.fd(), static_cast<short>(POLLIN | (tcpChannel_.wantsWrite() ? POLLOUT : 0)), 0});
}

void DnsCryptStream::service(short revents, Events& events) {
    (void)revents;
    socket_.beginDrain();
    for (;;) {
        DatagramSocket::Datagram datagram;
        const auto result = socket_.read(buffer_, datagram);
        if (result == DatagramSocket::ReadResult::Empty)
            break;
        if (result != DatagramSocket::ReadResult::Got)
            continue;
        const std::span<const std::uint8_t> bytes(buffer_.data(), datagram.size);
        if (datagram.isError) {
            // A closed port or no route: the resolver is not there for now.
            if (datagram.origin == DatagramSocket::Datagram::Origin::Icmp)
                failAll(events, ReplyKind::Unreachable, {}, datagram.arrived);
            continue;
        }
        if (!(datagram.from == endpoint_.address) || datagram.fromPort != endpoint_.port)
            continue;
        if (state_ == State::Fetching)
            takeCertificate(bytes, datagram.arrived, events);
        else if (state_ == State::Ready)
            takeReply(bytes, datagram.arrived, events);
    }
    socket_.endDrain();
    if (tcpState_ != TcpState::Closed)
        serviceTcp(events);
}

void DnsCryptStream::takeCertificate(std::span<const std::uint8_t> bytes, const timespec& arrived,
                                     Events& events) {
    bool truncated = false;
    const auto records =
        dnscrypt::CertificateRecords(bytes, certificateId_, endpoint_.providerName, truncated);
    if (!records)
        return;  // no reply to this question
    opening_ = {std::nullopt, MicrosecondsBetween(certificateSent_, arrived)};
    openingTold_ = false;
    std::string why;
    const auto certificate = dnscrypt::ChooseCertificate(
        *records, endpoint_.providerKey, static_cast<std::uint32_t>(std::time(nullptr)), why);
    if (!certificate) {
        if (truncated && records->empty())
            why = "Zertifikate abgeschnitten (TC)";
        // The reply came: each waiting request ends with it, timed as the fetch.
        state_ = State::Closed;
        for (const Waiting& request : waiting_)
            events.advanced(request.key, &certificateSent_);
        failAll(events, ReplyKind::Replied, why, arrived);
        return;
    }
    session_ = std::make_unique<dnscrypt::Session>(*certificate, client_);
    state_ = State::Ready;
    std::vector<Waiting> waiting;
    waiting.swap(waiting_);
    for (const Waiting& request : waiting) {
        const SendResult sent = sendSealed(request.key, request.query, &events);
        if (sent.outcome != SendOutcome::Sent)
            events.failed(request.key, ReplyKind::OtherError, {}, RealNow(), takeOpening());
    }
}

void DnsCryptStream::takeReply(std::span<const std::uint8_t> bytes, const timespec& arrived,
                               Events& events) {
    const auto opened = session_->open(bytes);
    if (!opened)
        return;  // not sealed by the resolver for us
    const auto sent = sent_.find(NonceKey(opened->nonce));
    if (sent == sent_.end())
        return;  // no query of ours, or one answered already
    const Sent asked = std::move(sent->second);
    sent_.erase(sent);
    // TC: the resolver sends no reply larger than the query over UDP.
    constexpr std::uint8_t kTruncated = 0x02;
    if (opened->message.size() > 2 && (opened->message[2] & kTruncated) != 0) {
        retryOverTcp(asked, arrived, std::move(opened->message), events);
        return;
    }
    deliver(events, asked.key, std::move(opened->message), asked.at, arrived);
}

void DnsCryptStream::deliver(Events& events, std::uint16_t key, std::vector<std::uint8_t> body,
                             const timespec& sentAt, const timespec& arrived) {
    MessageChannel::Message message;
    message.key = key;
    message.body = std::move(body);
    events.answered(message, sentAt, arrived, takeOpening());
}

void DnsCryptStream::retryOverTcp(const Sent& sent, const timespec& arrived,
                                  std::vector<std::uint8_t> udpReply, Events& events) {
    if (tcpState_ == TcpState::Closed) {
        int error = 0;
        if (tcp_.connect(endpoint_.address, endpoint_.port, error) !=
            TcpSocket::Start::Connecting) {
            deliver(events, sent.key, std::move(udpReply), sent.at, arrived);
            return;
        }
        tcpState_ = TcpState::Connecting;
    }
    dnscrypt::ClientNonce nonce{};
    // Framed as DNS over TCP is, by its length; the key goes unused, since
    // a sealed reply is known by its nonce.
    tcpChannel_.submit(0, session_->seal(sent.query, false, nonce));
    retried_[NonceKey(nonce)] = {sent.key, sent.at, arrived, std::move(udpReply)};
}

void DnsCryptStream::serviceTcp(Events& events) {
    pollfd ready{tcp_.fd(), static_cast<short>(POLLIN | POLLOUT), 0};
    if (::poll(&ready, 1, 0) <= 0)
        return;
    if (tcpState_ == TcpState::Connecting) {
        if ((ready.revents & (POLLOUT | POLLERR | POLLHUP)) == 0)
            return;
        if (tcp_.connectResult() != 0) {
            endTcp(events);
            return;
        }
        tcpState_ = TcpState::Open;
    }
    if (!tcpChannel_.flush(tcpStream_)) {
        endTcp(events);
        return;
    }
    // Replies read before the server closed still count.
    std::vector<MessageChannel::Message> done;
    bool ended = false;
    for (;;) {
        const long got = tcpStream_.receive(buffer_);
        if (got == 0)
            break;
        if (got < 0 ||
            !tcpChannel_.consume(std::span(buffer_).first(static_cast<std::size_t>(got)), done)) {
            ended = true;
            break;
        }
    }
    for (const MessageChannel::Message& message : done) {
        const auto opened = session_ ? session_->open(message.body) : std::nullopt;
        if (!opened)
            continue;
        const auto retried = retried_.find(NonceKey(opened->nonce));
        if (retried == retried_.end())
            continue;
        const Retried request = std::move(retried->second);
        retried_.erase(retried);
        deliver(events, request.key, std::move(opened->message), request.sentAt, request.arrived);
    }
    if (ended)
        endTcp(events);
}

void DnsCryptStream::endTcp(Events& events) {
    tcp_.close();
    tcpState_ = TcpState::Closed;
    tcpChannel_ = DotChannel();
    std::map<std::string, Retried> retried;
    retried.swap(retried_);
    for (auto& [nonce, request] : retried)
        deliver(events, request.key, std::move(request.udpReply), request.sentAt, request.arrived);
}

void DnsCryptStream::failAll(Events& events, ReplyKind kind, const std::string& reason,
                             const timespec& at) {
    std::vector<std::uint16_t> keys;
    for (const Waiting& request : waiting_)
        keys.push_back(request.key);
    for (const auto& [nonce, sent] : sent_)
        keys.push_back(sent.key);
    waiting_.clear();
    sent_.clear();
    if (kind != ReplyKind::Replied)
        state_ = State::Closed;
    for (const std::uint16_t key : keys)
        events.failed(key, kind, reason, at, takeOpening());
}

const ServerStream::Opening* DnsCryptStream::takeOpening() {
    if (openingTold_)
        return nullptr;
    openingTold_ = true;
    return &opening_;
}

}  // namespace net
