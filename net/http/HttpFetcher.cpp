#include "HttpFetcher.h"

#include <curl/curl.h>

#include <memory>

#include "Charset.h"

namespace net {
namespace {

struct Response {
    std::string body;
    std::string contentType;
    bool hasLocation = false;
    bool tooLarge = false;
    std::size_t maxBodyBytes = 0;
};

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        };
        if (lower(s[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

// Checks before appending, so the stored body never exceeds the limit; a body of exactly
// maxBodyBytes still passes. Returning fewer bytes than given makes libcurl fail with a general
// write error, and tooLarge lets fetch tell the real cause.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* response = static_cast<Response*>(user);
    const std::size_t bytes = size * count;
    if (response->body.size() + bytes > response->maxBodyBytes) {
        response->tooLarge = true;
        return 0;  // aborts the transfer
    }
    response->body.append(data, bytes);
    return bytes;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* response = static_cast<Response*>(user);
    const std::string_view line(data, size * count);
    // An interim answer such as 100 comes through here before the final one, so its headers must
    // not count for the final answer.
    if (StartsWithIgnoringCase(line, "HTTP/")) {  // a new answer starts
        response->contentType.clear();
        response->hasLocation = false;
    } else if (StartsWithIgnoringCase(line, "content-type:")) {
        response->contentType = HeaderValue(line);
    } else if (StartsWithIgnoringCase(line, "location:")) {
        response->hasLocation = true;
    }
    return size * count;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpFetcher::HttpFetcher(HttpLimits limits) : curl_(nullptr), limits_(limits) {
    // A function-local static runs the global set-up once per process, however many fetchers are
    // made.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    auto* curl = curl_easy_init();
    curl_ = curl;
    if (!curl)
        return;
    // The same for every fetch. The cookie engine is switched on once: each
    // CURLOPT_COOKIEFILE adds to a list that lives until the handle goes.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // An empty string turns proxies off, including those named in environment variables.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
    // Fewer than 1 byte per second over the whole `stalled` time ends the transfer; LOW_SPEED_TIME
    // takes seconds, unlike the two limits above in milliseconds.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stalled.count()));
    // Refuses a body whose announced length is over the limit; OnBody covers answers that announce
    // none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(limits_.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
}

HttpFetcher::~HttpFetcher() {
    if (curl_)
        curl_easy_cleanup(static_cast<CURL*>(curl_));
}

std::string HttpFetcher::fetch(const std::string& url, Body body) {
    auto* curl = static_cast<CURL*>(curl_);
    if (!curl)
        throw HttpError("HTTP client unavailable");
    if (url.find('\0') != std::string::npos)
        throw HttpError("invalid URL");

    Response response;
    response.maxBodyBytes = limits_.maxBodyBytes;
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, "Accept: text/html, */*"));
    if (basicAuthentication_) {
        // Basic credentials of an empty user and an empty password: base64 of ":".
        headers.reset(curl_slist_append(headers.release(), "Authorization: Basic Og=="));
    }
    char error[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    if (!caFile_.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());

    const auto result = static_cast<CURLcode>(perform());
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    if (response.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        throw HttpError("response too large");
    if (result != CURLE_OK)
        throw HttpError(error[0] ? error : curl_easy_strerror(result));
    if (status < 200 || status > 299)
        throw HttpError("HTTP status " + std::to_string(status));
    if (response.hasLocation && status != 201)
        throw HttpError("redirection not followed");
    if (body == Body::AsSent)
        return std::move(response.body);
    return DecodeToLatin1(response.body, CharsetOf(response.contentType));
}

// Returns a CURLcode as int, so that the header needs no curl types. Without a handler the call
// simply blocks until the transfer ends.
int HttpFetcher::perform() {
    auto* curl = static_cast<CURL*>(curl_);
    if (!whileWaiting_)
        return curl_easy_perform(curl);
    // The same transfer, driven in slices so that the caller gets a turn
    // between them.
    CURLM* multi = curl_multi_init();
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, curl);
    int running = 1;
    CURLcode result = CURLE_OK;
    while (running) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running) {
            // Returns early on network activity, so the handler may run more often than once per
            // slice. It runs in the middle of the transfer and must not start another fetch on
            // this object.
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(kWaitSlice.count()), nullptr);
            whileWaiting_();
        }
    }
    int left = 0;
    // curl_multi_perform reports only whether driving the transfer worked; the outcome of the
    // transfer itself comes from this queue.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
            result = message->data.result;
    }
    // The easy handle must leave the multi handle before that is cleaned up; it stays usable,
    // cookies included, for the next fetch.
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

}  // namespace net
