#pragma once

#include <string>

namespace testing_support {

// Certificates for a TLS test server on 127.0.0.1, made with OpenSSL in a
// folder: a test certificate authority and server certificates that it
// signed or that sign themselves. Each file pair is a PEM certificate and key.
class TestCertificates {
public:
    struct Pair {
        std::string certificate;
        std::string key;
    };

    // Makes the authority and every server certificate in `folder`, each
    // for the names and addresses of `subjectAltName` (OpenSSL's form).
    explicit TestCertificates(const std::string& folder,
                              const std::string& subjectAltName = "IP:127.0.0.1");

    const std::string& authority() const { return authority_; }
    // Signed by the authority, valid now.
    const Pair& good() const { return good_; }
    // Signing itself.
    const Pair& selfSigned() const { return selfSigned_; }
    // Signed by the authority, valid now, for another host name only.
    const Pair& otherHost() const { return otherHost_; }
    // Signed by the authority, expired a day ago.
    const Pair& expired() const { return expired_; }

private:
    std::string authority_;
    Pair good_, selfSigned_, otherHost_, expired_;
};

}  // namespace testing_support
