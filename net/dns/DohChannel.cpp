/*
 * Carries DNS queries as HTTP/2 POST requests, one stream each, with nghttp2 doing the framing and
 * no socket of its own. submit queues a request, and flush lets nghttp2 write its frames through
 * Send into out_ and passes them on to the byte stream. consume feeds received bytes to nghttp2,
 * whose callbacks gather status, type and body under the stream's id in streams_ until OnClose
 * appends the finished reply to the caller's list. nghttp2 queues frames of its own while reading,
 * so a consume may need a flush after it.
 */
#include "DohChannel.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "DotChannel.h"

namespace net {
namespace {

// Bodies of DNS replies are small; a larger one is no DNS reply.
constexpr std::size_t kMaxBody = 65535;

// Copies nothing: name and value must live until nghttp2 has taken the header. Without the no-copy
// flags it makes its own copies at submission, and it does not write through these pointers, so
// casting away const does no harm.
nghttp2_nv Header(const char* name, const std::string& value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), std::strlen(name),
            value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

DohChannel::DohChannel(std::string authority, std::string path)
    : authority_(std::move(authority)), path_(std::move(path)) {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, Send);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnData);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnClose);
    nghttp2_session_client_new(&session_, callbacks, this);
    // The session keeps its own copy of the callbacks, so this object can go at once.
    nghttp2_session_callbacks_del(callbacks);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                               {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    // This only queues the settings; they leave with the first flush, ahead of any request.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
}

DohChannel::~DohChannel() {
    nghttp2_session_del(session_);
}

// Compares the media type without its parameters, surrounding blanks or case: "
// Application/DNS-Message ; x=1" matches, an empty value does not.
bool IsDnsMessageType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    constexpr std::string_view kType = "application/dns-message";
    // The sizes must be equal before the comparison, which takes its length from the first range
    // alone and would run past the end of kType for a longer type.
    return type.size() == kType.size() &&
           std::equal(type.begin(), type.end(), kType.begin(), [](char given, char wanted) {
               return std::tolower(static_cast<unsigned char>(given)) == wanted;
           });
}

bool DohChannel::submit(std::uint16_t key, std::span<const std::uint8_t> query) {
    // After the server's GOAWAY no new stream may start on this connection.
    if (nghttp2_session_check_request_allowed(session_) == 0)
        return false;
    Stream stream;
    stream.reply.key = key;
    // Zero stands for no status received yet, which OnClose relies on.
    stream.reply.httpStatus = 0;
    stream.body.assign(query.begin(), query.end());
    const std::string length = std::to_string(stream.body.size());
    // These need names because the headers point into them until nghttp2_submit_request returns.
    const std::string method = "POST", scheme = "https", type = "application/dns-message";
    const nghttp2_nv headers[] = {
        Header(":method", method),        Header(":scheme", scheme),
        Header(":authority", authority_), Header(":path", path_),
        Header("content-type", type),     Header("accept", type),
        Header("content-length", length),
    };
    nghttp2_data_provider provider{};
    provider.read_callback = ReadBody;
    // The call returns the new stream's id or a negative error. The body is not read here but
    // during a later flush, when the entry added below is in place for ReadBody.
    const std::int32_t id =
        nghttp2_submit_request(session_, nullptr, headers, std::size(headers), &provider, nullptr);
    if (id <= 0)
        return false;
    streams_.emplace(id, std::move(stream));
    return true;
}

// False means the session or the stream failed. Bytes the stream does not take yet remain in out_
// and keep wantsWrite true.
bool DohChannel::flush(ByteStream& stream) {
    if (nghttp2_session_send(session_) != 0)
        return false;
    return FlushInto(stream, out_);
}

bool DohChannel::consume(std::span<const std::uint8_t> bytes, std::vector<Message>& done) {
    // OnClose reaches the caller's list through done_, which is valid only during this call and is
    // therefore cleared right after it.
    done_ = &done;
    const ssize_t read = nghttp2_session_mem_recv(session_, bytes.data(), bytes.size());
    done_ = nullptr;
    // A negative result is a fatal session error, which includes the failure OnData returns for an
    // oversized body.
    return read >= 0;
}

bool DohChannel::wantsWrite() const {
    return !out_.empty() || nghttp2_session_want_write(session_) != 0;
}

ssize_t DohChannel::Send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                         void* self) {
    // Taking every byte at once means nghttp2 never sees a blocked send here; holding back is left
    // to out_.
    auto& out = static_cast<DohChannel*>(self)->out_;
    out.insert(out.end(), data, data + length);
    return static_cast<ssize_t>(length);
}

ssize_t DohChannel::ReadBody(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                             void* self) {
    auto& streams = static_cast<DohChannel*>(self)->streams_;
    const auto it = streams.find(id);
    if (it == streams.end()) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
    }
    Stream& stream = it->second;
    // Copies as much as fits and remembers the position. A 40-byte query offered 16384 bytes of
    // room goes in one call, and the end flag set with its last bytes lets that same DATA frame
    // end the request.
    const std::size_t count = std::min(length, stream.body.size() - stream.sent);
    std::memcpy(buffer, stream.body.data() + stream.sent, count);
    stream.sent += count;
    if (stream.sent == stream.body.size())
        *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
}

int DohChannel::OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                         std::uint8_t, void* self) {
    auto& streams = static_cast<DohChannel*>(self)->streams_;
    const auto it = streams.find(frame->hd.stream_id);
    if (it == streams.end() || frame->hd.type != NGHTTP2_HEADERS)
        return 0;
    const std::string_view field(reinterpret_cast<const char*>(name), nameLength);
    const std::string_view text(reinterpret_cast<const char*>(value), valueLength);
    if (field == ":status") {
        int status = 0;
        // "200" builds up as 2, 20, 200. Anything that is not a digit gives 1000, and from 1000 on
        // each further character gives 1000 again, so a malformed status cannot pass for a real
        // one or overflow.
        for (const char c : text)
            status = c >= '0' && c <= '9' && status < 1000 ? status * 10 + (c - '0') : 1000;
        it->second.reply.httpStatus = status;
    } else if (field == "content-type") {
        it->second.reply.contentType = std::string(text);
    }
    return 0;
}

int DohChannel::OnData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                       std::size_t length, void* self) {
    auto& streams = static_cast<DohChannel*>(self)->streams_;
    const auto it = streams.find(id);
    if (it == streams.end())
        return 0;
    auto& body = it->second.reply.body;
    // Exactly 65535 bytes still pass. With 65000 stored, a chunk of 600 would make 65600, and the
    // failure returned ends the whole session, not just this stream.
    if (body.size() + length > kMaxBody)
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    body.insert(body.end(), data, data + length);
    return 0;
}

int DohChannel::OnClose(nghttp2_session*, std::int32_t id, std::uint32_t error, void* self) {
    auto* channel = static_cast<DohChannel*>(self);
    const auto it = channel->streams_.find(id);
    if (it == channel->streams_.end())
        return 0;
    // A stream the server refused, or one its GOAWAY left unprocessed, was
    // never worked on: the request is owed an answer on a new connection.
    it->second.reply.notTaken = it->second.reply.httpStatus == 0 && error == NGHTTP2_REFUSED_STREAM;
    // Outside consume there is no list to add to, so a stream that closes then, during a flush for
    // instance, is removed without a reply.
    if (channel->done_ != nullptr)
        channel->done_->push_back(std::move(it->second.reply));
    channel->streams_.erase(it);
    return 0;
}

}  // namespace net
