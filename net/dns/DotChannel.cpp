/*
 * Outgoing messages gather, each behind its length, in one buffer that a flush drains as far as
 * the stream accepts; incoming bytes gather in a second one until whole messages can be cut from
 * them. The two directions share no state.
 */
#include "DotChannel.h"

namespace net {

bool FlushInto(ByteStream& stream, std::vector<std::uint8_t>& out) {
    std::size_t written = 0;
    while (written < out.size()) {
        const long sent = stream.send(std::span(out).subspan(written));
        if (sent < 0)
            return false;
        // Zero ends the loop without failure: the unsent rest stays in front for the next flush.
        if (sent == 0)
            break;
        written += static_cast<std::size_t>(sent);
    }
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
    return true;
}

bool DotChannel::submit(std::uint16_t, std::span<const std::uint8_t> query) {
    // Length and message in one write, so that they leave in one segment.
    out_.push_back(static_cast<std::uint8_t>(query.size() >> 8));
    out_.push_back(static_cast<std::uint8_t>(query.size() & 0xFF));
    out_.insert(out_.end(), query.begin(), query.end());
    return true;
}

bool DotChannel::flush(ByteStream& stream) {
    return FlushInto(stream, out_);
}

bool DotChannel::consume(std::span<const std::uint8_t> bytes, std::vector<Message>& done) {
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    while (in_.size() - at >= 2) {
        // High byte first: 0x01 0x2C gives 300.
        const std::size_t length = static_cast<std::size_t>(in_[at] << 8 | in_[at + 1]);
        // An incomplete message stays buffered together with its prefix, so the next call reads
        // the length again.
        if (in_.size() - at - 2 < length)
            break;
        Message message;
        message.body.assign(in_.begin() + static_cast<std::ptrdiff_t>(at + 2),
                            in_.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        // A shorter body has no room for an identifier and keeps key 0.
        if (length >= 2)
            message.key = static_cast<std::uint16_t>(message.body[0] << 8 | message.body[1]);
        done.push_back(std::move(message));
        at += 2 + length;
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

}  // namespace net
