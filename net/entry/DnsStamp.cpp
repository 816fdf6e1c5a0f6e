#include "DnsStamp.h"

namespace net {
namespace {

constexpr std::string_view kScheme = "sdns://";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

// The stamp's bytes, read front to back; any read past the end marks it cut short.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool shortened() const { return shortened_; }
    bool atEnd() const { return position_ == bytes_.size(); }

    std::uint8_t byte() {
        if (position_ >= bytes_.size()) {
            shortened_ = true;
            return 0;
        }
        return static_cast<std::uint8_t>(bytes_[position_++]);
    }
    std::string take(std::size_t count) {
        // position_ never exceeds the size, so this subtraction cannot wrap. Jumping to the end
        // makes later reads of one byte or more fail too.
        if (bytes_.size() - position_ < count) {
            shortened_ = true;
            position_ = bytes_.size();
            return {};
        }
        std::string out(bytes_.substr(position_, count));
        position_ += count;
        return out;
    }
    // A length byte, then that many bytes.
    std::string lengthPrefixed() { return take(byte()); }
    // A set of length-prefixed items; each length byte has its top bit set
    // when another item follows. The empty set is one zero byte.
    std::vector<std::string> set() {
        std::vector<std::string> items;
        for (;;) {
            const std::uint8_t length = byte();
            // 0x83 means three bytes and another item to come, 0x05 five bytes and the last item.
            // At the end of the input byte() gives 0, so the loop still stops.
            std::string item = take(length & 0x7F);
            if (shortened_)
                return items;
            if (!item.empty())
                items.push_back(std::move(item));
            if ((length & 0x80) == 0)
                return items;
        }
    }

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
    bool shortened_ = false;
};

std::string KindName(std::uint8_t protocol) {
    switch (protocol) {
        case 0x00:
            return "unverschl\xFCsseltes DNS";
        case 0x01:
            return "DNSCrypt";
        case 0x04:
            // Split in two because a \x escape takes in every hex digit that follows, and the next
            // two letters, b and e, are hex digits.
            return "DNS \xFC"
                   "ber QUIC";
        case 0x05:
            return "Oblivious DoH";
        case 0x81:
            return "DNSCrypt-Relay";
        case 0x85:
            return "Oblivious-DoH-Relay";
        default:
            return "0x" + std::string(1, "0123456789abcdef"[protocol >> 4]) +
                   std::string(1, "0123456789abcdef"[protocol & 0xF]);
    }
}

void PutLengthPrefixed(std::string& out, const std::string& field) {
    out.push_back(static_cast<char>(field.size()));
    out += field;
}

void PutSet(std::string& out, const std::vector<std::string>& items) {
    if (items.empty()) {
        out.push_back('\0');
        return;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const bool more = i + 1 < items.size();
        // An item can have at most 127 bytes, as the top bit carries the flag: "ab" and "c" become
        // 0x82 a b 0x01 c.
        out.push_back(static_cast<char>(items[i].size() | (more ? 0x80 : 0)));
        out += items[i];
    }
}

}  // namespace

std::optional<std::string> DecodeBase64Url(std::string_view text) {
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // One leftover character carries 6 bits, too few for a byte; two or three left over give one
    // or two bytes.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int sextet = SextetOf(c);
        if (sextet < 0)
            return std::nullopt;
        // Used bits may run off the top of the unsigned value, as at most 12 are still pending.
        // "QUI" gives 16, 20, 8: with 12 bits pending 1044 >> 4 is 65 (A), then with 10 pending
        // the low byte of 66824 >> 2 is 66 (B).
        bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::string EncodeBase64Url(std::string_view bytes) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : bytes) {
        bits = (bits << 8) | static_cast<std::uint8_t>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(kAlphabet[(bits >> count) & 0x3F]);
        }
    }
    if (count > 0)
        out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
    return out;
}

std::optional<DnsStamp> DecodeDnsStamp(std::string_view text, std::string& error) {
    if (text.substr(0, kScheme.size()) != kScheme) {
        error = "kein DNS-Stempel";
        return std::nullopt;
    }
    const auto bytes = DecodeBase64Url(text.substr(kScheme.size()));
    if (!bytes) {
        error = "DNS-Stempel ist kein g\xFCltiges Base64url";
        return std::nullopt;
    }
    if (bytes->empty()) {
        error = "DNS-Stempel ist leer";
        return std::nullopt;
    }
    Reader reader(*bytes);
    const std::uint8_t protocol = reader.byte();
    if (protocol != static_cast<std::uint8_t>(DnsStamp::Protocol::Doh) &&
        protocol != static_cast<std::uint8_t>(DnsStamp::Protocol::Dot) &&
        protocol != static_cast<std::uint8_t>(DnsStamp::Protocol::DnsCrypt)) {
        error = "DNS-Stempel der Art " + KindName(protocol) +
                " wird nicht unterst\xFCtzt, nur DNSCrypt und DNS \xFC"
                "ber TLS und HTTPS";
        return std::nullopt;
    }
    DnsStamp stamp;
    stamp.protocol = static_cast<DnsStamp::Protocol>(protocol);
    for (int i = 0; i < 8; ++i)
        stamp.properties |= static_cast<std::uint64_t>(reader.byte()) << (8 * i);
    stamp.address = reader.lengthPrefixed();
    if (stamp.protocol == DnsStamp::Protocol::DnsCrypt) {
        stamp.publicKey = reader.lengthPrefixed();
        stamp.hostName = reader.lengthPrefixed();
    } else {
        reader.set();  // certificate hashes: the trust store decides instead
        stamp.hostName = reader.lengthPrefixed();
        if (stamp.protocol == DnsStamp::Protocol::Doh)
            stamp.path = reader.lengthPrefixed();
        if (!reader.shortened() && !reader.atEnd())
            stamp.bootstrap = reader.set();
    }
    if (reader.shortened()) {
        error = "DNS-Stempel ist unvollst\xE4ndig";
        return std::nullopt;
    }
    if (!reader.atEnd()) {
        error =
            "DNS-Stempel hat \xFC"
            "bersch\xFCssige Bytes";
        return std::nullopt;
    }
    return stamp;
}

std::string EncodeDnsStamp(const DnsStamp& stamp) {
    std::string bytes;
    bytes.push_back(static_cast<char>(stamp.protocol));
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>((stamp.properties >> (8 * i)) & 0xFF));
    PutLengthPrefixed(bytes, stamp.address);
    if (stamp.protocol == DnsStamp::Protocol::DnsCrypt) {
        PutLengthPrefixed(bytes, stamp.publicKey);
        PutLengthPrefixed(bytes, stamp.hostName);
        return std::string(kScheme) + EncodeBase64Url(bytes);
    }
    PutSet(bytes, {});
    PutLengthPrefixed(bytes, stamp.hostName);
    if (stamp.protocol == DnsStamp::Protocol::Doh)
        PutLengthPrefixed(bytes, stamp.path);
    if (!stamp.bootstrap.empty())
        PutSet(bytes, stamp.bootstrap);
    return std::string(kScheme) + EncodeBase64Url(bytes);
}

}  // namespace net
