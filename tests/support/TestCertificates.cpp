/*
 * Makes a small certificate hierarchy for TLS tests: one authority and four server certificates,
 * which share a key and differ in issuer, name or dates. Make builds and signs each certificate,
 * and SavePair writes it as PEM beside the key. The authority's own key is not written to the
 * folder, so nothing more can be signed with it once the constructor is done. Owning pointers free
 * the OpenSSL objects when a step throws.
 */
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testing_support {
namespace {

constexpr long kDay = 24 * 60 * 60;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("cannot make a test key");
    return key;
}

// `value` is in OpenSSL's configuration syntax, where a leading "critical," marks the extension as
// critical. The context supplies the certificates for values that are computed from them, such as
// "hash".
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr)
        throw std::runtime_error("cannot make a certificate extension");
    // Position -1 appends. The certificate takes a copy, so the extension is freed here.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `commonName`, valid from `fromSeconds` to `toSeconds`
// around now, signed by `issuerKey` (with `issuer` as the issuing
// certificate, or itself when there is none).
Certificate Make(EVP_PKEY* key, const char* commonName, const char* subjectAltName, bool authority,
                 long fromSeconds, long toSeconds, X509* issuer, EVP_PKEY* issuerKey) {
    // Counts on through the whole process, because certificates of one issuer need different
    // serial numbers.
    static long serial = 1;
    Certificate certificate(X509_new());
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    // Offsets from the present moment: -kDay is 86400 seconds ago, 30 * kDay is 2592000 seconds
    // ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), toSeconds);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // The first -1 has OpenSSL measure the string, the second appends the entry.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate names itself, so its subject has to be set by now, and
    // `issuerKey` has to be its own key for the signature to verify.
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    // An authority has no use for `subjectAltName`, so it may be null in this case only.
    if (authority) {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(certificate.get(), signer, NID_subject_alt_name, subjectAltName);
        AddExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // "hash" is computed from the public key, which therefore has to be set earlier.
    AddExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers all the fields above; a change after it
    // would make the certificate invalid.
    if (X509_sign(certificate.get(), issuerKey, EVP_sha256()) == 0)
        throw std::runtime_error("cannot sign a test certificate");
    return certificate;
}

void Save(const std::string& path, X509* certificate) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr || PEM_write_X509(file, certificate) != 1)
        throw std::runtime_error("cannot write " + path);
    std::fclose(file);
}

void Save(const std::string& path, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    // No cipher is given, so the key is stored unencrypted and a server can load it without a
    // passphrase.
    if (file == nullptr ||
        PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write " + path);
    std::fclose(file);
}

// For the folder "/tmp/x" and the name "good" the files are /tmp/x/good.crt and /tmp/x/good.key.
// The folder has to exist.
TestCertificates::Pair SavePair(const std::string& folder, const std::string& name,
                                X509* certificate, EVP_PKEY* key) {
    TestCertificates::Pair pair{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
    Save(pair.certificate, certificate);
    Save(pair.key, key);
    return pair;
}

}  // namespace

TestCertificates::TestCertificates(const std::string& folder, const std::string& subjectAltName) {
    const Key authorityKey = NewKey();
    // No issuer and its own key: the authority signs itself, and a client has to be told to trust
    // it.
    const Certificate authority = Make(authorityKey.get(), "Lumidra Test CA", nullptr, true, -kDay,
                                       30 * kDay, nullptr, authorityKey.get());
    authority_ = folder + "/ca.crt";
    Save(authority_, authority.get());

    const Key key = NewKey();
    const char* loopback = subjectAltName.c_str();
    // The temporary certificate lives until the end of the whole statement, so the pointer from
    // get() holds through SavePair.
    good_ = SavePair(folder, "good",
                     Make(key.get(), "127.0.0.1", loopback, false, -kDay, 30 * kDay,
                          authority.get(), authorityKey.get())
                         .get(),
                     key.get());
    // Same name and dates as the good one, but no chain to the authority, so trusting ca.crt does
    // not help it.
    selfSigned_ = SavePair(
        folder, "self-signed",
        Make(key.get(), "127.0.0.1", loopback, false, -kDay, 30 * kDay, nullptr, key.get()).get(),
        key.get());
    // Both the common name and the alternative name differ, while issuer and dates are good, so
    // only a host name check can refuse it.
    otherHost_ = SavePair(folder, "other-host",
                          Make(key.get(), "lists.example", "DNS:lists.example", false, -kDay,
                               30 * kDay, authority.get(), authorityKey.get())
                              .get(),
                          key.get());
    // Valid from 30 days ago until one day ago; everything else matches the good one, which leaves
    // the dates as the only reason to refuse it.
    expired_ = SavePair(folder, "expired",
                        Make(key.get(), "127.0.0.1", loopback, false, -30 * kDay, -kDay,
                             authority.get(), authorityKey.get())
                            .get(),
                        key.get());
}

}  // namespace testing_support
