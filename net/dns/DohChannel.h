#pragma once

// DNS over HTTPS (RFC 8484) over HTTP/2 (nghttp2, which does no I/O of its
// own): each query a POST of "application/dns-message" on a stream of its
// own; the reply names its request by the stream, since the query's
// identifier is 0 as the RFC recommends for caches.

#include <nghttp2/nghttp2.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "MessageChannel.h"

namespace net {

// Whether a response's content-type is RFC 8484's "application/dns-message"
// (in any letter case, parameters allowed).
bool IsDnsMessageType(std::string_view contentType);

class DohChannel final : public MessageChannel {
public:
    // `authority` is the URL's host and port as the request names it.
    DohChannel(std::string authority, std::string path);
    ~DohChannel() override;
    DohChannel(const DohChannel&) = delete;
    DohChannel& operator=(const DohChannel&) = delete;

    bool submit(std::uint16_t key, std::span<const std::uint8_t> query) override;
    bool flush(ByteStream& stream) override;
    bool consume(std::span<const std::uint8_t> bytes, std::vector<Message>& done) override;
    bool wantsWrite() const override;

private:
    struct Stream {
        Message reply;
        std::vector<std::uint8_t> body;  // the query
        std::size_t sent = 0;
    };

    static ssize_t Send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                        void* self);
    static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* self);
    static int OnData(nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t* data,
                      std::size_t length, void* self);
    static int OnClose(nghttp2_session*, std::int32_t stream, std::uint32_t error, void* self);
    static ssize_t ReadBody(nghttp2_session*, std::int32_t stream, std::uint8_t* buffer,
                            std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                            void* self);

    std::string authority_;
    std::string path_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, Stream> streams_;
    std::vector<std::uint8_t> out_;
    std::vector<Message>* done_ = nullptr;
};

}  // namespace net
