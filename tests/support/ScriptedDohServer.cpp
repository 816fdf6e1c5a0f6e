/*
 * Answers DNS queries over HTTP/2 and TLS on port 443, with the refusals and GOAWAYs that a script
 * asks for. An accept loop on one thread gives each TCP connection a thread of its own, which
 * makes the TLS handshake and then feeds the bytes it reads to an nghttp2 session. The session
 * calls back as frames arrive: a stream's body gathers until the stream ends, then a reply is
 * queued, and the next nghttp2_session_send writes it out. The connection threads share the
 * script, which they only read, and the atomic stop flag and answer count.
 */
#include "ScriptedDohServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <map>
#include <vector>

#include "DnsWire.h"

namespace testing_support {
namespace {

// ALPN's list form: a length byte before each protocol name.
constexpr unsigned char kH2[] = {2, 'h', '2'};

int SelectH2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
             unsigned int inLength, void*) {
    unsigned char* chosen = nullptr;
    // The return value has to be checked, because `chosen` is set even when the lists have nothing
    // in common. In that case the handshake ends with an alert.
    if (SSL_select_next_proto(&chosen, outLength, kH2, sizeof kH2, in, inLength) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// One client connection's HTTP/2 session.
struct Connection {
    SSL* ssl = nullptr;
    nghttp2_session* session = nullptr;
    const ScriptedDohServer::Script* script = nullptr;
    // The server's total, which connections on other threads raise too, hence atomic.
    // `answersHere` belongs to one connection and its one thread, so a plain int does.
    std::atomic<int>* answers = nullptr;
    int answersHere = 0;
    // Keyed by stream id, because the frames of several requests may interleave on one connection.
    std::map<std::int32_t, std::vector<std::uint8_t>> requests;
    std::map<std::int32_t, std::vector<std::uint8_t>> replies;
    // How many bytes of each reply nghttp2 has taken so far.
    std::map<std::int32_t, std::size_t> replied;
    std::string length;  // the last reply's content-length, kept for its header

    // Runs inside nghttp2_session_mem_recv, by way of OnFrame, and only queues frames. They leave
    // with the nghttp2_session_send that follows in serveConnection.
    void respond(std::int32_t stream) {
        if (script->refuseStreams) {
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream, NGHTTP2_REFUSED_STREAM);
            return;
        }
        // A request that ended without a body gets an empty query here.
        const auto& query = requests[stream];
        // Names under zone.test have an address; no other name exists.
        const std::string name = QueriedName(query).value_or(".");
        const bool exists =
            name.size() >= 10 && name.compare(name.size() - 10, 10, "zone.test.") == 0;
        // Kept in the map because ReadReply fetches the body after this method has returned.
        // Response code 3 is NXDOMAIN.
        auto& body = replies[stream] = DnsReply(
            query, exists ? DnsAnswer::With(0, {name + " 60 IN A 192.0.2.1"}) : DnsAnswer::With(3));
        replied[stream] = 0;
        length = std::to_string(body.size());
        // nghttp2 wants pointers to non-const, hence the casts, though it does not write through
        // them. Without the no-copy flags it copies names and values at submit, so the next reply
        // may overwrite `length`.
        const auto header = [](const char* field, const std::string& value) {
            return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(field)),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                              std::strlen(field), value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        // A named string, since the header holds only a pointer to its characters: a temporary
        // would be gone before the submit call reads them.
        static const std::string kOk = "200";
        // HTTP/2 requires pseudo-headers such as :status before the ordinary fields.
        const nghttp2_nv headers[] = {header(":status", kOk),
                                      header("content-type", script->contentType),
                                      header("content-length", length)};
        nghttp2_data_provider provider{};
        provider.read_callback = ReadReply;
        nghttp2_submit_response(session, stream, headers, std::size(headers), &provider);
        ++*answers;
        // With goawayAfter 2, the first answer counts to 1 and the second to 2, which sends the
        // GOAWAY. It names this stream as the last one taken, so this answer still goes out.
        // Counting on past the limit keeps it from being sent twice.
        if (script->goawayAfter > 0 && ++answersHere == script->goawayAfter)
            nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, stream, NGHTTP2_NO_ERROR, nullptr, 0);
    }

    // May write less than `length`; nghttp2 then calls again for the rest. A failure makes
    // nghttp2_session_send return an error, which ends the connection's loop.
    static ssize_t Send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                        void* self) {
        const int written =
            SSL_write(static_cast<Connection*>(self)->ssl, data, static_cast<int>(length));
        return written > 0 ? written : NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    static int OnData(nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t* data,
                      std::size_t length, void* self) {
        // A body may come in several pieces, so each is appended to what the stream already has.
        auto& body = static_cast<Connection*>(self)->requests[stream];
        body.insert(body.end(), data, data + length);
        return 0;
    }
    static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        const bool request = frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS;
        // The end flag sits on the last DATA frame, or on HEADERS when there is no body. nghttp2
        // reports a frame after its data chunks, so the query is whole by now.
        if (request && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
            static_cast<Connection*>(self)->respond(frame->hd.stream_id);
        return 0;
    }
    // Called until it reports the end. For a 50-byte reply and room for 30, the first call copies
    // 30 and the second copies 20 and sets EOF, which closes the stream's sending side.
    static ssize_t ReadReply(nghttp2_session*, std::int32_t stream, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                             void* self) {
        auto* connection = static_cast<Connection*>(self);
        const auto& body = connection->replies[stream];
        std::size_t& at = connection->replied[stream];
        const std::size_t count = std::min(length, body.size() - at);
        std::memcpy(buffer, body.data() + at, count);
        at += count;
        if (at == body.size())
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(count);
    }
};

}  // namespace

