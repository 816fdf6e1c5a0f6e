#include "Minisign.h"

#include <sodium.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "stage.h"

namespace nameserver {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool Verified(const std::string& signature, std::string_view message, const MinisignKey& key) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.key.data()) == 0;
}

std::string Hex(const std::array<std::uint8_t, 8>& id) {
    // minisign shows the identifier as the number its bytes give, little-endian.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = id.size(); i-- > 0;) {
        text += digits[id[i] >> 4];
        text += digits[id[i] & 0xF];
    }
    return text;
}

}  // namespace

std::optional<MinisignKey> ParseMinisignKey(std::string_view text, std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium l\xE4sst sich nicht starten";
        return std::nullopt;
    }
    // A whole .pub file gives its key on the line after the comment.
    std::string line = stage::TrimControls(text);
    for (const std::string_view candidate : Lines(text)) {
        std::string trimmed = stage::TrimControls(candidate);
        if (!trimmed.empty() && trimmed.rfind(kUntrusted, 0) != 0) {
            line = std::move(trimmed);
            break;
        }
    }
    const auto bytes = DecodeBase64(line);
    if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) {
        error = "kein minisign-Schl\xFCssel";
        return std::nullopt;
    }
    MinisignKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, key.id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

MinisignCheck CheckMinisign(std::string_view content, std::string_view signature,
                            const MinisignKey& key) {
    MinisignCheck check;
    if (sodium_init() < 0) {
        check.why = "libsodium l\xE4sst sich nicht starten";
        return check;
    }
    std::vector<std::string> lines;
    for (const std::string_view line : Lines(signature)) {
        if (std::string trimmed = stage::TrimControls(line); !trimmed.empty())
            lines.push_back(std::move(trimmed));
    }
    if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 ||
        lines[2].rfind(kTrusted, 0) != 0) {
        check.why = "keine minisign-Signatur";
        return check;
    }
    const auto signed_ = DecodeBase64(lines[1]);
    const auto global = DecodeBase64(lines[3]);
    if (!signed_ || signed_->size() != 74 || !global || global->size() != 64) {
        check.why = "keine minisign-Signatur";
        return check;
    }
    const std::string algorithm = signed_->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") {
        check.why = "unbekanntes Signaturverfahren";
        return check;
    }
    std::array<std::uint8_t, 8> id{};
    std::memcpy(id.data(), signed_->data() + 2, id.size());
    if (id != key.id) {
        check.why =
            "mit einem anderen Schl\xFCssel signiert (" + Hex(id) + " statt " + Hex(key.id) + ")";
        return check;
    }
    const std::string sig = signed_->substr(10);
    bool holds = false;
    if (algorithm == "ED") {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash,
                           reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                           nullptr, 0);
        holds =
            Verified(sig, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash), key);
    } else {
        holds = Verified(sig, content, key);
    }
    if (!holds) {
        check.why = "die Liste passt nicht zur Signatur";
        return check;
    }
    const std::string trusted = lines[2].substr(kTrusted.size());
    if (!Verified(*global, sig + std::string(trusted), key)) {
        check.why = "der vertrauensw\xFCrdige Kommentar ist nicht signiert";
        return check;
    }
    check.valid = true;
    check.trusted = std::string(trusted);
    if (const std::size_t at = trusted.find("timestamp:"); at != std::string_view::npos) {
        const std::string digits = trusted.substr(at + 10);
        std::int64_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end != digits.data())
            check.timestamp = value;
    }
    return check;
}

}  // namespace nameserver
