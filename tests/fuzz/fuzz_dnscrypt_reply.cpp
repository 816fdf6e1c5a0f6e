// What a DNSCrypt resolver sends comes from the network: any bytes read as
// the answer to the certificate query give its records or nothing, any
// records give a certificate signed by the key (none here: the key's
// secret is no one's) or a reason, and any bytes read as a sealed reply are
// dropped unless the session's own key sealed them (never here).

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "dns/DnsCrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    bool truncated = false;
    const auto records =
        net::dnscrypt::CertificateRecords(bytes, 0x1234, "2.dnscrypt-cert.fuzz.test", truncated);
    net::dnscrypt::Key provider{};
    provider.fill(0x42);
    std::vector<std::string> candidates = {std::string(bytes.begin(), bytes.end())};
    if (records)
        candidates.insert(candidates.end(), records->begin(), records->end());
    std::string why;
    const auto chosen = net::dnscrypt::ChooseCertificate(candidates, provider, 1'784'887'140, why);
    FUZZ_CHECK(!chosen && !why.empty());

    static const net::dnscrypt::ClientKeys client = net::dnscrypt::ClientKeys::Generate();
    net::dnscrypt::Certificate certificate;
    certificate.esVersion = size % 2 == 0 ? 1 : 2;
    certificate.resolverKey.fill(0x07);
    const net::dnscrypt::Session session(certificate, client);
    FUZZ_CHECK(!session.open(bytes).has_value());
    return 0;
}