ScriptedDohServer::ScriptedDohServer(const std::string& address, const std::string& certificate,
                                     const std::string& key, Script script)
    : script_(std::move(script)), certificate_(certificate), key_(key) {
    // A client may close its connection while the server writes to it:
    // that ends the connection, not the test's process.
    ::signal(SIGPIPE, SIG_IGN);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(443);
    // Anything but a dotted IPv4 address leaves the server without a socket or thread, and
    // listening() is false.
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a later server bind the port while closed connections of an earlier one linger in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    // Set before the thread starts, because serve() reads it without a lock.
    listener_ = fd;
    thread_ = std::thread([this] { serve(); });
}

// The listener is closed only after the join, since serve() polls it until it sees the flag. When
// the constructor gave up, there is no thread to join and no socket to close.
ScriptedDohServer::~ScriptedDohServer() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

void ScriptedDohServer::serve() {
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms limit brings the loop back to the stop flag when no client comes.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before the TLS handshake, so a connection whose handshake fails counts as well.
        ++connections_;
        // Each connection on a thread of its own: a client opens a new one
        // while the one that said GOAWAY is still open.
        connectionThreads_.emplace_back([this, fd] {
            serveConnection(fd);
            ::close(fd);
        });
    }
    // Only this thread touches the vector, so it needs no lock.
    for (std::thread& connection : connectionThreads_)
        connection.join();
}

void ScriptedDohServer::serveConnection(int fd) {
    // A context for each connection has its own ticket keys, so a client cannot resume a TLS
    // session from an earlier connection and makes a full handshake.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, certificate_.c_str());
    SSL_CTX_use_PrivateKey_file(context, key_.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_alpn_select_cb(context, SelectH2, nullptr);
    Connection connection;
    connection.ssl = SSL_new(context);
    connection.script = &script_;
    connection.answers = &answers_;
    SSL_set_fd(connection.ssl, fd);
    if (SSL_accept(connection.ssl) == 1) {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_send_callback(callbacks, Connection::Send);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Connection::OnData);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Connection::OnFrame);
        // `connection` becomes the `self` pointer of the callbacks. The session copies the
        // callback table, so the table can go at once.
        nghttp2_session_server_new(&connection.session, callbacks, &connection);
        nghttp2_session_callbacks_del(callbacks);
        // The server's first frame has to be SETTINGS, so this is queued ahead of the GOAWAY
        // below.
        nghttp2_submit_settings(connection.session, NGHTTP2_FLAG_NONE, nullptr, 0);
        // Last stream 0 says that no stream was or will be taken.
        if (script_.goawayAfter == 0)
            nghttp2_submit_goaway(connection.session, NGHTTP2_FLAG_NONE, 0, NGHTTP2_NO_ERROR,
                                  nullptr, 0);
        nghttp2_session_send(connection.session);
        std::vector<std::uint8_t> buffer(16384);
        while (!stop_) {
            pollfd waiting{fd, POLLIN, 0};
            // OpenSSL may hold decrypted bytes that poll cannot see on the socket. Without the
            // SSL_pending check they would wait until the client sent more.
            if (SSL_pending(connection.ssl) == 0 && ::poll(&waiting, 1, 50) <= 0)
                continue;
            const int got =
                SSL_read(connection.ssl, buffer.data(), static_cast<int>(buffer.size()));
            if (got <= 0)
                break;
            // Receiving runs the callbacks, which queue replies; sending then writes them, along
            // with nghttp2's own frames such as the SETTINGS acknowledgement.
            if (nghttp2_session_mem_recv(connection.session, buffer.data(),
                                         static_cast<std::size_t>(got)) < 0 ||
                nghttp2_session_send(connection.session) != 0)
                break;
        }
        nghttp2_session_del(connection.session);
    }
    // SSL_set_fd leaves the descriptor's ownership alone, so it is still open here and the caller
    // closes it.
    SSL_free(connection.ssl);
    SSL_CTX_free(context);
}

}  // namespace testing_support
