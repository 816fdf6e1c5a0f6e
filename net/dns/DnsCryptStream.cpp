#include "DnsCryptStream.h"

#include <sodium.h>

#include <ctime>

namespace net {
namespace {

timespec Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

std::chrono::microseconds Between(const timespec& from, const timespec& to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::seconds(to.tv_sec - from.tv_sec) +
        std::chrono::nanoseconds(to.tv_nsec - from.tv_nsec));
}

std::string NonceKey(const dnscrypt::ClientNonce& nonce) {
    return std::string(reinterpret_cast<const char*>(nonce.data()), nonce.size());
}

}  // namespace

DnsCryptStream::DnsCryptStream(Endpoint endpoint, const dnscrypt::ClientKeys& client)
    : endpoint_(std::move(endpoint)),
      client_(client),
      socket_(endpoint_.address.isV6() ? AF_INET6 : AF_INET) {}

SendResult DnsCryptStream::fetchCertificate() {
    randombytes_buf(&certificateId_, sizeof certificateId_);
    const auto query = dnscrypt::CertificateQuery(endpoint_.providerName, certificateId_);
    certificateSent_ = Now();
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
    // not serve, fetches them anew; it goes out once they are taken.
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
    const timespec at = Now();
    const SendResult sent = socket_.send(packet, endpoint_.address, endpoint_.port);
    if (sent.outcome != SendOutcome::Sent)
        return sent;
    sent_[NonceKey(nonce)] = {key, at};
    if (events)
        events->advanced(key, &at);
    return sent;
}

void DnsCryptStream::pollDescriptor(std::vector<pollfd>& fds) const {
    if (socket_.isOpen() && (state_ != State::Closed || !sent_.empty()))
        fds.push_back({socket_.fd(), POLLIN, 0});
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
}

void DnsCryptStream::takeCertificate(std::span<const std::uint8_t> bytes, const timespec& arrived,
                                     Events& events) {
    bool truncated = false;
    const auto records =
        dnscrypt::CertificateRecords(bytes, certificateId_, endpoint_.providerName, truncated);
    if (!records)
        return;  // no reply to this question
    opening_ = {std::nullopt, Between(certificateSent_, arrived)};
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
            events.failed(request.key, ReplyKind::OtherError, {}, Now(), takeOpening());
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
    MessageChannel::Message message;
    message.key = sent->second.key;
    message.body = opened->message;
    const timespec at = sent->second.at;
    sent_.erase(sent);
    events.answered(message, at, arrived, takeOpening());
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
