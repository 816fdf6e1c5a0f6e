// A signature file and a key come from the network and the settings: any
// bytes read as either give a verdict with its reason, never a crash, and
// no bytes but a real signature by the key pass. The input is split at its
// first NUL into the signature file and the signed content; the key is a
// fixed one whose secret no one has, so nothing may ever pass.

#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "Minisign.h"
#include "ResolverList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string signature = input.substr(0, split);
    const std::string content = split == std::string::npos ? std::string() : input.substr(split + 1);

    std::string error;
    const auto fixed = nameserver::ParseMinisignKey(nameserver::kResolverListKey, error);
    FUZZ_CHECK(fixed.has_value());
    const auto check = nameserver::CheckMinisign(content, signature, *fixed);
    FUZZ_CHECK(check.valid != !check.why.empty());
    FUZZ_CHECK(!check.valid);  // only the project's secret key could sign

    // The signature file read as a key, and the content as one.
    error.clear();
    const auto asKey = nameserver::ParseMinisignKey(signature, error);
    FUZZ_CHECK(asKey.has_value() == error.empty());
    if (asKey) {
        const auto other = nameserver::CheckMinisign(content, signature, *asKey);
        FUZZ_CHECK(other.valid != !other.why.empty());
    }
    return 0;
}
