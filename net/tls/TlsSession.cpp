/*
 * Runs a GnuTLS client session over a TcpSocket without waiting, and loads the certificates it
 * trusts. GnuTLS reaches the socket through Push and Pull, which pass errno on, so that a full or
 * empty socket comes back as GNUTLS_E_AGAIN; handshake turns that into Again, send and receive
 * turn it into 0. The caller then polls in the direction wantsWrite names and calls again. send
 * and receive are for use once handshake has returned Done; when it returns Failed, failure_ holds
 * the reason in German.
 */
#include "TlsSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {
namespace {

// Only TLS 1.3 and 1.2, whatever the system's defaults allow besides.
constexpr const char* kVersions = "-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// inet_pton takes the bare address only, so an IPv6 address in brackets or with a port counts as a
// name.
bool IsAddressLiteral(const std::string& name) {
    std::uint8_t bytes[16];
    return ::inet_pton(AF_INET, name.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

// What the certificate check found, every fault of it.
std::string VerifyFailure(unsigned status, const std::string& serverName) {
    struct Fault {
        unsigned flag;
        std::string text;
    };
    const Fault faults[] = {
        {GNUTLS_CERT_SIGNER_NOT_FOUND, "von keiner vertrauten Stelle ausgestellt"},
        {GNUTLS_CERT_SIGNER_NOT_CA, "von keiner Zertifizierungsstelle ausgestellt"},
        {GNUTLS_CERT_EXPIRED, "abgelaufen"},
        {GNUTLS_CERT_NOT_ACTIVATED, "noch nicht g\xFCltig"},
        {GNUTLS_CERT_REVOKED, "widerrufen"},
        {GNUTLS_CERT_INSECURE_ALGORITHM, "mit einem unsicheren Verfahren signiert"},
        {GNUTLS_CERT_SIGNATURE_FAILURE, "mit einer ung\xFCltigen Signatur"},
        {GNUTLS_CERT_UNEXPECTED_OWNER, "passt nicht zum Namen " + serverName},
    };
    std::string text;
    for (const Fault& fault : faults) {
        if ((status & fault.flag) == 0)
            continue;
        // The first fault brings the prefix, later ones a comma: an expired certificate for
        // another name reads "Zertifikat abgelaufen, passt nicht zum Namen ..." with the name at
        // the end.
        text += text.empty() ? "Zertifikat " : ", ";
        text += fault.text;
    }
    // A status with none of the listed flags still gets a message.
    return text.empty() ? "Zertifikat ung\xFCltig" : text;
}

}  // namespace

TlsCredentials::TlsCredentials(const std::string& authorityFile) {
    if (gnutls_certificate_allocate_credentials(&credentials_) < 0) {
        // Keeps the destructor from freeing what was never allocated.
        credentials_ = nullptr;
        error_ = "TLS nicht verf\xFCgbar";
        return;
    }
    gnutls_certificate_set_x509_system_trust(credentials_);
    // The file adds to the system's authorities, which stay loaded even when it fails. The call
    // returns how many certificates it read, so 0 is a fault as well as a negative code.
    if (!authorityFile.empty() &&
        gnutls_certificate_set_x509_trust_file(credentials_, authorityFile.c_str(),
                                               GNUTLS_X509_FMT_PEM) <= 0)
        error_ = "Zertifikatsdatei " + authorityFile + " " +
                 AuthorityFileFault(AuthorityFile::NoCertificate);
}

std::string AuthorityFileFault(AuthorityFile kind) {
    switch (kind) {
        case AuthorityFile::Usable:
            return {};
        case AuthorityFile::Missing:
            return "nicht gefunden";
        case AuthorityFile::Folder:
            return "ist ein Ordner";
        case AuthorityFile::Unreadable:
            return "nicht lesbar";
        case AuthorityFile::Empty:
            return "ist leer";
        case AuthorityFile::NoCertificate:
            return "enth\xE4lt kein PEM-Zertifikat";
    }
    return {};
}
// Goes from cheap tests to the costly one: the path exists, is no folder, yields a byte, and
// finally loads as credentials. `error` may be null; it is set only for Missing and Unreadable.
AuthorityFile CheckAuthorityFile(const std::string& path, int* error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (error)
            *error = errno;
        return errno == ENOENT || errno == ENOTDIR ? AuthorityFile::Missing
                                                   : AuthorityFile::Unreadable;
    }
    if (S_ISDIR(status.st_mode))
        return AuthorityFile::Folder;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char byte = 0;
    // One byte tells an empty file from a readable one. A failed open joins in as -1, with its
    // errno still in place for the caller.
    const ssize_t got = fd < 0 ? -1 : ::read(fd, &byte, 1);
    if (got < 0 && error)
        *error = errno;
    if (fd >= 0)
        ::close(fd);
    if (got < 0)
        return AuthorityFile::Unreadable;
    if (got == 0)
        return AuthorityFile::Empty;
    return TlsCredentials(path).error().empty() ? AuthorityFile::Usable
                                                : AuthorityFile::NoCertificate;
}

TlsCredentials::~TlsCredentials() {
    if (credentials_ != nullptr)
        gnutls_certificate_free_credentials(credentials_);
}

TlsSession::TlsSession(TcpSocket& socket, const TlsCredentials& credentials,
                       const std::string& serverName, const char* alpn,
                       const std::string& resumption)
    : socket_(socket), serverName_(serverName) {
    if (gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0) {
        // handshake() checks for this null and returns Failed, with the reason already set here.
        session_ = nullptr;
        failure_ = "TLS nicht verf\xFCgbar";
        return;
    }
    gnutls_set_default_priority_append(session_, kVersions, nullptr, 0);
    if (credentials.get() != nullptr)
        gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials.get());
    // A name may end in the DNS root's dot, but certificates and SNI carry it without:
    // "example.org." is checked as "example.org". serverName_ keeps the name as given, for
    // messages.
    verifyName_ = serverName;
    if (!verifyName_.empty() && verifyName_.back() == '.')
        verifyName_.pop_back();
    // An address is checked against the certificate's addresses; only a
    // name goes out as the server name (SNI).
    if (!IsAddressLiteral(verifyName_))
        gnutls_server_name_set(session_, GNUTLS_NAME_DNS, verifyName_.data(), verifyName_.size());
    // GnuTLS keeps the pointer: the member lives as long as the session.
    gnutls_session_set_verify_cert(session_, verifyName_.c_str(), 0);
    // `alpn` must not be null, as strlen reads it; the cast is there because gnutls_datum_t holds
    // a non-const pointer.
    gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn)),
                            static_cast<unsigned>(std::strlen(alpn))};
    gnutls_alpn_set_protocols(session_, &protocol, 1, GNUTLS_ALPN_MANDATORY);
    // GnuTLS sets no deadline of its own: a stalled handshake keeps returning Again until the
    // caller gives up.
    gnutls_handshake_set_timeout(session_, GNUTLS_INDEFINITE_TIMEOUT);
    // The callbacks get this pointer back, so the object must stay at its address as long as the
    // session exists.
    gnutls_transport_set_ptr(session_, this);
    gnutls_transport_set_push_function(session_, Push);
    gnutls_transport_set_pull_function(session_, Pull);
    gnutls_transport_set_pull_timeout_function(session_, PullTimeout);
    // Has to be set before the handshake starts. The result is not checked: without usable data
    // the handshake is simply a full one.
    if (!resumption.empty()) {
        gnutls_session_set_data(session_, resumption.data(), resumption.size());
    }
}

