#include "TestRunView.h"

namespace nameserver {

struct TestRunView::EntryResult::Notes {
    std::string reason;
    SharedDetails details;
    std::optional<std::uint16_t> dnssecEdeCode;
    std::string dnssecEdeText;
};

std::string_view TestRunView::TransportName(Transport transport) {
    switch (transport) {
        case Transport::Udp:
            return net::TransportName(net::Transport::Udp);
        case Transport::Dot:
            return net::TransportName(net::Transport::Dot);
        case Transport::Doh:
            return net::TransportName(net::Transport::Doh);
        case Transport::Tcp:
            return net::TransportName(net::Transport::Tcp);
        case Transport::DnsCrypt:
            return net::TransportName(net::Transport::DnsCrypt);
        case Transport::Icmp:
            return "icmp";
        case Transport::None:
            break;
    }
    return {};
}

// A new field must be added to this list by hand, or copies would silently lose its value.
TestRunView::EntryResult::EntryResult(const EntryResult& other)
    : entry(other.entry),
      ms(other.ms),
      minMs(other.minMs),
      maxMs(other.maxMs),
      uncachedMs(other.uncachedMs),
      connectUs(other.connectUs),
      handshakeUs(other.handshakeUs),
      reopened(other.reopened),
      lost(other.lost),
      rounds(other.rounds),
      status(other.status),
      transport(other.transport),
      dnssec(other.dnssec),
      notes_(other.notes_ ? std::make_unique<Notes>(*other.notes_) : nullptr) {}

TestRunView::EntryResult& TestRunView::EntryResult::operator=(const EntryResult& other) {
    // Builds the copy first and then moves it in, so this object stays unchanged if allocating the
    // notes throws.
    if (this != &other)
        *this = EntryResult(other);
    return *this;
}

// Defaulted here, where Notes is a complete type, as deleting the block requires.
TestRunView::EntryResult::EntryResult() = default;
TestRunView::EntryResult::EntryResult(EntryResult&&) noexcept = default;
TestRunView::EntryResult& TestRunView::EntryResult::operator=(EntryResult&&) noexcept = default;
TestRunView::EntryResult::~EntryResult() = default;

const std::string& TestRunView::EntryResult::reason() const {
    // Static, so that the returned reference stays valid after the call.
    static const std::string kNone;
    return notes_ ? notes_->reason : kNone;
}

TestRunView::EntryResult::Notes& TestRunView::EntryResult::notes() {
    if (!notes_)
        notes_ = std::make_unique<Notes>();
    return *notes_;
}

void TestRunView::EntryResult::setReason(std::string reason) {
    // Once notes exist, an empty reason is written too; otherwise the old one would remain.
    if (!reason.empty() || notes_)
        notes().reason = std::move(reason);
}

const SharedDetails& TestRunView::EntryResult::details() const {
    static const SharedDetails kNone;
    return notes_ ? notes_->details : kNone;
}

void TestRunView::EntryResult::setDetails(SharedDetails details) {
    if (details || notes_)
        notes().details = std::move(details);
}

std::optional<std::uint16_t> TestRunView::EntryResult::dnssecEdeCode() const {
    return notes_ ? notes_->dnssecEdeCode : std::nullopt;
}

const std::string& TestRunView::EntryResult::dnssecEdeText() const {
    static const std::string kNone;
    return notes_ ? notes_->dnssecEdeText : kNone;
}

void TestRunView::EntryResult::setDnssecEde(std::optional<std::uint16_t> code, std::string text) {
    // Skipped only without notes: existing ones must be overwritten even by an empty error, or the
    // previous code and text would stay.
    if (!code && text.empty() && !notes_)
        return;
    notes().dnssecEdeCode = code;
    notes().dnssecEdeText = std::move(text);
}

}  // namespace nameserver
