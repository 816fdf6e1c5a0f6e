#pragma once

// minisign's signatures, as the public lists of encrypted resolvers come
// with them: a key of "Ed", its identifier and an Ed25519 key; a signature
// file of four lines that signs the file (algorithm "Ed") or its BLAKE2b-512
// hash ("ED"), and a trusted comment signed once more together with the
// signature. libsodium does the cryptography.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nameserver {

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// The key in minisign's public form (base64 of 42 bytes, as the second line
// of a .pub file or on its own); nothing with `error` set otherwise.
std::optional<MinisignKey> ParseMinisignKey(std::string_view text, std::string& error);

struct MinisignCheck {
    bool valid = false;
    std::string why;                        // why not, in the program's words (Windows-1252)
    std::string trusted;                    // the trusted comment's text, once both signatures hold
    std::optional<std::int64_t> timestamp;  // its "timestamp:", if it has one
};

// Whether `signature` (a .minisig file's text) signs `content` with `key`,
// its trusted comment included.
MinisignCheck CheckMinisign(std::string_view content, std::string_view signature,
                            const MinisignKey& key);

}  // namespace nameserver
