#pragma once

// A TLS client session (GnuTLS) over the program's own TcpSocket: TLS 1.3,
// 1.2 accepted. Every call returns at once; the engine waits on the socket
// and steps the session on. The certificate is checked against the system's
// trust store and an optional PEM file of authorities, for the server's name
// or, when the entry names an address, for that address.

#include <gnutls/gnutls.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ByteStream.h"
#include "TcpSocket.h"

namespace net {

// The authorities certificates are checked against, shared by every session
// of a run.
class TlsCredentials {
public:
    // The system's trust store, and the PEM file `authorityFile` unless empty.
    explicit TlsCredentials(const std::string& authorityFile = {});
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    // Why the authorities could not be loaded (a file that is no PEM), or "".
    const std::string& error() const { return error_; }
    gnutls_certificate_credentials_t get() const { return credentials_; }

private:
    gnutls_certificate_credentials_t credentials_ = nullptr;
    std::string error_;
};

// Whether the PEM file of authorities at `path` can serve: a mistake of the
// user's own setup, to be told before any server is asked. `error` gets the
// errno of an unreadable one.
enum class AuthorityFile { Usable, Missing, Folder, Unreadable, Empty, NoCertificate };
AuthorityFile CheckAuthorityFile(const std::string& path, int* error = nullptr);
// What is wrong with a certificate file of `kind`, in the program's words,
// to follow "Zertifikatsdatei PATH" ("ist leer"); "" for a usable one.
std::string AuthorityFileFault(AuthorityFile kind);

class TlsSession final : public ByteStream {
public:
    // `alpn` is "dot" or "h2"; `resumption` the data of an earlier session
    // with the same server, or empty.
    TlsSession(TcpSocket& socket, const TlsCredentials& credentials, const std::string& serverName,
               const char* alpn, const std::string& resumption);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    enum class Step { Done, Again, Failed };
    // Goes on with the handshake. Failed sets `failure()`.
    Step handshake();
    // The reason a handshake or a record failed, in the program's German words.
    const std::string& failure() const { return failure_; }
    // The protocol the server chose by ALPN, or "".
    std::string alpn() const;
    // What resumes this session later; empty until the server sent a ticket.
    std::string resumption() const;

    long send(std::span<const std::uint8_t> bytes) override;
    long receive(std::span<std::uint8_t> buffer) override;
    bool wantsWrite() const override;
    bool pending() const override;
    const timespec& lastArrival() const override { return lastArrival_; }

private:
    static ssize_t Push(gnutls_transport_ptr_t self, const void* data, std::size_t size);
    static ssize_t Pull(gnutls_transport_ptr_t self, void* data, std::size_t size);
    static int PullTimeout(gnutls_transport_ptr_t self, unsigned int ms);
    void fail(int code);

    TcpSocket& socket_;
    gnutls_session_t session_ = nullptr;
    std::string serverName_;
    std::string verifyName_;  // the name without a final dot, as GnuTLS checks it
    std::string failure_;
    timespec lastArrival_{};
};

}  // namespace net