TlsSession::~TlsSession() {
    if (session_ != nullptr)
        gnutls_deinit(session_);
}

ssize_t TlsSession::Push(gnutls_transport_ptr_t self, const void* data, std::size_t size) {
    auto* session = static_cast<TlsSession*>(self);
    const long sent = session->socket_.send({static_cast<const std::uint8_t*>(data), size});
    // EAGAIN reaches the caller of GnuTLS as GNUTLS_E_AGAIN, while a hard error becomes
    // GNUTLS_E_PUSH_ERROR.
    if (sent < 0)
        gnutls_transport_set_errno(session->session_, errno);
    return sent;
}

ssize_t TlsSession::Pull(gnutls_transport_ptr_t self, void* data, std::size_t size) {
    auto* session = static_cast<TlsSession*>(self);
    // A 0 goes through unchanged and means the peer's end to GnuTLS. The stamp belongs to this
    // socket read, which may bring several records or only part of one.
    const long got =
        session->socket_.receive({static_cast<std::uint8_t*>(data), size}, session->lastArrival_);
    if (got < 0)
        gnutls_transport_set_errno(session->session_, errno);
    return got;
}

// Never waits: the engine does its waiting in one place.
int TlsSession::PullTimeout(gnutls_transport_ptr_t self, unsigned int) {
    auto* session = static_cast<TlsSession*>(self);
    pollfd fd{session->socket_.fd(), POLLIN, 0};
    // Above 0 when something can be read, 0 when not, which is what GnuTLS expects of this
    // callback.
    return ::poll(&fd, 1, 0);
}

