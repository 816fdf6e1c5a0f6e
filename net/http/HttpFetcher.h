#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace net {

// A fetch that failed: no connection, an error or redirect status, a body
// too large, a time limit, or a scheme other than http and https.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::seconds stalled{20};  // no byte for this long ends the fetch
    std::chrono::milliseconds total{60'000};
    std::size_t maxBodyBytes = 16 * 1024 * 1024;
};

// One HTTP/1.1 GET at a time over libcurl, without proxy and without
// following redirects. Cookies live in memory for the fetcher's lifetime.
class HttpFetcher {
public:
    explicit HttpFetcher(HttpLimits limits = {});
    ~HttpFetcher();
    HttpFetcher(const HttpFetcher&) = delete;
    HttpFetcher& operator=(const HttpFetcher&) = delete;

    // Sends basic authentication with an empty user name and password.
    void setBasicAuthentication(bool on) { basicAuthentication_ = on; }
    void setAgent(std::string agent) { agent_ = std::move(agent); }
    // Called again and again while a fetch waits for the network, at least
    // every kWaitSlice, so that a window can paint meanwhile.
    void setWhileWaiting(std::function<void()> handler) { whileWaiting_ = std::move(handler); }
    static constexpr std::chrono::milliseconds kWaitSlice{15};
    // Lets tests trust the certificate authority in this PEM file instead of
    // the system's.
    void setCertificateAuthorityForTesting(std::string pemFile) { caFile_ = std::move(pemFile); }

    // How a body comes back: decoded from its declared charset into
    // ISO-8859-1, or byte for byte as sent (a file whose signature is
    // checked).
    enum class Body { Decoded, AsSent };
    // The body of a 2xx answer without a "Location" header (201 may carry
    // one); raises HttpError.
    std::string fetch(const std::string& url, Body body = Body::Decoded);

private:
    int perform();

    void* curl_;
    HttpLimits limits_;
    bool basicAuthentication_ = false;
    std::string agent_;
    std::function<void()> whileWaiting_;
    std::string caFile_;
};

}  // namespace net