void TlsSession::fail(int code) {
    switch (code) {
        case GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR:
            // The status comes from the check that gnutls_session_set_verify_cert made part of the
            // handshake.
            failure_ = VerifyFailure(gnutls_session_get_verify_cert_status(session_), serverName_);
            return;
        // What arrives does not read as TLS records, as when a plain-text service answers on the
        // port.
        case GNUTLS_E_UNEXPECTED_PACKET_LENGTH:
        case GNUTLS_E_UNSUPPORTED_VERSION_PACKET:
        case GNUTLS_E_UNEXPECTED_PACKET:
        case GNUTLS_E_DECRYPTION_FAILED:
            failure_ = "Server spricht kein TLS";
            return;
        case GNUTLS_E_PREMATURE_TERMINATION:
        case GNUTLS_E_PUSH_ERROR:
        case GNUTLS_E_PULL_ERROR:
            failure_ = "Server hat die Verbindung im TLS-Handshake beendet";
            return;
        case GNUTLS_E_NO_APPLICATION_PROTOCOL:
            failure_ = "Server bietet kein passendes Protokoll (ALPN) an";
            return;
        default:
            failure_ = std::string("TLS-Handshake fehlgeschlagen (") + gnutls_strerror(code) + ")";
    }
}

TlsSession::Step TlsSession::handshake() {
    if (session_ == nullptr)
        return Step::Failed;
    const int result = gnutls_handshake(session_);
    if (result == GNUTLS_E_SUCCESS)
        return Step::Done;
    // Other non-fatal codes, such as a warning alert, need only another call as well.
    if (result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED ||
        gnutls_error_is_fatal(result) == 0)
        return Step::Again;
    fail(result);
    return Step::Failed;
}

std::string TlsSession::alpn() const {
    gnutls_datum_t selected{};
    if (session_ == nullptr || gnutls_alpn_get_selected_protocol(session_, &selected) < 0)
        return {};
    return std::string(reinterpret_cast<const char*>(selected.data), selected.size);
}

// TLS 1.3 tickets arrive after the handshake and are taken in while reading, so data fetched right
// after Done may lack one.
std::string TlsSession::resumption() const {
    gnutls_datum_t data{};
    if (session_ == nullptr || gnutls_session_get_data2(session_, &data) < 0)
        return {};
    // Copied by length, since the data is binary and may hold zero bytes; GnuTLS's own buffer is
    // then freed.
    std::string bytes(reinterpret_cast<const char*>(data.data), data.size);
    gnutls_free(data.data);
    return bytes;
}

// After a 0 the caller must offer the same bytes again: GnuTLS may already hold them as an
// encrypted record and then only finishes sending it.
long TlsSession::send(std::span<const std::uint8_t> bytes) {
    const ssize_t sent = gnutls_record_send(session_, bytes.data(), bytes.size());
    if (sent >= 0)
        return sent;
    if (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED)
        return 0;
    return -1;
}

long TlsSession::receive(std::span<std::uint8_t> buffer) {
    // A few records that carry nothing for the caller may come in a row.
    for (int records = 0; records < 8; ++records) {
        const ssize_t got = gnutls_record_recv(session_, buffer.data(), buffer.size());
        if (got > 0)
            return got;
        if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED)
            return 0;
        // A TLS 1.3 ticket, a key update: nothing for the caller, read on.
        if (got < 0 && gnutls_error_is_fatal(static_cast<int>(got)) == 0)
            continue;
        // Reached by the peer's orderly close (0) as well as by fatal errors.
        return -1;
    }
    // Not the end of the connection: after eight such records the caller gets its turn and may
    // read again.
    return 0;
}

// Direction 1 means GnuTLS was last interrupted while writing. This holds during the handshake
// too, so it tells which event to poll for.
bool TlsSession::wantsWrite() const {
    return session_ != nullptr && gnutls_record_get_direction(session_) == 1;
}

// When a record of 1000 bytes is read into a buffer of 600, the other 400 wait inside GnuTLS and
// the socket may never turn readable for them.
bool TlsSession::pending() const {
    return session_ != nullptr && gnutls_record_check_pending(session_) > 0;
}

}  // namespace net
